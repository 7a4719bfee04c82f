// Whole runs: the four outcomes, every cancel point and every error end, with
// each text and echo byte for byte and in order, and CONFIG.SYS afterwards.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run.h"
#include "banner.h"
#include "config/limits.h"
#include "config/line_store.h"
#include "fake_platform.h"
#include "keys.h"
#include "texts.h"

namespace {

using fake::key_of;
using std::string;

using namespace texts;

// One piece of the screen: a text on standard error or echoes on standard output.
struct Part {
    bool echo;
    string text;
};

Part err(const string& text)
{
    return {false, text};
}

Part out(const string& text)
{
    return {true, text};
}

// The run up to and including the drive prompt's answer, on C: by Enter.
std::vector<Part> chose_c()
{
    return {err(BANNER + drive_prompt('C')), out("\n")};
}

std::vector<Part> then(std::vector<Part> first, const std::vector<Part>& rest)
{
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

string lines(int n)
{
    string text;
    for (int i = 0; i < n; i++)
        text += "DEVICE=DRIVER" + std::to_string(i) + ".SYS\r\n";
    return text;
}

// The new file of a change that was cut short: the file it was to take the
// place of, its own path and bytes, and whether the run puts it in place.
struct Leftover {
    string target;
    string path;
    string bytes;
    bool restored;
};

struct Scenario {
    const char* name;
    std::vector<DriveNumber> drives = {1, 2, 3};
    DriveNumber current = 3;
    string path = C_PATH;
    std::optional<string> file = {};   // CONFIG.SYS before the run; none when missing
    fake::Faults faults = {};
    std::vector<KeyCode> keys = {};
    int status = EXIT_DONE;
    bool ended_in_prompt = false;      // a cancel ends the process inside a prompt
    std::vector<Part> screen = {};
    std::optional<string> file_after = {};  // when the run writes CONFIG.SYS
    int opens_for_writing = 0;
    // Other configuration files in the same root: name, bytes before, and
    // bytes after where the run writes them.
    std::vector<std::array<string, 3>> others = {};
    // New files that changes cut short left beside their files.
    std::vector<Leftover> leftovers = {};
};

void play(const Scenario& s)
{
    SCOPED_TRACE(s.name);
    fake::reset();
    fake::set_drives(s.drives, 5, s.current);
    if (s.file)
        fake::put_file(s.path, *s.file);
    for (const auto& other : s.others)
        fake::put_file(other[0], other[1]);
    fake::faults() = s.faults;
    for (const Leftover& leftover : s.leftovers)
        fake::put_leftover(leftover.target, leftover.path, leftover.bytes);
    for (KeyCode key : s.keys)
        fake::press(key);

    int status = fake::run_program();

    EXPECT_EQ(s.status, status);
    EXPECT_EQ(s.ended_in_prompt, fake::ended_by_end_process());
    string screen, error, output;
    for (const Part& part : s.screen) {
        screen += part.text;
        (part.echo ? output : error) += part.text;
    }
    EXPECT_EQ(screen, fake::screen());
    EXPECT_EQ(error, fake::error_text());
    EXPECT_EQ(output, fake::output_text());
    EXPECT_EQ(0, fake::keys_left()) << "keys left unread";

    // CONFIG.SYS afterwards: written only where the run says so, else as before.
    std::optional<string> expected = s.file_after ? s.file_after : s.file;
    EXPECT_EQ(expected.has_value(), fake::has_file(s.path));
    if (expected) {
        EXPECT_EQ(*expected, fake::file_bytes(s.path));
    }
    EXPECT_EQ(s.opens_for_writing, fake::opens_for_writing());
    for (const auto& other : s.others)
        EXPECT_EQ(other[2].empty() ? other[1] : other[2], fake::file_bytes(other[0])) << other[0];
    for (const Leftover& leftover : s.leftovers) {
        EXPECT_EQ(!leftover.restored, fake::has_file(leftover.path)) << leftover.path;
        if (!leftover.restored) {
            EXPECT_EQ(leftover.bytes, fake::file_bytes(leftover.path)) << leftover.path;
        }
    }

    // No file stays open while a prompt waits, or after the run.
    EXPECT_FALSE(fake::key_read_with_file_open());
    EXPECT_LE(fake::most_files_open(), 1);
    EXPECT_EQ(0, fake::files_open_now());
    if (!s.ended_in_prompt) {
        EXPECT_EQ(0, fake::blocks_live()) << "the line store was not released";
    }
}

TEST(Run, Outcomes)
{
    const Scenario scenarios[] = {
        {.name = "missing file is created",
         .keys = {KEY_ENTER, KEY_ENTER},
         .screen = then(chose_c(), {err(missing(C_PATH) + CONFIRM), out("\n"),
                                    err(created(C_PATH))}),
         .file_after = "FILES = 15",
         .opens_for_writing = 1},
        {.name = "no FILES line: one is appended",
         .file = "DEVICE=HIMEM.SYS\r\nBUFFERS=20\r\n",
         .keys = {KEY_ENTER, KEY_ENTER},
         .screen = then(chose_c(), {err(appending(C_PATH) + CONFIRM), out("\n"),
                                    err(CHANGED)}),
         .file_after = "DEVICE=HIMEM.SYS\r\nBUFFERS=20\r\nFILES=15\r\n",
         .opens_for_writing = 1},
        {.name = "empty file gets only the FILES line",
         .file = "",
         .keys = {KEY_ENTER, KEY_ENTER},
         .screen = then(chose_c(), {err(appending(C_PATH) + CONFIRM), out("\n"),
                                    err(CHANGED)}),
         .file_after = "FILES=15\r\n",
         .opens_for_writing = 1},
        {.name = "no FILES line and no final line end",
         .file = "BUFFERS=20",
         .keys = {KEY_ENTER, KEY_ENTER},
         .screen = then(chose_c(), {err(appending(C_PATH) + CONFIRM), out("\n"),
                                    err(CHANGED)}),
         .file_after = "BUFFERS=20\r\nFILES=15\r\n",
         .opens_for_writing = 1},
        {.name = "FILES line raised",
         .file = "BREAK=ON\r\nFILES=10\r\nBUFFERS=20\r\n",
         .keys = {KEY_ENTER, KEY_ENTER},
         .screen = then(chose_c(), {err(raising(C_PATH, "FILES=10\n") + CONFIRM), out("\n"),
                                    err(CHANGED)}),
         .file_after = "BREAK=ON\r\nFILES=15\r\nBUFFERS=20\r\n",
         .opens_for_writing = 1},
        {.name = "raised last line without line end runs on in the announcement",
         .file = "BUFFERS=20\r\nFILES=10",
         .keys = {KEY_ENTER, KEY_ENTER},
         .screen = then(chose_c(), {err(raising(C_PATH, "FILES=10") + CONFIRM), out("\n"),
                                    err(CHANGED)}),
         .file_after = "BUFFERS=20\r\nFILES=15\r\n",
         .opens_for_writing = 1},
        {.name = "raised line shown with its comment",
         .file = "files = 8  REM more later\r\n",
         .keys = {KEY_ENTER, KEY_ENTER},
         .screen = then(chose_c(), {err(raising(C_PATH, "files = 8  REM more later\n") +
                                        CONFIRM),
                                    out("\n"), err(CHANGED)}),
         .file_after = "FILES=15\r\n",
         .opens_for_writing = 1},
        {.name = "exactly 100 slots are processed",
         .file = "FILES=5\r\n" + lines(99),
         .keys = {KEY_ENTER, KEY_ENTER},
         .screen = then(chose_c(), {err(raising(C_PATH, "FILES=5\n") + CONFIRM), out("\n"),
                                    err(CHANGED)}),
         .file_after = "FILES=15\r\n" + lines(99),
         .opens_for_writing = 1},
        {.name = "no change for 15",
         .file = "FILES=15\r\n",
         .keys = {KEY_ENTER},
         .screen = then(chose_c(), {err(no_change(C_PATH))})},
        {.name = "no change keeps bare LF and what follows 0x1A",
         .file = "BUFFERS=20\nFILES=30\n\x1A" "junk\r\n",
         .keys = {KEY_ENTER},
         .screen = then(chose_c(), {err(no_change(C_PATH))})},
        {.name = "a value past 255, which MS-DOS refuses, gets a line before it",
         .file = "FILES=65536\r\n",
         .keys = {KEY_ENTER, KEY_ENTER},
         .screen = then(chose_c(), {err(not_every_dos(C_PATH) + CONFIRM), out("\n"),
                                    err(CHANGED)}),
         .file_after = "FILES=15\r\nFILES=65536\r\n",
         .opens_for_writing = 1},
    };
    for (const Scenario& s : scenarios)
        play(s);
}

// The other configuration files of a root: FreeDOS reads FDCONFIG.SYS, and
// CONFIG.SYS only without it; the DR-DOS line reads DCONFIG.SYS, and
// CONFIG.SYS only without it. Each file there is brought to enough files,
// after one consent.
TEST(Run, OtherConfigurationFiles)
{
    const string FD_PATH = "C:\\FDCONFIG.SYS";
    const string D_PATH = "C:\\DCONFIG.SYS";
    const Scenario scenarios[] = {
        {.name = "FDCONFIG.SYS alone: FreeDOS never gives fewer than 16",
         .keys = {KEY_ENTER},
         .screen = then(chose_c(), {err(no_change(FD_PATH))}),
         .others = {{FD_PATH, "FILES=10\r\n", ""}}},
        {.name = "FDCONFIG.SYS beside CONFIG.SYS: CONFIG.SYS still read by MS-DOS",
         .file = "FILES=10\r\n",
         .keys = {KEY_ENTER, KEY_ENTER},
         .screen = then(chose_c(), {err(no_change(FD_PATH) + raising(C_PATH, "FILES=10\n") +
                                        CONFIRM),
                                    out("\n"), err(CHANGED)}),
         .file_after = "FILES=15\r\n",
         .opens_for_writing = 1,
         .others = {{FD_PATH, "FILES=10\r\n", ""}}},
        {.name = "hexadecimal in CONFIG.SYS beside FDCONFIG.SYS and DCONFIG.SYS: only MS-DOS reads it",
         .file = "FILES=0x20\r\n",
         .keys = {KEY_ENTER, KEY_ENTER},
         .screen = then(chose_c(), {err(no_change(FD_PATH) + no_change(D_PATH) +
                                        raising(C_PATH, "FILES=0x20\n") + CONFIRM),
                                    out("\n"), err(CHANGED)}),
         .file_after = "FILES=15\r\n",
         .opens_for_writing = 1,
         .others = {{FD_PATH, "FILES=40\r\n", ""}, {D_PATH, "FILES=20\r\n", ""}}},
        {.name = "DCONFIG.SYS and CONFIG.SYS both changed after one consent",
         .file = "BUFFERS=20\r\n",
         .keys = {KEY_ENTER, KEY_ENTER},
         .screen = then(chose_c(), {err(raising(D_PATH, "FILES=10\n") + appending(C_PATH) +
                                        CONFIRM),
                                    out("\n"),
                                    err(has_changed("DCONFIG.SYS") + CHANGED)}),
         .file_after = "BUFFERS=20\r\nFILES=15\r\n",
         .opens_for_writing = 2,
         .others = {{D_PATH, "FILES=10\r\n", "FILES=15\r\n"}}},
        {.name = "Esc leaves every file as it was",
         .file = "BUFFERS=20\r\n",
         .keys = {KEY_ENTER, KEY_ESC},
         .ended_in_prompt = true,
         .screen = then(chose_c(), {err(raising(D_PATH, "FILES=10\n") + appending(C_PATH) +
                                        CONFIRM + CANCELED)}),
         .others = {{D_PATH, "FILES=10\r\n", ""}}},
    };
    for (const Scenario& s : scenarios)
        play(s);
}

// A change cut short between the deletion of the old file and the renaming
// of the new one leaves the new one beside the missing file. The run offers
// to put it in place before it reads anything, and then goes on with it.
TEST(Run, LeftoversOfChangesCutShort)
{
    const string C_LEFTOVER = "C:\\CF0.TMP";
    const string FD_PATH = "C:\\FDCONFIG.SYS";
    const string D_PATH = "C:\\DCONFIG.SYS";
    const string USER_LINES = "DEVICE=HIMEM.SYS\r\nFILES=15\r\n";
    const Scenario scenarios[] = {
        {.name = "put in place on Enter, then read and found enough",
         .keys = {KEY_ENTER, KEY_ENTER},
         .screen = then(chose_c(), {err(leftover_offer(C_LEFTOVER, C_PATH) + CONFIRM), out("\n"),
                                    err(no_change(C_PATH))}),
         .file_after = USER_LINES,
         .leftovers = {{C_PATH, C_LEFTOVER, USER_LINES, true}}},
        {.name = "put in place, then changed after the change's own consent",
         .keys = {KEY_ENTER, KEY_ENTER, KEY_ENTER},
         .screen = then(chose_c(), {err(leftover_offer(C_LEFTOVER, C_PATH) + CONFIRM), out("\n"),
                                    err(raising(C_PATH, "FILES=10\n") + CONFIRM), out("\n"),
                                    err(CHANGED)}),
         .file_after = "FILES=15\r\n",
         .opens_for_writing = 1,
         .leftovers = {{C_PATH, C_LEFTOVER, "FILES=10\r\n", true}}},
        {.name = "Esc leaves the leftover where it is and creates nothing",
         .keys = {KEY_ENTER, KEY_ESC},
         .ended_in_prompt = true,
         .screen = then(chose_c(), {err(leftover_offer(C_LEFTOVER, C_PATH) + CONFIRM + CANCELED)}),
         .leftovers = {{C_PATH, C_LEFTOVER, USER_LINES, false}}},
        {.name = "beside its file, which is still there, it is left alone",
         .file = "FILES=20\r\n",
         .keys = {KEY_ENTER},
         .screen = then(chose_c(), {err(no_change(C_PATH))}),
         .leftovers = {{C_PATH, C_LEFTOVER, "FILES=5\r\n", false}}},
        {.name = "the rename fails: the run ends, nothing created",
         .faults = {.rename_fails = true},
         .keys = {KEY_ENTER, KEY_ENTER},
         .status = EXIT_ERROR,
         .screen = then(chose_c(), {err(leftover_offer(C_LEFTOVER, C_PATH) + CONFIRM), out("\n"),
                                    err(unable_to("create", C_PATH))}),
         .leftovers = {{C_PATH, C_LEFTOVER, USER_LINES, false}}},
        {.name = "FDCONFIG.SYS's beside CONFIG.SYS: both read after it",
         .file = "FILES=20\r\n",
         .keys = {KEY_ENTER, KEY_ENTER},
         .screen = then(chose_c(), {err(leftover_offer("C:\\FD0.TMP", FD_PATH) + CONFIRM), out("\n"),
                                    err(no_change(FD_PATH) + no_change(C_PATH))}),
         .leftovers = {{FD_PATH, "C:\\FD0.TMP", "FILES=20\r\n", true}}},
        {.name = "CONFIG.SYS's and DCONFIG.SYS's, each after its own consent",
         .keys = {KEY_ENTER, KEY_ENTER, KEY_ENTER},
         .screen = then(chose_c(), {err(leftover_offer("C:\\CF3.TMP", C_PATH) + CONFIRM), out("\n"),
                                    err(leftover_offer("C:\\DC0.TMP", D_PATH) + CONFIRM), out("\n"),
                                    err(no_change(D_PATH) + no_change(C_PATH))}),
         .file_after = USER_LINES,
         .leftovers = {{C_PATH, "C:\\CF3.TMP", USER_LINES, true},
                       {D_PATH, "C:\\DC0.TMP", "FILES=20\r\n", true}}},
        {.name = "on a diskette, offered once the diskette is in",
         .drives = {1, 2}, .current = 1, .path = "A:\\CONFIG.SYS",
         .keys = {KEY_ENTER, KEY_ENTER, KEY_ENTER},
         .screen = {err(BANNER + drive_prompt('A')), out("\n"),
                    err(insert_diskette('A') + CONFIRM), out("\n"),
                    err(leftover_offer("A:\\CF0.TMP", "A:\\CONFIG.SYS") + CONFIRM), out("\n"),
                    err(no_change("A:\\CONFIG.SYS"))},
         .file_after = USER_LINES,
         .leftovers = {{"A:\\CONFIG.SYS", "A:\\CF0.TMP", USER_LINES, true}}},
    };
    for (const Scenario& s : scenarios)
        play(s);
}

TEST(Run, CreatedFileNeedsNoChangeOnTheNextRun)
{
    play({.name = "first run creates",
          .keys = {KEY_ENTER, KEY_ENTER},
          .screen = then(chose_c(), {err(missing(C_PATH) + CONFIRM), out("\n"),
                                     err(created(C_PATH))}),
          .file_after = "FILES = 15",
          .opens_for_writing = 1});
    play({.name = "second run finds it enough",
          .file = "FILES = 15",
          .keys = {KEY_ENTER},
          .screen = then(chose_c(), {err(no_change(C_PATH))})});
}

TEST(Run, TheLineStoreIsTheOneAllocation)
{
    fake::reset();
    fake::put_file(C_PATH, "FILES=5\r\n");
    fake::press({KEY_ENTER, KEY_ENTER});
    EXPECT_EQ(EXIT_DONE, fake::run_program());
    EXPECT_EQ(1, fake::blocks_allocated());
    EXPECT_EQ(static_cast<unsigned>(sizeof(LineStore)), fake::last_allocation_size());
}

TEST(Run, DriveChoiceAndDiskette)
{
    const Scenario scenarios[] = {
        {.name = "A: by default when there is no C:",
         .drives = {1, 2}, .current = 1, .path = "A:\\CONFIG.SYS",
         .file = "FILES=20\r\n",
         .keys = {KEY_ENTER, KEY_ENTER},
         .screen = {err(BANNER + drive_prompt('A')), out("\n"),
                    err(insert_diskette('A') + CONFIRM), out("\n"),
                    err(no_change("A:\\CONFIG.SYS"))}},
        {.name = "B: typed",
         .path = "B:\\CONFIG.SYS",
         .file = "FILES=20\r\n",
         .keys = {key_of('b'), KEY_ENTER},
         .screen = {err(BANNER + drive_prompt('C')), out("B\n"),
                    err(insert_diskette('B') + CONFIRM), out("\n"),
                    err(no_change("B:\\CONFIG.SYS"))}},
        {.name = "D: typed: no diskette",
         .drives = {1, 2, 3, 4}, .path = "D:\\CONFIG.SYS",
         .file = "FILES=20\r\n",
         .keys = {key_of('d')},
         .screen = {err(BANNER + drive_prompt('C')), out("D\n"),
                    err(no_change("D:\\CONFIG.SYS"))}},
        {.name = "a floppy with a change answers three prompts",
         .path = "A:\\CONFIG.SYS",
         .file = "FILES=5\r\n",
         .keys = {key_of('a'), KEY_ENTER, KEY_ENTER},
         .screen = {err(BANNER + drive_prompt('C')), out("A\n"),
                    err(insert_diskette('A') + CONFIRM), out("\n"),
                    err(raising("A:\\CONFIG.SYS", "FILES=5\n") + CONFIRM), out("\n"),
                    err(CHANGED)},
         .file_after = "FILES=15\r\n",
         .opens_for_writing = 1},
        {.name = "boot drive 0 shows @ and opens @:\\CONFIG.SYS",
         .drives = {2, 4}, .current = 2, .path = "@:\\CONFIG.SYS",
         .file = "FILES=20\r\n",
         .keys = {KEY_ENTER, KEY_ENTER},
         .screen = {err(BANNER + drive_prompt('@')), out("\n"),
                    err(insert_diskette('@') + CONFIRM), out("\n"),
                    err(no_change("@:\\CONFIG.SYS"))}},
        {.name = "boot drive 0 with no file takes the missing-file road",
         .drives = {2, 4}, .current = 2, .path = "@:\\CONFIG.SYS",
         .keys = {KEY_ENTER, KEY_ENTER, KEY_ESC},
         .ended_in_prompt = true,
         .screen = {err(BANNER + drive_prompt('@')), out("\n"),
                    err(insert_diskette('@') + CONFIRM), out("\n"),
                    err(missing("@:\\CONFIG.SYS") + CONFIRM + CANCELED)}},
    };
    for (const Scenario& s : scenarios)
        play(s);
}

// Esc at any prompt ends the process with status 0 and leaves CONFIG.SYS as
// it was; nothing is echoed for the Esc.
TEST(Run, CancelPoints)
{
    const Scenario scenarios[] = {
        {.name = "drive prompt",
         .file = "FILES=5\r\n",
         .keys = {KEY_ESC},
         .ended_in_prompt = true,
         .screen = {err(BANNER + drive_prompt('C') + CANCELED)}},
        {.name = "diskette confirmation",
         .path = "A:\\CONFIG.SYS",
         .file = "FILES=5\r\n",
         .keys = {key_of('a'), KEY_ESC},
         .ended_in_prompt = true,
         .screen = {err(BANNER + drive_prompt('C')), out("A\n"),
                    err(insert_diskette('A') + CONFIRM + CANCELED)}},
        {.name = "missing-file consent",
         .keys = {KEY_ENTER, KEY_ESC},
         .ended_in_prompt = true,
         .screen = then(chose_c(), {err(missing(C_PATH) + CONFIRM + CANCELED)})},
        {.name = "consent to append",
         .file = "BUFFERS=20\r\n",
         .keys = {KEY_ENTER, KEY_ESC},
         .ended_in_prompt = true,
         .screen = then(chose_c(), {err(appending(C_PATH) + CONFIRM + CANCELED)})},
        {.name = "consent to raise",
         .file = "FILES=5\r\n",
         .keys = {KEY_ENTER, KEY_ESC},
         .ended_in_prompt = true,
         .screen = then(chose_c(), {err(raising(C_PATH, "FILES=5\n") + CONFIRM + CANCELED)})},
        {.name = "consent after ignored keys",
         .file = "FILES=5\r\n",
         .keys = {KEY_ENTER, key_of('y'), keys::F1, KEY_ESC},
         .ended_in_prompt = true,
         .screen = then(chose_c(), {err(raising(C_PATH, "FILES=5\n") + CONFIRM + CANCELED)})},
        {.name = "a file that will not open for reading counts as missing",
         .file = "FILES=5\r\n",
         .faults = {.open_for_read_fails = true},
         .keys = {KEY_ENTER, KEY_ESC},
         .ended_in_prompt = true,
         .screen = then(chose_c(), {err(missing(C_PATH) + CONFIRM + CANCELED)})},
    };
    for (const Scenario& s : scenarios)
        play(s);
}

TEST(Run, ErrorEnds)
{
    const string change_error = unable_to("change", C_PATH);
    const string create_error = unable_to("create", C_PATH);
    const string read_error = unable_to("read", C_PATH);
    const std::vector<Part> create_consent =
        then(chose_c(), {err(missing(C_PATH) + CONFIRM), out("\n")});
    const std::vector<Part> raise_consent =
        then(chose_c(), {err(raising(C_PATH, "FILES=5\n") + CONFIRM), out("\n")});

    const Scenario scenarios[] = {
        {.name = "memory is short: no prompt at all",
         .file = "FILES=5\r\n",
         .faults = {.allocation_fails = true},
         .status = EXIT_ERROR,
         .screen = {err(BANNER + MEMORY_SHORT)}},
        {.name = "new file will not open",
         .faults = {.open_for_write_fails = true},
         .keys = {KEY_ENTER, KEY_ENTER},
         .status = EXIT_ERROR,
         .screen = then(create_consent, {err(create_error)}),
         .opens_for_writing = 1},
        {.name = "new file: a write fails",
         .faults = {.write_fails_after = 3},
         .keys = {KEY_ENTER, KEY_ENTER},
         .status = EXIT_ERROR,
         .screen = then(create_consent, {err(create_error)}),
         .opens_for_writing = 1},
        {.name = "new file: the close fails",
         .faults = {.close_fails = true},
         .keys = {KEY_ENTER, KEY_ENTER},
         .status = EXIT_ERROR,
         .screen = then(create_consent, {err(create_error)}),
         .opens_for_writing = 1},
        // The file was missing when read; a diskette put in since holds one.
        // Creating replaces nothing, at the open or at the close.
        {.name = "new file: one appeared before the open",
         .faults = {.appears_before_write_open = "DEVICE=X.SYS\r\nFILES=10\r\n"},
         .keys = {KEY_ENTER, KEY_ENTER},
         .status = EXIT_ERROR,
         .screen = then(create_consent, {err(create_error)}),
         .file_after = "DEVICE=X.SYS\r\nFILES=10\r\n",
         .opens_for_writing = 1},
        {.name = "new file: one appeared while it was written",
         .faults = {.appears_after_write_open = "DEVICE=X.SYS\r\nFILES=10\r\n"},
         .keys = {KEY_ENTER, KEY_ENTER},
         .status = EXIT_ERROR,
         .screen = then(create_consent, {err(create_error)}),
         .file_after = "DEVICE=X.SYS\r\nFILES=10\r\n",
         .opens_for_writing = 1},
        {.name = "rewrite will not open",
         .file = "FILES=5\r\n",
         .faults = {.open_for_write_fails = true},
         .keys = {KEY_ENTER, KEY_ENTER},
         .status = EXIT_ERROR,
         .screen = then(raise_consent, {err(change_error)}),
         .opens_for_writing = 1},
        {.name = "rewrite: the first write fails",
         .file = "FILES=5\r\n",
         .faults = {.write_fails_after = 0},
         .keys = {KEY_ENTER, KEY_ENTER},
         .status = EXIT_ERROR,
         .screen = then(raise_consent, {err(change_error)}),
         .opens_for_writing = 1},
        {.name = "rewrite: a later write fails",
         .file = "FILES=5\r\n" + lines(20),
         .faults = {.write_fails_after = 100},
         .keys = {KEY_ENTER, KEY_ENTER},
         .status = EXIT_ERROR,
         .screen = then(raise_consent, {err(change_error)}),
         .opens_for_writing = 1},
        {.name = "append: the added line fails to write",
         .file = "BUFFERS=20\r\n",
         .faults = {.write_fails_after = 12},
         .keys = {KEY_ENTER, KEY_ENTER},
         .status = EXIT_ERROR,
         .screen = then(chose_c(), {err(appending(C_PATH) + CONFIRM), out("\n"),
                                    err(change_error)}),
         .opens_for_writing = 1},
        {.name = "rewrite: the close fails",
         .file = "FILES=5\r\n",
         .faults = {.close_fails = true},
         .keys = {KEY_ENTER, KEY_ENTER},
         .status = EXIT_ERROR,
         .screen = then(raise_consent, {err(change_error)}),
         .opens_for_writing = 1},
        {.name = "read fails at once",
         .file = "FILES=5\r\n",
         .faults = {.read_fails_after = 0},
         .keys = {KEY_ENTER},
         .status = EXIT_ERROR,
         .screen = then(chose_c(), {err(read_error)})},
        {.name = "read fails inside a line",
         .file = "BUFFERS=20\r\nDEVICE=X.SYS\r\n",
         .faults = {.read_fails_after = 15},
         .keys = {KEY_ENTER},
         .status = EXIT_ERROR,
         .screen = then(chose_c(), {err(read_error)})},
        {.name = "read fails at a line end, the FILES line read",
         .file = "FILES=30\r\nBUFFERS=20\r\n",
         .faults = {.read_fails_after = 10},
         .keys = {KEY_ENTER},
         .status = EXIT_ERROR,
         .screen = then(chose_c(), {err(read_error)})},
        {.name = "too many lines",
         .file = "FILES=5\r\n" + lines(100),
         .keys = {KEY_ENTER},
         .status = EXIT_ERROR,
         .screen = then(chose_c(), {err(too_many_lines(C_PATH))})},
        {.name = "too many lines on a diskette",
         .drives = {1, 2}, .current = 1, .path = "A:\\CONFIG.SYS",
         .file = lines(99) + "\r\n\r\n",
         .keys = {KEY_ENTER, KEY_ENTER},
         .status = EXIT_ERROR,
         .screen = {err(BANNER + drive_prompt('A')), out("\n"),
                    err(insert_diskette('A') + CONFIRM), out("\n"),
                    err(too_many_lines("A:\\CONFIG.SYS"))}},
    };
    for (const Scenario& s : scenarios)
        play(s);
}

TEST(Run, MemoryShortTriesNoDrive)
{
    fake::reset();
    fake::faults().allocation_fails = true;
    EXPECT_EQ(EXIT_ERROR, fake::run_program());
    EXPECT_TRUE(fake::selections().empty());
    EXPECT_TRUE(fake::opens().empty());
}

}  // namespace
