#!/usr/bin/env python3
"""Plays one road of the road table (players.roads) on VARNELT.COM under a real DOS kernel
in a QEMU PC, and checks the echo, the screen, the exit status and every
disk afterwards.

The PC boots from a copy of the kernel's diskette. A hard disk image built
here is C: (and a second one D: when the road has a D:), holding the
programs and the road's CONFIG.SYS; a road without C: has the programs on
the boot diskette. A road with a diskette of its own gets a fresh FAT
diskette image, put into drive A: the moment the program asks for the boot
diskette, as a user would. The boot diskette's AUTOEXEC.BAT starts
PCSYNC.COM, clears the screen and runs the program through QRUN.COM with
the road's command tail and standard output on COM1, which QEMU writes to a file: the echoes. QRUN.COM
notes the exit status in low memory, waits while the screen is read, and
hands the status out through QEMU's exit device.

Keys travel QEMU's monitor (sendkey), the emulated keyboard controller and
the BIOS. Each key is typed only once PCSYNC.COM's count of the program's
key reads, read from guest memory, shows the program waiting for it: every
prompt throws away what was typed before it. DOS's own questions are waited
for on the screen, then until DOS polls or reads the keyboard. Every wait
has a deadline; nothing sleeps for a fixed time.

Afterwards mtools reads each disk: CONFIG.SYS must hold what the road says,
no other file may have appeared or changed, and fsck.fat -n must find each
volume clean.
"""

import argparse
import os
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import pc  # noqa: E402
from players import images, roads, texts  # noqa: E402
from players.screen import one_screen_problems, render  # noqa: E402

SKIPPED = pc.SKIPPED

PROGRAMS = ("VARNELT.COM", "PCSYNC.COM", "QRUN.COM", "LOWMEM.COM", "TYPEKEYS.COM")

# Each kernel's boot diskette in the shared folder, and the FreeDOS kernel
# again reporting older DOS versions (its VERSION= setting), for the code
# paths of a DOS without function 68h.
KERNELS = {
    "freedos": ("freedos/fd1440.img", None),
    "freedos211": ("freedos/fd1440.img", "2.11"),
    "freedos320": ("freedos/fd1440.img", "3.20"),
    "msdos4": ("msdos4/msdos400.img", None),
}

# X key names of the road table as QEMU's sendkey names them.
SENDKEY = {"Return": "ret", "Escape": "esc", "Up": "up", "Home": "home", "at": "shift-2",
           "F1": "f1", "space": "spc"}

BOOT_TRIES = 5
BOOT_SECONDS = 15

# Longer than the two seconds for which DOS takes a diskette drive without
# a change line (as QEMU's BIOS reports its drives) to hold the diskette it
# last read.
DISKETTE_SWAP_SECONDS = 2.5


def sendkey(name):
    return SENDKEY.get(name, name.lower())


class Layout:
    """The disks of one road and what each must hold afterwards. programs
    maps the name of each DOS program on the disks to the file it is copied
    from."""

    def __init__(self, case, kernel, shared, programs, root, tools, pcsync=""):
        self.case = case
        self.tools = tools
        self.root = root
        disks = case["disks"]
        image, version = KERNELS[kernel]
        self.boot = images.Volume(os.path.join(root, "boot.img"))
        shutil.copy(os.path.join(shared, image), self.boot.path)
        config = self.boot.files(tools)["CONFIG.SYS"][1]
        if version:
            config = b"VERSION=%s\r\n" % version.encode() + config
        if case.get("break_on"):
            config += b"BREAK=ON\r\n"
        self.boot.put(tools, "CONFIG.SYS", config)

        self.hard_disks = []
        for letter in "CD":
            if letter in disks:
                volume = images.Volume(os.path.join(root, letter.lower() + ".img"), images.PARTITION_OFFSET)
                images.make("pc-fat16-hard-disk", volume.path, tools)
                if disks[letter] is not None:
                    volume.put(tools, "CONFIG.SYS", disks[letter])
                self.hard_disks.append((letter, volume))
        tools_volume = self.hard_disks[0][1] if "C" in disks else self.boot
        self.tools_letter = "C" if "C" in disks else "A"
        for name, source in programs.items():
            with open(source, "rb") as f:
                tools_volume.put(tools, name, f.read())

        # The road's own diskette, or the boot diskette as the road's A:.
        self.diskette = None
        if case.get("diskette") == "boot":
            self.boot.put(tools, "CONFIG.SYS", disks["A"])
        elif "C" in disks and ("A" in disks or "B" in disks or "image" in case):
            self.diskette = images.Volume(os.path.join(root, "a.img"))
            images.make_road_diskette(self.diskette, case, tools)

        for number, step in enumerate(case["keys"]):
            if isinstance(step, list):
                if step[1:] != ["Return"] or pcsync:
                    raise pc.Failure("PCSYNC.COM types only one Enter ahead, once")
                reads = len(case.get("typed_before_start", [])) + number + 1
                pcsync = "%04X 0001 E" % reads
        lines = ["@ECHO OFF", "%s:" % self.tools_letter, ("PCSYNC " + pcsync).strip(), "CLS"]
        if case.get("typed_before_start"):
            lines.append("TYPEKEYS " + " ".join("%04X" % w for w in case["typed_before_start"]))
        program = "%s:\\VARNELT.COM" % self.tools_letter
        if "memory" in case:
            program = "%s:\\LOWMEM.COM %04X %s" % (self.tools_letter, case["memory"], program)
        dirty = "/D " if case.get("dirty_interrupts") else ""
        if "arguments" in case:
            program += " " + case["arguments"]
        lines.append("QRUN %s%s > COM1" % (dirty, program))
        self.boot.put(tools, "AUTOEXEC.BAT", ("\r\n".join(lines) + "\r\n").encode())

        self.before = {name: self.snapshot(volume) for name, volume in self.volumes()}
        self.damage = {name: volume.check(tools) for name, volume in self.volumes()}

    def volumes(self):
        found = [("boot diskette", self.boot)]
        found += [("%s:" % letter, volume) for letter, volume in self.hard_disks]
        if self.diskette is not None:
            found.append(("A: diskette", self.diskette))
        return found

    def snapshot(self, volume):
        return volume.files(self.tools)

    def expected_config(self, letter):
        """CONFIG.SYS of drive letter after the road, or None for none."""
        if letter == "A" and "image" in self.case:
            return images.road_diskette_config(self.case)
        disks = self.case["disks"]
        key = letter if letter in disks else ("B" if letter == "A" and "B" in disks else None)
        if key is None:
            return None
        return self.case.get("changed", {}).get(key, disks[key])

    def check(self):
        problems = []
        for name, volume in self.volumes():
            before = self.before[name]
            letter = {"boot diskette": "A" if self.case.get("diskette") == "boot" else None,
                      "A: diskette": "A"}.get(name, name[0])
            # A volume that is no drive of the road keeps its CONFIG.SYS too.
            config = (self.expected_config(letter) if letter is not None
                      else before.get("CONFIG.SYS", (None, None))[1])
            problems += images.check_volume(name, volume, before, config, self.tools,
                                            damage_before=self.damage[name])
        return problems


def boot(layout, tools):
    """A machine booted to PCSYNC.COM. FreeDOS now and then stops in its disk
    set-up under QEMU before any program runs (more often on a busy host);
    a machine whose own clock shows it has not got there in BOOT_SECONDS is
    started again."""
    disks = [volume.path for _, volume in layout.hard_disks]
    for attempt in range(1, BOOT_TRIES + 1):
        machine = pc.Machine(tools, layout.root, layout.boot.path, disks,
                             floppy_readonly=layout.case.get("diskette") == "write-protected")
        try:
            clock = pc.GuestClock(machine)
            machine.wait_for("the boot to PCSYNC.COM",
                             lambda: machine.installed() or clock.seconds() > BOOT_SECONDS)
            if machine.installed():
                return machine
            screen = machine.screen_text()
        except pc.Failure as failure:
            screen = str(failure)
        machine.stop()
        if attempt == BOOT_TRIES:
            raise pc.Failure("no boot in %d tries; the last screen:\n%s" % (BOOT_TRIES, screen))


def drive(machine, layout):
    """Types the road's keys, each when its time has come."""
    case = layout.case
    reads = len(case.get("typed_before_start", []))
    swapped = layout.diskette is None

    def swap_if_asked():
        nonlocal swapped
        if not swapped and texts.DISKETTE_PROMPT in machine.screen_text():
            machine.insert(layout.diskette.path, case.get("diskette") == "write-protected")
            machine.wait_guest_time(DISKETTE_SWAP_SECONDS, "the time a diskette swap takes")
            swapped = True

    for number, step in enumerate(case["keys"], 1):
        if isinstance(step, list):
            # PCSYNC.COM types the rest (Enter) at the program's first DOS
            # call after this read; its next prompt takes them out of the
            # buffer, one read each.
            reads += 1
            machine.wait_for_key_read(reads, "the program waiting for key %d (%s)" % (number, step[0]))
            swap_if_asked()
            machine.key(sendkey(step[0]))
            reads += len(step) - 1
            continue
        if isinstance(step, str):
            reads += 1
            machine.wait_for_key_read(reads, "the program waiting for key %d (%s)" % (number, step))
            swap_if_asked()
            machine.key(sendkey(step))
            continue
        if "dos" in step and step.get("if_asked"):
            # Only some shells ask: the run may end instead.
            machine.wait_for("DOS asking %r or the end of the run" % step["dos"],
                             lambda: machine.mailbox()[pc.RUN_STATUS]
                             or step["dos"] in machine.screen_text())
            if machine.mailbox()[pc.RUN_STATUS]:
                continue
            machine.wait_for_screen(step["dos"], "DOS asking %r" % step["dos"])
        elif "dos" in step:
            machine.wait_for_screen(step["dos"], "DOS asking %r" % step["dos"])
        else:
            machine.wait_for_key_read(reads + 1, "the program waiting before step %d" % number)
            swap_if_asked()
        if step.get("do") == "eject":
            machine.eject()
            machine.wait_guest_time(DISKETTE_SWAP_SECONDS, "the time taking a diskette out takes")
        elif step.get("do") == "insert":
            machine.insert(layout.diskette.path)
            machine.wait_guest_time(DISKETTE_SWAP_SECONDS, "the time a diskette swap takes")
        if "key" in step:
            # DOS's own reads count with the program's: the program's next
            # read comes after the one that takes this key.
            reads = machine.key_taken(sendkey(step["key"]), "DOS taking the key %s" % step["key"])


def screen_problems(case, rows):
    expected = case["stderr"]
    if isinstance(expected, str):
        wanted = render(expected)
        if rows == wanted:
            return []
        lines = ["screen (expected | got):"]
        for e, g in zip(wanted, rows):
            lines.append(("   " if e == g else " ! ") + "%-80s| %s" % (e, g))
        return ["\n".join(lines)]
    # Texts of the program with DOS's own between them: each text must show
    # in its order, as the rows show it, and DOS's may be anything.
    pattern = ""
    for piece in expected:
        if piece is roads.DOS_TEXT:
            pattern += r"(.|\n)*?"
        else:
            lines = [line.rstrip() for line in piece.split("\n")]
            pattern += " *\n".join(re.escape(line) for line in lines) + " *"
    text = "\n".join(rows) + "\n"
    if re.fullmatch(pattern + r"\s*", text):
        return []
    return ["screen does not show the road's texts in order:\n%s\nexpected, with DOS's texts "
            "anywhere between:\n%r" % (text, [p if isinstance(p, str) else "<DOS>" for p in expected])]


def play(case, kernel, shared, programs, tools, root):
    layout = Layout(case, kernel, shared, programs, root, tools)
    machine = boot(layout, tools)
    restart = case.get("restart")
    try:
        try:
            drive(machine, layout)
        except pc.Failure as failure:
            raise pc.Failure("%s\nkey reads %d; the screen:\n%s"
                             % (failure, machine.mailbox()[pc.KEY_READS], machine.screen_text()))
        if restart in ("keys", "cut"):
            # The moment the restart text shows, before anything else.
            machine.wait_for("the restart text", lambda: texts.RESTART_TEXT in machine.screen_text())
            if restart == "keys":
                reads = machine.mailbox()[pc.KEY_READS]
                machine.key("ctrl-alt-delete")
                # The BIOS clears the screen as the machine starts again, and
                # PCSYNC.COM starts its counts afresh in the new boot. Either
                # shows the restart: the new boot itself may stall in the
                # kernel's disk set-up, which is no business of this road.
                machine.wait_for("the machine restarting",
                                 lambda: texts.RESTART_TEXT not in machine.screen_text()
                                 or (machine.installed() and machine.mailbox()[pc.KEY_READS] < reads))
            machine.stop()
            return layout.check()
        try:
            status = machine.wait_for_run_end()
        except pc.Failure as failure:
            raise pc.Failure("%s; the screen:\n%s" % (failure, machine.screen_text()))
        rows = machine.screen()
        dirtied = machine.mailbox()[pc.DIRTIED]
        if restart == "boots again":
            machine.key("ctrl-alt-delete")
            machine.wait_for("the machine booting again and the program asking for a drive",
                             lambda: machine.installed() and machine.mailbox()[pc.RUN_STATUS] == 0
                             and machine.mailbox()[pc.KEY_READS] == 1)
            machine.key("esc")
            if machine.wait_for_run_end("the run after the restart") != 0:
                return ["the run after the restart did not end with Esc's status 0"]
        exit_status = machine.release()
    finally:
        machine.stop()
    problems = []
    if case.get("dirty_interrupts") and dirtied == 0:
        problems.append("no interrupt came back dirty: QRUN.COM did not know the program")
    if exit_status != pc.exit_status_of(status):
        problems.append("QEMU ended with %d, expected %d for the program's status %d"
                        % (exit_status, pc.exit_status_of(status), status))
    wanted_status = case.get("status", 0)
    if wanted_status is not None and status != wanted_status:
        problems.append("exit status: expected %d, got %d" % (wanted_status, status))
    if "stdout" in case:
        with open(machine.serial, "rb") as f:
            out = f.read()
        expected_out = case["stdout"].replace("\n", "\r\n").encode("latin-1")
        if out != expected_out:
            problems.append("standard output:\n  expected %r\n  got      %r" % (expected_out, out))
        if case.get("one_screen"):
            problems += ["standard output: " + p for p in one_screen_problems(out)]
    problems += screen_problems(case, rows)
    problems += layout.check()
    return problems


def add_machine_options(parser):
    """pc.add_machine_options for these kernels and programs, and the
    VARNELT.COM to run in place of the built one."""
    pc.add_machine_options(parser, KERNELS, PROGRAMS)
    parser.add_argument("--program", help="the VARNELT.COM to run instead of the one in --programs")


def program_files(options):
    """Where each program for the PC's disk comes from, by its name there."""
    files = {name: os.path.join(options.programs, name) for name in PROGRAMS}
    if options.program:
        files["VARNELT.COM"] = options.program
    return files


def machine_tools(options):
    """The tools for the kernel's diskette, or the exit status when a run
    cannot go on (pc.machine_tools)."""
    return pc.machine_tools(options, os.path.join(options.shared, "dos", KERNELS[options.kernel][0]))


def host_change_options(description, choice, choices):
    """The options of a script whose host program changes a disk that a PC
    then reads: choice (one of choices), the host program and its key-wait
    helper, and the machine's. Gives them and the tools, or None and the
    exit status when the run cannot go on (machine_tools)."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument(choice, choices=choices)
    parser.add_argument("--varnelt", required=True, help="the host program")
    parser.add_argument("--key-wait", required=True, help="the key-wait helper")
    add_machine_options(parser)
    options = parser.parse_args()
    tools, status = machine_tools(options)
    return options, tools, status


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case")
    add_machine_options(parser)
    options = parser.parse_args()
    tools, status = machine_tools(options)
    if tools is None:
        return status
    case = roads.find(options.case)
    root = tempfile.mkdtemp(prefix="varnelt-pc-")
    return pc.verdict("%s on %s" % (case["name"], options.kernel), root,
                      lambda: play(case, options.kernel, os.path.join(options.shared, "dos"),
                                   program_files(options), tools, root))


if __name__ == "__main__":
    sys.exit(main())
