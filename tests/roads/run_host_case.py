#!/usr/bin/env python3
"""Plays one case of cases.py on the host program and checks it as the DOSBox
runner does: the echo, every text, the exit status and every drive's files;
and what only a terminal and a host directory have: the terminal's settings
are as before the run, the terminal itself showed nothing, and a file the
road leaves alone is not written at all (same inode, time and mode).

The host program is started in a session of its own whose controlling
terminal is a fresh pseudo-terminal, its keyboard; standard input is an
Enter it must never take. Drives are directories given through the
VARNELT_DRIVE_x variables. A: and B: are always mapped, to directories that
do not exist unless the case has a disk there, since DOSBox too accepts them
as drives with nothing mounted.

Keys stay in step with the program without any timing: a key is typed only
once the program has read every byte of the key before it (its read count
in /proc/<pid>/io) and is then waiting for a key again (as key_wait, the
helper every terminal harness uses, tells), which it does only after the
prompt's text is written and the keys typed ahead of it are gone. Every wait
has a deadline.

A road with a diskette image has A: mapped to a FAT diskette image made
with mtools; with --image KIND (pc.IMAGE_KINDS) every disk of the road is a
disk image of that kind instead of a directory. Afterwards mtools must find
CONFIG.SYS as the road says, with its attributes kept, every other file as
it was, and fsck.fat -n the volume clean.

Cases the host cannot play (short memory, a real PC's roads) end with the
status that CTest takes as skipped.
"""

import os
import pty
import fcntl
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "qemu"))
import cases  # noqa: E402
import pc  # noqa: E402  (its FAT volume tools: mtools and fsck.fat)

SKIPPED = 77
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
TYPED_BYTES = {cases.ENTER: b"\r"}


def key_bytes(name):
    if name in TERMINAL_BYTES:
        return TERMINAL_BYTES[name]
    if len(name) == 1:
        return name.encode()
    raise KeyError("no terminal bytes for key %r" % name)


class Failure(Exception):
    pass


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


def files_of(directory):
    if not os.path.isdir(directory):
        return None
    found = {}
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), "rb") as f:
            found[name] = f.read()
    return found


def identity_of(directory):
    """Each file's inode, modification time and mode: a file written anew,
    even with the same bytes, shows in them."""
    if not os.path.isdir(directory):
        return None
    found = {}
    for name in sorted(os.listdir(directory)):
        status = os.stat(os.path.join(directory, name))
        found[name] = (status.st_ino, status.st_mtime_ns, status.st_mode)
    return found


class ImageDrive:
    """A drive mapped to a disk image, with what it held before the run and
    what CONFIG.SYS must hold after it (None: no file)."""

    def __init__(self, volume, mapping, config_after, changed, tools):
        self.volume = volume
        self.mapping = mapping
        self.config_after = config_after
        self.changed = changed
        self.before = volume.files(tools)
        self.identity = os.stat(volume.path)

    def check(self, letter, tools):
        """CONFIG.SYS as the road says with its attributes kept, every other
        file as it was, the volume clean; an image the road leaves alone not
        written at all."""
        name = "%s: (image)" % letter
        problems = pc.check_volume(name, self.volume, self.before, self.config_after, tools,
                                   strict=True)
        after = os.stat(self.volume.path)
        if not self.changed and (after.st_mtime_ns, after.st_size) != (
                self.identity.st_mtime_ns, self.identity.st_size):
            problems.append("%s was written" % name)
        return problems


class MissingImage:
    """A drive mapped to an image that is not there, and must not be made."""

    def __init__(self, path):
        self.mapping = path

    def check(self, letter, tools):
        return ["%s: an image was made" % letter] if os.path.exists(self.mapping) else []


def hold_like_an_emulator(path):
    """Locks a byte of the image shared, as QEMU does with the images it
    runs; the lock lasts while the returned file stays open."""
    held = open(path, "rb")
    fcntl.lockf(held, fcntl.LOCK_SH | fcntl.LOCK_NB, 1, 100)
    return held


def image_tools():
    tools = pc.Tools()
    if tools.missing():
        raise Failure("missing: " + ", ".join(tools.missing()))
    return tools


def make_image_drives(case, image_kind, root):
    """The road's disks as images: its diskette image, or with image_kind
    every disk of the road as an image of that kind."""
    tools = None
    images = {}
    if "image" in case and case["image"].get("missing"):
        # No image behind the drive, like a drive with no disk in it.
        images["A"] = MissingImage(os.path.join(root, "A.img"))
    elif "image" in case:
        tools = image_tools()
        volume = pc.Volume(os.path.join(root, "A.img"))
        pc.make_road_diskette(volume, case, tools)
        images["A"] = ImageDrive(volume, volume.path, pc.road_diskette_config(case),
                                 "changed" in case["image"], tools)
    elif image_kind is not None:
        tools = image_tools()
        for letter, content in case["disks"].items():
            volume, mapping = pc.make_volume(os.path.join(root, letter + ".img"), image_kind, tools)
            if content is not None:
                volume.put(tools, "CONFIG.SYS", content)
            changed = case.get("changed") or {}
            images[letter] = ImageDrive(volume, mapping, changed.get(letter, content),
                                        letter in changed, tools)
    return images, tools


def play_with(case, executable, key_wait, drives, as_nobody=False):
    """Runs the program with drives (letter -> directory or image) mapped,
    types the case's keys, and gives what differs from the case in the
    streams, the status and the terminal. With as_nobody, a root runner runs
    it as the user nobody, whom file permissions bind."""
    if as_nobody and os.geteuid() == 0:
        executable = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", executable]
    environment = {k: v for k, v in os.environ.items() if not k.startswith("VARNELT_DRIVE_")}
    for letter, mapping in drives.items():
        environment["VARNELT_DRIVE_" + letter] = mapping
    typed = b"".join(TYPED_BYTES[word] for word in case.get("typed_before_start", []))
    program = Program(executable, environment, typed, key_wait)
    try:
        for key in case["keys"]:
            # A list of keys goes in one write: the rest are typed ahead.
            names = key if isinstance(key, list) else [key]
            program.press(b"".join(key_bytes(name) for name in names))
    finally:
        status = program.finish()

    problems = []
    if program.out != case["stdout"].encode():
        problems.append("standard output: expected %r, got %r" % (case["stdout"], program.out))
    if program.err != case["stderr"].encode():
        problems.append("standard error:\n  expected %r\n  got      %r" % (case["stderr"], program.err))
    want_status = case.get("status", 0)
    # A status of 1 or more counts as 1, as in DOSBox; a signal never passes.
    if status < 0 or min(status, 1) != want_status:
        problems.append("status: expected %d, got %d" % (want_status, status))
    if program.settings_after != program.settings_before:
        problems.append("terminal settings: before %r, after %r"
                        % (program.settings_before, program.settings_after))
    # Keys typed before the start are echoed while the terminal still echoes;
    # after that nothing may show on it.
    if not typed and program.shown:
        problems.append("the terminal showed %r" % program.shown)
    return problems


def play(case, executable, key_wait, root, image_kind=None):
    drives = {}
    images, tools = make_image_drives(case, image_kind, root)
    for letter in sorted(set(case["disks"]) | {"A", "B"}):
        if letter in images:
            continue
        directory = os.path.join(root, letter)
        drives[letter] = directory
        if letter not in case["disks"]:
            continue
        os.mkdir(directory)
        content = case["disks"][letter]
        if content is not None:
            name = os.path.join(directory, "CONFIG.SYS")
            with open(name, "wb") as f:
                f.write(content)
            # An hour old, so that a rewrite within the run shows.
            old = time.time() - 3600
            os.utime(name, (old, old))
    untouched = {letter: identity_of(directory) for letter, directory in drives.items()
                 if letter not in (case.get("changed") or {})}

    expected = {}
    for letter, directory in drives.items():
        if letter not in case["disks"]:
            expected[letter] = None
            continue
        content = (case.get("changed") or {}).get(letter, case["disks"][letter])
        expected[letter] = {} if content is None else {"CONFIG.SYS": content}

    mapped = dict(drives)
    for letter, image in images.items():
        mapped[letter] = image.mapping
    held = None
    if case.get("image", {}).get("held_by_emulator"):
        held = hold_like_an_emulator(images["A"].volume.path)
    read_only = case.get("image", {}).get("read_only_file", False)
    if read_only:
        # The image may be read by anyone and written by no one.
        os.chmod(root, 0o755)
        os.chmod(images["A"].volume.path, 0o444)
        images["A"].identity = os.stat(images["A"].volume.path)
    try:
        problems = play_with(case, executable, key_wait, mapped, as_nobody=read_only)
    finally:
        if held is not None:
            held.close()
    for letter, directory in drives.items():
        if files_of(directory) != expected[letter]:
            problems.append("drive %s: expected %r, got %r" % (letter, expected[letter], files_of(directory)))
        elif letter in untouched and identity_of(directory) != untouched[letter]:
            problems.append("drive %s: a file was written anew" % letter)
    for letter, image in sorted(images.items()):
        problems += image.check(letter, tools)
    if problems:
        raise Failure("\n".join(problems))


def main():
    if len(sys.argv) not in (4, 6) or (len(sys.argv) == 6 and sys.argv[4] != "--image"):
        print("usage: run_host_case.py CASE PROGRAM KEY_WAIT [--image KIND]", file=sys.stderr)
        return 2
    case = cases.find(sys.argv[1])
    if "host" not in cases.players(case):
        print("skipped: the host program cannot play %s" % case["name"])
        return SKIPPED
    image_kind = sys.argv[5] if len(sys.argv) == 6 else None
    root = tempfile.mkdtemp(prefix="varnelt-road-")
    try:
        play(case, sys.argv[2], sys.argv[3], root, image_kind)
    except Failure as failure:
        print("FAILED %s: %s" % (case["name"], failure))
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("passed %s" % case["name"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
