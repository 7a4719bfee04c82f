"""A PC in QEMU for the tests of VARNELT.COM on real DOS kernels: the
machine itself, and the monitor through which a test types keys, reads the
screen and low memory, and swaps diskettes. Its disks are made and read by
players.images.

Nothing here sleeps for a fixed time: every wait polls for its condition and
gives up at a deadline, and fails at once when QEMU has ended.
"""

import json
import os
import shutil
import socket
import subprocess
import time

from players import SKIPPED
from players.images import Failure, Tools

DEADLINE = 60.0     # seconds for any one wait
POLL = 0.02

COLUMNS = 80
ROWS = 25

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


def add_machine_options(parser, kernels, programs):
    """The options every script of a QEMU PC takes: the kernel (one of
    kernels), where its diskette and the DOS programs (named in programs)
    are, and the tools."""
    parser.add_argument("--kernel", choices=sorted(kernels), required=True)
    parser.add_argument("--shared", required=True, help="the shared folder holding dos/")
    parser.add_argument("--programs", required=True, help="directory holding " + ", ".join(programs))
    parser.add_argument("--qemu", default="qemu-system-i386")
    parser.add_argument("--mtools", default="")
    parser.add_argument("--fsck", default="fsck.fat")
    parser.add_argument("--mkfs", default="mkfs.fat")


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


def verdict(name, root, play):
    """Runs play, which gives the problems it found (or raises Failure),
    and prints the verdict on name: PASS, and root is removed; or FAIL with
    the problems, and root, the run's folder, is kept. Gives the exit
    status."""
    try:
        problems = play()
    except Failure as failure:
        problems = [str(failure)]
    if problems:
        print("FAIL %s" % name)
        for problem in problems:
            print(problem)
        print("Files of the run kept in %s" % root)
        return 1
    shutil.rmtree(root)
    print("PASS %s" % name)
    return 0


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
    """A QEMU PC booted from a diskette, with hard disks as C: and D:: raw
    images, or (path, QEMU's driver) for the disks of virtual machines."""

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
            path, driver = disk if isinstance(disk, tuple) else (disk, "raw")
            command += ["-drive", "file=%s,format=%s,if=ide,index=%d" % (path, driver, index)]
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
