#!/usr/bin/env python3
"""The host program raises the CONFIG.SYS of a PC's hard disk kept as the
disk of a virtual machine (a qcow2 or a dynamic VHD), then a QEMU PC with
that disk as C: boots FreeDOS from its diskette and types C:\\CONFIG.SYS to
COM1, which QEMU writes to a file: it must be the raised text, byte for
byte.

Before the boot the disk is judged as the host roads judge one: made raw
again, mtools must find CONFIG.SYS raised and nothing else changed,
fsck.fat -n the volume clean and qemu-img check the disk sound.
"""

import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import pc  # noqa: E402
from players import host, images, texts  # noqa: E402
from run_pc_case import host_change_options  # noqa: E402

OLD = b"BUFFERS=20\r\nFILES=10\r\nLASTDRIVE=Z\r\n"
NEW = b"BUFFERS=20\r\nFILES=15\r\nLASTDRIVE=Z\r\n"
AUTOEXEC = b"@ECHO OFF\r\nTYPE C:\\CONFIG.SYS > COM1\r\n"
RAISE = dict(name="raise on the hard disk", disks={"C": None}, keys=["Return", "Return"],
             stdout="\n\n", stderr=texts.START + texts.raising("C", "FILES=10\n") + texts.RAISED)


def raise_on_host(vm_format, executable, key_wait, tools, root):
    """The hard disk as a disk of vm_format, raised by the host program;
    gives its path and what is wrong with it."""
    volume = images.Volume(os.path.join(root, "c.img"), images.PARTITION_OFFSET)
    images.make("pc-fat16-hard-disk", volume.path, tools)
    volume.put(tools, "CONFIG.SYS", OLD)
    before = volume.files(tools)
    disk = os.path.join(root, "c." + vm_format)
    images.to_vm_disk(tools, volume.path, disk, vm_format)
    os.remove(volume.path)
    problems = host.play_with(RAISE, executable, key_wait, {"C": disk})
    damage = images.vm_disk_damage(tools, disk, vm_format)
    problems += [damage] if damage else []
    images.to_raw(tools, disk, volume.path, vm_format)
    problems += images.check_volume("C: (%s)" % vm_format, volume, before, NEW, tools, strict=True)
    return disk, problems


def typed_by_dos(shared, disk, vm_format, tools, root):
    """What FreeDOS, booted with disk as C:, types of C:\\CONFIG.SYS."""
    boot = images.Volume(os.path.join(root, "boot.img"))
    shutil.copy(os.path.join(shared, "dos", "freedos", "fd1440.img"), boot.path)
    boot.put(tools, "AUTOEXEC.BAT", AUTOEXEC)
    machine = pc.Machine(tools, root, boot.path, [(disk, images.VM_FORMATS[vm_format][0])])

    def typed():
        with open(machine.serial, "rb") as f:
            return f.read()
    try:
        # The old text and the new are as long.
        machine.wait_for("C:\\CONFIG.SYS on COM1", lambda: len(typed()) >= len(NEW))
        return typed()
    finally:
        machine.stop()


def play(options, tools, root):
    disk, problems = raise_on_host(options.format, options.varnelt, options.key_wait, tools, root)
    if problems:
        return problems
    shown = typed_by_dos(options.shared, disk, options.format, tools, root)
    print("FreeDOS typed C:\\CONFIG.SYS as %r" % shown)
    return [] if shown == NEW else ["FreeDOS typed C:\\CONFIG.SYS as %r, not %r" % (shown, NEW)]


def main():
    options, tools, status = host_change_options(__doc__.splitlines()[0], "format", ("qcow2", "vhd-dynamic"))
    if tools is None:
        return status
    if images.vm_tools_missing():
        print("FAIL: the test needs %s" % ", ".join(images.vm_tools_missing()))
        return 1
    root = tempfile.mkdtemp(prefix="varnelt-vm-hard-disk-")
    return pc.verdict("hard disk as " + options.format, root,
                      lambda: play(options, tools, root))


if __name__ == "__main__":
    sys.exit(main())
