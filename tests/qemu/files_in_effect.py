#!/usr/bin/env python3
"""Boots a copy of a kernel's boot diskette holding given configuration files
in a QEMU PC and gives the FILES value in effect, as the booted kernel's own
system file tables show it (SFTCOUNT.COM, sftcount.S).

The copy keeps the kernel's files but none of the diskette's own CONFIG.SYS:
it holds exactly the configuration files given (CONFIG.SYS, FDCONFIG.SYS,
DCONFIG.SYS, any of them), and an AUTOEXEC.BAT that starts PCSYNC.COM
(which clears the low-memory words the test reads) and runs SFTCOUNT.COM
through QRUN.COM. SFTCOUNT.COM shows a line of counts and ends with the
value as its status; QRUN.COM notes that status in low memory and hands it
out through QEMU's exit device.

Boot-time questions are answered as a choice says. A choice is a string of
answers in the order the kernel asks: a digit takes that entry of FreeDOS's
numbered menu ("Select from Menu [...]", shown when lines start with "1?",
"12?" and so on), Y or N answers FreeDOS's question about a line with '?'
in its keyword (the line, then "[Y,N]?"). A key is typed only once the
question shows on the cursor's row with the cursor where the kernel waits,
and the next question is looked for only once the kernel has moved on.
Every wait polls what the machine shows, with a deadline.

Run by hand, it prints the value, the counts and what the kernel printed:

    files_in_effect.py --kernel freedos --shared ../shared --programs build/tests/qemu \\
        --file CONFIG.SYS='1?FILES=30\\r\\n2?FILES=10\\r\\n' --choice 2
"""

import argparse
import os
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import pc  # noqa: E402
from players import images  # noqa: E402

SKIPPED = pc.SKIPPED

KERNELS = {
    "freedos": "freedos/fd1440.img",
    "msdos4": "msdos4/msdos400.img",
}

CONFIG_FILES = ("CONFIG.SYS", "FDCONFIG.SYS", "DCONFIG.SYS")
PROGRAMS = ("PCSYNC.COM", "QRUN.COM", "SFTCOUNT.COM")
AUTOEXEC = b"@ECHO OFF\r\nA:\\PCSYNC.COM\r\nA:\\QRUN.COM A:\\SFTCOUNT.COM\r\n"

# The menu's question as it stands once the kernel waits: "Select from Menu
# [012], or press [ENTER]", partly overwritten by its single-step notice.
MENU = re.compile(r"Select from Menu \[(\d*)\], or press \[ENTER")
LINE_QUESTION = "[Y,N]?"
COUNTS = re.compile(r"System file tables: ([\d+.]*) = (\d+) entries; (\d+) in use, (\d+) free(.*)")
# SFTCOUNT.COM's word that the tables claim more entries than a handle can
# name, and its status then.
OVER_255 = "; over 255"
OVER_255_STATUS = 2

# The BIOS's cursor of page 0: column, then row.
CURSOR = 0x450

# FreeDOS stops now and then in its disk set-up under QEMU before it reads
# any configuration (tests/qemu/run_pc_case.py meets it too): a machine
# whose own clock shows no progress for this long is started again.
BOOT_TRIES = 5
BOOT_SECONDS = 15


class Measurement:
    """What one boot gave: the value in effect (None when the kernel's
    tables claim more than 255 entries), the counts line, the questions the
    kernel asked with the answers given, and the screen."""

    def __init__(self, value, counts, questions, screen):
        self.value = value
        self.counts = counts
        self.questions = questions
        self.screen = screen

    def kernel_lines(self):
        """What the kernel printed about the configuration: the rows after
        its start-up banner and before the shell's, questions included."""
        rows = self.screen.splitlines()
        start = 0
        for number, row in enumerate(rows):
            if "InitDisk" in row or row.startswith("Booting from"):
                start = number + 1
        return [row for row in rows[start:]
                if row.strip() and not row.startswith(("FreeCom version", "System file tables"))]


def make_diskette(path, kernel, shared, programs, files, tools):
    """A copy of kernel's boot diskette at path holding files (name ->
    bytes) as its only configuration files, the programs (name -> file) and
    the AUTOEXEC.BAT that measures."""
    shutil.copy(os.path.join(shared, KERNELS[kernel]), path)
    volume = images.Volume(path)
    for name in CONFIG_FILES:
        tools.mtool("mdel", "-i", path, "::" + name, check=False)
    for name, content in files.items():
        if name not in CONFIG_FILES:
            raise KeyError("not a configuration file: %s" % name)
        volume.put(tools, name, content)
    for name, source in programs.items():
        with open(source, "rb") as f:
            volume.put(tools, name, f.read())
    volume.put(tools, "AUTOEXEC.BAT", AUTOEXEC)
    return volume


def cursor_row(machine):
    """The text of the cursor's row (trailing blanks dropped), the cursor's
    column and its row."""
    place = machine.words(CURSOR, 1)[0]
    column, row = place & 0xFF, place >> 8
    rows = machine.screen()
    return (rows[row] if row < len(rows) else ""), column, row


def pending_question(machine):
    """The question the kernel waits to have answered, ("menu", offered
    digits) or ("line", the line asked about), or None when none shows; and
    where the cursor stands (its row's text, column, row), which moves
    once the kernel has taken an answer."""
    text, column, row = cursor_row(machine)
    menu = MENU.match(text)
    if menu:
        return ("menu", menu.group(1)), (text, column, row)
    if text.endswith(LINE_QUESTION) and column == len(text):
        return ("line", text[:-len(LINE_QUESTION)]), (text, column, row)
    return None, (text, column, row)


def answer_questions(machine, choice, strict):
    """Answers each question the kernel asks, in turn, from choice (its
    digits for the menu, its Y and N for lines, each kind in order), until
    PCSYNC.COM shows that AUTOEXEC.BAT has begun. Gives the questions asked,
    as (kind, what, answer). With strict, every answer of choice must have
    been asked for. Gives None when the machine made no progress within
    BOOT_SECONDS of its own time (the boot is to be tried again)."""
    answers = {"menu": [c for c in choice if c.isdigit()],
               "line": [c for c in choice.upper() if c in "YN"]}
    if len(answers["menu"]) + len(answers["line"]) != len(choice.replace(" ", "")):
        raise pc.Failure("the choice %r holds more than digits, Y and N" % choice)
    asked = []
    clock = pc.GuestClock(machine)
    while True:
        found = {}

        def progress():
            if machine.installed():
                found["installed"] = True
                return True
            question, place = pending_question(machine)
            if question:
                found["question"] = (question, place)
                return True
            return clock.seconds() > BOOT_SECONDS
        machine.wait_for("a boot-time question or the start of AUTOEXEC.BAT", progress)
        if found.get("installed"):
            break
        if "question" not in found:
            return None
        (kind, what), place = found["question"]
        # The kernel waits: what shows must stay as it is.
        if pending_question(machine) != ((kind, what), place):
            continue
        if not answers[kind]:
            raise pc.Failure("the kernel asks %s %r, and the choice %r has no answer left for it"
                             % (kind, what, choice))
        answer = answers[kind].pop(0)
        if kind == "menu" and answer not in what:
            raise pc.Failure("the menu offers [%s], not %s" % (what, answer))
        machine.hmp("sendkey %s" % answer.lower())
        asked.append((kind, what, answer))
        # Taken once the kernel has moved on from the question.
        machine.wait_for("the kernel taking the answer %s to %r" % (answer, what),
                         lambda: machine.installed() or pending_question(machine)[1] != place)
        clock = pc.GuestClock(machine)
    left = answers["menu"] + answers["line"]
    if strict and left:
        raise pc.Failure("the kernel never asked for %s of the choice %r (it asked %r)"
                         % (" ".join(left), choice, asked))
    return asked


def measure(tools, root, image, choice="", strict=True):
    """Boots image, answering the boot-time questions from choice, and gives
    the Measurement. With strict, the choice must fit the questions exactly;
    without, answers the kernel never asked for are left over (a changed
    configuration may ask fewer questions)."""
    for attempt in range(1, BOOT_TRIES + 1):
        machine = pc.Machine(tools, root, image)
        try:
            try:
                asked = answer_questions(machine, choice, strict)
                if asked is None:
                    if attempt == BOOT_TRIES:
                        raise pc.Failure("no boot in %d tries" % BOOT_TRIES)
                    continue
                status = machine.wait_for_run_end("SFTCOUNT.COM's count")
                screen = machine.screen_text()
            except pc.Failure as failure:
                raise pc.Failure("%s; the screen:\n%s" % (failure, machine.screen_text()))
            exit_status = machine.release()
        finally:
            machine.stop()
        counts = [COUNTS.match(row) for row in screen.splitlines()]
        counts = [found for found in counts if found]
        if len(counts) != 1:
            raise pc.Failure("no single line of counts on the screen:\n%s" % screen)
        counts = counts[0]
        # QEMU's own exit status is a byte: it keeps the low seven bits of
        # the program's status (status * 2 + 1); the low-memory word keeps
        # them all.
        if exit_status != pc.exit_status_of(status) & 0xFF:
            raise pc.Failure("QEMU ended with %d, not %d for the status %d"
                             % (exit_status, pc.exit_status_of(status) & 0xFF, status))
        if counts.group(5) == OVER_255 and status == OVER_255_STATUS:
            return Measurement(None, counts.group(0), asked, screen)
        if counts.group(5) or int(counts.group(2)) != status:
            raise pc.Failure("SFTCOUNT.COM failed (status %d): %s" % (status, counts.group(0)))
        return Measurement(status, counts.group(0), asked, screen)


def machine_tools(options):
    """The tools for the kernel's diskette, or the exit status when a run
    cannot go on (pc.machine_tools)."""
    return pc.machine_tools(options, os.path.join(options.shared, "dos", KERNELS[options.kernel]))


def add_machine_options(parser):
    pc.add_machine_options(parser, KERNELS, PROGRAMS)


def program_files(options):
    return {name: os.path.join(options.programs, name) for name in PROGRAMS}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--file", action="append", default=[], metavar="NAME=TEXT",
                        help="a configuration file and its text, with \\r and \\n as line ends")
    parser.add_argument("--choice", default="", help="the answers to the boot-time questions")
    add_machine_options(parser)
    options = parser.parse_args()
    tools, status = machine_tools(options)
    if tools is None:
        return status
    files = {}
    for given in options.file:
        name, text = given.split("=", 1)
        files[name.upper()] = text.replace("\\r", "\r").replace("\\n", "\n").encode("latin-1")
    root = tempfile.mkdtemp(prefix="varnelt-files-")
    try:
        volume = make_diskette(os.path.join(root, "boot.img"), options.kernel,
                               os.path.join(options.shared, "dos"), program_files(options),
                               files, tools)
        result = measure(tools, root, volume.path, options.choice)
    except pc.Failure as failure:
        print("FAIL: %s" % failure)
        print("Files of the run kept in %s" % root)
        return 1
    shutil.rmtree(root)
    print("FILES in effect: %s" % ("tables over 255" if result.value is None else result.value))
    print(result.counts)
    for kind, what, answer in result.questions:
        print("asked (%s) %s -> %s" % (kind, what, answer))
    for line in result.kernel_lines():
        print("kernel: %s" % line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
