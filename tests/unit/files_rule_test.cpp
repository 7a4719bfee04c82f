// The FILES rule over whole files: what each file becomes when every kernel
// that reads it must allow at least 15 files on every boot choice, and none
// fewer than before. "same" means no change is needed.
#include <string>

#include "config_fixture.h"

namespace {

using std::string;

const string SAME = "(no change)";
const unsigned MS_DOS = (1u << MS_DOS_5) | (1u << MS_DOS_6);
const unsigned FREEDOS_ONLY = 1u << FREEDOS;
const unsigned DR_DOS_ONLY = 1u << DR_DOS;

struct PlanCase {
    const char* name;
    string bytes;
    string expected;                  // SAME where nothing is to change
    unsigned readers = ALL_READERS;   // who reads the file
};

void PrintTo(const PlanCase& c, std::ostream* out)
{
    *out << c.name;
}

class Plans : public ConfigTest, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(Plans, File)
{
    const PlanCase& c = GetParam();
    int result = -1;
    string after = rewrite(c.bytes, c.readers, &result);
    if (c.expected == SAME) {
        EXPECT_EQ(NOTHING_TO_CHANGE, result);
        return;
    }
    EXPECT_EQ(CHANGE_PLANNED, result);
    EXPECT_EQ(c.expected, after);
    // What was written needs nothing more.
    EXPECT_EQ(c.expected, rewrite(after, c.readers, &result));
    EXPECT_EQ(NOTHING_TO_CHANGE, result);
}

// One FILES line with a decimal value, or none: as every kernel reads it alike.
INSTANTIATE_TEST_SUITE_P(Plain, Plans, ::testing::Values(
    PlanCase{"raised", "BREAK=ON\r\nFILES=10\r\n", "BREAK=ON\r\nFILES=15\r\n"},
    PlanCase{"enough", "FILES=15\r\n", SAME},
    PlanCase{"more than enough", "files = 40\r\n", SAME},
    PlanCase{"none: appended", "BUFFERS=20\r\n", "BUFFERS=20\r\nFILES=15\r\n"},
    PlanCase{"empty: appended", "", "FILES=15\r\n"},
    PlanCase{"below what MS-DOS takes", "FILES=5\r\n", "FILES=15\r\n"},
    PlanCase{"no value", "FILES\r\n", "FILES=15\r\n"},
    PlanCase{"a value no kernel takes", "FILES=abc\r\n", "FILES=15\r\n"},
    PlanCase{"text after a low value", "FILES=10 REM few\r\n", "FILES=15\r\n"},
    PlanCase{"raised line ends the file", "FILES=8", "FILES=15\r\n"}
));

// Several lines: MS-DOS and the DR-DOS line keep the last, FreeDOS the largest.
INSTANTIATE_TEST_SUITE_P(SeveralLines, Plans, ::testing::Values(
    PlanCase{"the last low one decides", "FILES=40\r\nFILES=10\r\n", "FILES=40\r\nFILES=15\r\n"},
    PlanCase{"the last high one decides", "FILES=10\r\nFILES=40\r\n", SAME},
    PlanCase{"a refused last line decides nothing on MS-DOS, but on DR-DOS",
             "FILES=40\r\nFILES=5\r\n", "FILES=40\r\nFILES=40\r\n"},
    PlanCase{"FreeDOS alone: its least is 16", "FILES=40\r\nFILES=10\r\n", SAME, FREEDOS_ONLY}
));

// FreeDOS keeps the larger value in a byte: 270 leaves 14 files, 256 none
// beyond its own 8; the DR-DOS line holds it at 255, MS-DOS refuses it.
INSTANTIATE_TEST_SUITE_P(FreeDosByte, Plans, ::testing::Values(
    PlanCase{"read by FreeDOS alone", "FILES=270\r\n", "FILES=15\r\n", FREEDOS_ONLY},
    PlanCase{"256 read by FreeDOS alone", "FILES=256\r\n", "FILES=15\r\n", FREEDOS_ONLY},
    PlanCase{"300 is 44 there: enough", "FILES=300\r\n", SAME, FREEDOS_ONLY},
    PlanCase{"read by all: the DR-DOS line keeps its 255", "FILES=270\r\n", "FILES=255\r\n"},
    PlanCase{"a wrapping line after a good one", "FILES=20\r\nFILES=270\r\n",
             "FILES=20\r\nFILES=255\r\n"},
    PlanCase{"a low line FreeDOS passes over needs nothing there", "FILES=20\r\nFILES=10\r\n", SAME,
             FREEDOS_ONLY}
));

// FreeDOS's hexadecimal: 0x20 is 32 there, 0 (so 8) on the DR-DOS line and
// refused by MS-DOS.
INSTANTIATE_TEST_SUITE_P(Hexadecimal, Plans, ::testing::Values(
    PlanCase{"read by all: no kernel may drop below FreeDOS's 32", "FILES=0x20\r\n", "FILES=32\r\n"},
    PlanCase{"read by FreeDOS alone", "FILES=0x20\r\n", SAME, FREEDOS_ONLY},
    PlanCase{"read by MS-DOS alone", "FILES=0x20\r\n", "FILES=15\r\n", MS_DOS},
    PlanCase{"a larger decimal line after it", "FILES=0x20\r\nFILES=40\r\n", SAME}
));

// Keywords and marks one family has and the others do not: the new line
// goes before them, so that it overrides none of their values.
INSTANTIATE_TEST_SUITE_P(Marks, Plans, ::testing::Values(
    PlanCase{"FILESHIGH", "FILESHIGH=40\r\n", "FILES=15\r\nFILESHIGH=40\r\n"},
    PlanCase{"low FILESHIGH keeps its keyword", "FILESHIGH=10\r\n", "FILES=15\r\nFILESHIGH=15\r\n"},
    PlanCase{"never ask", "!FILES=30\r\n", "FILES=15\r\n!FILES=30\r\n"},
    PlanCase{"ask first: the answer may be no", "FILES?=30\r\n", "FILES=15\r\nFILES?=30\r\n"},
    PlanCase{"a low line asked about keeps its mark", "FILES=20\r\nFILES?=10 REM\r\n",
             "FILES=20\r\nFILES?=15 REM\r\n"},
    PlanCase{"DR-DOS's ?\"prompt\"", "FILES=20\r\n?\"More?\"FILES=10\r\n",
             "FILES=20\r\n?\"More?\"FILES=15\r\n", DR_DOS_ONLY}
));

// FreeDOS's numbered menus: each choice reads its own lines.
INSTANTIATE_TEST_SUITE_P(FreeDosMenus, Plans, ::testing::Values(
    PlanCase{"other kernels read none", "1?FILES=30\r\n2?FILES=10\r\n",
             "FILES=15\r\n1?FILES=30\r\n2?FILES=10\r\n"},
    PlanCase{"FreeDOS alone", "1?FILES=30\r\n2?FILES=10\r\n", SAME, FREEDOS_ONLY}
));

// MS-DOS 6 blocks: the lines before the first block and every [COMMON]
// block are read on every choice, other blocks only when chosen.
const string MENU = "[MENU]\r\nMENUITEM=A\r\nMENUITEM=B\r\n";
INSTANTIATE_TEST_SUITE_P(Blocks, Plans, ::testing::Values(
    PlanCase{"a block without a FILES line", MENU + "[A]\r\nFILES=30\r\n[B]\r\nBUFFERS=20\r\n",
             "FILES=15\r\n" + MENU + "[A]\r\nFILES=30\r\n[B]\r\nBUFFERS=20\r\n"},
    PlanCase{"a low common line decides for one block",
             "[COMMON]\r\nFILES=10\r\n[A]\r\nFILES=40\r\n[B]\r\n",
             "[COMMON]\r\nFILES=15\r\n[A]\r\nFILES=40\r\n[B]\r\n"},
    PlanCase{"every block has enough", MENU + "[A]\r\nFILES=30\r\n[B]\r\nFILES=20\r\n", SAME}
));

// The DR-DOS line's jumps: a line after one may be passed over.
INSTANTIATE_TEST_SUITE_P(Jumps, Plans, ::testing::Values(
    PlanCase{"FILES after a GOTO", "GOTO END\r\nFILES=10\r\n:END\r\n",
             "FILES=15\r\nGOTO END\r\nFILES=15\r\n:END\r\n"},
    PlanCase{"FILES before any jump", "FILES=20\r\nGOTO END\r\n:END\r\n", SAME}
));

TEST_F(ConfigTest, RaiseThatDoesNotFitASlotIsRefused)
{
    // DR-DOS takes 5 as 8; the raised value would not fit the slot.
    string line = "FILESHIGH=5" + string(188, ' ') + "\r\n";
    int result = -1;
    EXPECT_EQ(line, rewrite(line, DR_DOS_ONLY, &result));
    EXPECT_EQ(NO_SAFE_CHANGE, result);
}

// A piece that carries a long line on is no line of its own, even when it
// begins with the keyword.
TEST_F(ConfigTest, ContinuationPieceIsNoFilesLine)
{
    string bytes = string(199, 'x') + "FILES=5\r\nFILES=20\r\n";
    EXPECT_EQ(bytes, rewrite(bytes));
}

}  // namespace
