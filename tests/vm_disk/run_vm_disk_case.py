#!/usr/bin/env python3
"""The host program on the disks of virtual machines where a road of the
road table cannot say what must come of it: the disks it leaves alone, and
the ones another program holds.

    run_vm_disk_case.py CASE PROGRAM KEY_WAIT
    run_vm_disk_case.py --list

Each case is played on a disk made with qemu-img from a FAT16 hard disk
(players.images) whose CONFIG.SYS holds FILES=10. A disk the program does
not write (a streamOptimized VMDK, an encrypted qcow2, a qcow2 whose backing
file is missing, formats it does not know) and one it cannot open
(qemu-nbd missing) end the run with "unable to read" and, below the last
text, what explains it; a qcow2 that a QEMU holds, or one the user may not
write, ends it with "unable to change". Every byte of every file in the
disk's folder must then be as before, and nothing may hold the disk after
the run. A qcow2 over a backing file is changed in the overlay alone. And a
QEMU started while the program changes a disk must be refused by the locks
qemu-nbd holds, while the change goes on to its end; so must a SIGTERM
sent then, or a Ctrl+C typed on the terminal, which end the run only once
the change is whole. Every text of each run
is printed, refusals' explanations among them.
"""

import hashlib
import os
import re
import shutil
import signal
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from players import SKIPPED, host, images  # noqa: E402
from players.terminal import key_bytes  # noqa: E402
from players.texts import RAISED, START, error, raising  # noqa: E402
from holders import QEMU, DuringChange, start_holding_qemu  # noqa: E402

OLD = b"FILES=10\r\n"
NEW = b"FILES=15\r\n"
READ_REFUSED = dict(keys=["Return"], stdout="\n", stderr=START + error("C", ", unable to read"),
                    status=1)
CHANGE_REFUSED = dict(keys=["Return", "Return"], stdout="\n\n",
                      stderr=START + raising("C", "FILES=10\n") + error("C", ", unable to change"),
                      status=1)
CHANGED = dict(keys=["Return", "Return"], stdout="\n\n",
               stderr=START + raising("C", "FILES=10\n") + RAISED)


def convert(tools, raw, disk, *options):
    """The raw hard disk as a disk of another format at disk."""
    tools.run("qemu-img", "convert", "-f", "raw", *options, raw, disk)


def overlay(tools, raw, folder, keep_base):
    """A qcow2 overlay over a qcow2 base made from the raw disk; with the
    base removed unless keep_base."""
    base = os.path.join(folder, "base.qcow2")
    convert(tools, raw, base, "-O", "qcow2")
    top = os.path.join(folder, "top.qcow2")
    tools.run("qemu-img", "create", "-q", "-f", "qcow2", "-b", "base.qcow2", "-F", "qcow2", top)
    if not keep_base:
        os.remove(base)
    return top


def made_as(name, *options):
    """The maker of a disk named name that qemu-img convert makes with
    options (the output format among them)."""
    def make(tools, raw, folder):
        disk = os.path.join(folder, name)
        convert(tools, raw, disk, *options)
        return disk
    return make


QCOW2 = made_as("disk.qcow2", "-O", "qcow2")

# What qemu-nbd says of a disk a QEMU holds.
HELD_BY_QEMU = ("qemu-nbd: [^\n]*Failed to get \"write\" lock\nIs another process using the image"
                " \\[{disk}\\]\\?\n")

# Each case: how its disk is made from the raw hard disk (a function giving
# the path to map C: to), what the run must show and give (as the road
# table says it), and, where the program explains a refusal below its last
# text, explained: what it must say (re pattern; {disk} the disk's path).
# A case whose disk must change says how (changes); held has a QEMU hold
# the disk "from the start" of the run, or from when the program waits "at
# the consent" (which is then typed after it); qemu_during_change starts
# one while the change is under way.
CASES = [
    dict(READ_REFUSED, name="stream_optimized_vmdk",
         make=made_as("disk.vmdk", "-O", "vmdk", "-o", "subformat=streamOptimized"),
         explained="{disk} is a streamOptimized VMDK image, which is left as it is\n"),
    dict(READ_REFUSED, name="encrypted_qcow2",
         make=made_as("disk.qcow2", "--object", "secret,id=s0,data=x", "-O", "qcow2",
                      "-o", "encrypt.format=luks,encrypt.key-secret=s0,encrypt.iter-time=10"),
         explained="{disk} is an encrypted qcow2 image, which is left as it is\n"),
    dict(READ_REFUSED, name="overlay_without_its_backing_file",
         make=lambda tools, raw, folder: overlay(tools, raw, folder, keep_base=False),
         explained="qemu-nbd: [^\n]*base\\.qcow2': No such file or directory\n"),
    dict(READ_REFUSED, name="qcow_version_1",
         make=made_as("disk.qcow", "-O", "qcow"),
         explained="{disk} is a qcow \\(version 1\\) image, which is left as it is\n"),
    # A format with no magic the program knows is read as raw sectors,
    # where no FAT volume is found.
    dict(READ_REFUSED, name="parallels_image",
         make=made_as("disk.hds", "-O", "parallels")),
    dict(READ_REFUSED, name="qemu_nbd_missing", make=QCOW2, without_qemu_nbd=True,
         explained="qemu-nbd, which opens qcow2 images, is not installed"
                   " \\(Debian: apt-get install qemu-utils\\)\n"),
    dict(CHANGE_REFUSED, name="qcow2_a_qemu_holds", make=QCOW2, held="from the start",
         explained=HELD_BY_QEMU),
    # A fixed VHD is raw sectors to the program, which finds QEMU's locks
    # itself.
    dict(CHANGE_REFUSED, name="fixed_vhd_a_qemu_holds", held="from the start", driver="vpc",
         make=made_as("disk.vhd", "-O", "vpc", "-o", "subformat=fixed")),
    # While the program waits for consent it holds nothing: a QEMU takes
    # the disk then, and the change is refused.
    dict(CHANGE_REFUSED, name="qcow2_a_qemu_takes_at_the_consent_prompt", make=QCOW2,
         held="at the consent", keys=["Return"], explained=HELD_BY_QEMU),
    # A disk file nobody may write, as the user nobody.
    dict(CHANGE_REFUSED, name="qcow2_file_that_is_read_only", make=QCOW2, read_only_file=True,
         explained="qemu-nbd: [^\n]*Could not open '{disk}': Permission denied\n"),
    dict(CHANGED, name="overlay_with_its_backing_file", changes="overlay",
         make=lambda tools, raw, folder: overlay(tools, raw, folder, keep_base=True)),
    dict(CHANGED, name="qemu_started_during_a_change", make=QCOW2, changes="disk",
         qemu_during_change=True),
    # SIGTERM comes while the change is stopped: the change is finished
    # whole first (the signal is held off until then), and the run ends by
    # the signal before it says so; the echoes a pipe still buffers go
    # with it, as on every drive.
    dict(CHANGED, name="sigterm_during_a_change", make=QCOW2, changes="disk", qemu_during_change=True,
         signal=signal.SIGTERM, stdout="", stderr=START + raising("C", "FILES=10\n")),
    # The same with Ctrl+C typed on the terminal, whose signal reaches every
    # process of its foreground group.
    dict(CHANGED, name="ctrl_c_during_a_change", make=QCOW2, changes="disk", qemu_during_change=True,
         signal=signal.SIGINT, typed_during=b"\x03", stdout="", stderr=START + raising("C", "FILES=10\n")),
]


def digests(folder):
    """Every file of the folder by name: its bytes' SHA-256."""
    found = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            found[name] = hashlib.sha256(f.read()).hexdigest()
    return found


def judge_change(case, tools, disk, folder, before, files_before):
    """The disk's view after a change: CONFIG.SYS raised, every other file
    and the volume sound, qemu-img check content; an overlay's base as it
    was."""
    problems = []
    damage = images.vm_disk_damage(tools, disk, "qcow2")
    if damage:
        problems.append(damage)
    if case["changes"] == "overlay" and digests(folder)["base.qcow2"] != before["base.qcow2"]:
        problems.append("the overlay's base changed")
    view = images.Volume(os.path.join(folder, "view.img"), images.PARTITION_OFFSET)
    images.to_raw(tools, disk, view.path, "qcow2")
    problems += images.check_volume("C: (%s)" % os.path.basename(disk), view, files_before, NEW, tools,
                                    strict=True)
    return problems


def play(case, executable, key_wait, root):
    tools = host.image_tools()
    if images.vm_tools_missing():
        raise host.Failure("missing: " + ", ".join(images.vm_tools_missing()))
    volume, _ = images.make_volume(os.path.join(root, "hard-disk.img"), "fat16-partitioned", tools)
    volume.put(tools, "CONFIG.SYS", OLD)
    files_before = volume.files(tools)
    folder = os.path.join(root, "disk")
    os.mkdir(folder)
    disk = case["make"](tools, volume.path, folder)
    expected = dict(case)
    if "explained" in case:
        expected["explained"] = case["explained"].replace("{disk}", re.escape(disk))
    variables = {}
    if case.get("without_qemu_nbd"):
        # A PATH that holds no program at all.
        variables["PATH"] = os.path.join(root, "empty")
        os.mkdir(variables["PATH"])
    if case.get("read_only_file"):
        # Anyone may read the disk, no one write it.
        for entry in (root, folder):
            os.chmod(entry, 0o755)
        os.chmod(disk, 0o444)
    before = digests(folder)

    during = None
    if case.get("qemu_during_change"):
        during = DuringChange(expected, dict(CHANGED, name=case["name"]), executable, key_wait, disk,
                              root)
        executable = during.executable
    played = []

    log = open(os.path.join(root, "qemu.log"), "wb")
    holders = []

    def after_keys(program):
        played.append(program)
        if during is not None:
            during(program)
        if case.get("held") == "at the consent":
            holders.append(start_holding_qemu(disk, log, case.get("driver", "qcow2")))
            program.press(key_bytes("Return"))

    try:
        if case.get("held") == "from the start":
            holders.append(start_holding_qemu(disk, log, case.get("driver", "qcow2")))
        problems = host.play_with(expected, executable, key_wait, {"C": disk},
                                  as_nobody=case.get("read_only_file", False), variables=variables,
                                  after_keys=after_keys)
    finally:
        for qemu in holders:
            qemu.kill()
            qemu.wait()
        log.close()
    if played:
        print("The run's texts (status %s):\n%s" % (played[0].process.returncode,
                                                    played[0].err.decode(errors="replace")))
    if images.held(disk):
        problems.append("the disk is still held after the run")
    if "changes" in case:
        problems += judge_change(case, tools, disk, folder, before, files_before)
    elif digests(folder) != before:
        problems.append("the disk's folder changed: before %r, after %r" % (before, digests(folder)))
    return problems


def main():
    if sys.argv[1:] == ["--list"]:
        for case in CASES:
            print(case["name"])
        return 0
    if len(sys.argv) != 4:
        print("usage: run_vm_disk_case.py CASE PROGRAM KEY_WAIT | --list", file=sys.stderr)
        return 2
    case = next((c for c in CASES if c["name"] == sys.argv[1]), None)
    if case is None:
        print("no case %r" % sys.argv[1], file=sys.stderr)
        return 2
    if (case.get("held") or case.get("qemu_during_change")) and not shutil.which(QEMU):
        print("skipped: %s not found (Debian package qemu-system-x86)" % QEMU)
        return SKIPPED
    root = tempfile.mkdtemp(prefix="varnelt-vm-disk-")
    try:
        problems = play(case, sys.argv[2], sys.argv[3], root)
    except host.Failure as failure:
        problems = [str(failure)]
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if problems:
        print("FAILED %s:\n%s" % (case["name"], "\n".join(problems)))
        return 1
    print("passed %s" % case["name"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
