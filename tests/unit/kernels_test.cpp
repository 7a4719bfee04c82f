// How each kernel family reads one line: whether it is a FILES command, and
// whether the kernel carries it out, with which value, asking first or not.
#include <string>

#include <gtest/gtest.h>

#include "config/kernels.h"

namespace {

using std::string;

const int NOT = NOT_FILES;
const int BAD = REJECTED;
const int SETS = SETS_FILES;

struct ReadCase {
    int reader;
    string line;      // as a slot holds it: CR LF already read as LF
    int kind;
    int value;        // SETS: the value carried out
    int asked;
};

void PrintTo(const ReadCase& c, std::ostream* out)
{
    static const char* const NAMES[] = {"MS-DOS 5", "MS-DOS 6", "FreeDOS", "DR-DOS"};
    *out << NAMES[c.reader] << " " << ::testing::PrintToString(c.line);
}

class Reading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Reading, Line)
{
    const ReadCase& c = GetParam();
    FilesCommand command;
    EXPECT_EQ(c.kind, read_files_command(c.reader, c.line.c_str(), &command));
    if (c.kind == SETS) {
        EXPECT_EQ(c.value, command.value);
        EXPECT_EQ(c.asked, command.asked);
    }
}

// SYSINIT of MS-DOS 4.00: FILES and a DELIM byte, one decimal value from 8
// to 255 and nothing after it; a refused line leaves the count alone.
INSTANTIATE_TEST_SUITE_P(MsDos, Reading, ::testing::Values(
    ReadCase{MS_DOS_5, "FILES=20\n", SETS, 20, 0},
    ReadCase{MS_DOS_5, "files = 20\n", SETS, 20, 0},
    ReadCase{MS_DOS_5, "FILES 20\n", SETS, 20, 0},
    ReadCase{MS_DOS_5, "FILES,20\n", SETS, 20, 0},
    ReadCase{MS_DOS_5, "FILES;20\n", SETS, 20, 0},
    ReadCase{MS_DOS_5, "FILES==20\n", SETS, 20, 0},
    ReadCase{MS_DOS_5, "\t FILES=008\n", SETS, 8, 0},
    ReadCase{MS_DOS_5, "FILES=20 \n", SETS, 20, 0},
    ReadCase{MS_DOS_5, "FILES=20;\n", SETS, 20, 0},
    ReadCase{MS_DOS_5, "FILES=255", SETS, 255, 0},
    ReadCase{MS_DOS_5, "FILES=20\rX\n", SETS, 20, 0},
    ReadCase{MS_DOS_5, "FILES=7\n", BAD, 0, 0},
    ReadCase{MS_DOS_5, "FILES=256\n", BAD, 0, 0},
    ReadCase{MS_DOS_5, "FILES=70000\n", BAD, 0, 0},
    ReadCase{MS_DOS_5, "FILES=0x20\n", BAD, 0, 0},
    ReadCase{MS_DOS_5, "FILES=20x\n", BAD, 0, 0},
    ReadCase{MS_DOS_5, "FILES=20 REM more\n", BAD, 0, 0},
    ReadCase{MS_DOS_5, "FILES=20,30\n", BAD, 0, 0},
    ReadCase{MS_DOS_5, "FILES=+20\n", BAD, 0, 0},
    ReadCase{MS_DOS_5, "FILES=\n", BAD, 0, 0},
    ReadCase{MS_DOS_5, "FILES\n", BAD, 0, 0},
    ReadCase{MS_DOS_5, "FILESHIGH=30\n", NOT, 0, 0},
    ReadCase{MS_DOS_5, "FILESX=30\n", NOT, 0, 0},
    ReadCase{MS_DOS_5, "!FILES=30\n", NOT, 0, 0},
    ReadCase{MS_DOS_5, "=FILES=30\n", NOT, 0, 0},
    ReadCase{MS_DOS_5, "REM FILES=30\n", NOT, 0, 0},
    ReadCase{MS_DOS_5, "FILES?=30\n", NOT, 0, 0},
    ReadCase{MS_DOS_6, "FILES?=30\n", SETS, 30, 1},
    ReadCase{MS_DOS_6, "FILES=30\n", SETS, 30, 0},
    ReadCase{MS_DOS_6, "[MENU]\n", NOT, 0, 0}
));

// FreeDOS's config.c: FILES and FILESHIGH, marks before and in the keyword,
// and GetNumArg's numbers, hexadecimal among them.
INSTANTIATE_TEST_SUITE_P(FreeDos, Reading, ::testing::Values(
    ReadCase{FREEDOS, "FILES=20\n", SETS, 20, 0},
    ReadCase{FREEDOS, "FILES=0x20\n", SETS, 32, 0},
    ReadCase{FREEDOS, "FILES=1A\n", SETS, 20, 0},
    ReadCase{FREEDOS, "FILES=20x\n", SETS, 20, 0},
    ReadCase{FREEDOS, "FILES=5\n", SETS, 5, 0},
    ReadCase{FREEDOS, "FILES=300\n", SETS, 300, 0},
    ReadCase{FREEDOS, "FILES=-5\n", SETS, -5, 0},
    ReadCase{FREEDOS, "FILES=40000\n", SETS, 40000 - 65536, 0},
    ReadCase{FREEDOS, "FILES 20 REM\n", SETS, 20, 0},
    ReadCase{FREEDOS, "FILES=1\r5\n", SETS, 15, 0},
    ReadCase{FREEDOS, "FILESHIGH=30\n", SETS, 30, 0},
    ReadCase{FREEDOS, "!FILES=30\n", SETS, 30, 0},
    ReadCase{FREEDOS, "FILES?=30\n", SETS, 30, 1},
    ReadCase{FREEDOS, "?FILES=30\n", SETS, 30, 1},
    ReadCase{FREEDOS, "!FILES?=30\n", SETS, 30, 0},
    ReadCase{FREEDOS, "12?FILES=30\n", SETS, 30, 0},
    ReadCase{FREEDOS, "FILES=abc\n", BAD, 0, 0},
    ReadCase{FREEDOS, "FILES,20\n", NOT, 0, 0},
    ReadCase{FREEDOS, "FILES\n", BAD, 0, 0},
    ReadCase{FREEDOS, "FILESX=30\n", NOT, 0, 0},
    ReadCase{FREEDOS, "HIFILES=30\n", NOT, 0, 0},
    ReadCase{FREEDOS, ";FILES=30\n", NOT, 0, 0}
));

// EDR-DOS's genercfg.asm: keywords as prefixes, atoi's decimal up to the
// first other byte, values held between 8 and 255.
INSTANTIATE_TEST_SUITE_P(DrDos, Reading, ::testing::Values(
    ReadCase{DR_DOS, "FILES=20\n", SETS, 20, 0},
    ReadCase{DR_DOS, "FILES30\n", SETS, 30, 0},
    ReadCase{DR_DOS, "FILES=20 REM more\n", SETS, 20, 0},
    ReadCase{DR_DOS, "FILES=0x20\n", SETS, 8, 0},
    ReadCase{DR_DOS, "FILES=5\n", SETS, 8, 0},
    ReadCase{DR_DOS, "FILES=300\n", SETS, 255, 0},
    ReadCase{DR_DOS, "FILESHIGH=30\n", SETS, 30, 0},
    ReadCase{DR_DOS, "HIFILES=30\n", SETS, 30, 0},
    ReadCase{DR_DOS, "FILES?=30\n", SETS, 30, 1},
    ReadCase{DR_DOS, "?FILES=30\n", SETS, 30, 1},
    ReadCase{DR_DOS, "?\"More files\"FILES=30\n", SETS, 30, 1},
    ReadCase{DR_DOS, "FILES=abc\n", BAD, 0, 0},
    ReadCase{DR_DOS, "FILES=70000\n", BAD, 0, 0},
    ReadCase{DR_DOS, "FILES=-5\n", BAD, 0, 0},
    ReadCase{DR_DOS, "FILESX=5\n", BAD, 0, 0},
    ReadCase{DR_DOS, "!FILES=30\n", NOT, 0, 0},
    ReadCase{DR_DOS, "1?FILES=30\n", NOT, 0, 0}
));

TEST(Kernels, DefaultsAndWhichValueWins)
{
    EXPECT_EQ(8, default_files(MS_DOS_5));
    EXPECT_EQ(8, default_files(MS_DOS_6));
    EXPECT_EQ(16, default_files(FREEDOS));
    EXPECT_EQ(8, default_files(DR_DOS));
    EXPECT_TRUE(largest_wins(FREEDOS));
    EXPECT_FALSE(largest_wins(MS_DOS_5));
    EXPECT_FALSE(largest_wins(DR_DOS));
    // FreeDOS keeps the larger value's low byte; the others the value.
    EXPECT_EQ(16, files_after(FREEDOS, 16, 10));
    EXPECT_EQ(30, files_after(FREEDOS, 16, 30));
    EXPECT_EQ(14, files_after(FREEDOS, 20, 270));
    EXPECT_EQ(20, files_after(FREEDOS, 14, 20));
    EXPECT_EQ(16, files_after(FREEDOS, 16, -5));
    EXPECT_EQ(10, files_after(MS_DOS_5, 40, 10));
    EXPECT_EQ(10, files_after(DR_DOS, 40, 10));
}

TEST(Kernels, JumpsOfTheDrDosLine)
{
    for (const char* line : {"GOTO END\n", "gosub more\n", "SWITCH A,B\n", "EXIT\n", "CHAIN=X.SYS\n",
                             "ONERROR = 1 GOTO X\n", "  RETURN\n"}) {
        EXPECT_TRUE(starts_other_paths(DR_DOS, line)) << line;
        EXPECT_FALSE(starts_other_paths(MS_DOS_5, line)) << line;
    }
    for (const char* line : {"SWITCHES=/N\n", ":LABEL\n", "REM GOTO\n", "FILES=20\n"})
        EXPECT_FALSE(starts_other_paths(DR_DOS, line)) << line;
}

TEST(Kernels, BlockHeaders)
{
    EXPECT_EQ(NAMED_BLOCK, block_header("  [Network]\n"));
    EXPECT_EQ(COMMON_BLOCK, block_header("[common]\n"));
    EXPECT_EQ(MENU_BLOCK, block_header("[MENU]"));
    EXPECT_EQ(NO_HEADER, block_header("[open\n"));
    EXPECT_EQ(NO_HEADER, block_header("FILES=[20]\n"));
}

}  // namespace
