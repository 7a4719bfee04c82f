#!/usr/bin/env python3
"""The host program changes the CONFIG.SYS of a copy of the FreeDOS boot
diskette, with the image itself as drive A:; the diskette must then still
boot in a QEMU PC and show the new CONFIG.SYS.

The copy's CONFIG.SYS is the diskette's own with FILES=10 (a raise), or
without its FILES line (an append); its AUTOEXEC.BAT only types CONFIG.SYS.
After the host run, mtools must find every other file as it was and
fsck.fat -n the volume clean; then the PC boots from the image (the kernel
reads CONFIG.SYS as it starts) and its screen must show the new FILES line.
"""

import os
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import pc  # noqa: E402
from players import host, images, texts  # noqa: E402
from run_pc_case import host_change_options  # noqa: E402

AUTOEXEC = b"@ECHO OFF\r\nTYPE A:\\CONFIG.SYS\r\n"


def changes(config):
    """How each change turns the diskette's own CONFIG.SYS (config) into the
    one the run starts from, and what the run makes of it."""
    files_line = re.compile(rb"^FILES=\d+\r\n", re.M)
    low = files_line.sub(b"FILES=10\r\n", config)
    without = files_line.sub(b"", config)
    return {
        "raise": (low, files_line.sub(b"FILES=15\r\n", config),
                  texts.raising("A", "FILES=10\n") + texts.RAISED),
        "append": (without, without + (b"" if without.endswith(b"\r\n") else b"\r\n") + b"FILES=15\r\n",
                   texts.inserting("A") + texts.RAISED),
    }


def play(change, shared, executable, key_wait, tools, root):
    image = os.path.join(root, "boot.img")
    shutil.copy(os.path.join(shared, "dos", "freedos", "fd1440.img"), image)
    volume = images.Volume(image)
    own = volume.files(tools)["CONFIG.SYS"][1]
    before_text, after_text, said = changes(own)[change]
    volume.put(tools, "CONFIG.SYS", before_text)
    volume.put(tools, "AUTOEXEC.BAT", AUTOEXEC)
    before = volume.files(tools)

    case = dict(name="boot diskette " + change, disks={"C": None},
                keys=["a", "Return", "Return"], stdout="A\n\n\n",
                stderr=texts.BANNER + texts.drive_prompt("A") + texts.diskette("A") + said)
    problems = host.play_with(case, executable, key_wait, {"A": image})
    problems += images.check_volume("the boot diskette", volume, before, after_text, tools,
                                strict=True)
    if problems:
        return problems

    machine = pc.Machine(tools, root, image)
    try:
        shown = b"\n".join(line.encode() for line in after_text.decode().split("\r\n") if line)
        machine.wait_for("the new CONFIG.SYS on the screen",
                         lambda: b"FILES=15" in machine.screen_text().encode()
                         and "A:\\>" in machine.screen_text())
        screen = machine.screen_text()
        for line in shown.decode().splitlines():
            if line.rstrip() not in screen:
                problems.append("the screen lacks %r:\n%s" % (line, screen))
    finally:
        machine.stop()
    return problems


def main():
    options, tools, status = host_change_options(__doc__.splitlines()[0], "change", ("raise", "append"))
    if tools is None:
        return status
    root = tempfile.mkdtemp(prefix="varnelt-bootdisk-")
    return pc.verdict("boot diskette " + options.change, root,
                      lambda: play(options.change, options.shared, options.varnelt, options.key_wait,
                                   tools, root))


if __name__ == "__main__":
    sys.exit(main())
