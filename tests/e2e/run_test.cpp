// The whole program on a pseudo-terminal, over real directories: the roads
// only the host has, and what only a terminal has (Ctrl+C, a terminal that
// goes away, none at all); what each stream shows, what the drive's
// directory holds afterwards and the terminal's settings.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pty_session.h"
#include "scratch.h"
#include "texts.h"

const char* program_under_test()
{
    return VARNELT_PROGRAM;
}

namespace {

using namespace texts;

// The drives of one run: a directory of its own for each mapped letter, and a
// working directory, which is C: when no letter is mapped. One drive may be
// mapped to a directory that does not exist, like a diskette drive without
// a diskette.
class Machine {
public:
    explicit Machine(const std::string& letters, char absent = 0)
    {
        for (char letter : letters) {
            Drive& drive = drives_.emplace_back();
            drive.letter = letter;
            drive.scratch = std::make_unique<ScratchDir>();
            drive.path = drive.scratch->path() + (letter == absent ? "/absent" : "");
        }
    }

    std::string directory(char letter) const
    {
        for (const Drive& drive : drives_) {
            if (drive.letter == letter)
                return drive.path;
        }
        return drives_.empty() && letter == 'C' ? working_.path() : "";
    }

    Launch launch() const
    {
        Launch launch;
        for (const Drive& drive : drives_)
            launch.drives.emplace_back(drive.letter, drive.path);
        launch.working_directory = working_.path();
        return launch;
    }

    // Every directory the run could touch, by the name a message shows.
    std::map<std::string, DirState> look() const
    {
        std::map<std::string, DirState> all;
        for (const Drive& drive : drives_)
            all[std::string(1, drive.letter) + ":"] = look_at(drive.path);
        all[drives_.empty() ? "C: (working directory)" : "working directory"] = look_at(working_.path());
        return all;
    }

    std::string name_of(char letter) const
    {
        return drives_.empty() ? "C: (working directory)" : std::string(1, letter) + ":";
    }

private:
    struct Drive {
        char letter;
        std::unique_ptr<ScratchDir> scratch;
        std::string path;
    };
    std::vector<Drive> drives_;
    ScratchDir working_;
};

struct Road {
    const char* name;
    std::string drives = "C";            // mapped letters; none: C: is the working directory
    char boot = 'C';                     // the drive whose directory holds the file
    char absent = 0;                     // a drive whose directory does not exist
    std::string file_name = "CONFIG.SYS";
    std::optional<std::string> before;   // the file's bytes at start; none: missing
    // Other files beside it, which stay as they are.
    std::map<std::string, std::string> beside;
    std::vector<Step> steps;
    std::optional<std::string> after;    // its bytes at the end; none: no directory changes
    std::string err;                     // standard error after the banner
    std::string out;
    int status = 0;
    // An Enter waits on standard input in all roads but one; no prompt may
    // take it.
    Input input = Input::Enter;
    std::string typed_before_start;
};

void PrintTo(const Road& road, std::ostream* out)
{
    *out << road.name;
}

const std::string C_PROMPT = drive_prompt('C');
// Enter at the drive prompt, which offers C:, then Enter at the consent.
const std::vector<Step> TAKE_C_AND_CONSENT = {{C_PROMPT, ENTER}, {CONFIRM, ENTER}};

// The roads of the shared table (tests/roads) run on the host program too,
// with its terminal and files checked; these are the ones only the host has:
// its names of files and directories, and the bytes a terminal sends.
const Road ROADS[] = {
    // Where the file is found.
    {.name = "lower_case_name_rewritten_under_its_own_name",
     .file_name = "config.sys",
     .before = "FILES=5\r\n",
     .steps = TAKE_C_AND_CONSENT,
     .after = "FILES=15\r\n",
     .err = C_PROMPT + raising(C_PATH, "FILES=5\n") + CONFIRM + CHANGED,
     .out = "\n\n"},
    {.name = "exact_name_preferred_to_lower_case",
     .before = "FILES=5\r\n",
     .beside = {{"config.sys", "FILES=5\r\n"}},
     .steps = TAKE_C_AND_CONSENT,
     .after = "FILES=15\r\n",
     .err = C_PROMPT + raising(C_PATH, "FILES=5\n") + CONFIRM + CHANGED,
     .out = "\n\n"},
    {.name = "working_directory_is_c_without_mapped_drives",
     .drives = "",
     .before = "FILES=10\r\n",
     .steps = TAKE_C_AND_CONSENT,
     .after = "FILES=15\r\n",
     .err = C_PROMPT + raising(C_PATH, "FILES=10\n") + CONFIRM + CHANGED,
     .out = "\n\n"},
    // Neither A: nor C: is there: the default is drive 0, shown as '@', and
    // no directory stands behind its path.
    {.name = "default_drive_zero",
     .drives = "D",
     .boot = 0,
     .steps = {{drive_prompt('@'), ENTER}, {insert_diskette('@') + CONFIRM, ENTER}, {CONFIRM, ENTER}},
     .err = drive_prompt('@') + insert_diskette('@') + CONFIRM + missing("@:\\CONFIG.SYS") + CONFIRM +
            unable_to("create", "@:\\CONFIG.SYS"),
     .out = "\n\n\n",
     .status = 1},
    // Standard input is no keyboard: empty, it changes nothing.
    {.name = "canceled_at_creation_consent_with_empty_standard_input",
     .steps = {{C_PROMPT, ENTER}, {CONFIRM, ESC}},
     .err = C_PROMPT + missing(C_PATH) + CONFIRM + CANCELED,
     .out = "\n",
     .input = Input::Nothing},

    // Keys as a terminal sends them. Unlisted letters, '@', a digit, a
    // character outside ASCII and cursor and function keys ring the bell,
    // and none of their bytes selects a drive: the A of Ctrl+Up and of Up
    // would select A:.
    {.name = "terminal_sequences_ring_the_bell_at_drive_prompt",
     .drives = "AC",
     .before = "FILES=10\r\n",
     .steps = {{C_PROMPT, "z"},
               {"", "\x1b[1;5A"},
               {"", "\x1b[A"},
               {"", "\x1bOA"},
               {"", "\x1b[1~"},
               {"", "@"},
               {"", "5"},
               {"", "\xc3\xa1"},
               {"", ESC}},
     .err = C_PROMPT + CANCELED,
     .out = "\a\a\a\a\a\a\a\a"},
    {.name = "terminal_sequences_are_ignored_at_confirmation",
     .steps = {{C_PROMPT, ENTER},
               {CONFIRM, "x"},
               {"", "7"},
               {"", " "},
               {"", "\x1bOP"},
               {"", "\x1b[A"},
               {"", "\x1b[1;5A"},
               {"", "\xc3\xa1"},
               {"", ENTER}},
     .after = "FILES = 15",
     .err = C_PROMPT + missing(C_PATH) + CONFIRM + created(C_PATH),
     .out = "\n\n"},
};

class RoadTest : public testing::TestWithParam<Road> {};

TEST_P(RoadTest, EndsAsExpected)
{
    const Road& road = GetParam();
    Machine machine(road.drives, road.absent);
    std::string directory = road.boot != 0 ? machine.directory(road.boot) : "";
    std::map<std::string, std::string> files = road.beside;
    if (road.before)
        files[road.file_name] = *road.before;
    for (const auto& [name, bytes] : files) {
        ASSERT_FALSE(directory.empty());
        write_file(directory + "/" + name, bytes);
        make_old(directory + "/" + name);
    }
    std::map<std::string, DirState> before = machine.look();

    Launch launch = machine.launch();
    launch.input = road.input;
    launch.typed_before_start = road.typed_before_start;
    PtySession session(launch);
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(play(session, road.steps));
    Outcome outcome = session.finish();

    ASSERT_TRUE(ended(outcome));
    EXPECT_EQ(outcome.shell_status, road.status);
    EXPECT_EQ(after_banner(outcome.err), road.err);
    EXPECT_EQ(outcome.out, road.out);
    expect_terminal_restored(session, outcome);
    // Keys typed before the start were echoed while the terminal still
    // echoed; after that nothing may show on it.
    if (road.typed_before_start.empty()) {
        EXPECT_EQ(outcome.terminal, "") << "the terminal showed keys or texts";
    }

    std::map<std::string, DirState> after = machine.look();
    if (road.after) {
        std::string name = machine.name_of(road.boot);
        std::map<std::string, std::string> expected = road.beside;
        expected[road.file_name] = *road.after;
        EXPECT_EQ(contents(after[name]), expected) << "in " << name;
        for (const auto& [other, bytes] : road.beside)
            EXPECT_EQ(after[name][other], before[name][other]) << other << " in " << name;
        before.erase(name);
        after.erase(name);
    }
    EXPECT_EQ(after, before) << "a directory changed";
}

INSTANTIATE_TEST_SUITE_P(Roads, RoadTest, testing::ValuesIn(ROADS),
                         [](const testing::TestParamInfo<Road>& info) { return info.param.name; });

// Two prompts to interrupt a run at: before anything is known, and with a
// change announced.
struct Waiting {
    const char* name;
    std::vector<Step> steps;   // the keys that lead there
    std::string prompt;        // the text of the prompt that waits
    std::string err;           // standard error after the banner, up to the wait
};

const Waiting WAITS[] = {
    {"drive prompt", {}, C_PROMPT, C_PROMPT},
    {"change consent",
     {{C_PROMPT, ENTER}},
     CONFIRM,
     C_PROMPT + raising(C_PATH, "FILES=10\n") + CONFIRM},
};

// C:\CONFIG.SYS holds FILES=10, so a run would rewrite it after the consent.
struct ChangeDue : testing::Test {
    Machine machine{"C"};
    std::map<std::string, DirState> before;

    void SetUp() override
    {
        write_file(machine.directory('C') + "/CONFIG.SYS", "FILES=10\r\n");
        make_old(machine.directory('C') + "/CONFIG.SYS");
        before = machine.look();
    }
};

// Ctrl+C ends the program as the interrupt signal does, with the terminal as
// it was and the file untouched.
TEST_F(ChangeDue, CtrlCEndsTheRunBySignal)
{
    for (const Waiting& wait : WAITS) {
        SCOPED_TRACE(wait.name);
        PtySession session(machine.launch());
        ASSERT_TRUE(session.started());
        ASSERT_TRUE(play(session, wait.steps));
        ASSERT_TRUE(session.wait_for_text(wait.prompt));
        ASSERT_TRUE(session.press(CTRL_C));
        Outcome outcome = session.finish();

        ASSERT_TRUE(ended(outcome));
        EXPECT_EQ(outcome.shell_status, 130);
        EXPECT_EQ(after_banner(outcome.err), wait.err);
        expect_terminal_restored(session, outcome);
        EXPECT_EQ(machine.look(), before);
    }
}

// A terminal that goes away while a prompt waits ends the run with an error,
// at once and without spinning, and nothing is written.
TEST_F(ChangeDue, ClosedTerminalEndsTheRun)
{
    for (const Waiting& wait : WAITS) {
        SCOPED_TRACE(wait.name);
        PtySession session(machine.launch());
        ASSERT_TRUE(session.started());
        ASSERT_TRUE(play(session, wait.steps));
        ASSERT_TRUE(session.wait_for_text(wait.prompt));
        ASSERT_TRUE(session.wait_for_key_read());
        session.hang_up();
        Outcome outcome = session.finish();

        ASSERT_TRUE(ended(outcome));
        EXPECT_EQ(outcome.shell_status, 1);
        std::string err = after_banner(outcome.err);
        EXPECT_EQ(err.rfind(wait.err + "\nerror: ", 0), 0u)
            << "no error text right after the prompt: " << testing::PrintToString(err);
        EXPECT_LT(outcome.cpu_seconds, 0.5) << "the program spun on the dead terminal";
        EXPECT_EQ(machine.look(), before);
    }
}

// Without a controlling terminal there is no keyboard: an error before any
// prompt, whatever standard input holds.
TEST_F(ChangeDue, NoTerminalIsAnError)
{
    for (Input input : {Input::Enter, Input::Nothing}) {
        SCOPED_TRACE(input == Input::Enter ? "Enter on standard input" : "empty standard input");
        Launch launch = machine.launch();
        launch.with_terminal = false;
        launch.input = input;
        PtySession session(launch);
        ASSERT_TRUE(session.started());
        Outcome outcome = session.finish();

        ASSERT_TRUE(ended(outcome));
        EXPECT_EQ(outcome.shell_status, 1);
        EXPECT_EQ(outcome.err.rfind("\nerror: ", 0), 0u) << testing::PrintToString(outcome.err);
        EXPECT_EQ(outcome.err.find("Boot disk drive name"), std::string::npos);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(machine.look(), before);
    }
}

}  // namespace

namespace {

// CONFIG.SYS was missing when read; one put there while the consent waits
// (a diskette put in after all) is left alone, and the run says it could not
// create the file.
TEST(Creation, LeavesAFileThatAppearedWhileTheConsentWaited)
{
    Machine machine{"C"};
    PtySession session(machine.launch());
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(play(session, {{C_PROMPT, ENTER}, {missing(C_PATH) + CONFIRM, ""}}));
    write_file(machine.directory('C') + "/CONFIG.SYS", "DEVICE=X.SYS\r\nFILES=10\r\n");
    std::map<std::string, DirState> before = machine.look();
    ASSERT_TRUE(session.press(ENTER));
    Outcome outcome = session.finish();

    ASSERT_TRUE(ended(outcome));
    EXPECT_EQ(outcome.shell_status, 1);
    EXPECT_EQ(after_banner(outcome.err),
              C_PROMPT + missing(C_PATH) + CONFIRM + unable_to("create", C_PATH));
    EXPECT_EQ(machine.look(), before);
}

}  // namespace
