// Cutting CONFIG.SYS into slots, and writing it back byte for byte.
#include <string>
#include <vector>

#include "config_fixture.h"

namespace {

using std::string;

// The bytes of a literal, zero bytes included.
template <size_t N>
string bytes(const char (&text)[N])
{
    return string(text, N - 1);
}

string repeat(char c, int n)
{
    return string(static_cast<size_t>(n), c);
}

// The bytes that count reads of a line take from the start of text: each
// through its LF, or 199 characters, a CR LF counting as one.
size_t taken_by_reads(const string& text, int count)
{
    size_t at = 0;
    for (int read = 0; read < count && at < text.size(); read++) {
        for (int taken = 0; taken < LINE_READ_LIMIT - 1 && at < text.size(); taken++) {
            if (text.compare(at, 2, "\r\n") == 0)
                at++;
            if (text[at++] == '\n')
                break;
        }
    }
    return at;
}

TEST_F(ConfigTest, SlotCutting)
{
    struct Case {
        const char* name;
        string bytes;
        std::vector<string> slots;
    };
    const Case cases[] = {
        {"empty file", "", {}},
        {"0x1A first", "\x1A" "FILES=5\r\n", {}},
        {"CR LF reads as LF", "A\r\nB\r\n", {"A\n", "B\n"}},
        {"bare LF", "A\nB\n", {"A\n", "B\n"}},
        {"empty lines", "\r\n\r\nA", {"\n", "\n", "A"}},
        {"bare CR inside a line", "A\rB\r\n", {"A\rB\n"}},
        {"CR before CR LF", "A\r\r\nB", {"A\r\n", "B"}},
        {"file ending in CR", "A\r\nB\r", {"A\n", "B\r"}},
        {"no final LF", "A\r\nBUFFERS=20", {"A\n", "BUFFERS=20"}},
        {"0x1A ends the text", "A\r\nB\x1A" "C\r\n", {"A\n", "B"}},
        {"0x1A between CR and LF", "A\r\x1A\n", {"A\r"}},
        {"zero byte inside a line", bytes("A\0B\r\nC\n"), {bytes("A\0B\n"), "C\n"}},
        {"198 characters", repeat('x', 198) + "\r\n", {repeat('x', 198) + "\n"}},
        {"199 characters", repeat('x', 199) + "\r\n", {repeat('x', 199), "\n"}},
        {"200 characters", repeat('x', 200) + "\r\n", {repeat('x', 199), "x\n"}},
        {"250 characters", repeat('x', 250) + "\r\n", {repeat('x', 199), repeat('x', 51) + "\n"}},
        {"398 characters", repeat('x', 398) + "\n", {repeat('x', 199), repeat('x', 199), "\n"}},
        {"199 characters, no LF", repeat('x', 199), {repeat('x', 199)}},
        {"CR LF across the cut", repeat('x', 198) + "\r\nA", {repeat('x', 198) + "\n", "A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int count = load(c.bytes);
        ASSERT_EQ(static_cast<int>(c.slots.size()), count);
        for (int i = 0; i < count; i++)
            EXPECT_EQ(c.slots[static_cast<size_t>(i)], slot_text(i)) << "slot " << i;
        // The slots after the text are as the allocation left them.
        for (int i = count; i < SLOT_COUNT; i++) {
            for (int b = 0; b < SLOT_SIZE; b++)
                ASSERT_EQ(0, store->slot[i][b]) << "slot " << i << ", byte " << b;
        }
    }
}

TEST_F(ConfigTest, HundredSlotsAtMost)
{
    struct Case {
        const char* name;
        string bytes;
        int count;
    };
    const Case cases[] = {
        {"100 lines", lines(100), 100},
        {"100 lines, the last without LF", lines(99) + "REM last", 100},
        {"101 lines", lines(101), -1},
        {"100 lines and an empty line", lines(100) + "\r\n", -1},
        {"100 lines and a piece without LF", lines(100) + "X", -1},
        {"100 lines, 0x1A and more lines", lines(100) + "\x1A" + lines(5), 100},
        {"99 lines and one of 199 characters", lines(99) + repeat('x', 199) + "\r\n", -1},
        {"98 lines and one of 250 characters", lines(98) + repeat('x', 250) + "\r\n", 100},
        {"150 lines", lines(150), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t bytes_before = fake::bytes_read();
        EXPECT_EQ(c.count, load(c.bytes));
        // A refused file is read no further than the slot that showed it too
        // long (and what the last read of the disk brought with it).
        EXPECT_LE(fake::bytes_read() - bytes_before,
                  taken_by_reads(c.bytes, SLOT_COUNT) + fake::MOST_BYTES_PER_READ);
    }
}

TEST_F(ConfigTest, ByteExactRewrites)
{
    const string long_line = repeat('x', 250);
    const string slot_line = repeat('y', 199);
    struct Case {
        const char* name;
        string bytes;
        string expected;
    };
    const Case cases[] = {
        {"empty file", "", "FILES=15\r\n"},
        {"0x1A first", "\x1A" "FILES=5\r\n", "FILES=15\r\n"},
        {"lines come back with CR LF", "DEVICE=A.SYS\nBUFFERS=20\r\n",
         "DEVICE=A.SYS\r\nBUFFERS=20\r\nFILES=15\r\n"},
        {"last line without line end gets one before FILES", "BUFFERS=20",
         "BUFFERS=20\r\nFILES=15\r\n"},
        {"last line of a long line without line end", long_line,
         long_line + "\r\nFILES=15\r\n"},
        {"raised in place", "BREAK=ON\r\nFILES=10\r\nBUFFERS=20\r\n",
         "BREAK=ON\r\nFILES=15\r\nBUFFERS=20\r\n"},
        {"comment after the value is gone", "FILES=10   REM more\r\n", "FILES=15\r\n"},
        {"raised last line without line end", "BUFFERS=20\r\nFILES=10",
         "BUFFERS=20\r\nFILES=15\r\n"},
        {"bare CR stays", "A\rB\nFILES=1\n", "A\rB\r\nFILES=15\r\n"},
        {"file ending in CR still does", "FILES=1\nX\r", "FILES=15\r\nX\r"},
        {"zero byte kept", bytes("A\0B\r\nFILES=1\r\n"),
         bytes("A\0B\r\nFILES=15\r\n")},
        {"zero byte kept when FILES is appended", bytes("\0\r\nA\0"),
         bytes("\0\r\nA\0\r\nFILES=15\r\n")},
        {"long line comes back whole", long_line + "\r\nFILES=1\r\n",
         long_line + "\r\nFILES=15\r\n"},
        {"199-character line comes back whole", slot_line + "\r\nFILES=1\r\n",
         slot_line + "\r\nFILES=15\r\n"},
        {"long FILES line replaced whole", "FILES=5 " + long_line + "\r\nBUFFERS=20\r\n",
         "FILES=15\r\nBUFFERS=20\r\n"},
        {"FILES line of 199 characters replaced whole",
         "FILES=5" + repeat(' ', 192) + "\r\nBUFFERS=20\r\n", "FILES=15\r\nBUFFERS=20\r\n"},
        {"long line after a long FILES line stays whole",
         "FILES=5 " + long_line + "\r\n" + long_line + "\r\n",
         "FILES=15\r\n" + long_line + "\r\n"},
        {"piece of a long line that starts with FILES is no FILES line",
         slot_line + " FILES=5\r\nBUFFERS=20\r\n",
         slot_line + " FILES=5\r\nBUFFERS=20\r\nFILES=15\r\n"},
        {"a later FILES line with enough decides", "FILES=5\r\nFILES=30\r\n",
         "FILES=5\r\nFILES=30\r\n"},
        {"everything from 0x1A on is dropped", "FILES=5\r\n" + lines(99) + "\x1A" + lines(3),
         "FILES=15\r\n" + lines(99)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, rewrite(c.bytes));
    }
}

TEST_F(ConfigTest, CreatedFileNeedsNoChangeWhenLoaded)
{
    TextFile file = open_text_file(PATH, "w");
    create_config(file);
    ASSERT_EQ(1, close_file(file));
    ASSERT_EQ("FILES = 15", fake::file_bytes(PATH));

    int count = load(fake::file_bytes(PATH));
    ASSERT_EQ(1, count);
    EXPECT_EQ(NOTHING_TO_CHANGE, plan_files_change(store, count, ALL_READERS, &plan));
}

}  // namespace
