"""What FreeDOS (kernel 2040) and MS-DOS 4.00 make of FILES lines: one entry
per configuration, with the FILES value each booted kernel holds afterwards,
as SFTCOUNT.COM counts it in the kernel's own system file tables, for each
way through the boot-time questions. run_files_in_effect.py boots each entry
on its kernel, checks that the kernel still gives these values, then runs
the host program on the diskette and boots it again: every way through must
then allow at least 15 files, and no fewer than before.

files maps each configuration file in the diskette's root to its text;
there is no other (a diskette without CONFIG.SYS has none). Each kernel's
entry maps a choice to the value: the answers to the kernel's questions in
the order it asks them, a digit for FreeDOS's numbered menu ("Select from
Menu [012]" when lines start with "1?" and "2?": it offers 0 too, which
runs no numbered line and is what Enter takes), Y or N for its
question about a line whose keyword holds '?'; "" when nothing is asked.
None as a value: the kernel's tables claim more entries than a handle can
name (over 255), which no program can rely on. says gives, per kernel, a
text the kernel prints about the configuration at boot (its error
messages).

What the figures show:

- FreeDOS reads FDCONFIG.SYS when it is there and CONFIG.SYS only when it is
  not; DCONFIG.SYS it ignores. It allows 16 files without any FILES line.
  It takes a value as a 16-bit number (decimal, or hexadecimal after 0x;
  anything after the digits ignored), keeps it only when it is, as a signed
  number, at least the value it holds (16 at first), and then holds its low
  byte: FILES=10 gives 16, FILES=300 gives 44, FILES=270 gives 14, and of
  two lines the larger wins unless it wraps. A low byte below 8 leaves a
  table whose count is negative (FILES=256 to 263). Only a value without
  digits, or a keyword it cannot read, draws an error, numbering lines from
  0.
- MS-DOS 4.00 reads CONFIG.SYS only. It allows 8 files without any FILES
  line; a value must be decimal digits alone (no comment after it) from 8
  to 255, else it prints an error and ignores the line; the last good
  line wins. It knows no FILESHIGH, no '!' or '?' and no menu.
"""

import sys

C = "CONFIG.SYS"
FD = "FDCONFIG.SYS"
D = "DCONFIG.SYS"

# The configuration files each kernel reads. A disk that holds none of a
# kernel's files belongs to another family (FDCONFIG.SYS or DCONFIG.SYS
# alone): the program owes that kernel only no fewer files than before,
# since a CONFIG.SYS made there would be read by no kernel that boots it.
READS = {"freedos": (FD, C), "msdos4": (C,)}

MS_BAD_VALUE = "Bad command or parameters - "
MS_UNKNOWN = "Unrecognized command in CONFIG.SYS"
FD_ERROR = "CONFIG.SYS error in line "

CASES = [
    dict(name="no_configuration_file", files={},
         freedos={"": 16}, msdos4={"": 8}),
    dict(name="files_20", files={C: b"FILES=20\r\n"},
         freedos={"": 20}, msdos4={"": 20}),
    dict(name="files_10", files={C: b"FILES=10\r\n"},
         freedos={"": 16}, msdos4={"": 10}),
    dict(name="files_5", files={C: b"FILES=5\r\n"},
         freedos={"": 16}, msdos4={"": 8},
         says={"msdos4": MS_BAD_VALUE + "5"}),
    dict(name="files_15", files={C: b"FILES=15\r\n"},
         freedos={"": 16}, msdos4={"": 15}),
    # The most either kernel takes; SFTCOUNT.COM's own handle table fills
    # before the kernel's tables do.
    dict(name="files_255", files={C: b"FILES=255\r\n"},
         freedos={"": 255}, msdos4={"": 255}),
    dict(name="files_300", files={C: b"FILES=300\r\n"},
         freedos={"": 44}, msdos4={"": 8},
         says={"msdos4": MS_BAD_VALUE + "300"}),
    dict(name="files_270", files={C: b"FILES=270\r\n"},
         freedos={"": 14}, msdos4={"": 8},
         says={"msdos4": MS_BAD_VALUE + "270"}),
    dict(name="files_264", files={C: b"FILES=264\r\n"},
         freedos={"": 8}, msdos4={"": 8},
         says={"msdos4": MS_BAD_VALUE + "264"}),
    # FreeDOS: a table of 0 - 8 entries beside its fixed 5 and 3.
    dict(name="files_256", files={C: b"FILES=256\r\n"},
         freedos={"": None}, msdos4={"": 8},
         says={"msdos4": MS_BAD_VALUE + "256"}),
    dict(name="files_40_then_10", files={C: b"FILES=40\r\nFILES=10\r\n"},
         freedos={"": 40}, msdos4={"": 10}),
    dict(name="files_10_then_40", files={C: b"FILES=10\r\nFILES=40\r\n"},
         freedos={"": 40}, msdos4={"": 40}),
    dict(name="files_40_then_5", files={C: b"FILES=40\r\nFILES=5\r\n"},
         freedos={"": 40}, msdos4={"": 40},
         says={"msdos4": MS_BAD_VALUE + "5"}),
    dict(name="files_40_then_300", files={C: b"FILES=40\r\nFILES=300\r\n"},
         freedos={"": 44}, msdos4={"": 40},
         says={"msdos4": MS_BAD_VALUE + "300"}),
    dict(name="files_20_then_270", files={C: b"FILES=20\r\nFILES=270\r\n"},
         freedos={"": 14}, msdos4={"": 20},
         says={"msdos4": MS_BAD_VALUE + "270"}),
    dict(name="files_hexadecimal_0x20", files={C: b"FILES=0x20\r\n"},
         freedos={"": 32}, msdos4={"": 8},
         says={"msdos4": MS_BAD_VALUE + "0X20"}),
    dict(name="files_20x", files={C: b"FILES=20x\r\n"},
         freedos={"": 20}, msdos4={"": 8},
         says={"msdos4": MS_BAD_VALUE + "20X"}),
    dict(name="files_blank_20", files={C: b"FILES 20\r\n"},
         freedos={"": 20}, msdos4={"": 20}),
    dict(name="files_comma_30", files={C: b"FILES,30\r\n"},
         freedos={"": 16}, msdos4={"": 30},
         says={"freedos": FD_ERROR + "0"}),
    dict(name="files_abc", files={C: b"FILES=abc\r\n"},
         freedos={"": 16}, msdos4={"": 8},
         says={"freedos": FD_ERROR + "0", "msdos4": MS_BAD_VALUE + "ABC"}),
    dict(name="files_30_with_comment", files={C: b"FILES=30 ; for the database\r\n"},
         freedos={"": 30}, msdos4={"": 8},
         says={"msdos4": MS_BAD_VALUE + " FOR THE DATABASE"}),
    dict(name="fileshigh_30", files={C: b"FILESHIGH=30\r\n"},
         freedos={"": 30}, msdos4={"": 8},
         says={"msdos4": MS_UNKNOWN}),
    dict(name="files_30_never_asked", files={C: b"!FILES=30\r\n"},
         freedos={"": 30}, msdos4={"": 8},
         says={"msdos4": MS_UNKNOWN}),
    dict(name="files_30_asked", files={C: b"FILES?=30\r\n"},
         freedos={"Y": 30, "N": 16}, msdos4={"": 8},
         says={"msdos4": MS_UNKNOWN}),
    dict(name="menu_30_or_10", files={C: b"1?FILES=30\r\n2?FILES=10\r\n"},
         freedos={"0": 16, "1": 30, "2": 16}, msdos4={"": 8},
         says={"msdos4": MS_UNKNOWN}),
    dict(name="menu_30_in_both_or_10", files={C: b"12?FILES=30\r\n2?FILES=10\r\n"},
         freedos={"0": 16, "1": 30, "2": 30}, msdos4={"": 8},
         says={"msdos4": MS_UNKNOWN}),
    dict(name="fdconfig_30_beside_config_40", files={FD: b"FILES=30\r\n", C: b"FILES=40\r\n"},
         freedos={"": 30}, msdos4={"": 40}),
    dict(name="fdconfig_10_alone", files={FD: b"FILES=10\r\n"},
         freedos={"": 16}, msdos4={"": 8}),
    dict(name="fdconfig_270_beside_config_40", files={FD: b"FILES=270\r\n", C: b"FILES=40\r\n"},
         freedos={"": 14}, msdos4={"": 40}),
    dict(name="dconfig_10_alone", files={D: b"FILES=10\r\n"},
         freedos={"": 16}, msdos4={"": 8}),
    dict(name="dconfig_30_beside_config_10", files={D: b"FILES=30\r\n", C: b"FILES=10\r\n"},
         freedos={"": 16}, msdos4={"": 10}),
    # MS-DOS 6 blocks, which these kernels read as unknown commands: every
    # FILES line counts. Block B of MS-DOS 6 has none, so a line goes
    # before the first block; here it must cost nothing.
    dict(name="ms_dos_6_blocks", files={C: b"[MENU]\r\nMENUITEM=A\r\nMENUITEM=B\r\n[A]\r\nFILES=30\r\n"
                                           b"[B]\r\nBUFFERS=20\r\n"},
         freedos={"": 30}, msdos4={"": 30}, says={"msdos4": MS_UNKNOWN}),
    # A jump of the DR-DOS line, an unknown command here: the line after it
    # may be passed over there, so a line goes before the jump too.
    dict(name="dr_dos_jump", files={C: b"GOTO END\r\nFILES=10\r\n:END\r\n"},
         freedos={"": 16}, msdos4={"": 10}, says={"msdos4": MS_UNKNOWN}),
]

KERNELS = ("freedos", "msdos4")


def find(name):
    for case in CASES:
        if case["name"] == name:
            return case
    raise KeyError(name)


if __name__ == "__main__":
    # The entries measured on a kernel, one a line, for CMake to make one
    # test of each.
    for case in CASES:
        if sys.argv[1] in case:
            print(case["name"])
