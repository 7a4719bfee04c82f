"""The program's texts as the players expect them, byte for byte; the C++
tests hold the same texts in tests/support/texts.h. Each of the prompts'
texts ends with the question it asks (CONFIRM)."""

import os
import re

TARGET = 15


def project_version():
    """The one version number, from project() in the top CMakeLists.txt."""
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")
    with open(top) as f:
        found = re.search(r"^project\(varnelt VERSION ([0-9.]+)", f.read(), re.M)
    if found is None:
        raise ValueError("no project(varnelt VERSION ...) in %s" % top)
    return found.group(1)


VERSION = project_version()
BANNER = "Varnelt      %s - makes CONFIG.SYS allow enough open files\n\n" % VERSION
CONFIRM = "\npress ENTER to continue or ESC to cancel "
CANCELED = "\n\nCanceled\n"
CHANGED = "\nThe CONFIG.SYS file has changed: 'FILES=%d'\n\n" % TARGET
RESTART = "*** Restart the computer by pressing CTRL+ALT+DEL ***\n"
MEMORY_SHORT = "\nerror: while memory allocation\n"
RAISED = CHANGED + RESTART


def path(letter):
    return "%s:\\CONFIG.SYS" % letter


def drive_prompt(letter):
    return ("\nType boot disk drive name or press ENTER for drive %s or ESC to cancel"
            "\nBoot disk drive name [%s]: " % (letter, letter))


def diskette(letter):
    return "\nInsert DOS boot diskette to drive %s\n" % letter + CONFIRM


def missing(letter):
    return "\n%s does not exist: This file will be created\n" % path(letter) + CONFIRM


def created(letter):
    return "\n%s file was created with 'FILES=%d'\n\n" % (path(letter), TARGET) + RESTART


def raising(letter, line):
    return "\n%s contains %sFILES will be increased to %d\n" % (path(letter), line, TARGET) + CONFIRM


def inserting(letter):
    return ("\n%s does not contain the FILES command line.\n" % path(letter)
            + "FILES=%d will be inserted in %s\n" % (TARGET, path(letter)) + CONFIRM)


def no_change(letter):
    return "\nNo change is required on %s file\n" % path(letter)


def error(letter, what):
    return "\nerror: %s%s\n" % (path(letter), what)


START = BANNER + drive_prompt("C")

# The DOS program's help (VARNELT /?), on standard output.
HELP = ("Varnelt %s - makes CONFIG.SYS allow enough open files\n" % VERSION
        + "\n"
        "VARNELT [/?]\n"
        "\n"
        "Asks for the drive of the boot disk, then makes sure that its CONFIG.SYS\n"
        "allows at least 15 open files: creates the file with FILES = 15 where there\n"
        "is none, adds FILES=15 to a file without a FILES line, or raises a lower\n"
        "value to 15. Each change waits for ENTER first; ESC cancels.\n"
        "\n"
        "  /?  shows this help\n"
        "\n"
        "ERRORLEVEL 0  done, no change needed, or cancelled\n"
        "           1  an error\n"
        "           2  a bad argument\n")


def bad_argument(argument):
    """The DOS program's one line about an argument it does not take."""
    return "error: unexpected argument %s (VARNELT /? shows the help)\n" % argument


# Said of a disk named on the command line that is not there.
NO_SUCH_DISK = "error: no such file or directory\n"

# Pieces of texts that the players look for on a screen or in a run's
# output: the start of the diskette prompt and of the restart text, the
# words of a no-change, and the offer to put the new file of a change cut
# short in place.
DISKETTE_PROMPT = "Insert DOS boot diskette to drive "
RESTART_TEXT = "*** Restart the computer"
NO_CHANGE = "No change is required"
NO_CHANGE_ON = re.compile(r"No change is required on [A-Z]:\\(\S+) file")
OFFER_ON_C = "the new C:\\CONFIG.SYS of a change cut short, will take its place"
