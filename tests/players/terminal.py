"""The host program on a pseudo-terminal: started in a session of its own
whose controlling terminal is a fresh pseudo-terminal, its keyboard, with
standard input an Enter it must never take, standard output and standard
error captured.

Keys stay in step with the program without any timing: a key is typed only
once the program has read every byte of the key before it (its read count
in /proc/<pid>/io) and is then waiting for a key again (as key_wait, the
helper every terminal harness uses, tells), which it does only after the
prompt's text is written and the keys typed ahead of it are gone. Every wait
has a deadline.
"""

import fcntl
import os
import pty
import select
import struct
import subprocess
import tempfile
import termios
import time

from players import roads
from players.images import Failure

DEADLINE_SECONDS = 10

# The bytes a terminal sends for the keys the cases type, by xdotool name.
TERMINAL_BYTES = {
    "Return": b"\r",
    "Escape": b"\x1b",
    "Up": b"\x1b[A",
    "Home": b"\x1b[H",
    "F1": b"\x1bOP",
    "at": b"@",
    "space": b" ",
}

# Key words a case may find typed before the start, as terminal bytes.
TYPED_BYTES = {roads.ENTER: b"\r"}


def key_bytes(name):
    if name in TERMINAL_BYTES:
        return TERMINAL_BYTES[name]
    if len(name) == 1:
        return name.encode()
    raise KeyError("no terminal bytes for key %r" % name)


class Program:
    """The program on its pseudo-terminal, with stdout and stderr captured."""

    def __init__(self, executable, environment, typed_before_start, key_wait):
        self.key_wait = key_wait
        self.master, slave = pty.openpty()
        # Master and slave share one set of settings.
        self.settings_before = termios.tcgetattr(self.master)
        if typed_before_start:
            os.write(self.master, typed_before_start)
        enter = tempfile.TemporaryFile()
        enter.write(b"\r\n")
        enter.seek(0)
        slave_name = os.ttyname(slave)

        def become_session_leader():
            os.setsid()
            # Opening the terminal as a session leader makes it the
            # controlling terminal.
            os.close(os.open(slave_name, os.O_RDWR))

        self.process = subprocess.Popen(
            executable if isinstance(executable, list) else [executable],
            stdin=enter, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=environment, preexec_fn=become_session_leader, close_fds=True)
        os.close(slave)
        enter.close()
        self.out = b""
        self.err = b""
        self.read_before_key = 0

    def _pump(self, timeout):
        streams = [s for s in (self.process.stdout, self.process.stderr) if not s.closed]
        ready, _, _ = select.select(streams, [], [], timeout)
        for stream in ready:
            data = os.read(stream.fileno(), 65536)
            if not data:
                stream.close()
            elif stream is self.process.stdout:
                self.out += data
            else:
                self.err += data

    def _proc(self, name):
        try:
            with open("/proc/%d/%s" % (self.process.pid, name)) as f:
                return f.read()
        except OSError:
            return ""

    def _bytes_read(self):
        for line in self._proc("io").splitlines():
            if line.startswith("rchar:"):
                return int(line.split()[1])
        return 0

    def _waits_for_key(self):
        return subprocess.run([self.key_wait, str(self.process.pid)]).returncode == 0

    def press(self, data):
        """Types data once the program has taken the last key and waits again."""
        deadline = time.monotonic() + DEADLINE_SECONDS
        while not (self._bytes_read() >= self.read_before_key and self._waits_for_key()):
            if self.process.poll() is not None:
                raise Failure("the program ended before key %r; stderr so far: %r" % (data, self.err))
            if time.monotonic() > deadline:
                raise Failure("the program never waited for key %r; stderr so far: %r" % (data, self.err))
            self._pump(0.005)
        self.read_before_key = self._bytes_read() + len(data)
        os.write(self.master, data)

    def finish(self):
        deadline = time.monotonic() + DEADLINE_SECONDS
        while not (self.process.stdout.closed and self.process.stderr.closed):
            if time.monotonic() > deadline:
                self.process.kill()
                raise Failure("the program did not end; stderr so far: %r" % self.err)
            self._pump(0.1)
        status = self.process.wait(timeout=DEADLINE_SECONDS)
        self.settings_after = termios.tcgetattr(self.master)
        self.shown = self._drain_terminal()
        os.close(self.master)
        return status

    def _drain_terminal(self):
        """What the terminal received to show: echoes or texts."""
        shown = b""
        while select.select([self.master], [], [], 0)[0]:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                break
            if not data:
                break
            shown += data
        return shown



class TerminalRun:
    """command started, with nothing to read, with its standard error (and
    with output_too its standard output) on a fresh pseudo-terminal columns
    wide. shown gathers what the terminal received, out what went to the
    standard output pipe (nothing with output_too).

    The terminal is read until it reports that no one holds it any more, so
    every byte written to it is in; every wait has a deadline, past which
    the run is killed and fails."""

    def __init__(self, command, columns, output_too=False, cwd=None, environment=None):
        self.command = command
        self.master, slave = pty.openpty()
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        # Output as the program writes it, line ends unchanged.
        settings = termios.tcgetattr(slave)
        settings[1] &= ~termios.OPOST
        termios.tcsetattr(slave, termios.TCSANOW, settings)
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=slave if output_too else subprocess.PIPE, stderr=slave,
                                        cwd=cwd, env=environment, close_fds=True)
        os.close(slave)
        self.shown, self.out = b"", b""
        self.streams = [self.master] + ([] if output_too else [self.process.stdout.fileno()])

    def _pump(self):
        for stream in select.select(self.streams, [], [], 0.05)[0]:
            try:
                data = os.read(stream, 65536)
            except OSError:     # the terminal's last holder has gone
                data = b""
            if not data:
                self.streams.remove(stream)
            elif stream == self.master:
                self.shown += data
            else:
                self.out += data

    def wait_for(self, what, condition):
        """Reads on until condition() holds."""
        deadline = time.monotonic() + DEADLINE_SECONDS
        while not condition():
            if time.monotonic() > deadline or not self.streams:
                self._kill()
                raise Failure("%s: not so; the terminal showed %r" % (what, self.shown))
            self._pump()

    def finish(self):
        """Reads to the end of the run; gives its status."""
        try:
            self.wait_for("%s ending" % self.command[0], lambda: not self.streams)
            return self.process.wait(timeout=DEADLINE_SECONDS)
        finally:
            self._kill()

    def _kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.master >= 0:
            os.close(self.master)
            self.master = -1
        if self.process.stdout is not None:
            self.process.stdout.close()


def run_on_terminal(command, columns, output_too=False, cwd=None, environment=None):
    """Runs command to its end as TerminalRun starts it. Gives its status,
    what the terminal received and what went to the standard output pipe."""
    run = TerminalRun(command, columns, output_too, cwd, environment)
    status = run.finish()
    return status, run.shown, run.out
