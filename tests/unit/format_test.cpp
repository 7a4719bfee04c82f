// The shared formatter: %s, %d, %c and %%, and the cut at the buffer's size.
#include <limits.h>
#include <string.h>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

TEST(FormatText, Conversions)
{
    struct Case {
        const char* format;
        int value;
        const char* expected;
    };
    const Case cases[] = {
        {"%d", 0, "0"},
        {"%d", 7, "7"},
        {"%d", 15, "15"},
        {"%d", 100, "100"},
        {"%d", -1, "-1"},
        {"%d", -15, "-15"},
        {"%d", INT_MAX, "2147483647"},
        {"%d", INT_MIN, "-2147483648"},
        {"FILES=%d\n", 15, "FILES=15\n"},
        {"FILES = %d", 15, "FILES = 15"},
        {"%c:\\CONFIG.SYS", 'C', "C:\\CONFIG.SYS"},
        {"[%c]", '@', "[@]"},
        {"100%% %d", 5, "100% 5"},
    };
    for (const Case& c : cases) {
        char buffer[64];
        memset(buffer, 'x', sizeof buffer);
        int length = format_text(buffer, sizeof buffer, c.format, c.value);
        EXPECT_STREQ(c.expected, buffer) << "format " << c.format;
        EXPECT_EQ(static_cast<int>(strlen(c.expected)), length) << "format " << c.format;
    }
}

TEST(FormatText, TextsAndCharactersInOrder)
{
    char buffer[128];
    format_text(buffer, sizeof buffer, "\n%s contains %sFILES will be increased to %d\n",
                "C:\\CONFIG.SYS", "FILES=10\n", 15);
    EXPECT_STREQ("\nC:\\CONFIG.SYS contains FILES=10\nFILES will be increased to 15\n", buffer);

    format_text(buffer, sizeof buffer, "%s      %s\n\n", "", "");
    EXPECT_STREQ("      \n\n", buffer);
}

TEST(FormatText, CutAtSizeAndAlwaysEnded)
{
    struct Case {
        int size;
        const char* expected;
    };
    const Case cases[] = {
        {1, ""},
        {2, "F"},
        {9, "FILES=15"},
        {10, "FILES=15\n"},
        {11, "FILES=15\n"},
    };
    for (const Case& c : cases) {
        char buffer[16];
        memset(buffer, 'x', sizeof buffer);
        int length = format_text(buffer, c.size, "FILES=%d\n", 15);
        EXPECT_STREQ(c.expected, buffer) << "size " << c.size;
        EXPECT_EQ(static_cast<int>(strlen(c.expected)), length) << "size " << c.size;
        // Nothing is written past the size.
        for (int i = c.size; i < static_cast<int>(sizeof buffer); i++)
            EXPECT_EQ('x', buffer[i]) << "size " << c.size << ", byte " << i;
    }
}

TEST(FormatText, CutInsideANegativeNumber)
{
    char buffer[4];
    EXPECT_EQ(3, format_text(buffer, sizeof buffer, "%d", INT_MIN));
    EXPECT_STREQ("-21", buffer);
}

TEST(FormatText, SizeZeroWritesNothing)
{
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(0, format_text(buffer, 0, "%d", 15));
    EXPECT_EQ('x', buffer[0]);
}

}  // namespace
