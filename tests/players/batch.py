"""The host program run over disks named on its command line (--check,
--yes): the one line it says of each disk, worked out from the texts an
interactive run prints, and the road table's roads played that way.

A road is a run of a person at the keyboard; the same run over a disk named
on the command line makes the same choices without asking: the disk is the
drive the road's keys choose, Enter at each consent is --yes, and --check
withholds it. What the interactive run prints about the file is then said
in one line, and only a person at the machine is asked to restart it.
"""

import hashlib
import os
import subprocess

from players import host, roads, texts
from players.images import Failure

DEADLINE = 60.0     # seconds for any one run

# Exit statuses of a run over disks.
NOTHING_TO_CHANGE = 0
WOULD_CHANGE = 1
FAILED = 2

# The configuration files a run names, on the drive every disk stands in
# for; in the line they are the disk's own.
DRIVE_PATHS = ("C:\\CONFIG.SYS", "C:\\FDCONFIG.SYS", "C:\\DCONFIG.SYS")
QUOTING = " contains "


def printable(text):
    """text with each control character as '?': a line that moves no
    cursor."""
    return "".join("?" if ord(c) < 0x20 or ord(c) == 0x7F else c for c in text)


def disk_line(disk, run_texts):
    """The line said of disk after a run that printed run_texts: each line
    of them trimmed of spaces, without a full stop at its end and with the
    drive left out of a configuration file's path, the empty ones dropped,
    joined by "; " after the disk's name. A line of the file that a text
    quotes ("C:\\CONFIG.SYS contains LINE") is shown as it is."""
    parts = []
    for part in run_texts.split("\n"):
        part = part.lstrip(" \r")
        quoted = [path for path in DRIVE_PATHS
                  if part.startswith(path + QUOTING) and len(part) > len(path + QUOTING)]
        if quoted:
            part = part[len("C:\\"):]
        else:
            part = part.rstrip(" \r")
            if part.endswith("."):
                part = part[:-1]
            for path in DRIVE_PATHS:
                part = part.replace(path, path[len("C:\\"):])
        if part:
            parts.append(part)
    return "%s: %s\n" % (printable(disk), printable("; ".join(parts)))


class BatchRoad:
    """What a road becomes over the disk its keys choose: the texts and exit
    status of --check and of --yes. unplayable says why the road cannot be
    run this way (None when it can)."""

    def __init__(self, case):
        self.case = case
        self.unplayable = None
        self.letter = None
        try:
            self._derive()
        except ValueError as reason:
            self.unplayable = str(reason)

    def _derive(self):
        case = self.case
        if "host" not in roads.players(case):
            raise ValueError("the host program does not play it")
        if "signal" in case:
            raise ValueError("it is ended by a signal from its terminal")
        if case.get("typed_before_start"):
            raise ValueError("keys typed before the start are a keyboard's")
        keys = list(case["keys"])
        if not keys:
            raise ValueError("it ends before it asks anything")
        if not all(isinstance(key, str) for key in keys):
            raise ValueError("keys typed ahead of a prompt are a keyboard's")
        if not case["stderr"].startswith(texts.START):
            raise ValueError("it never reaches the choice of C: or another drive")
        # The drive prompt: Enter takes C:, a letter chooses its drive.
        answer = keys.pop(0)
        if answer == "Return":
            self.letter = "C"
        elif len(answer) == 1 and answer.isalpha() and (answer.upper() in case["disks"] or answer in "ab"):
            self.letter = answer.upper()
        else:
            raise ValueError("its first key chooses no drive (%s)" % answer)
        said = case["stderr"][len(texts.START):]
        # A diskette drive's confirmation is a person's: a disk named on the
        # command line is in its drive.
        if self.letter in "AB":
            if not said.startswith(texts.diskette(self.letter)) or keys[:1] != ["Return"]:
                raise ValueError("the diskette of drive %s is never confirmed" % self.letter)
            said = said[len(texts.diskette(self.letter)):]
            keys.pop(0)
        if any(key != "Return" for key in keys):
            raise ValueError("it types keys other than Enter at a consent (%s)" % ", ".join(keys))
        if not self.has_disk():
            raise ValueError("its drive %s has no disk: on a command line that is a path that does "
                             "not exist, which the mixed shelf plays" % self.letter)
        # Every disk stands in for drive C:.
        said = said.replace(texts.path(self.letter), texts.path("C"))
        asked = said.split(texts.CONFIRM)
        if len(asked) - 1 != len(keys) or len(asked) > 2:
            raise ValueError("its consents are not one Enter each")
        failed = case.get("status", 0) != 0
        self.check_texts = asked[0]
        if len(asked) == 2:
            self.check_status = WOULD_CHANGE
        else:
            self.check_status = FAILED if failed else NOTHING_TO_CHANGE
        self.yes_texts = "".join(asked).replace(texts.RESTART, "")
        self.yes_status = FAILED if failed else NOTHING_TO_CHANGE

    def has_disk(self):
        """Whether something is at the chosen drive's path."""
        image = self.case.get("image")
        if self.letter == "A" and image is not None:
            return not image.get("missing")
        return self.letter in self.case["disks"]

    def left_alone(self):
        """The road as a run that changes nothing: its disks must end as
        they began."""
        alone = dict(self.case, changed=None)
        if "image" in self.case:
            alone["image"] = {k: v for k, v in self.case["image"].items() if k != "changed"}
        return alone


def environment():
    """The caller's environment without drive mappings: the command line
    alone names the disks."""
    return {k: v for k, v in os.environ.items() if not k.startswith("VARNELT_DRIVE_")}


def run(executable, arguments, cwd=None, as_nobody=False):
    """Runs the program with arguments and nothing to read; gives the
    completed process, standard output and error as bytes."""
    # The program is found wherever the run starts.
    command = [os.path.abspath(executable)] + list(arguments)
    if as_nobody and os.geteuid() == 0:
        command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + command
    try:
        return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, cwd=cwd,
                              env=environment(), timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        raise Failure("%s did not end within %d s" % (" ".join(command), DEADLINE))


def snapshot(root):
    """Every file under root by path: its bytes' digest, size, inode,
    modification time and mode. A byte written, even the same one, shows."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            status = os.stat(path)
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            found[os.path.relpath(path, root)] = (digest, status.st_size, status.st_ino,
                                                 status.st_mtime_ns, status.st_mode)
    return found


def compare_run(what, result, line, status, stderr=b""):
    """What differs in a run from its expected lines, status and standard
    error (not looked at when None)."""
    problems = []
    if result.stdout != line.encode():
        problems.append("%s: standard output:\n  expected %r\n  got      %r" % (what, line, result.stdout))
    if result.returncode != status:
        problems.append("%s: status: expected %d, got %d" % (what, status, result.returncode))
    if stderr is not None and result.stderr != stderr:
        problems.append("%s: standard error: expected %r, got %r" % (what, stderr, result.stderr))
    return problems


def play(road, executable, root, image_kind, consent):
    """Lays the road's disks out under root and runs the program with
    consent ("--check" or "--yes") over the disk its keys choose, named
    relative to root, where it runs. --check must leave every byte of every
    disk as it was; --yes must leave the disks as the road does, or as they
    were where the road ends in an error."""
    checking = consent == "--check"
    changes = not checking and road.yes_status == NOTHING_TO_CHANGE
    layout = host.Layout(road.case if changes else road.left_alone(), root, image_kind)
    disk = os.path.relpath(layout.mapped[road.letter], root)
    before = snapshot(root)
    with layout.holding():
        result = run(executable, [consent, disk], cwd=root, as_nobody=layout.read_only)
    what = "%s %s" % (consent, disk)
    problems = compare_run(what, result, disk_line(disk, road.check_texts if checking else road.yes_texts),
                           road.check_status if checking else road.yes_status)
    if checking and snapshot(root) != before:
        problems.append("%s: the disks' files changed" % what)
    return problems + ["%s: %s" % (what, problem) for problem in layout.problems()]


if __name__ == "__main__":
    # With "roads", the roads played over the disk named on the command
    # line, one a line, for CMake to make tests of; with "images",
    # ROAD:KIND for those of them that the road table plays on each kind of
    # disk image, and of the disks of virtual machines.
    import sys
    playable = [case["name"] for case in roads.CASES if BatchRoad(case).unplayable is None]
    if sys.argv[1:] == ["images"]:
        playable = ["%s:%s" % (name, kind)
                    for names, kinds in ((roads.IMAGE_ROADS, roads.IMAGE_KINDS),
                                         (roads.VM_IMAGE_ROADS, roads.VM_IMAGE_KINDS))
                    for name in playable if name in names for kind in kinds]
    elif sys.argv[1:] != ["roads"]:
        sys.exit("usage: batch.py roads|images")
    print("\n".join(playable))
