#!/usr/bin/env python3
"""Disk images for every test that needs one: the one set of recipes by
which they are made (mkfs.fat, mformat and sfdisk), and a FAT volume in an
image as mtools and fsck.fat see it.

Run as a command it makes one recipe, for the tests that are not Python
(the C++ image fixture, bench/image_bytes.sh, fuzz/seeds.sh):

    images.py RECIPE PATH

This module imports nothing of the package, so that it runs by its path.
"""

import fcntl
import os
import shutil
import struct
import subprocess
import sys

DEADLINE = 60.0     # seconds for any one tool
SECTOR = 512

# The formatting tools live in /sbin on some systems.
SEARCH_PATH = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"


class Failure(Exception):
    pass


MTOOLS = ("mattrib", "mcopy", "mdel", "mdir", "mformat", "mtype")


class Tools:
    """Where the programs the tests use are."""

    def __init__(self, qemu="qemu-system-i386", mtools="", fsck="fsck.fat", mkfs="mkfs.fat"):
        self.qemu = qemu
        self.mtools = mtools
        self.fsck = fsck
        self.mkfs = mkfs

    def missing(self):
        """What the tests cannot do without, as Debian names it; empty when
        all is there. (QEMU itself is checked apart: without it the tests
        skip.)"""
        needed = [(os.path.join(self.mtools, "mcopy") if self.mtools else "mcopy", "mtools"),
                  (self.fsck, "dosfstools"), (self.mkfs, "dosfstools")]
        return sorted({"%s (package %s)" % (os.path.basename(program), package)
                       for program, package in needed if not shutil.which(program, path=SEARCH_PATH)})

    def program(self, name):
        """The path of a tool by its plain name."""
        if name in MTOOLS and self.mtools:
            return os.path.join(self.mtools, name)
        chosen = {"mkfs.fat": self.mkfs, "fsck.fat": self.fsck}.get(name, name)
        return shutil.which(chosen, path=SEARCH_PATH) or chosen

    def run(self, name, *arguments, check=True, stdin=None):
        result = subprocess.run([self.program(name)] + list(arguments), capture_output=True,
                                input=stdin, timeout=DEADLINE)
        if check and result.returncode != 0:
            raise Failure("%s %s: %s" % (name, " ".join(arguments),
                                         result.stderr.decode(errors="replace").strip()))
        return result

    def mtool(self, name, *arguments, check=True):
        return self.run(name, *arguments, check=check)


# ---- The recipes ----

# The PC hard disk of the QEMU tests: 16 heads, 63 sectors a track, one FAT
# primary partition from sector 63 to the end, whose CHS fields match that
# geometry (a kernel that checks them against the BIOS's geometry stays
# quiet).
HEADS = 16
SECTORS_PER_TRACK = 63
CYLINDERS = 65
PARTITION_START = 63
PARTITION_OFFSET = PARTITION_START * SECTOR

IMG = object()      # stands for the image's path in a recipe's command

# Each recipe: the size of the file made first (None: the formatter makes
# it), the type of the one partition of a partition table that starts it
# at sector 2048 (None: a bare volume), and the formatter's command.
RECIPES = {
    # 1.44 MB diskettes.
    "fat12-diskette": (None, None, ["mformat", "-C", "-i", IMG, "-f", "1440", "::"]),
    "fat12-diskette-mkfs": (None, None, ["mkfs.fat", "-C", IMG, "1440"]),
    "fat12-160k": (None, None, ["mkfs.fat", "-C", IMG, "160"]),
    # Bare volumes.
    "fat16-mformat-50m": ("50M", None, ["mformat", "-i", IMG, "-t", "100", "-h", "16", "-s", "63", "::"]),
    "fat16-8m": (None, None, ["mkfs.fat", "-F", "16", "-C", IMG, "16384"]),
    "fat16-64m": (None, None, ["mkfs.fat", "-C", "-F", "16", IMG, "65536"]),
    "fat32-64m": (None, None, ["mkfs.fat", "-C", "-F", "32", "-s", "1", IMG, "65536"]),
    "fat32-40m": ("40M", None, ["mkfs.fat", "-F", "32", IMG]),
    "fat32-40m-small-clusters": ("40M", None, ["mkfs.fat", "-F", "32", "-s", "1", IMG]),
    "fat32-2g": ("2G", None, ["mkfs.fat", "-F", "32", IMG]),
    # Volumes in a partition from sector 2048: a FAT one, or a Linux one
    # that only the offset finds.
    "fat16-mbr-64m": ("64M", "6", ["mkfs.fat", "-F", "16", "--offset", "2048", IMG]),
    "fat32-mbr-64m": ("64M", "c", ["mkfs.fat", "-F", "32", "-s", "1", "--offset", "2048", IMG]),
    "fat32-mbr-40m": ("40M", "c", ["mkfs.fat", "-F", "32", "-s", "1", "--offset", "2048", IMG]),
    "fat32-after-linux-partition-64m":
        ("64M", "83", ["mkfs.fat", "-F", "32", "-s", "1", "--offset", "2048", IMG]),
    "fat16-after-linux-partition-20m": ("20M", "83", ["mkfs.fat", "-F", "16", "--offset", "2048", IMG]),
    "fat16-mbr-4m-small-clusters": ("4M", "6", ["mkfs.fat", "-F", "16", "-s", "1", "--offset", "2048", IMG]),
}

# The PC hard disks, made by make_hard_disk: FAT16 on 65 cylinders, FAT32
# on 140 (one sector a cluster, so that a small disk has the clusters
# FAT32 needs).
HARD_DISKS = {"pc-fat16-hard-disk": (16, CYLINDERS), "pc-fat32-hard-disk": (32, 140)}


def chs(lba):
    cylinder, rest = divmod(lba, HEADS * SECTORS_PER_TRACK)
    head, sector = divmod(rest, SECTORS_PER_TRACK)
    return bytes([head, (sector + 1) | ((cylinder >> 8) << 6), cylinder & 0xFF])


def make_hard_disk(path, tools, fat=16, cylinders=CYLINDERS):
    """A disk image with one FAT primary partition from sector 63 on,
    empty: FAT16 (type 06h, one reserved sector and an OEM name that MS-DOS
    4.00 accepts), or FAT32 (type 0Ch)."""
    total = cylinders * HEADS * SECTORS_PER_TRACK
    size = total - PARTITION_START
    kind = 6 if fat == 16 else 0x0C
    entry = (bytes([0x80]) + chs(PARTITION_START) + bytes([kind]) + chs(total - 1)
             + struct.pack("<II", PARTITION_START, size))
    with open(path, "wb") as f:
        f.truncate(total * SECTOR)
        f.seek(446)
        f.write(entry)
        f.seek(510)
        f.write(b"\x55\xaa")
    options = ["-a", "-R", "1"] if fat == 16 else ["-s", "1"]
    tools.run("mkfs.fat", "-F", str(fat), *options, "--offset", str(PARTITION_START),
              "-h", str(PARTITION_START), "-g", "%d/%d" % (HEADS, SECTORS_PER_TRACK),
              path, str(size * SECTOR // 1024))
    if fat == 16:
        with open(path, "r+b") as f:
            f.seek(PARTITION_OFFSET + 3)
            f.write(b"MSDOS5.0")


def make(recipe, path, tools):
    """Makes the image of a recipe at path."""
    if recipe in HARD_DISKS:
        fat, cylinders = HARD_DISKS[recipe]
        make_hard_disk(path, tools, fat, cylinders)
        return
    if recipe not in RECIPES:
        raise Failure("no image recipe %r (there are %s)"
                      % (recipe, ", ".join(sorted(RECIPES) + sorted(HARD_DISKS))))
    size, partition, command = RECIPES[recipe]
    if size is not None:
        tools.run("truncate", "-s", size, path)
    if partition is not None:
        tools.run("sfdisk", "-q", path, stdin=b"start=2048, type=%s\n" % partition.encode())
    tools.run(command[0], *[path if word is IMG else word for word in command[1:]])


# ---- The kinds of disk a drive of the host program can be ----

# Each kind: its recipe, and where its volume starts (mtools and the
# program name it PATH@@OFFSET).
DRIVE_KINDS = {
    "fat12-diskette": ("fat12-diskette", 0, False),
    "fat16-bare": ("fat16-64m", 0, False),
    "fat32-bare": ("fat32-64m", 0, False),
    "fat16-partitioned": ("pc-fat16-hard-disk", PARTITION_OFFSET, False),
    "fat32-partitioned-offset": ("pc-fat32-hard-disk", PARTITION_OFFSET, True),
}


# The disks of virtual machines a drive can be: each the FAT kind above that
# is made first, as a raw image, and the format (VM_FORMATS) qemu-img turns
# it into. Between them they hold FAT12, FAT16 and FAT32, bare and
# partitioned, and one is named by its volume's offset.
VM_DRIVE_KINDS = {
    "qcow2": ("fat16-partitioned", "qcow2"),
    "qcow2-offset": ("fat32-partitioned-offset", "qcow2"),
    "qed": ("fat12-diskette", "qed"),
    "vmdk": ("fat16-partitioned", "vmdk"),
    "vmdk-flat": ("fat16-bare", "vmdk-flat"),
    "vdi": ("fat32-bare", "vdi"),
    "vhdx": ("fat16-bare", "vhdx"),
    "vhd-dynamic": ("fat16-partitioned", "vhd-dynamic"),
    "vhd-fixed": ("fat16-partitioned", "vhd-fixed"),
}


def make_volume(path, kind, tools):
    """An empty FAT volume of kind in a new image at path: a 1.44 MB FAT12
    diskette, a bare FAT16 or FAT32 volume of 64 MiB, a disk with a FAT16
    partition, or one with a FAT32 partition named by its offset.
    Gives the Volume and the drive mapping that names it: the image, or for
    the offset kind PATH@@OFFSET as mtools writes it."""
    recipe, offset, named_by_offset = DRIVE_KINDS[kind]
    make(recipe, path, tools)
    volume = Volume(path, offset)
    return volume, volume.image_name() if named_by_offset else path


class Volume:
    """A FAT volume in an image file, as mtools and fsck.fat see it."""

    def __init__(self, path, offset=0):
        self.path = path
        self.offset = offset

    def image_name(self):
        """The image as mtools names it: PATH, or PATH@@OFFSET for a volume
        inside a disk."""
        return self.path + ("@@%d" % self.offset if self.offset else "")

    def put(self, tools, name, content, attributes=None):
        source = self.path + ".put"
        with open(source, "wb") as f:
            f.write(content)
        tools.mtool("mcopy", "-o", "-i", self.image_name(), source, "::" + name)
        os.remove(source)
        if attributes:
            tools.mtool("mattrib", "-i", self.image_name(), *attributes.split(), "::" + name)

    def claim_size(self, name, size):
        """Makes the root directory entry of name (8.3, upper case) of a
        FAT12 or FAT16 volume give size as the file's size, whatever its
        clusters hold."""
        stored = name.split(".")[0].ljust(8).encode() + name.split(".")[1].ljust(3).encode()
        with open(self.path, "r+b") as f:
            f.seek(self.offset)
            boot = f.read(512)
            sector, = struct.unpack_from("<H", boot, 11)
            reserved, = struct.unpack_from("<H", boot, 14)
            entries, = struct.unpack_from("<H", boot, 17)
            fat_sectors, = struct.unpack_from("<H", boot, 22)
            root = self.offset + (reserved + boot[16] * fat_sectors) * sector
            for number in range(entries):
                f.seek(root + 32 * number)
                if f.read(11) == stored:
                    f.seek(root + 32 * number + 28)
                    f.write(struct.pack("<I", size))
                    return
        raise Failure("%s is not in the root of %s" % (name, self.path))

    def files(self, tools):
        """The root's files, hidden and system ones too: name -> (attributes, bytes)."""
        found = {}
        listing = tools.mtool("mattrib", "-i", self.image_name(), "::*", check=False).stdout.decode()
        for line in listing.splitlines():
            if "::/" in line:
                flags, name = line.split("::/", 1)
                data = tools.mtool("mcopy", "-n", "-i", self.image_name(), "::" + name, "-").stdout
                found[name] = ("".join(flags.split()), data)
        return found

    def check(self, tools, strict=False):
        """fsck.fat's verdict: None when clean or (unless strict) only
        clusters are lost."""
        copy = self.path + ".fsck"
        with open(self.path, "rb") as source, open(copy, "wb") as f:
            source.seek(self.offset)
            shutil.copyfileobj(source, f)
        try:
            result = tools.run("fsck.fat", "-n", copy, check=False)
        finally:
            os.remove(copy)
        text = result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace")
        if result.returncode == 0:
            return None
        if strict:
            return text.strip()
        # Lost clusters are the one damage a power cut may leave.
        problems = [line for line in text.splitlines()
                    if line.strip() and not line.startswith(("fsck.fat", "Leaving", "/"))
                    and "orphaned" not in line.lower() and "lost" not in line.lower()
                    and "reclaim" not in line.lower() and "free cluster summary" not in line.lower()]
        return None if not problems else text.strip()


# ---- The disks of virtual machines ----

# Each format a drive can be besides raw: qemu-img's name for it and the
# options it is made with. A fixed VHD is raw sectors with a footer, which
# the program reads as a raw image; the rest it reads through qemu-nbd.
VM_FORMATS = {
    "qcow2": ("qcow2", ()),
    "qed": ("qed", ()),
    "vmdk": ("vmdk", ()),
    # A VMDK descriptor, a text file, beside the raw extent it names.
    "vmdk-flat": ("vmdk", ("-o", "subformat=monolithicFlat")),
    "vdi": ("vdi", ()),
    "vhdx": ("vhdx", ()),
    "vhd-dynamic": ("vpc", ("-o", "subformat=dynamic")),
    "vhd-fixed": ("vpc", ("-o", "subformat=fixed")),
}

# qemu-img check's status for a format it has no check for.
NO_CHECK = 63


def vm_tools_missing():
    """What a disk of a virtual machine needs, as Debian names it: qemu-img
    makes and judges it, qemu-nbd serves it to the program."""
    return sorted("%s (package qemu-utils)" % program for program in ("qemu-img", "qemu-nbd")
                  if not shutil.which(program))


def to_vm_disk(tools, raw, disk, vm_format):
    """The raw image at raw as a disk of vm_format (a VM_FORMATS name) at disk."""
    driver, options = VM_FORMATS[vm_format]
    tools.run("qemu-img", "convert", "-f", "raw", "-O", driver, *options, raw, disk)


def to_raw(tools, disk, raw, vm_format):
    """The sectors of the disk of vm_format at disk, as a raw image at raw."""
    tools.run("qemu-img", "convert", "-f", VM_FORMATS[vm_format][0], "-O", "raw", disk, raw)


def held(path):
    """Whether some process holds a lock on the file, as QEMU's block layer
    (QEMU, qemu-nbd) does on the images it has open: open file description
    locks on the bytes that stand for its permissions. Asked without taking
    a lock, which would stand in the way of QEMU's own."""
    with open(path, "rb") as f:
        query = struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
        answer = fcntl.fcntl(f, fcntl.F_OFD_GETLK, query)
    return struct.unpack("hhqqi4x", answer)[0] != fcntl.F_UNLCK


def vm_disk_damage(tools, disk, vm_format):
    """What qemu-img check finds wrong with the disk's own structures (its
    tables, leaked or corrupt clusters), or None: none, or a format it has
    no check for."""
    result = tools.run("qemu-img", "check", "-f", VM_FORMATS[vm_format][0], disk, check=False)
    if result.returncode in (0, NO_CHECK):
        return None
    return "qemu-img check (status %d): %s" % (result.returncode, (result.stdout + result.stderr)
                                               .decode(errors="replace").strip())


# ---- A road's diskette ----

FILLER = "FILLER.BIN"
ROOT_ENTRIES = 224      # of a 1.44 MB diskette's root directory


def make_road_diskette(volume, case, tools):
    """A 1.44 MB FAT diskette holding a road's CONFIG.SYS (players.roads),
    and for an image road a filler file that leaves the given bytes free,
    and with root_full empty files in every other entry of the root."""
    make("fat12-diskette", volume.path, tools)
    image = case.get("image")
    if image is None:
        letter = "A" if "A" in case["disks"] else "B"
        if case["disks"][letter] is not None:
            volume.put(tools, "CONFIG.SYS", case["disks"][letter])
        return
    if image.get("config") is not None:
        volume.put(tools, "CONFIG.SYS", image["config"], image.get("attributes"))
        if image.get("claimed_size"):
            volume.claim_size("CONFIG.SYS", image["claimed_size"])
    listing = tools.mtool("mdir", "-i", volume.path, "::").stdout.decode()
    free_line = [line for line in listing.splitlines() if "bytes free" in line]
    free = int("".join(c for c in free_line[0] if c.isdigit()))
    volume.put(tools, FILLER, b"\0" * (free - image["free"]))
    if image.get("root_full"):
        taken = 2 if image.get("config") is not None else 1
        empty = os.path.join(os.path.dirname(volume.path), "entries")
        os.mkdir(empty)
        names = []
        for number in range(ROOT_ENTRIES - taken):
            names.append(os.path.join(empty, "E%03d" % number))
            open(names[-1], "wb").close()
        tools.mtool("mcopy", "-i", volume.image_name(), *names, "::")
        shutil.rmtree(empty)


# What check_volume takes for a CONFIG.SYS that must be as it was, byte for
# byte as mtools reads it, where the road's text cannot say it (an entry
# that claims more bytes than its clusters hold).
AS_BEFORE = object()


def road_diskette_config(case):
    """What CONFIG.SYS on an image road's diskette holds after the road."""
    image = case["image"]
    if image.get("claimed_size"):
        return AS_BEFORE
    return image.get("changed", image.get("config"))


# ---- A volume after a run ----

def check_volume(name, volume, before, config, tools, attributes=True, strict=False, damage_before=None):
    """A volume after a run, against before (its files then): CONFIG.SYS
    holding config (None: no file) with its attributes kept unless attributes
    is false, every other file as it was, the volume clean (with strict, not
    even a lost cluster) or, when fsck.fat found damage_before, damaged
    just as much."""
    expected = dict(before)
    if config is None:
        expected.pop("CONFIG.SYS", None)
    elif config is not AS_BEFORE:
        expected["CONFIG.SYS"] = (before.get("CONFIG.SYS", ("A", None))[0], config)
    after = volume.files(tools)
    if not attributes:
        after = {file_name: (expected.get(file_name, after[file_name])[0], data)
                 for file_name, (_, data) in after.items()}
    problems = compare_files(name, expected, after)
    damage = volume.check(tools, strict)
    if damage and damage != damage_before:
        problems.append("fsck.fat -n on %s:\n%s" % (name, damage))
    return problems


def same_attributes(before, after):
    # A rewritten file is a new file: DOS marks it for backup (A).
    return before.replace("A", "") == after.replace("A", "")


def compare_files(name, expected, after):
    """What differs between a volume's files (Volume.files) and those
    expected: a file gone or new, other bytes, other attributes."""
    problems = []
    for file_name in sorted(set(expected) | set(after)):
        if file_name not in after:
            problems.append("%s %s is gone" % (name, file_name))
        elif file_name not in expected:
            problems.append("%s holds a new file %s" % (name, file_name))
        elif file_name == "CONFIG.SYS" and after[file_name][1] != expected[file_name][1]:
            problems.append("%s CONFIG.SYS:\n  expected %r\n  got      %r"
                            % (name, expected[file_name][1], after[file_name][1]))
        elif after[file_name][1] != expected[file_name][1]:
            problems.append("%s %s changed" % (name, file_name))
        elif not same_attributes(expected[file_name][0], after[file_name][0]):
            problems.append("%s %s: attributes %s, expected %s"
                            % (name, file_name, after[file_name][0], expected[file_name][0]))
    return problems


def main():
    if len(sys.argv) != 3:
        print("usage: images.py RECIPE PATH\nrecipes: %s"
              % " ".join(sorted(RECIPES) + sorted(HARD_DISKS)), file=sys.stderr)
        return 2
    try:
        make(sys.argv[1], sys.argv[2], Tools())
    except (Failure, OSError, subprocess.TimeoutExpired) as failure:
        print("images.py: %s" % failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
