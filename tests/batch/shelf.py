"""A shelf of disks of every sort for runs over many disks: directories
that need nothing, a raise, an append or a new file; a file that holds no
FAT volume; a name with nothing behind it; and a qcow2 that a stopped QEMU
holds. Each disk is named relative to the shelf's folder, where the runs
start, and knows the line --check and --yes say of it.
"""

import os
import shutil
import sys

from players import batch, images
from players.texts import (CHANGED, CONFIRM, NO_SUCH_DISK, RESTART, created, error, inserting,
                           missing, no_change, raising)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "vm_disk"))
from holders import QEMU, start_holding_qemu  # noqa: E402

# Bytes that are no FAT volume: no boot sector, no partition table.
NOT_FAT = b"\xf6" * 65536


def said(*texts):
    """What a run says: the texts it prints, without the prompts only a
    person at the machine sees."""
    return "".join(texts).replace(CONFIRM, "").replace(RESTART, "")


class Disk:
    """One disk of the shelf: its name, the line --check and --yes say of
    it, and the CONFIG.SYS it holds after --yes (for a directory; None:
    none, or not a directory)."""

    def __init__(self, name, check_texts, yes_texts, config_after=None):
        self.name = name
        self.check_line = batch.disk_line(name, said(check_texts))
        self.yes_line = batch.disk_line(name, said(yes_texts))
        self.config_after = config_after


def directory(root, name, config, check_texts, yes_texts, config_after=None):
    """A directory holding config as CONFIG.SYS (None: no file)."""
    os.mkdir(os.path.join(root, name))
    if config is not None:
        with open(os.path.join(root, name, "CONFIG.SYS"), "wb") as f:
            f.write(config)
    return Disk(name, check_texts, yes_texts, config_after if config_after is not None else config)


GOOD, RAISE, APPEND, CREATE, NOT_A_VOLUME, NOTHING_THERE, HELD, QUOTED = (
    "good", "raise", "append", "create", "not-fat.img", "nothing-there", "held.qcow2", "quoted")

# A FILES line whose end reads like the program's own words: a path of the
# drive, a full stop, spaces. The line says it as the file has it.
QUOTED_LINE = b"files = 10 ; see C:\\CONFIG.SYS.  "


def lay_out(root, names):
    """The disks of names (the constants above, but HELD), made under root,
    in that order."""
    makers = {
        GOOD: lambda: directory(root, GOOD, b"FILES=30\r\n", no_change("C"), no_change("C")),
        RAISE: lambda: directory(root, RAISE, b"FILES=10\r\n", raising("C", "FILES=10\n"),
                                 raising("C", "FILES=10\n") + CHANGED, b"FILES=15\r\n"),
        APPEND: lambda: directory(root, APPEND, b"BUFFERS=20\r\n", inserting("C"),
                                  inserting("C") + CHANGED, b"BUFFERS=20\r\nFILES=15\r\n"),
        CREATE: lambda: directory(root, CREATE, None, missing("C"), missing("C") + created("C"),
                                  b"FILES = 15"),
        QUOTED: lambda: directory(root, QUOTED, QUOTED_LINE + b"\r\n",
                                  raising("C", QUOTED_LINE.decode() + "\n"),
                                  raising("C", QUOTED_LINE.decode() + "\n") + CHANGED, b"FILES=15\r\n"),
        NOT_A_VOLUME: lambda: not_a_volume(root),
        NOTHING_THERE: lambda: Disk(NOTHING_THERE, NO_SUCH_DISK, NO_SUCH_DISK),
    }
    return [makers[name]() for name in names]


def not_a_volume(root):
    with open(os.path.join(root, NOT_A_VOLUME), "wb") as f:
        f.write(NOT_FAT)
    unreadable = error("C", ", unable to read")
    return Disk(NOT_A_VOLUME, unreadable, unreadable)


def held_qcow2_missing_tools():
    """Why the held qcow2 cannot be on the shelf here, or None."""
    missing = images.Tools().missing() + images.vm_tools_missing()
    if not shutil.which(QEMU):
        missing.append("%s (package qemu-system-x86)" % QEMU)
    return ", ".join(missing) or None


def fat_image(root, name, config, kind="fat16-partitioned", vm_format=None):
    """An image named name of a FAT volume of kind (images.DRIVE_KINDS)
    whose CONFIG.SYS holds config; with vm_format (images.VM_FORMATS) a
    disk of that format made from it. Gives its path."""
    tools = images.Tools()
    path = os.path.join(root, name)
    raw = path + ".raw" if vm_format is not None else path
    volume, _ = images.make_volume(raw, kind, tools)
    volume.put(tools, "CONFIG.SYS", config)
    if vm_format is not None:
        images.to_vm_disk(tools, raw, path, vm_format)
        os.remove(raw)
    return path


def config_in(path, vm_format=None):
    """The CONFIG.SYS of the FAT16 hard disk image at path (made by
    fat_image), of vm_format where given, as mtools reads it; None: none."""
    tools = images.Tools()
    raw = path
    if vm_format is not None:
        raw = path + ".view"
        images.to_raw(tools, path, raw, vm_format)
    files = images.Volume(raw, images.PARTITION_OFFSET).files(tools)
    if vm_format is not None:
        os.remove(raw)
    return files["CONFIG.SYS"][1] if "CONFIG.SYS" in files else None


class HeldQcow2:
    """A qcow2 hard disk whose CONFIG.SYS holds FILES=10, held by a QEMU
    stopped before its first instruction while the shelf is in use: read,
    it would change; changed, qemu-nbd is refused its write lock. QEMU's
    words go to the file log."""

    def __init__(self, root, log):
        self.path = fat_image(root, HELD, b"FILES=10\r\n", vm_format="qcow2")
        self.disk = Disk(HELD, raising("C", "FILES=10\n"),
                         raising("C", "FILES=10\n") + error("C", ", unable to change"))
        self.log = open(log, "wb")
        self.qemu = start_holding_qemu(self.path, self.log)

    # What qemu-nbd says, after the disk's name, when it is refused.
    REFUSED = (HELD + ": qemu-nbd: [^\n]*Failed to get \"write\" lock\n"
               + HELD + ": Is another process using the image \\[[^\n]*" + HELD + "\\]\\?\n")

    def release(self):
        self.qemu.kill()
        self.qemu.wait()
        self.log.close()
