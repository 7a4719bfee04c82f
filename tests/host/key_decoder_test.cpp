// Terminal bytes to BIOS key words: complete keys, partial sequences that
// need more bytes, and what a partial sequence becomes once no more come.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/key_decoder.h"

namespace {

struct Decoded {
    int used;
    KeyCode key;
};

Decoded decode(const std::string& bytes, bool final)
{
    Decoded result = {0, 0};
    result.used = decode_key(reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<int>(bytes.size()), final, &result.key);
    return result;
}

struct KeyCase {
    const char* name;
    std::string bytes;
    KeyCode key;
};

// Complete keys: decoded at once, whether or not more bytes may follow, and
// every byte of the sequence is taken.
const KeyCase COMPLETE_KEYS[] = {
    {"a", "a", 0x1E61},
    {"C", "C", 0x2E43},
    {"at sign", "@", 0x0340},
    {"digit 1", "1", 0x0231},
    {"space", " ", 0x3920},
    {"tilde", "~", 0x297E},
    {"Enter as CR", "\r", KEY_ENTER},
    {"Enter as LF (tmux keypad)", "\n", KEY_ENTER},
    {"Tab", "\t", 0x0F09},
    {"Backspace", "\x7f", 0x0E08},
    {"Ctrl+A", "\x01", 0x1E01},
    {"Ctrl+H", "\x08", 0x2308},
    {"Ctrl+Z", "\x1a", 0x2C1A},
    {"Ctrl+@", std::string(1, '\0'), 0x0300},
    {"Ctrl+backslash", "\x1c", 0x2B1C},
    {"Up", "\x1b[A", 0x4800},
    {"Down app mode", "\x1bOB", 0x5000},
    {"Right", "\x1b[C", 0x4D00},
    {"Left app mode", "\x1bOD", 0x4B00},
    {"Home xterm", "\x1b[H", 0x4700},
    {"Home SS3", "\x1bOH", 0x4700},
    {"Home console", "\x1b[1~", 0x4700},
    {"End xterm", "\x1b[F", 0x4F00},
    {"End console", "\x1b[4~", 0x4F00},
    {"Insert", "\x1b[2~", 0x5200},
    {"Delete", "\x1b[3~", 0x5300},
    {"Page Up", "\x1b[5~", 0x4900},
    {"Page Down", "\x1b[6~", 0x5100},
    {"F1 xterm", "\x1bOP", 0x3B00},
    {"F1 console", "\x1b[[A", 0x3B00},
    {"F1 old xterm", "\x1b[11~", 0x3B00},
    {"F4", "\x1bOS", 0x3E00},
    {"F5 console", "\x1b[[E", 0x3F00},
    {"F5", "\x1b[15~", 0x3F00},
    {"F6", "\x1b[17~", 0x4000},
    {"F10", "\x1b[21~", 0x4400},
    {"F11", "\x1b[23~", 0x8500},
    {"F12", "\x1b[24~", 0x8600},
    {"Shift+F1", "\x1b[1;2P", 0x5400},
    {"Ctrl+F10", "\x1b[21;5~", 0x6700},
    {"Alt+F12", "\x1b[24;3~", 0x8C00},
    {"Shift+F3 console", "\x1b[28~", 0x5600},
    {"Ctrl+Left", "\x1b[1;5D", 0x7300},
    {"Ctrl+Up", "\x1b[1;5A", 0x8D00},
    {"Shift+Up keeps Up", "\x1b[1;2A", 0x4800},
    {"Alt+Delete", "\x1b[3;3~", 0xA300},
    {"Shift+Tab", "\x1b[Z", 0x0F00},
    {"Shift+Tab console", "\x1b\t", 0x0F00},
    {"keypad Enter app mode", "\x1bOM", KEY_ENTER},
    {"keypad 7 app mode", "\x1bOw", 0x4737},
    {"Alt+a", "\x1b" "a", 0x1E00},
    {"Alt+Shift+A", "\x1b" "A", 0x1E00},
    {"Alt+1", "\x1b" "1", 0x7800},
    {"Alt+0", "\x1b" "0", 0x8100},
    {"Alt+Space", "\x1b ", 0x3920},
    {"unknown CSI", "\x1b[99~", KEY_UNKNOWN},
    {"unknown CSI with intermediate", "\x1b[1 q", KEY_UNKNOWN},
    {"too many parameters", "\x1b[1;2;3A", KEY_UNKNOWN},
    {"e acute", "\xc3\xa9", KEY_FOREIGN},
    {"euro sign", "\xe2\x82\xac", KEY_FOREIGN},
    {"emoji", "\xf0\x9f\x98\x80", KEY_FOREIGN},
    {"stray continuation byte", "\x80", KEY_FOREIGN},
};

TEST(KeyDecoder, CompleteKeysTakeTheirWholeSequence)
{
    for (const KeyCase& c : COMPLETE_KEYS) {
        for (bool final : {false, true}) {
            Decoded d = decode(c.bytes, final);
            EXPECT_EQ(d.used, static_cast<int>(c.bytes.size())) << c.name << " final=" << final;
            EXPECT_EQ(d.key, c.key) << c.name << " final=" << final << std::hex << " got 0x" << d.key;
        }
    }
}

TEST(KeyDecoder, AKeyFollowedByMoreBytesTakesOnlyItsOwn)
{
    for (const KeyCase& c : COMPLETE_KEYS) {
        // A following 'x' must neither change the key nor be swallowed.
        Decoded d = decode(c.bytes + "x", false);
        EXPECT_EQ(d.used, static_cast<int>(c.bytes.size())) << c.name;
        EXPECT_EQ(d.key, c.key) << c.name;
    }
}

// Prefixes of longer sequences: more bytes may come, so no key yet; once the
// wait is over they are decided.
const KeyCase PARTIAL_KEYS[] = {
    {"lone ESC is Esc", "\x1b", KEY_ESC},
    {"ESC [ alone", "\x1b[", KEY_UNKNOWN},
    {"ESC [ 1 ; 5", "\x1b[1;5", KEY_UNKNOWN},
    {"ESC [ [ alone", "\x1b[[", KEY_UNKNOWN},
    {"ESC O alone is Alt+O", "\x1bO", 0x1800},
    {"half of e acute", "\xc3", KEY_FOREIGN},
    {"two thirds of euro", "\xe2\x82", KEY_FOREIGN},
};

TEST(KeyDecoder, PartialSequencesWaitThenAreDecided)
{
    for (const KeyCase& c : PARTIAL_KEYS) {
        EXPECT_EQ(decode(c.bytes, false).used, 0) << c.name;
        Decoded d = decode(c.bytes, true);
        EXPECT_EQ(d.used, static_cast<int>(c.bytes.size())) << c.name;
        EXPECT_EQ(d.key, c.key) << c.name;
    }
}

TEST(KeyDecoder, DoubleEscGivesEscForTheFirst)
{
    Decoded d = decode("\x1b\x1b", false);
    EXPECT_EQ(d.used, 1);
    EXPECT_EQ(d.key, KEY_ESC);
}

TEST(KeyDecoder, ASequenceBrokenByAControlByteEndsBeforeIt)
{
    // The CR after the broken sequence must still arrive as Enter.
    const std::string bytes = "\x1b[1\r";
    Decoded d = decode(bytes, false);
    EXPECT_EQ(d.used, 3);
    EXPECT_EQ(d.key, KEY_UNKNOWN);
    Decoded enter = decode(bytes.substr(static_cast<size_t>(d.used)), false);
    EXPECT_EQ(enter.used, 1);
    EXPECT_EQ(enter.key, KEY_ENTER);
}

TEST(KeyDecoder, SequencesAndForeignCharactersNeverGiveALetter)
{
    // Only plain ASCII letters may ever select a drive: whatever the decoder
    // makes of a sequence or a foreign character, complete or cut short, has
    // no letter in its low byte.
    auto has_letter = [](KeyCode key) {
        unsigned low = key & 0xFF;
        return (low >= 'A' && low <= 'Z') || (low >= 'a' && low <= 'z');
    };
    for (const KeyCase& c : COMPLETE_KEYS) {
        if (c.bytes.size() < 2 && static_cast<unsigned char>(c.bytes[0]) < 0x80)
            continue;
        for (bool final : {false, true}) {
            Decoded d = decode(c.bytes, final);
            EXPECT_GT(d.used, 0) << c.name;
            EXPECT_FALSE(has_letter(d.key)) << c.name << std::hex << " gave 0x" << d.key;
        }
    }
    for (const KeyCase& c : PARTIAL_KEYS) {
        Decoded d = decode(c.bytes, true);
        EXPECT_GT(d.used, 0) << c.name;
        EXPECT_FALSE(has_letter(d.key)) << c.name << std::hex << " gave 0x" << d.key;
    }
}

}  // namespace
