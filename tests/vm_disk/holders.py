"""Other programs that hold a disk of a virtual machine while the host
program runs (run_vm_disk_case.py): a QEMU stopped before its first
instruction, and the program's own change, held stopped by strace at its
second write while a QEMU tries the disk. Every wait has a deadline.
"""

import os
import re
import shutil
import signal
import subprocess
import time

from players import host, images

DEADLINE = 30.0     # seconds for QEMU to take or be refused an image
POLL = 0.02
QEMU = "qemu-system-i386"


def qemu_command(disk, driver="qcow2"):
    return [QEMU, "-S", "-display", "none", "-nic", "none",
            "-drive", "file=%s,format=%s,if=ide" % (disk, driver)]


def wait_for(what, condition):
    end = time.monotonic() + DEADLINE
    while not condition():
        if time.monotonic() > end:
            raise host.Failure("%s: not within %d s" % (what, DEADLINE))
        time.sleep(POLL)


def start_holding_qemu(disk, log, driver="qcow2"):
    """A QEMU, stopped before its first instruction, that holds the disk."""
    qemu = subprocess.Popen(qemu_command(disk, driver), stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    try:
        wait_for("QEMU taking the disk",
                 lambda: images.held(disk) or qemu.poll() is not None)
        if qemu.poll() is not None:
            raise host.Failure("QEMU ended (status %d) before it took the disk" % qemu.returncode)
    except BaseException:
        qemu.kill()
        qemu.wait()
        raise
    return qemu


def children(pid):
    """The command lines of pid's children."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                command = f.read().split(b"\0")
        except (OSError, ValueError, IndexError):
            continue
        if parent == pid:
            found.append(command)
    return found


# An NBD write request as strace shows it sent: the request magic
# 25609513h, no flags, command 1.
WRITE_REQUEST = re.compile(r'^sendto\(\d+, "%`\\225\\23\\0\\0\\0\\1')


def pending(pid, number):
    """Whether signal number waits, held off, for the process."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("ShdPnd:"):
                return int(line.split()[1], 16) >> (number - 1) & 1
    return False


def second_write_call(log):
    """Of a run traced by strace (only sendto calls), the number of the
    sendto that sends qemu-nbd the change's second write request."""
    writes = 0
    with open(log) as f:
        for number, line in enumerate((line for line in f if line.startswith("sendto(")), 1):
            if WRITE_REQUEST.match(line):
                writes += 1
                if writes == 2:
                    return number
    raise host.Failure("the traced run sent fewer than two write requests")


class DuringChange:
    """Stops the program at the second write of its change (strace injects
    SIGSTOP there, the call found in a run of trial_case, the same change
    run whole, on a copy of the disk), has a QEMU try to open the disk,
    sends the case's signal where it has one (typed on the terminal with
    typed_during), then lets the run go on."""

    def __init__(self, case, trial_case, executable, key_wait, disk, folder):
        if not shutil.which("strace"):
            raise host.Failure("missing: strace (package strace)")
        trial = os.path.join(folder, "trial.qcow2")
        shutil.copy(disk, trial)
        log = os.path.join(folder, "trial.strace")
        # strace in a process group of its own (-DD), which a key typed on
        # the terminal does not reach.
        problems = host.play_with(trial_case,
                                  ["strace", "-DD", "-o", log, "-e", "trace=sendto", executable],
                                  key_wait, {"C": trial})
        if problems:
            raise host.Failure("the traced trial run: " + "\n".join(problems))
        os.remove(trial)
        call = second_write_call(log)
        os.remove(log)
        self.log = os.path.join(folder, "stopped.strace")
        self.executable = ["strace", "-DD", "-o", self.log, "-e", "trace=sendto",
                           "-e", "inject=sendto:signal=SIGSTOP:when=%d" % call, executable]
        self.disk = disk
        self.signal = case.get("signal")
        self.typed = case.get("typed_during")

    def stopped(self):
        """Whether strace saw the program stop: it notes the stop itself,
        where the process's state alone would not tell it from strace's
        own stops at each call it traces."""
        with open(self.log) as f:
            return "--- stopped by SIGSTOP ---" in f.read()

    def __call__(self, program):
        pid = program.process.pid
        wait_for("the program stopped in its change",
                 lambda: self.stopped() or program.process.poll() is not None)
        if not self.stopped():
            raise host.Failure("the program ended before its change was stopped")
        writers = [c for c in children(pid) if c and c[0].endswith(b"qemu-nbd")
                   and b"--read-only" not in c]
        try:
            if not writers:
                raise host.Failure("no qemu-nbd serves the disk for writing while the change is stopped")
            qemu = subprocess.run(qemu_command(self.disk), stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=DEADLINE)
            said = qemu.stdout + qemu.stderr
            print("QEMU started during the change (status %d): %s"
                  % (qemu.returncode, said.decode(errors="replace").strip()))
            if qemu.returncode == 0 or b"Failed to get \"write\" lock" not in said:
                raise host.Failure("QEMU was not refused the disk the change holds")
        finally:
            if self.typed is not None:
                # The terminal signals its foreground process group; the
                # program holds the signal off while it changes the disk.
                os.write(program.master, self.typed)
                wait_for("the typed signal pending", lambda: pending(pid, self.signal))
            elif self.signal is not None:
                os.kill(pid, self.signal)
            os.kill(pid, signal.SIGCONT)
