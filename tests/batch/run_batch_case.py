#!/usr/bin/env python3
"""What only a run over disks named on the command line has: the one-line
rule checked against lines written out, usage errors, a shelf of disks of
every sort in one run, the exit status over several disks, progress on a
terminal and none elsewhere, and many disks in one process.

    run_batch_case.py CASE PROGRAM
    run_batch_case.py --list

Every run starts in a folder of its own made for the case, where its
disks are named relative to it.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from players import Failure, batch, images  # noqa: E402
from players.terminal import TerminalRun, run_on_terminal  # noqa: E402
from players.texts import CHANGED, created, error, missing, no_change, raising  # noqa: E402
import shelf  # noqa: E402
from shelf import APPEND, CREATE, GOOD, NOT_A_VOLUME, NOTHING_THERE, QUOTED, RAISE  # noqa: E402

CASES = {}


def case(function):
    CASES[function.__name__] = function
    return function


@case
def joining_rule(program, folder):
    """The rule the tests build every expected line by, against lines
    written out by hand: were the rule wrong, each test of a road would
    only agree with itself."""
    table = [
        ("raise", shelf.said(raising("C", "FILES=10\n"), CHANGED),
         "raise: CONFIG.SYS contains FILES=10; FILES will be increased to 15;"
         " The CONFIG.SYS file has changed: 'FILES=15'\n"),
        ("new", shelf.said(missing("C"), created("C")),
         "new: CONFIG.SYS does not exist: This file will be created;"
         " CONFIG.SYS file was created with 'FILES=15'\n"),
        ("long", error("C", " has too many command lines"),
         "long: error: CONFIG.SYS has too many command lines\n"),
        ("a\x1b[2Jb\n", no_change("C"), "a?[2Jb?: No change is required on CONFIG.SYS file\n"),
        # The file's own line keeps its full stop, its spaces and its paths.
        ("quoted", shelf.said(raising("C", "files = 10 ; see C:\\CONFIG.SYS.  \n")),
         "quoted: CONFIG.SYS contains files = 10 ; see C:\\CONFIG.SYS.  ; FILES will be increased to 15\n"),
    ]
    return ["disk_line(%r, %r):\n  expected %r\n  got      %r"
            % (disk, texts, line, batch.disk_line(disk, texts))
            for disk, texts, line in table if batch.disk_line(disk, texts) != line]


HELP = "Try 'varnelt --help' for more information.\n"

# Command lines that are not understood, with the first line the program
# says of each. They run in a folder that needs a raise, named "." where a
# disk is given: nothing in it may change, whatever the line holds.
USAGE_ERRORS = [
    (["--bogus", "."], "varnelt: unknown option '--bogus'"),
    (["--Yes", "."], "varnelt: unknown option '--Yes'"),
    # Every argument is read before any disk is touched.
    (["--yes", ".", "-x"], "varnelt: unknown option '-x'"),
    (["--check", "--yes", "."], "varnelt: '--yes': only one of --check and --yes may be given"),
    (["--yes", ".", "--check"], "varnelt: '--check': only one of --check and --yes may be given"),
    (["--check"], "varnelt: '--check' needs at least one disk"),
    (["--yes", "--"], "varnelt: '--yes' needs at least one disk"),
    (["."], "varnelt: '.': a disk needs --check or --yes"),
    (["--", "."], "varnelt: '.': a disk needs --check or --yes"),
    (["--help", "."], "varnelt: '--help' takes no other argument"),
    (["--yes", ".", "--version"], "varnelt: '--version' takes no other argument"),
    (["--yes", ".", "a@@zz"], "varnelt: 'a@@zz' names no disk"),
    (["--yes", ".", ""], "varnelt: '' names no disk"),
    # A control character in an argument moves no cursor.
    (["--yes", "--b\x1b[2Jx", "."], "varnelt: unknown option '--b?[2Jx'"),
]


@case
def usage_errors(program, folder):
    disk = shelf.lay_out(folder, [RAISE])[0]
    here = os.path.join(folder, disk.name)
    before = batch.snapshot(folder)
    problems = []
    for arguments, said in USAGE_ERRORS:
        result = batch.run(program, arguments, cwd=here)
        problems += batch.compare_run("varnelt %r" % arguments, result, "", batch.FAILED,
                                      (said + "\n" + HELP).encode())
    if batch.snapshot(folder) != before:
        problems.append("a disk changed")
    return problems


# The exit status over several disks, the worst of theirs: with --check 0
# (nothing to change), 1 (a change) or 2 (a failure); with --yes 0 or 2.
# Every disk is run, in the order named, whatever came of the others.
STATUSES = [
    ("--check", [GOOD], 0),
    ("--check", [GOOD, RAISE], 1),
    ("--check", [RAISE, GOOD], 1),
    ("--check", [CREATE, GOOD], 1),
    ("--check", [QUOTED], 1),
    ("--check", [GOOD, NOTHING_THERE], 2),
    ("--check", [NOT_A_VOLUME, RAISE, GOOD], 2),
    ("--yes", [GOOD], 0),
    ("--yes", [QUOTED, GOOD], 0),
    ("--yes", [GOOD, RAISE, APPEND, CREATE], 0),
    ("--yes", [RAISE, NOTHING_THERE, APPEND], 2),
    ("--yes", [NOT_A_VOLUME, CREATE], 2),
]


def changed_as_said(root, disks):
    """What differs from the CONFIG.SYS each directory must hold."""
    problems = []
    for disk in disks:
        path = os.path.join(root, disk.name, "CONFIG.SYS")
        if disk.config_after is not None:
            held = open(path, "rb").read() if os.path.exists(path) else None
            if held != disk.config_after:
                problems.append("%s: CONFIG.SYS holds %r, expected %r" % (disk.name, held, disk.config_after))
    return problems


def written(before, after, name):
    """Whether the disk name (a file, or a directory's files) is not as it
    was in the snapshot before (batch.snapshot)."""
    kept = {path: seen for path, seen in before.items() if path.split(os.sep)[0] == name}
    return {path: after.get(path) for path in kept} != kept


@case
def exit_status_over_disks(program, folder):
    problems = []
    for number, (consent, names, status) in enumerate(STATUSES):
        root = os.path.join(folder, str(number))
        os.mkdir(root)
        disks = shelf.lay_out(root, names)
        before = batch.snapshot(root)
        result = batch.run(program, [consent] + names, cwd=root)
        lines = "".join(d.check_line if consent == "--check" else d.yes_line for d in disks)
        problems += batch.compare_run("%s %s" % (consent, " ".join(names)), result, lines, status)
        if consent == "--check" and batch.snapshot(root) != before:
            problems.append("%s %s: a disk changed" % (consent, " ".join(names)))
        if consent == "--yes":
            problems += changed_as_said(root, disks)
    return problems


@case
def mixed_shelf(program, folder):
    """A disk of every sort in one run, a qcow2 a QEMU holds among them:
    --check says a line of each in order and changes nothing; --yes changes
    each disk it can, and the held qcow2 is refused with qemu-nbd's words;
    then every disk that could change needs nothing more."""
    root = os.path.join(folder, "shelf")
    os.mkdir(root)
    disks = shelf.lay_out(root, [GOOD, RAISE, APPEND, CREATE, NOT_A_VOLUME, NOTHING_THERE])
    why = shelf.held_qcow2_missing_tools()
    held = None
    if why is not None:
        print("The qcow2 a QEMU holds is left off the shelf: missing %s" % why)
    else:
        held = shelf.HeldQcow2(root, os.path.join(folder, "qemu.log"))
        # Among the others, not last.
        disks.insert(3, held.disk)
    names = [disk.name for disk in disks]
    problems = []
    try:
        before = batch.snapshot(root)
        result = batch.run(program, ["--check"] + names, cwd=root)
        problems += batch.compare_run("--check", result, "".join(d.check_line for d in disks), batch.FAILED)
        if batch.snapshot(root) != before:
            problems.append("--check: a disk changed")

        result = batch.run(program, ["--yes"] + names, cwd=root)
        refused = shelf.HeldQcow2.REFUSED if held is not None else ""
        problems += batch.compare_run("--yes", result, "".join(d.yes_line for d in disks), batch.FAILED,
                                      stderr=None)
        if not re.fullmatch(refused.encode(), result.stderr):
            problems.append("--yes: standard error: expected %r, got %r" % (refused, result.stderr))
        problems += changed_as_said(root, disks)
        after = batch.snapshot(root)
        for name in (GOOD, NOT_A_VOLUME) + ((shelf.HELD,) if held is not None else ()):
            if written(before, after, name):
                problems.append("--yes: %s was written" % name)
        if set(after) != set(before) | {os.path.join(CREATE, "CONFIG.SYS")}:
            problems.append("--yes: files came or went: before %s, after %s"
                            % (sorted(before), sorted(after)))
    finally:
        if held is not None:
            held.release()

    fine = [GOOD, RAISE, APPEND, CREATE]
    result = batch.run(program, ["--check"] + fine, cwd=root)
    problems += batch.compare_run("--check after --yes", result,
                                  "".join(batch.disk_line(name, no_change("C")) for name in fine),
                                  batch.NOTHING_TO_CHANGE)
    return problems


@case
def control_characters_in_disk_names(program, folder):
    """A disk's name can neither break its line nor move the cursor."""
    names = ["esc\x1b[2J", "line\nbreak"]
    for name in names:
        shelf.directory(folder, name, b"FILES=30\r\n", "", "")
    result = batch.run(program, ["--check"] + names, cwd=folder)
    return batch.compare_run("--check", result, "esc?[2J: No change is required on CONFIG.SYS file\n"
                             "line?break: No change is required on CONFIG.SYS file\n", 0)


@case
def disks_in_a_row_keep_apart(program, folder):
    """Disks of one kind one after another, and the same disk named again:
    what the program keeps of one disk (its image, the server of a qcow2)
    never answers for the next, and a disk named again is read afresh,
    with the change made to it before."""
    missing_tools = images.Tools().missing() + images.vm_tools_missing()
    if missing_tools:
        raise Failure("missing: " + ", ".join(missing_tools))
    old, fine, new = b"FILES=10\r\n", b"FILES=30\r\n", b"FILES=15\r\n"
    disks = [("raise-1.img", old, None), ("good.img", fine, None), ("raise-2.img", old, None),
             ("raise.qcow2", old, "qcow2"), ("good.qcow2", fine, "qcow2")]
    for name, config, vm_format in disks:
        shelf.fat_image(folder, name, config, vm_format=vm_format)
    os.mkdir(os.path.join(folder, "raise"))
    with open(os.path.join(folder, "raise", "CONFIG.SYS"), "wb") as f:
        f.write(old)
    before = batch.snapshot(folder)
    raised = shelf.said(raising("C", "FILES=10\n"), CHANGED)
    # Each named, then named again, in the order: what its line says.
    row = [("raise-1.img", raised), ("good.img", no_change("C")), ("raise-2.img", raised),
           ("raise-1.img", no_change("C")), ("raise", raised), ("raise.qcow2", raised),
           ("good.qcow2", no_change("C")), ("raise.qcow2", no_change("C")), ("raise", no_change("C")),
           ("raise-2.img@@%d" % images.PARTITION_OFFSET, no_change("C"))]
    result = batch.run(program, ["--yes"] + [name for name, _ in row], cwd=folder)
    problems = batch.compare_run("--yes", result, "".join(batch.disk_line(name, said) for name, said in row),
                                 batch.NOTHING_TO_CHANGE)
    after = batch.snapshot(folder)
    for name, config, vm_format in disks:
        expected = new if config == old else config
        if shelf.config_in(os.path.join(folder, name), vm_format) != expected:
            problems.append("%s: CONFIG.SYS is not %r" % (name, expected))
        if config == fine and after[name] != before[name]:
            problems.append("%s was written" % name)
    return problems


ERASE = b"\r\x1b[K"
LONG_NAME = "a-disk-whose-name-is-longer-than-the-terminal-is-wide"
# Cut 15 bytes into its progress line, the name would end inside the é.
UTF8_NAME = "disquette-\u00e9t\u00e9"


def progress(names, columns, lines=None):
    """What a run over the disks of names shows on a terminal columns wide:
    before each disk DONE/TOTAL and its name, cut so that it never wraps,
    erased before the disk's line (lines, where they show there too). The
    cut is by bytes, never inside a UTF-8 character."""
    shown = b""
    for done, name in enumerate(names):
        line = ("%d/%d %s" % (done, len(names), name)).encode()
        cut = min(len(line), columns - 1)
        while 0 < cut < len(line) and line[cut] & 0xC0 == 0x80:
            cut -= 1
        shown += ERASE + line[:cut] + ERASE
        if lines is not None:
            shown += lines[done]
    return shown


@case
def progress_on_a_terminal(program, folder):
    disks = {d.name: d for d in shelf.lay_out(folder, [GOOD, RAISE, APPEND])}
    for name in (LONG_NAME, UTF8_NAME):
        disks[name] = shelf.directory(folder, name, b"FILES=30\r\n", no_change("C"), no_change("C"))
    # Each: the disks, the terminal's width, and whether standard output
    # shows on it too.
    table = [([GOOD, RAISE, APPEND], 80, False),
             ([GOOD, RAISE, APPEND], 80, True),
             ([LONG_NAME, GOOD, RAISE], 20, False),
             ([RAISE, LONG_NAME], 12, True),
             ([UTF8_NAME, RAISE], 16, False),
             # One disk: no progress at all.
             ([RAISE], 80, False)]
    problems = []
    for names, columns, output_too in table:
        what = "%s on a terminal %d wide%s" % (" ".join(names), columns,
                                              ", standard output too" if output_too else "")
        lines = [disks[name].check_line.encode() for name in names]
        status, shown, out = run_on_terminal([os.path.abspath(program), "--check"] + names, columns,
                                             output_too, cwd=folder, environment=batch.environment())
        expected = b"" if len(names) == 1 else progress(names, columns, lines if output_too else None)
        if shown != expected:
            problems.append("%s: the terminal showed\n  %r\n  expected\n  %r" % (what, shown, expected))
        if out != (b"" if output_too else b"".join(lines)):
            problems.append("%s: standard output %r" % (what, out))
        if status != batch.WOULD_CHANGE:
            problems.append("%s: status %d" % (what, status))
    return problems


# A qemu-nbd that answers nothing: the program waits on it, its progress
# shown, until a signal ends the run.
SILENT_SERVER = """#!/bin/sh
: > "$SERVER_STARTED"
exec sleep %d
""" % batch.DEADLINE


@case
def progress_erased_when_a_signal_ends_the_run(program, folder):
    """SIGTERM or Ctrl+C's SIGINT while a disk is at work: the run ends by
    the signal and its progress line does not outlive it on the terminal.
    The second disk is a qcow2 whose qemu-nbd never answers, which holds the
    run in the handshake, with standard error lent to the server's start
    just before: neither signal waits for an answer that never comes."""
    problems = []
    for number in (signal.SIGTERM, signal.SIGINT):
        root = os.path.join(folder, signal.Signals(number).name)
        os.mkdir(root)
        problems += ["%s: %s" % (signal.Signals(number).name, problem)
                     for problem in ended_by_signal_while_the_server_is_silent(program, root, number)]
    return problems


def ended_by_signal_while_the_server_is_silent(program, folder, number):
    disks = shelf.lay_out(folder, [RAISE])
    stuck = "stuck.qcow2"
    with open(os.path.join(folder, stuck), "wb") as f:
        # A qcow2 version 3 header over an empty disk.
        f.write(b"QFI\xfb" + (3).to_bytes(4, "big") + bytes(96))
    servers = os.path.join(folder, "servers")
    os.mkdir(servers)
    with open(os.path.join(servers, "qemu-nbd"), "w") as f:
        f.write(SILENT_SERVER)
    os.chmod(os.path.join(servers, "qemu-nbd"), 0o755)
    started = os.path.join(folder, "started")
    environment = dict(batch.environment(), SERVER_STARTED=started,
                       PATH=servers + os.pathsep + os.environ.get("PATH", ""))
    run = TerminalRun([os.path.abspath(program), "--check", disks[0].name, stuck], 80, cwd=folder,
                      environment=environment)
    run.wait_for("the qcow2's server started", lambda: os.path.exists(started))
    run.wait_for("the progress of the qcow2 shown", lambda: ("1/2 " + stuck).encode() in run.shown)
    run.process.send_signal(number)
    status = run.finish()
    problems = []
    if status != -number:
        problems.append("status %d" % status)
    if run.out != disks[0].check_line.encode():
        problems.append("standard output %r" % run.out)
    if not run.shown.endswith(ERASE):
        problems.append("the terminal is left showing %r" % run.shown[-40:])
    return problems


@case
def no_progress_without_a_terminal(program, folder):
    """Standard error a pipe or a file: no progress, nothing at all."""
    names = [d.name for d in shelf.lay_out(folder, [GOOD, RAISE, APPEND])]
    problems = []
    result = batch.run(program, ["--check"] + names, cwd=folder)
    if result.stderr != b"":
        problems.append("standard error a pipe: %r" % result.stderr)
    errors = os.path.join(folder, "errors")
    with open(errors, "wb") as f:
        subprocess.run([os.path.abspath(program), "--check"] + names, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=f, cwd=folder, env=batch.environment(),
                       timeout=batch.DEADLINE)
    with open(errors, "rb") as f:
        written = f.read()
    if written != b"":
        problems.append("standard error a file: %r" % written)
    return problems


@case
def output_that_cannot_be_written(program, folder):
    """Standard output full: the run stops at the first line it cannot say,
    so that no disk is changed without a word; the disk before it was."""
    disks = shelf.lay_out(folder, [RAISE, APPEND])
    before = batch.snapshot(folder)
    with open("/dev/full", "wb") as full:
        result = subprocess.run([os.path.abspath(program), "--yes"] + [d.name for d in disks],
                                stdin=subprocess.DEVNULL, stdout=full, stderr=subprocess.PIPE, cwd=folder,
                                env=batch.environment(), timeout=batch.DEADLINE)
    problems = []
    if result.returncode != batch.FAILED:
        problems.append("status %d" % result.returncode)
    if result.stderr != b"varnelt: standard output: No space left on device\n":
        problems.append("standard error %r" % result.stderr)
    if written(before, batch.snapshot(folder), APPEND):
        problems.append("%s was written" % APPEND)
    return problems + changed_as_said(folder, disks[:1])


@case
def many_disks_in_one_run(program, folder):
    """Two hundred directories in one process, named in an order that is
    not theirs on disk: a line of each, in the order named; 0 while every
    one allows enough files, 1 once some need a raise."""
    count = 200
    names = ["disk-%03d" % n for n in reversed(range(count))]
    for name in names:
        shelf.directory(folder, name, b"FILES=30\r\n", "", "")
    problems = []
    result = batch.run(program, ["--check"] + names, cwd=folder)
    problems += batch.compare_run("--check, all fine", result,
                                  "".join(batch.disk_line(name, no_change("C")) for name in names),
                                  batch.NOTHING_TO_CHANGE)
    raised = set(names[::7])
    for name in raised:
        with open(os.path.join(folder, name, "CONFIG.SYS"), "wb") as f:
            f.write(b"FILES=10\r\n")
    result = batch.run(program, ["--check"] + names, cwd=folder)
    lines = "".join(batch.disk_line(name, shelf.said(raising("C", "FILES=10\n")) if name in raised
                                    else no_change("C")) for name in names)
    problems += batch.compare_run("--check, every seventh to raise", result, lines, batch.WOULD_CHANGE)
    return problems


def main():
    if sys.argv[1:] == ["--list"]:
        print("\n".join(CASES))
        return 0
    if len(sys.argv) != 3 or sys.argv[1] not in CASES:
        print("usage: run_batch_case.py CASE PROGRAM | --list", file=sys.stderr)
        return 2
    name = sys.argv[1]
    folder = tempfile.mkdtemp(prefix="varnelt-batch-")
    try:
        problems = CASES[name](sys.argv[2], folder)
    except Failure as failure:
        problems = [str(failure)]
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if problems:
        print("FAILED %s:\n%s" % (name, "\n".join(problems)))
        return 1
    print("passed %s" % name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
