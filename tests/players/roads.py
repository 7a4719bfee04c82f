"""Whole runs of the program, one table for every player: what is on the
disks, the keys typed in order, and what must come of it. Three players
play it: players.host (tests/roads/run_host_case.py) on the host program,
tests/dos/run_case.py on VARNELT.COM in DOSBox, and tests/qemu/run_pc_case.py
on VARNELT.COM on real DOS kernels in a QEMU PC. All must give the same CONFIG.SYS bytes, echoes and
texts; where they differ, one of them is wrong. players() tells which
players play a road and why the others cannot. On the host the terminal's
settings and files' identities are checked too; the host's end-to-end tests
(tests/e2e/run_test.cpp) add only the roads no DOS has: host file names, the
bytes a terminal sends, signals and a terminal that goes away.

disks maps each drive letter to the bytes of CONFIG.SYS in its root, or None
for a drive without one. Only those drives are there, besides the tools
drive T: (DOSBox accepts A: and B: as drives even with nothing mounted, and
its own Z:, so these are listed too, and typing q is typing no drive).
changed gives the new bytes of the drives whose CONFIG.SYS a run writes, or
None; every other drive must end as it began, and no drive may hold any
other file afterwards. keys are X key names as xdotool types them (the host
runner types the bytes a terminal sends for them), each once the program
waits for it; typed_before_start are BIOS key words already in
the keyboard buffer when the program starts. memory, when given, is the
number of 16-byte paragraphs DOS has for the program (a whole 64 KiB
segment and more otherwise). stdout is the echo with LF for
each newline; stderr is every text the run prints, which is what the screen
shows. status is the exit status (the host player takes any status of 1 or
more for 1). arguments, when given, is the command tail typed after the DOS
program's name; one_screen has the players check that standard output fits
one 80x25 screen (players.screen.one_screen_problems).

image, when given, makes A: a FAT diskette image instead: config is its
CONFIG.SYS (None for none) with the attributes given to mattrib, and a filler
file leaves free bytes free; changed is what CONFIG.SYS must hold afterwards
when it differs from before. root_full fills every other root entry;
missing leaves the drive without its image (nothing in the drive);
held_by_emulator has another process hold a lock on the image, as QEMU
does; read_only_file makes the image file one nobody may write, and the
program runs as the user nobody; claimed_size makes CONFIG.SYS's directory
entry give that many bytes, more than its clusters hold.
"""

import sys

from players.texts import (BANNER, CANCELED, HELP, MEMORY_SHORT, RAISED, START, bad_argument,
                           created, diskette, drive_prompt, error, inserting, missing, no_change,
                           raising)

# Where a PC shows what DOS itself printed (its critical-error question, its
# request for the diskette of drive B:): the players that read a real
# screen match any text there.
DOS_TEXT = object()

# The key word of Enter, for typed_before_start.
ENTER = 0x1C0D

# Thirty long lines and a FILES line: about 3 KB.
LONG_FILE = b"".join(b"REM line %02d %s\r\n" % (i, b"x" * 80) for i in range(30)) + b"FILES=10\r\n"

def command_line(name, arguments, **outcome):
    """A road of the DOS program started with arguments, which neither reads
    nor writes a drive nor waits for a key: CONFIG.SYS on C: stays as it is
    and D: gets none."""
    return dict(name=name, disks={"C": b"FILES=10\r\n", "D": None}, arguments=arguments,
                keys=[], **outcome)


CASES = [
    # The four outcomes.
    dict(name="created",
         disks={"C": None},
         keys=["Return", "Return"],
         stdout="\n\n",
         stderr=START + missing("C") + created("C"),
         changed={"C": b"FILES = 15"}),
    dict(name="raised",
         disks={"C": b"DEVICE=C:\\DOS\\HIMEM.SYS\r\nfiles = 10 ; more\r\nBUFFERS=20\nBREAK=ON\rX\r\n"
                     b"SHELL=C:\\COMMAND.COM"},
         keys=["Return", "Return"],
         stdout="\n\n",
         stderr=START + raising("C", "files = 10 ; more\n") + RAISED,
         changed={"C": b"DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=15\r\nBUFFERS=20\r\nBREAK=ON\rX\r\n"
                       b"SHELL=C:\\COMMAND.COM"}),
    dict(name="raised_last_line_without_line_end",
         disks={"C": b"BUFFERS=20\r\nFILES=8"},
         keys=["Return", "Return"],
         stdout="\n\n",
         stderr=START + raising("C", "FILES=8") + RAISED,
         changed={"C": b"BUFFERS=20\r\nFILES=15\r\n"}),
    dict(name="appended",
         disks={"C": b"DEVICE=C:\\DOS\\HIMEM.SYS\r\nBUFFERS=20\n"},
         keys=["Return", "Return"],
         stdout="\n\n",
         stderr=START + inserting("C") + RAISED,
         changed={"C": b"DEVICE=C:\\DOS\\HIMEM.SYS\r\nBUFFERS=20\r\nFILES=15\r\n"}),
    dict(name="appended_after_last_line_without_line_end",
         disks={"C": b"DEVICE=C:\\DOS\\HIMEM.SYS\r\nBUFFERS=20"},
         keys=["Return", "Return"],
         stdout="\n\n",
         stderr=START + inserting("C") + RAISED,
         changed={"C": b"DEVICE=C:\\DOS\\HIMEM.SYS\r\nBUFFERS=20\r\nFILES=15\r\n"}),
    dict(name="appended_to_empty_file",
         disks={"C": b""},
         keys=["Return", "Return"],
         stdout="\n\n",
         stderr=START + inserting("C") + RAISED,
         changed={"C": b"FILES=15\r\n"}),
    dict(name="no_change",
         disks={"C": b"FILES=20\nBUFFERS=20\r\n\x1a junk"},
         keys=["Return"],
         stdout="\n",
         stderr=START + no_change("C")),
    # FILES=15 is enough: the boundary itself needs no change.
    dict(name="no_change_at_exactly_the_target",
         disks={"C": b"BUFFERS=20\r\nFILES=15\r\n"},
         keys=["Return"],
         stdout="\n",
         stderr=START + no_change("C")),
    # Reading stops at 0x1A, so a rewrite leaves out whatever followed it.
    dict(name="rewrite_drops_text_after_1a",
         disks={"C": b"FILES=8\r\n\x1aFILES=1\r\n"},
         keys=["Return", "Return"],
         stdout="\n\n",
         stderr=START + raising("C", "FILES=8\n") + RAISED,
         changed={"C": b"FILES=15\r\n"}),
    # Memory: DOS gives a .COM file the whole block it loads it into; the
    # line store and the stack must fit between the program's end and the
    # block's end, which may come before the end of its 64 KiB segment.
    # 24 KiB hold the program, its data and its stack, not the line store.
    dict(name="allocation_error_when_memory_is_short",
         disks={"C": b"FILES=10\r\n"},
         memory=0x600,
         keys=[],
         stdout="",
         stderr=BANNER + MEMORY_SHORT,
         status=1),
    # 16 KiB hold the file, but not its data and a stack: the program says
    # so before it writes a byte past its file, where the memory after the
    # block (and DOS's record of it) would be.
    dict(name="memory_too_short_for_the_program",
         disks={"C": b"FILES=10\r\n"},
         memory=0x400,
         keys=[],
         stdout="",
         stderr=MEMORY_SHORT,
         status=1),
    dict(name="raised_in_less_than_a_segment",
         disks={"C": b"FILES=10\r\n"},
         memory=0xC00,
         keys=["Return", "Return"],
         stdout="\n\n",
         stderr=START + raising("C", "FILES=10\n") + RAISED,
         changed={"C": b"FILES=15\r\n"}),
    dict(name="too_many_lines",
         disks={"C": b"REM line\r\n" * 101},
         keys=["Return"],
         stdout="\n",
         stderr=START + error("C", " has too many command lines"),
         status=1),

    # Where the file is found.
    dict(name="typed_letter_of_another_listed_drive",
         disks={"C": None, "D": None},
         keys=["d", "Return"],
         stdout="D\n\n",
         stderr=START + missing("D") + created("D"),
         changed={"D": b"FILES = 15"}),
    dict(name="diskette_in_a",
         disks={"A": b"FILES=10\r\n", "C": None},
         keys=["a", "Return", "Return"],
         stdout="A\n\n\n",
         stderr=START + diskette("A") + raising("A", "FILES=10\n") + RAISED,
         changed={"A": b"FILES=15\r\n"}),
    # On the host, A: is mapped to a directory that does not exist (yet):
    # the file counts as missing, and it cannot be created there.
    dict(name="diskette_drive_without_directory",
         disks={"C": None},
         keys=["a", "Return", "Return"],
         stdout="A\n\n\n",
         stderr=START + diskette("A") + missing("A") + error("A", ", unable to create"),
         status=1),
    # On DOS, a diskette drive that does not answer (in DOSBox, one with
    # nothing mounted; on the host, one mapped to an image that is not there)
    # is a read error, as an empty drive is on a PC.
    dict(name="diskette_drive_with_nothing_mounted",
         disks={"C": None},
         image=dict(missing=True),
         keys=["a", "Return"],
         stdout="A\n\n",
         stderr=START + diskette("A") + error("A", ", unable to read"),
         status=1),

    # A full diskette: the new file cannot be written whole, so the old file
    # stays as it was and no new one is left behind. (A full diskette at
    # creation cannot be shown: DOSBox 0.74 takes a first write to an empty
    # file on a full FAT image as done, giving the file a length and no
    # cluster.)
    dict(name="full_diskette_keeps_old_file",
         disks={"C": None},
         image=dict(config=LONG_FILE, free=1024),
         keys=["a", "Return", "Return"],
         stdout="A\n\n\n",
         stderr=START + diskette("A") + raising("A", "FILES=10\n") + error("A", ", unable to change"),
         status=1),
    # DOSBox 0.74 takes function 4301h (set attributes) as a no-op, so only
    # the content shows here, not that the new file is hidden and system too.
    dict(name="raised_on_diskette_hidden_system_file",
         disks={"C": None},
         image=dict(config=b"FILES=10\r\n", attributes="+h +s", free=8192,
                    changed=b"FILES=15\r\n"),
         keys=["a", "Return", "Return"],
         stdout="A\n\n\n",
         stderr=START + diskette("A") + raising("A", "FILES=10\n") + RAISED),
    # A read-only CONFIG.SYS refuses the change, as DOS refuses to delete it.
    dict(name="raised_on_diskette_read_only_file",
         disks={"C": None},
         image=dict(config=b"FILES=10\r\n", attributes="+r", free=8192),
         keys=["a", "Return", "Return"],
         stdout="A\n\n\n",
         stderr=START + diskette("A") + raising("A", "FILES=10\n") + error("A", ", unable to change"),
         status=1),
    # No free entry in the diskette's root directory: nothing can be created.
    dict(name="created_on_diskette_with_full_root",
         disks={"C": None},
         image=dict(config=None, free=65536, root_full=True),
         keys=["a", "Return", "Return"],
         stdout="A\n\n\n",
         stderr=START + diskette("A") + missing("A") + error("A", ", unable to create"),
         status=1),
    # A CONFIG.SYS whose directory entry gives more bytes than its clusters
    # hold: its reads end before that size, which is a read error, and
    # nothing is written.
    dict(name="config_sys_longer_than_its_clusters",
         disks={"C": None},
         image=dict(config=b"FILES=10\r\n", free=8192, claimed_size=3000),
         keys=["a", "Return"],
         stdout="A\n\n",
         stderr=START + diskette("A") + error("A", ", unable to read"),
         status=1),
    # On the host, an image file that cannot be written: nothing changes.
    dict(name="raised_on_image_file_that_is_read_only",
         disks={"C": None},
         image=dict(config=b"FILES=10\r\n", free=8192, read_only_file=True),
         keys=["a", "Return", "Return"],
         stdout="A\n\n\n",
         stderr=START + diskette("A") + raising("A", "FILES=10\n") + error("A", ", unable to change"),
         status=1),
    # On the host, an image that a running emulator holds (QEMU locks the
    # images it runs) is not written under its feet.
    dict(name="raised_on_image_an_emulator_holds",
         disks={"C": None},
         image=dict(config=b"FILES=10\r\n", free=8192, held_by_emulator=True),
         keys=["a", "Return", "Return"],
         stdout="A\n\n\n",
         stderr=START + diskette("A") + raising("A", "FILES=10\n") + error("A", ", unable to change"),
         status=1),

    # Esc at each prompt.
    dict(name="canceled_at_drive_prompt",
         disks={"C": b"FILES=10\r\n"},
         keys=["Escape"],
         stdout="",
         stderr=START + CANCELED),
    dict(name="canceled_at_diskette_confirmation",
         disks={"A": b"FILES=10\r\n", "B": None},
         keys=["Return", "Escape"],
         stdout="\n",
         stderr=BANNER + drive_prompt("A") + diskette("A") + CANCELED),
    dict(name="canceled_at_creation_consent",
         disks={"C": None},
         keys=["Return", "Escape"],
         stdout="\n",
         stderr=START + missing("C") + CANCELED),
    dict(name="canceled_at_change_consent",
         disks={"C": b"FILES=10\r\n"},
         keys=["Return", "Escape"],
         stdout="\n",
         stderr=START + raising("C", "FILES=10\n") + CANCELED),

    # Keys. An unlisted letter, '@', a digit, cursor keys and a function key
    # ring the bell.
    dict(name="bell_at_drive_prompt",
         disks={"A": None, "C": b"FILES=10\r\n"},
         keys=["q", "Up", "Home", "at", "5", "F1", "Escape"],
         stdout="\x07" * 6,
         stderr=START + CANCELED),
    dict(name="silence_at_confirmation",
         disks={"C": None},
         keys=["Return", "x", "7", "space", "F1", "Up", "Return"],
         stdout="\n\n",
         stderr=START + missing("C") + created("C"),
         changed={"C": b"FILES = 15"}),
    # An Enter typed right behind the drive letter, before the diskette
    # confirmation shows, answers nothing: the confirmation throws it away
    # and waits, and Esc cancels. (A key list is typed at once: the program
    # takes the first, the rest are typed ahead of its next prompt.)
    dict(name="enter_typed_ahead_of_the_confirmation_is_dropped",
         disks={"A": b"FILES=10\r\n", "C": None},
         keys=[["a", "Return"], "Escape"],
         stdout="A\n",
         stderr=START + diskette("A") + CANCELED),
    # An Enter in the keyboard buffer before the program starts answers
    # nothing: the drive prompt throws it away.
    dict(name="enter_typed_before_start_is_dropped",
         disks={"C": b"FILES=10\r\n"},
         typed_before_start=[ENTER],
         keys=["Escape"],
         stdout="",
         stderr=START + CANCELED),

    # The DOS program's command line. /? alone, with blanks and tabs around
    # it or not, shows the help on standard output and ends with 0; any
    # other argument is named in one line on standard error and ends with
    # 2. DOSBox's shell hands no tab on to the program: only the PCs' do.
    command_line("help", "/?", stdout=HELP, stderr="", one_screen=True),
    command_line("help_between_blanks_and_tabs", " \t/?\t ", stdout=HELP, stderr="",
                 one_screen=True),
    command_line("unknown_switch", "/X", stdout="", stderr=bad_argument("/X"), status=2),
    command_line("drive_letter_as_argument", "A:", stdout="", stderr=bad_argument("A:"),
                 status=2),
    command_line("help_switch_with_more_after_it", "/?X", stdout="",
                 stderr=bad_argument("/?X"), status=2),
    command_line("help_switch_twice", "/? /?", stdout="", stderr=bad_argument("/?"),
                 status=2),
]


# Roads only a real PC has: a diskette drive that can be empty or write
# protected, DOS's own questions, a restart. They are played only by the PC
# player (tests/qemu), on every kernel it has.
#
# Besides the fields above: a key may be a step, a dict: {"do": "eject"}
# takes the diskette out of drive A:, {"do": "insert"} puts the road's
# diskette back; {"dos": TEXT, "key": KEY} waits until DOS shows TEXT and
# waits for a key, then types KEY, and with "if_asked" only if DOS asks
# before the run ends. diskette, when given, says what the
# diskette in drive A: is: "boot" for the boot diskette itself, whose
# CONFIG.SYS is disks["A"]; "write-protected" for one that cannot be
# written. stderr may be a list of texts with DOS_TEXT where DOS prints its
# own. stdout may be left out, and status be None, where DOS ends the run
# itself. break_on adds BREAK=ON to the boot diskette's CONFIG.SYS;
# dirty_interrupts has every INT 21h and INT 16h call of the program come
# back with the direction flag set and DS and ES changed.
#
# restart says what comes after the change: "keys" presses Ctrl+Alt+Del
# and "cut" ends QEMU as a power cut would, the moment the restart text
# shows (only the disks are checked then: they must hold the new CONFIG.SYS
# and nothing else new); "boots again" presses Ctrl+Alt+Del once the run
# has ended and waits until the machine has booted from the diskette and
# started the program again.
DISKETTE_FILE = b"DEVICE=A:\\DRIVER.SYS\r\nFILES=10\r\nBUFFERS=20\r\n"
# The end of DOS's critical-error question in every kernel: "Abort, Retry,
# Fail?" or "(A)bort, (I)gnore, (R)etry, (F)ail?".
NOT_READY = "ail?"
TERMINATE_BATCH = {"dos": "Terminate batch job (Y/N)?", "key": "y", "if_asked": True}

PC_CASES = [
    # No diskette: DOS asks Abort, Retry, Fail?; after Fail, DOS reports
    # the name as not found, but the drive does not answer: a read error,
    # and nothing is written anywhere.
    dict(name="empty_diskette_drive_fail",
         disks={"A": DISKETTE_FILE, "C": None},
         keys=["a", {"do": "eject"}, "Return", {"dos": NOT_READY, "key": "f"}],
         stdout="A\n\n",
         stderr=[START + diskette("A"), DOS_TEXT, error("A", ", unable to read")],
         status=1),
    # A diskette back in the drive before Fail is answered: DOS reports the
    # name as not found, and the diskette answers, so the file counts as
    # missing; but creating it replaces the file that is there after all.
    dict(name="empty_diskette_drive_fail_with_diskette_back",
         disks={"A": DISKETTE_FILE, "C": None},
         keys=["a", {"do": "eject"}, "Return", {"dos": NOT_READY, "do": "insert", "key": "f"},
               "Return"],
         stdout="A\n\n\n",
         stderr=[START + diskette("A"), DOS_TEXT, missing("A") + error("A", ", unable to create")],
         status=1),
    # Retry with the diskette back carries on as if it had been there.
    dict(name="empty_diskette_drive_retry",
         disks={"A": DISKETTE_FILE, "C": None},
         keys=["a", {"do": "eject"}, "Return", {"dos": NOT_READY, "do": "insert", "key": "r"},
               "Return"],
         stdout="A\n\n\n",
         stderr=[START + diskette("A"), DOS_TEXT,
                 raising("A", "FILES=10\n") + RAISED],
         changed={"A": b"DEVICE=A:\\DRIVER.SYS\r\nFILES=15\r\nBUFFERS=20\r\n"}),

    # A write-protected diskette: DOS asks about the first write; after Fail
    # the change fails and the diskette is untouched.
    dict(name="write_protected_diskette_raise",
         disks={"A": DISKETTE_FILE, "C": None},
         diskette="write-protected",
         keys=["a", "Return", "Return", {"dos": NOT_READY, "key": "f"}],
         stdout="A\n\n\n",
         stderr=[START + diskette("A") + raising("A", "FILES=10\n"), DOS_TEXT,
                 error("A", ", unable to change")],
         status=1),
    dict(name="write_protected_diskette_append",
         disks={"A": b"BUFFERS=20\r\n", "C": None},
         diskette="write-protected",
         keys=["a", "Return", "Return", {"dos": NOT_READY, "key": "f"}],
         stdout="A\n\n\n",
         stderr=[START + diskette("A") + inserting("A"), DOS_TEXT,
                 error("A", ", unable to change")],
         status=1),
    dict(name="write_protected_diskette_create",
         disks={"A": None, "C": None},
         diskette="write-protected",
         keys=["a", "Return", "Return", {"dos": NOT_READY, "key": "f"}],
         stdout="A\n\n\n",
         stderr=[START + diskette("A") + missing("A"), DOS_TEXT,
                 error("A", ", unable to create")],
         status=1),

    # One diskette drive: DOS takes B: for the other half of A: and asks for
    # B:'s diskette in the one drive itself.
    dict(name="drive_b_on_a_one_drive_machine",
         disks={"B": b"FILES=10\r\n", "C": None},
         keys=["b", "Return", {"dos": "drive B:", "key": "Return"}, "Return"],
         stdout="B\n\n\n",
         stderr=[START + diskette("B"), DOS_TEXT, raising("B", "FILES=10\n") + RAISED],
         changed={"B": b"FILES=15\r\n"}),

    # The boot diskette itself: raised, and the machine restarted with
    # Ctrl+Alt+Del as the program asks boots from it again.
    dict(name="boot_diskette_raised_and_restarted",
         disks={"A": b"SHELL=A:\\COMMAND.COM /P\r\nFILES=10\r\n"},
         diskette="boot",
         keys=["Return", "Return", "Return"],
         stdout="\n\n\n",
         stderr=BANNER + drive_prompt("A") + diskette("A") + raising("A", "FILES=10\n") + RAISED,
         changed={"A": b"SHELL=A:\\COMMAND.COM /P\r\nFILES=15\r\n"},
         restart="boots again"),

    # The change must be on the disk before the restart text shows: a
    # restart or a power cut at that moment keeps it.
    dict(name="raised_then_ctrl_alt_del_at_once",
         disks={"C": b"FILES=10\r\n"},
         keys=["Return", "Return"],
         changed={"C": b"FILES=15\r\n"},
         restart="keys"),
    dict(name="raised_then_power_cut_at_once",
         disks={"C": b"FILES=10\r\n"},
         keys=["Return", "Return"],
         changed={"C": b"FILES=15\r\n"},
         restart="cut"),
    dict(name="created_then_power_cut_at_once",
         disks={"C": None},
         keys=["Return", "Return"],
         changed={"C": b"FILES = 15"},
         restart="cut"),
    dict(name="raised_on_diskette_then_power_cut_at_once",
         disks={"A": DISKETTE_FILE, "C": None},
         keys=["a", "Return", "Return"],
         changed={"A": b"DEVICE=A:\\DRIVER.SYS\r\nFILES=15\r\nBUFFERS=20\r\n"},
         restart="cut"),

    # BIOSes, kernels and resident programs may come back from an interrupt
    # with the direction flag set and DS and ES changed: the raise is the
    # same.
    dict(next(case for case in CASES if case["name"] == "raised"),
         name="raised_with_interrupts_returning_dirty",
         dirty_interrupts=True),

    # With BREAK=ON, Ctrl+Break at a prompt is DOS's: the next DOS call the
    # program makes (the bell, the echo of Enter) ends the run, before
    # anything is written. The MS-DOS shell asks first whether to end the
    # batch file that started the program too.
    dict(name="ctrl_break_at_drive_prompt",
         disks={"C": b"FILES=10\r\n"},
         break_on=True,
         keys=["ctrl-pause", TERMINATE_BATCH],
         stderr=[START, DOS_TEXT],
         status=None),
    dict(name="ctrl_break_at_change_consent",
         disks={"C": b"FILES=10\r\n"},
         break_on=True,
         keys=["Return", "ctrl-pause", "Return", TERMINATE_BATCH],
         stderr=[START + raising("C", "FILES=10\n"), DOS_TEXT],
         status=None),
]


# Roads that only some players can play, and why.
ONLY_FOR = {
    # A mapped directory that does not exist is the host's; on DOS a drive
    # that does not answer is a read error.
    "diskette_drive_without_directory": {"host"},
    # A drive letter with nothing behind it is DOSBox's; on a PC an empty
    # diskette drive brings up DOS's own question first
    # (empty_diskette_drive_fail).
    "diskette_drive_with_nothing_mounted": {"dosbox", "host"},
    # DOSBox 0.74 deletes a read-only file on a FAT image; DOS refuses to.
    "raised_on_diskette_read_only_file": {"host", "pc"},
    # Only the host has image files that another process can hold, or that
    # file permissions keep from being written.
    "raised_on_image_an_emulator_holds": {"host"},
    "raised_on_image_file_that_is_read_only": {"host"},
    # DOSBox has no way to type a key ahead of a prompt at a set moment.
    "enter_typed_ahead_of_the_confirmation_is_dropped": {"host", "pc"},
}


def players(case):
    """The players that play case: some of host, dosbox and pc."""
    if case["name"] in ONLY_FOR:
        return ONLY_FOR[case["name"]]
    if case in PC_CASES:
        return {"pc"}
    if "arguments" in case:
        # The host program's command line is a different one.
        return {"dosbox", "pc"}
    if "memory" in case:
        # Only DOS has a memory size.
        return {"dosbox", "pc"}
    return {"host", "dosbox", "pc"}


# The host plays these roads once more on each kind of disk image a drive
# can be mapped to, every disk of the road an image (players.images,
# make_volume, makes them).
IMAGE_KINDS = ("fat12-diskette", "fat16-bare", "fat32-bare", "fat16-partitioned",
               "fat32-partitioned-offset")
IMAGE_ROADS = ("created", "raised", "raised_last_line_without_line_end", "appended",
               "appended_to_empty_file", "no_change", "rewrite_drops_text_after_1a",
               "too_many_lines", "typed_letter_of_another_listed_drive", "diskette_in_a",
               "canceled_at_change_consent")


def find(name):
    for case in CASES + PC_CASES:
        if case["name"] == name:
            return case
    raise KeyError(name)


# Some of them again with every disk the disk of a virtual machine, of each
# kind (players.images, VM_DRIVE_KINDS), read and written through qemu-nbd:
# each outcome, a read that ends the run, two such disks in one run, and a
# cancel after the file was read.
VM_IMAGE_KINDS = ("qcow2", "qcow2-offset", "qed", "vmdk", "vmdk-flat", "vdi", "vhdx", "vhd-dynamic",
                  "vhd-fixed")
VM_IMAGE_ROADS = ("created", "raised", "appended", "no_change", "too_many_lines",
                  "typed_letter_of_another_listed_drive", "canceled_at_change_consent")


if __name__ == "__main__":
    # The names a player plays (host, dosbox or pc), one a line, for CMake
    # to make one test of each; for "images", ROAD:KIND for the host's roads
    # on disk images and on the disks of virtual machines.
    if sys.argv[1] == "images":
        for names, kinds in ((IMAGE_ROADS, IMAGE_KINDS), (VM_IMAGE_ROADS, VM_IMAGE_KINDS)):
            for name in names:
                for kind in kinds:
                    print("%s:%s" % (name, kind))
        sys.exit(0)
    for case in CASES + PC_CASES:
        if sys.argv[1] in players(case):
            print(case["name"])
