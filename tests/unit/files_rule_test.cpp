// Which line is the FILES line, and whether its value is enough.
#include <string>

#include "config_fixture.h"

namespace {

using std::string;

const int NOT_FOUND = -1;
const int ENOUGH = 0;
const int RAISED = 1;

struct RuleCase {
    string line;   // one line of CONFIG.SYS as it lies on the disk
    int outcome;   // NOT_FOUND, ENOUGH or RAISED
};

void PrintTo(const RuleCase& c, std::ostream* out)
{
    *out << ::testing::PrintToString(c.line);
}

class FilesRule : public ConfigTest, public ::testing::WithParamInterface<RuleCase> {};

// The line, loaded alone and after a line that is no FILES line, is found or
// not; a found line is raised or left, and its slot is replaced or kept.
TEST_P(FilesRule, OneLine)
{
    const RuleCase& c = GetParam();
    for (const string& before : {string(), string("BUFFERS=20\r\n")}) {
        SCOPED_TRACE(before.empty() ? "first line" : "second line");
        int count = load(before + c.line);
        ASSERT_GE(count, 1);
        const int line = count - 1;
        const string as_read = string(store->slot[line]);

        int index = find_files_line(store, count);
        // Searching takes its tokens from a copy: the slot stays as read.
        EXPECT_EQ(as_read, string(store->slot[line]));
        if (c.outcome == NOT_FOUND) {
            EXPECT_EQ(-1, index);
            continue;
        }
        ASSERT_EQ(line, index);
        int raised = check_files_line(store->slot[line], line_copy);
        EXPECT_EQ(c.outcome, raised);
        // The line copy holds the line as read, raised or not.
        EXPECT_EQ(as_read, string(line_copy));
        EXPECT_EQ(raised ? string("FILES=15\n") : as_read, string(store->slot[line]));
    }
}

INSTANTIATE_TEST_SUITE_P(Values, FilesRule, ::testing::Values(
    RuleCase{"FILES=15\r\n", ENOUGH},
    RuleCase{"FILES=14\r\n", RAISED},
    RuleCase{"FILES=10", RAISED},
    RuleCase{"files=20\r\n", ENOUGH},
    RuleCase{"fIlEs=5\r\n", RAISED},
    RuleCase{"FILES\r\n", RAISED},
    RuleCase{"FILES", RAISED},
    RuleCase{"FILES=\r\n", RAISED},
    RuleCase{"FILES=abc\r\n", RAISED},
    RuleCase{"FILES=many\r\n", RAISED},
    RuleCase{"FILES=0x20\r\n", RAISED},
    RuleCase{"FILES=0\r\n", RAISED},
    RuleCase{"FILES=-5\r\n", RAISED},
    RuleCase{"FILES=-0\r\n", RAISED},
    RuleCase{"FILES=-20\r\n", RAISED},
    RuleCase{"FILES=+-20\r\n", RAISED},
    RuleCase{"FILES=++20\r\n", RAISED},
    RuleCase{"FILES=+20\r\n", ENOUGH},
    RuleCase{"FILES=020\r\n", ENOUGH},
    RuleCase{"FILES=015\r\n", ENOUGH},
    RuleCase{"FILES=0014\r\n", RAISED},
    RuleCase{"FILES=20abc\r\n", ENOUGH},
    RuleCase{"FILES=1x99\r\n", RAISED},
    RuleCase{"FILES=255\r\n", ENOUGH},
    RuleCase{"FILES=\t 20\r\n", ENOUGH},
    RuleCase{"FILES==20\r\n", ENOUGH},
    RuleCase{"FILES=20,5\r\n", ENOUGH},
    RuleCase{"FILES=10 20\r\n", RAISED}
));

// Values past any integer width are compared by their true value.
INSTANTIATE_TEST_SUITE_P(HugeValues, FilesRule, ::testing::Values(
    RuleCase{"FILES=32767\r\n", ENOUGH},
    RuleCase{"FILES=32768\r\n", ENOUGH},
    RuleCase{"FILES=65535\r\n", ENOUGH},
    RuleCase{"FILES=65536\r\n", ENOUGH},
    RuleCase{"FILES=65550\r\n", ENOUGH},
    RuleCase{"FILES=65551\r\n", ENOUGH},
    RuleCase{"FILES=2147483648\r\n", ENOUGH},
    RuleCase{"FILES=4294967296\r\n", ENOUGH},
    RuleCase{"FILES=4294967310\r\n", ENOUGH},
    RuleCase{"FILES=99999999999\r\n", ENOUGH},
    RuleCase{"FILES=18446744073709551616\r\n", ENOUGH},
    RuleCase{"FILES=" + string(60, '9') + "\r\n", ENOUGH},
    RuleCase{"FILES=" + string(60, '0') + "14\r\n", RAISED},
    RuleCase{"FILES=-32768\r\n", RAISED},
    RuleCase{"FILES=-65521\r\n", RAISED},
    RuleCase{"FILES=-65536\r\n", RAISED},
    RuleCase{"FILES=-4294967281\r\n", RAISED},
    RuleCase{"FILES=-99999999999\r\n", RAISED}
));

// Where the keyword stands and what surrounds it.
INSTANTIATE_TEST_SUITE_P(Keyword, FilesRule, ::testing::Values(
    RuleCase{"   FILES=20\r\n", ENOUGH},
    RuleCase{"\t\tFILES=5\r\n", RAISED},
    RuleCase{" \t FILES = 30   REM room for the database\r\n", ENOUGH},
    RuleCase{"FILES = 10 REM too few\r\n", RAISED},
    RuleCase{"FILES,30\r\n", ENOUGH},
    RuleCase{"FILES\t30\r\n", ENOUGH},
    RuleCase{"FILES 30\r\n", ENOUGH},
    RuleCase{"=FILES=30\r\n", ENOUGH},
    RuleCase{",=FILES=5\r\n", RAISED},
    RuleCase{"REM FILES=5\r\n", NOT_FOUND},
    RuleCase{"FILESX=5\r\n", NOT_FOUND},
    RuleCase{"FILES;20\r\n", NOT_FOUND},
    RuleCase{"FILE=20\r\n", NOT_FOUND},
    RuleCase{"FILE\r\n", NOT_FOUND},
    RuleCase{"XFILES=5\r\n", NOT_FOUND},
    RuleCase{"DEVICE=FILES.SYS\r\n", NOT_FOUND},
    RuleCase{"FILES\r=5\r\n", NOT_FOUND},
    RuleCase{"FILES\r", NOT_FOUND},
    RuleCase{"\rFILES=5\r\n", NOT_FOUND},
    RuleCase{string("FIL\0ES=5\r\n", 10), NOT_FOUND},
    RuleCase{"\r\n", NOT_FOUND},
    RuleCase{" =,\t\r\n", NOT_FOUND},
    RuleCase{"BUFFERS=20\r\n", NOT_FOUND}
));

TEST_F(ConfigTest, FirstFilesLineCounts)
{
    int count = load("REM FILES=1\r\nBUFFERS=20\r\nfiles=30\r\nFILES=5\r\n");
    EXPECT_EQ(2, find_files_line(store, count));
    EXPECT_EQ(-1, find_files_line(store, 0));
    // A line count of 2 leaves the FILES line out of the search.
    EXPECT_EQ(-1, find_files_line(store, 2));
}

// A piece that carries a long line on is no line of its own, even when its
// first token is the keyword; the FILES line after it is the one found.
TEST_F(ConfigTest, ContinuationPieceIsNoFilesLine)
{
    int count = load(string(199, 'x') + "FILES=5\r\nFILES=20\r\n");
    ASSERT_EQ(3, count);
    EXPECT_EQ(2, find_files_line(store, count));
}

}  // namespace
