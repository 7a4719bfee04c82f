"""A PC in QEMU for the tests of VARNELT.COM on real DOS kernels: its disk
images, the machine itself, and the monitor through which a test types keys,
reads the screen and low memory, and swaps diskettes.

Nothing here sleeps for a fixed time: every wait polls for its condition and
gives up at a deadline, and fails at once when QEMU has ended.
"""

import json
import os
import shutil
import socket
import struct
import subprocess
import time

DEADLINE = 60.0     # seconds for any one wait
POLL = 0.02

SECTOR = 512
COLUMNS = 80
ROWS = 25

# The hard disk both kernels read: 16 heads, 63 sectors a track, one FAT16
# primary partition from sector 63 to the end, whose CHS fields match that
# geometry (a kernel that checks them against the BIOS's geometry stays
# quiet), holding a volume with one reserved sector and an OEM name that
# MS-DOS 4.00 accepts.
HEADS = 16
SECTORS_PER_TRACK = 63
CYLINDERS = 65
PARTITION_START = 63
PARTITION_OFFSET = PARTITION_START * SECTOR

# Low memory that PCSYNC.COM and QRUN.COM keep (pcsync.S and qrun.S say
# what each word holds).
MAILBOX = 0x4F0
KEY_READS, KEY_CHECKS, RUN_STATUS, DOS_CALLS, KEYS_TAKEN, READS_AT_TAKE, DIRTIED = range(7)
INSTALLED = 7
INSTALLED_MARK = 0x5643

KEYBOARD_HEAD = 0x41A     # and its tail right after: equal when empty
BIOS_TICKS = 0x46C
TICKS_PER_SECOND = 18.2
TICKS_PER_DAY = 0x1800B0

# QEMU's exit status when a program wrote V to the exit device.
def exit_status_of(value):
    return value * 2 + 1


CUT_STATUS = exit_status_of(0x7F)


class Failure(Exception):
    pass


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
                       for program, package in needed if not shutil.which(program)})

    def mtool(self, name, *arguments, check=True):
        program = os.path.join(self.mtools, name) if self.mtools else name
        result = subprocess.run([program] + list(arguments), capture_output=True,
                                timeout=DEADLINE)
        if check and result.returncode != 0:
            raise Failure("%s %s: %s" % (name, " ".join(arguments),
                                         result.stderr.decode(errors="replace").strip()))
        return result


# ctest's status for a test skipped with its reason.
SKIPPED = 77


def machine_tools(options, diskette):
    """The tools, or the exit status when a run cannot go on: skipped
    without the kernel's diskette (a path) or QEMU, failed without another
    tool."""
    if not os.path.isfile(diskette):
        print("skipped: %s is absent (the shared DOS diskettes sit beside the source tree)" % diskette)
        return None, SKIPPED
    if not shutil.which(options.qemu):
        print("skipped: %s not found (Debian package qemu-system-x86)" % options.qemu)
        return None, SKIPPED
    tools = Tools(options.qemu, options.mtools, options.fsck, options.mkfs)
    if tools.missing():
        print("FAIL: the tests need %s" % ", ".join(tools.missing()))
        return None, 1
    return tools, None


def chs(lba):
    cylinder, rest = divmod(lba, HEADS * SECTORS_PER_TRACK)
    head, sector = divmod(rest, SECTORS_PER_TRACK)
    return bytes([head, (sector + 1) | ((cylinder >> 8) << 6), cylinder & 0xFF])


def make_hard_disk(path, tools, fat=16, cylinders=CYLINDERS):
    """A disk image with one FAT primary partition from sector 63 on,
    empty: FAT16 (type 06h), or FAT32 (type 0Ch, one sector a cluster, so
    that a small disk has the clusters FAT32 needs)."""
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
    made = subprocess.run([tools.mkfs, "-F", str(fat)] + options + ["--offset", str(PARTITION_START),
                           "-h", str(PARTITION_START), "-g", "%d/%d" % (HEADS, SECTORS_PER_TRACK),
                           path, str(size * SECTOR // 1024)],
                          capture_output=True, timeout=DEADLINE)
    if made.returncode != 0:
        raise Failure("mkfs.fat: %s" % made.stderr.decode(errors="replace"))
    if fat == 16:
        with open(path, "r+b") as f:
            f.seek(PARTITION_OFFSET + 3)
            f.write(b"MSDOS5.0")


def make_volume(path, kind, tools):
    """An empty FAT volume of kind in a new image at path: a 1.44 MB FAT12
    diskette, a bare FAT16 or FAT32 volume of 64 MiB, a disk with a FAT16
    partition, or one with a FAT32 partition named by its offset.
    Gives the Volume and the drive mapping that names it: the image, or for
    the offset kind PATH@@OFFSET as mtools writes it."""
    if kind == "fat12-diskette":
        tools.mtool("mformat", "-C", "-i", path, "-f", "1440", "::")
        return Volume(path), path
    if kind in ("fat16-bare", "fat32-bare"):
        fat = kind[3:5]
        made = subprocess.run([tools.mkfs, "-C", "-F", fat] + (["-s", "1"] if fat == "32" else [])
                              + [path, "65536"], capture_output=True, timeout=DEADLINE)
        if made.returncode != 0:
            raise Failure("mkfs.fat: %s" % made.stderr.decode(errors="replace"))
        return Volume(path), path
    if kind == "fat16-partitioned":
        make_hard_disk(path, tools)
        return Volume(path, PARTITION_OFFSET), path
    if kind == "fat32-partitioned-offset":
        make_hard_disk(path, tools, fat=32, cylinders=140)
        volume = Volume(path, PARTITION_OFFSET)
        return volume, volume.image_name()
    raise KeyError(kind)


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
            result = subprocess.run([tools.fsck, "-n", copy], capture_output=True,
                                    timeout=DEADLINE)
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


FILLER = "FILLER.BIN"


ROOT_ENTRIES = 224      # of a 1.44 MB diskette's root directory


def make_road_diskette(volume, case, tools):
    """A 1.44 MB FAT diskette holding a road's CONFIG.SYS (cases.py), and for
    an image road a filler file that leaves the given bytes free, and with
    root_full empty files in every other entry of the root."""
    tools.mtool("mformat", "-C", "-i", volume.path, "-f", "1440", "::")
    image = case.get("image")
    if image is None:
        letter = "A" if "A" in case["disks"] else "B"
        if case["disks"][letter] is not None:
            volume.put(tools, "CONFIG.SYS", case["disks"][letter])
        return
    if image.get("config") is not None:
        volume.put(tools, "CONFIG.SYS", image["config"], image.get("attributes"))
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


def check_volume(name, volume, before, config, tools, attributes=True, strict=False):
    """A volume after a run, against before (its files then): CONFIG.SYS
    holding config (None: no file) with its attributes kept unless attributes
    is false, every other file as it was, the volume clean (with strict, not
    even a lost cluster)."""
    expected = dict(before)
    if config is None:
        expected.pop("CONFIG.SYS", None)
    else:
        expected["CONFIG.SYS"] = (before.get("CONFIG.SYS", ("A", None))[0], config)
    after = volume.files(tools)
    if not attributes:
        after = {file_name: (expected.get(file_name, after[file_name])[0], data)
                 for file_name, (_, data) in after.items()}
    problems = compare_files(name, expected, after)
    damage = volume.check(tools, strict)
    if damage:
        problems.append("fsck.fat -n on %s:\n%s" % (name, damage))
    return problems


def road_diskette_config(case):
    """What CONFIG.SYS on an image road's diskette holds after the road."""
    image = case["image"]
    return image.get("changed", image.get("config"))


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


class GuestClock:
    """Seconds gone by on a machine's own clock since this was made. The
    BIOS sets its tick count from the real-time clock during the power-on
    self test, so a jump is not time gone by."""

    def __init__(self, machine):
        self.machine = machine
        self.last = machine.ticks()
        self.ticks = 0

    def seconds(self):
        now = self.machine.ticks()
        step = (now - self.last) % TICKS_PER_DAY
        if step < TICKS_PER_SECOND:
            self.ticks += step
        self.last = now
        return self.ticks / TICKS_PER_SECOND


class Machine:
    """A QEMU PC booted from a diskette, with hard disks as C: and D:."""

    def __init__(self, tools, root, floppy, hard_disks=(), floppy_readonly=False, serial=None):
        self.tools = tools
        self.root = root
        self.socket_path = os.path.join(root, "qmp.sock")
        self.log_path = os.path.join(root, "qemu.log")
        self.serial = serial or os.path.join(root, "serial.txt")
        command = [tools.qemu, "-display", "none", "-nic", "none", "-m", "4",
                   "-qmp", "unix:%s,server=on,wait=off" % self.socket_path,
                   "-serial", "file:%s" % self.serial,
                   "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
                   "-drive", "file=%s,format=raw,if=floppy,index=0%s"
                   % (floppy, ",readonly=on" if floppy_readonly else ""),
                   "-boot", "a"]
        for index, disk in enumerate(hard_disks):
            command += ["-drive", "file=%s,format=raw,if=ide,index=%d" % (disk, index)]
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(command, stdout=self.log, stderr=self.log,
                                        stdin=subprocess.DEVNULL)
        self.qmp = None
        self.buffer = b""
        self.reads_before_key = 0
        self._connect()

    # ---- QEMU and its monitor ----

    def alive(self):
        return self.process.poll() is None

    def _connect(self):
        def connected():
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(self.socket_path)
                return s
            except OSError:
                return None
        self.qmp = self.wait_for("QEMU's monitor", connected)
        self.qmp.settimeout(DEADLINE)
        self._reply()                       # the greeting
        self._execute("qmp_capabilities")

    def _reply(self):
        while True:
            while b"\n" not in self.buffer:
                chunk = self.qmp.recv(65536)
                if not chunk:
                    raise Failure("QEMU closed its monitor")
                self.buffer += chunk
            line, self.buffer = self.buffer.split(b"\n", 1)
            message = json.loads(line)
            if "event" not in message:
                return message

    def _execute(self, command, **arguments):
        request = {"execute": command}
        if arguments:
            request["arguments"] = arguments
        try:
            self.qmp.sendall(json.dumps(request).encode() + b"\n")
            reply = self._reply()
        except OSError as error:
            raise Failure("QEMU's monitor: %s" % error)
        if "error" in reply:
            raise Failure("QEMU %s: %s" % (command, reply["error"].get("desc")))
        return reply.get("return")

    def hmp(self, command_line):
        """One command of QEMU's human monitor; gives what it printed."""
        return self._execute("human-monitor-command", **{"command-line": command_line})

    def stop(self):
        if self.alive():
            self.process.kill()
        self.process.wait()
        if self.qmp is not None:
            self.qmp.close()
        self.log.close()

    def release(self):
        """Types the key QRUN.COM waits for before it ends QEMU; QEMU may
        be gone before the monitor answers."""
        self.key("ret", may_end=True)
        return self.wait_exit()

    def wait_exit(self):
        """QEMU's exit status, once it has ended."""
        try:
            return self.process.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            raise Failure("QEMU did not end within %d s" % DEADLINE)

    def wait_for(self, what, condition, deadline=DEADLINE):
        end = time.monotonic() + deadline
        while True:
            result = condition()
            if result:
                return result
            if not self.alive():
                raise Failure("%s: QEMU ended first (status %s)" % (what, self.process.returncode))
            if time.monotonic() > end:
                raise Failure("%s: not within %d s" % (what, deadline))
            time.sleep(POLL)

    # ---- What the guest shows ----

    def words(self, address, count):
        text = self.hmp("xp /%dhx 0x%x" % (count, address))
        values = []
        for line in text.splitlines():
            values += [int(v, 16) for v in line.split(":", 1)[1].split()]
        return values[:count]

    def mailbox(self):
        return self.words(MAILBOX, 8)

    def screen_bytes(self):
        dump = os.path.join(self.root, "screen.bin")
        self.hmp('pmemsave 0xb8000 %d "%s"' % (COLUMNS * ROWS * 2, dump))
        with open(dump, "rb") as f:
            return f.read()

    def screen(self):
        """The 25 rows of the text screen, trailing blanks dropped."""
        data = self.screen_bytes()
        text = data[0::2].decode("cp437")
        return [text[r * COLUMNS:(r + 1) * COLUMNS].rstrip() for r in range(ROWS)]

    def screen_text(self):
        return "\n".join(self.screen())

    # ---- Acting on it ----

    def ticks(self):
        """The BIOS's clock: ticks since midnight, 18.2 a second."""
        low, high = self.words(BIOS_TICKS, 2)
        return low | high << 16

    def wait_guest_time(self, seconds, what):
        """Waits until the guest's own clock shows seconds gone by. DOS takes a
        diskette drive without a change line to hold the same diskette for
        two seconds after each access, as a user could never swap one
        faster; a test that swaps one must give it that time too."""
        clock = GuestClock(self)
        self.wait_for(what, lambda: clock.seconds() > seconds)

    def key(self, name, may_end=False):
        """Types a key. With may_end, QEMU may end at once (a power cut
        the key sets off) before its monitor answers."""
        self.reads_before_key = self.mailbox()[KEY_READS]
        try:
            self.hmp("sendkey %s" % name)
        except Failure:
            if not may_end:
                raise

    def eject(self):
        self.hmp("eject -f floppy0")

    def insert(self, image, readonly=False):
        self.hmp("change floppy0 %s raw %s" % (image, "read-only" if readonly else "read-write"))

    def throttle_disk(self, operations):
        self.hmp("block_set_io_throttle ide0-hd0 0 0 0 %d 0 0" % operations)

    def installed(self):
        return self.mailbox()[INSTALLED] == INSTALLED_MARK

    def wait_for_key_read(self, number, what):
        """Waits until the program has begun key read number (counted from
        boot); fails when it began more."""
        seen = self.wait_for(what, lambda: self.mailbox()[KEY_READS] >= number
                             and self.mailbox()[KEY_READS])
        if seen != number:
            raise Failure("%s: the program began %d key reads, not %d" % (what, seen, number))

    def wait_for_screen(self, text, what):
        """Waits until text shows on the screen, then until the guest polls
        the keyboard again, so that it is waiting for the key."""
        self.wait_for(what, lambda: text in self.screen_text())
        checks = self.mailbox()[KEY_CHECKS]
        self.wait_for(what + " (waiting for a key)",
                      lambda: self.mailbox()[KEY_CHECKS] != checks
                      or self.mailbox()[KEY_READS] > self.reads_before_key)

    def key_taken(self, name, what):
        """Types a key and waits until something has read it (sendkey only
        starts the key on its way through the keyboard controller). Gives
        the number of key reads begun up to the one that took it."""
        taken = self.mailbox()[KEYS_TAKEN]
        self.key(name)
        self.wait_for(what, lambda: self.mailbox()[KEYS_TAKEN] != taken)
        return self.mailbox()[READS_AT_TAKE]

    def wait_for_run_end(self, what="the end of the run"):
        """The program's exit status, once QRUN.COM has noted it."""
        word = self.wait_for(what, lambda: self.mailbox()[RUN_STATUS] & 0x100
                             and self.mailbox()[RUN_STATUS])
        return word & 0xFF
