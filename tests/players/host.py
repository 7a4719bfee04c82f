"""The host's player of the road table: plays a road on the host program
and checks it as the DOSBox runner does: the echo, every text, the exit
status and every drive's files; and what only a terminal and a host
directory have: the terminal's settings are as before the run, the terminal
itself showed nothing, and a file the road leaves alone is not written at
all (same inode, time and mode).

Drives are directories given through the VARNELT_DRIVE_x variables. A: and
B: are always mapped, to directories that do not exist unless the road has
a disk there, since DOSBox too accepts them as drives with nothing mounted.

A road with a diskette image has A: mapped to a FAT diskette image made
with mtools; with an image kind (images.DRIVE_KINDS) every disk of the road
is a disk image of that kind instead of a directory, and with the kind of a
virtual machine's disk (images.VM_DRIVE_KINDS) such an image turned into
that disk format by qemu-img. Afterwards mtools must find CONFIG.SYS as the
road says, with its attributes kept, every other file as it was, and
fsck.fat -n the volume clean; a virtual machine's disk is read back as a
raw image for them, qemu-img check must find it sound, and nothing may
hold it any more.
"""

import contextlib
import fcntl
import os
import re
import time

from players import images
from players.terminal import Failure, Program, TYPED_BYTES, key_bytes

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
        self.damage = volume.check(tools, strict=True)
        self.file = volume.path
        self.identity = os.stat(volume.path)

    def check(self, letter, tools):
        """CONFIG.SYS as the road says with its attributes kept, every other
        file as it was, the volume clean; an image the road leaves alone not
        written at all."""
        name = "%s: (image)" % letter
        problems = images.check_volume(name, self.volume, self.before, self.config_after, tools,
                                       strict=True, damage_before=self.damage)
        after = os.stat(self.file)
        if not self.changed and (after.st_mtime_ns, after.st_size) != (
                self.identity.st_mtime_ns, self.identity.st_size):
            problems.append("%s was written" % name)
        return problems


class VmDiskDrive(ImageDrive):
    """A drive mapped to the disk of a virtual machine that qemu-img made
    from the volume's raw image. After the run the disk is made raw again,
    in the volume's place, and judged as any image; qemu-img check must find
    the disk's own structures sound."""

    def __init__(self, volume, mapping, config_after, changed, tools, vm_format):
        super().__init__(volume, mapping, config_after, changed, tools)
        self.vm_format = vm_format
        self.file = "%s.%s" % (volume.path, vm_format)
        images.to_vm_disk(tools, volume.path, self.file, vm_format)
        os.remove(volume.path)
        # PATH@@OFFSET names a volume inside the disk as inside an image.
        self.mapping = self.file + mapping[len(volume.path):]
        self.identity = os.stat(self.file)

    def check(self, letter, tools):
        # The server the program started ends with the program.
        problems = ["%s: the disk is still held after the run" % letter] if images.held(self.file) else []
        damage = images.vm_disk_damage(tools, self.file, self.vm_format)
        images.to_raw(tools, self.file, self.volume.path, self.vm_format)
        problems += super().check(letter, tools)
        return problems + (["%s: %s" % (letter, damage)] if damage else [])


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
    tools = images.Tools()
    if tools.missing():
        raise Failure("missing: " + ", ".join(tools.missing()))
    return tools


def make_image_drives(case, image_kind, root):
    """The road's disks as images: its diskette image, or with image_kind
    every disk of the road as an image of that kind."""
    tools = None
    imaged = {}
    if "image" in case and case["image"].get("missing"):
        # No image behind the drive, like a drive with no disk in it.
        imaged["A"] = MissingImage(os.path.join(root, "A.img"))
    elif "image" in case:
        tools = image_tools()
        volume = images.Volume(os.path.join(root, "A.img"))
        images.make_road_diskette(volume, case, tools)
        imaged["A"] = ImageDrive(volume, volume.path, images.road_diskette_config(case),
                                 "changed" in case["image"], tools)
    elif image_kind is not None:
        tools = image_tools()
        fat_kind, vm_format = images.VM_DRIVE_KINDS.get(image_kind, (image_kind, None))
        if vm_format is not None and images.vm_tools_missing():
            raise Failure("missing: " + ", ".join(images.vm_tools_missing()))
        for letter, content in case["disks"].items():
            volume, mapping = images.make_volume(os.path.join(root, letter + ".img"), fat_kind, tools)
            if content is not None:
                volume.put(tools, "CONFIG.SYS", content)
            changed = case.get("changed") or {}
            drive = (ImageDrive(volume, mapping, changed.get(letter, content), letter in changed, tools)
                     if vm_format is None else
                     VmDiskDrive(volume, mapping, changed.get(letter, content), letter in changed, tools,
                                 vm_format))
            imaged[letter] = drive
    return imaged, tools


def play_with(case, executable, key_wait, drives, as_nobody=False, variables=None, after_keys=None):
    """Runs the program with drives (letter -> directory or image) mapped,
    types the case's keys, and gives what differs from the case in the
    streams, the status and the terminal. With as_nobody, a root runner runs
    it as the user nobody, whom file permissions bind. variables are more
    environment variables; after_keys, when given, is called with the
    running program (terminal.Program) once every key is typed.

    With signal in the case, the run must end by that signal.
    With explained in the case, a run that ends in error has an explanation
    below its last text, as the program keeps it from the drive (a line
    break, then the text): explained is a pattern (re) it must match whole."""
    if as_nobody and os.geteuid() == 0:
        executable = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", executable]
    environment = {k: v for k, v in os.environ.items() if not k.startswith("VARNELT_DRIVE_")}
    environment.update(variables or {})
    for letter, mapping in drives.items():
        environment["VARNELT_DRIVE_" + letter] = mapping
    typed = b"".join(TYPED_BYTES[word] for word in case.get("typed_before_start", []))
    program = Program(executable, environment, typed, key_wait)
    try:
        for key in case["keys"]:
            # A list of keys goes in one write: the rest are typed ahead.
            names = key if isinstance(key, list) else [key]
            program.press(b"".join(key_bytes(name) for name in names))
        if after_keys is not None:
            after_keys(program)
    finally:
        status = program.finish()

    problems = []
    if program.out != case["stdout"].encode():
        problems.append("standard output: expected %r, got %r" % (case["stdout"], program.out))
    texts, explanation = program.err, None
    if "explained" in case:
        length = len(case["stderr"].encode())
        texts, explanation = program.err[:length], program.err[length:]
    if texts != case["stderr"].encode():
        problems.append("standard error:\n  expected %r\n  got      %r" % (case["stderr"], program.err))
    elif explanation is not None and not re.fullmatch(b"\n" + case["explained"].encode(), explanation,
                                                      re.S):
        problems.append("the explanation below the last text: expected %r, got %r"
                        % (case["explained"], explanation))
    want_status = case.get("status", 0)
    if "signal" in case:
        # A run the case ends by a signal must end by it.
        if status != -case["signal"]:
            problems.append("status: expected the end by signal %d, got %d" % (case["signal"], status))
    # A status of 1 or more counts as 1; a signal never passes.
    elif status < 0 or min(status, 1) != want_status:
        problems.append("status: expected %d, got %d" % (want_status, status))
    if program.settings_after != program.settings_before:
        problems.append("terminal settings: before %r, after %r"
                        % (program.settings_before, program.settings_after))
    # Keys typed before the start are echoed while the terminal still echoes;
    # after that nothing may show on it.
    if not typed and program.shown:
        problems.append("the terminal showed %r" % program.shown)
    return problems


class Layout:
    """A road's disks laid out under root: directories, or images (of
    image_kind, or the road's diskette image), with what each must hold
    after the road. mapped gives each drive letter its mapping (directory
    or image); read_only tells that the program must run as the user nobody;
    holding() holds the image as an emulator would, where the road says so;
    problems() gives what differs afterwards. Every player of the host
    program lays a road's disks out this way."""

    def __init__(self, case, root, image_kind=None):
        self.imaged, self.tools = make_image_drives(case, image_kind, root)
        self.drives = {}
        for letter in sorted(set(case["disks"]) | {"A", "B"}):
            if letter in self.imaged:
                continue
            directory = os.path.join(root, letter)
            self.drives[letter] = directory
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
        self.untouched = {letter: identity_of(directory) for letter, directory in self.drives.items()
                          if letter not in (case.get("changed") or {})}

        self.expected = {}
        for letter in self.drives:
            if letter not in case["disks"]:
                self.expected[letter] = None
                continue
            content = (case.get("changed") or {}).get(letter, case["disks"][letter])
            self.expected[letter] = {} if content is None else {"CONFIG.SYS": content}

        self.mapped = dict(self.drives)
        for letter, image in self.imaged.items():
            self.mapped[letter] = image.mapping
        self.held_by_emulator = case.get("image", {}).get("held_by_emulator", False)
        self.read_only = case.get("image", {}).get("read_only_file", False)
        if self.read_only:
            # The image may be read by anyone and written by no one.
            os.chmod(root, 0o755)
            os.chmod(self.imaged["A"].volume.path, 0o444)
            self.imaged["A"].identity = os.stat(self.imaged["A"].volume.path)

    @contextlib.contextmanager
    def holding(self):
        """Holds the image while the program runs, where the road has an
        emulator hold it."""
        held = hold_like_an_emulator(self.imaged["A"].volume.path) if self.held_by_emulator else None
        try:
            yield
        finally:
            if held is not None:
                held.close()

    def problems(self):
        """What differs on the disks from what the road leaves there."""
        problems = []
        for letter, directory in self.drives.items():
            if files_of(directory) != self.expected[letter]:
                problems.append("drive %s: expected %r, got %r"
                                % (letter, self.expected[letter], files_of(directory)))
            elif letter in self.untouched and identity_of(directory) != self.untouched[letter]:
                problems.append("drive %s: a file was written anew" % letter)
        for letter, image in sorted(self.imaged.items()):
            problems += image.check(letter, self.tools)
        return problems


def play(case, executable, key_wait, root, image_kind=None):
    layout = Layout(case, root, image_kind)
    with layout.holding():
        problems = play_with(case, executable, key_wait, layout.mapped, as_nobody=layout.read_only)
    problems += layout.problems()
    if problems:
        raise Failure("\n".join(problems))
