// Signals and a lost terminal while a prompt waits, at every prompt of a run:
// the drive prompt, the diskette confirmation, the consent to a creation and
// the consent to a change. The terminal's settings must come back exactly as
// they were, and nothing may be written.
#include <signal.h>
#include <termios.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_checks.h"
#include "fault_session.h"
#include "texts.h"

namespace {

const std::string A_PATH = "A:\\CONFIG.SYS";

struct Prompt {
    const char* name;
    char drive;                          // the one mapped drive, which holds the file
    std::optional<std::string> before;   // CONFIG.SYS at start; none: missing
    std::vector<Step> to_prompt;         // the keys that lead to the prompt
    std::string prompt;                  // the prompt's own text
    std::string shown;                   // standard error after the banner up to it
    std::string echoed;                  // standard output up to it
    std::vector<Step> to_end;            // the keys that finish the run from it
    std::string rest;                    // standard error from it to the end
    std::string after;                   // CONFIG.SYS at the end of a finished run
};

const Prompt PROMPTS[] = {
    {"drive_prompt", 'C', "FILES=10\r\n", {}, C_PROMPT, C_PROMPT, "",
     {{"", ENTER}, {CONFIRM, ENTER}}, raising(C_PATH, "FILES=10\n") + CONFIRM + CHANGED, "FILES=15\r\n"},
    {"diskette_confirmation", 'A', "FILES=10\r\n", {{drive_prompt('A'), ENTER}}, CONFIRM,
     drive_prompt('A') + insert_diskette('A') + CONFIRM, "\n", {{"", ENTER}, {CONFIRM, ENTER}},
     raising(A_PATH, "FILES=10\n") + CONFIRM + CHANGED, "FILES=15\r\n"},
    {"creation_consent", 'C', std::nullopt, {{C_PROMPT, ENTER}}, CONFIRM,
     C_PROMPT + missing(C_PATH) + CONFIRM, "\n", {{"", ENTER}}, created(C_PATH), "FILES = 15"},
    {"change_consent", 'C', "FILES=10\r\n", {{C_PROMPT, ENTER}}, CONFIRM,
     C_PROMPT + raising(C_PATH, "FILES=10\n") + CONFIRM, "\n", {{"", ENTER}}, CHANGED, "FILES=15\r\n"},
};

// One run's drive and working directory, the file in place as the prompt
// needs it.
class PromptRun {
public:
    explicit PromptRun(const Prompt& prompt) : prompt_(prompt)
    {
        if (prompt.before)
            put_old_file(drive_.file("CONFIG.SYS"), *prompt.before);
        before_ = look();
    }

    Launch launch() const
    {
        Launch launch;
        launch.drives = {{prompt_.drive, drive_.path()}};
        launch.working_directory = working_.path();
        return launch;
    }

    // Both directories, entry by entry: bytes, inode and modification time.
    std::map<std::string, DirState> look() const
    {
        return {{"drive", look_at(drive_.path())}, {"working directory", look_at(working_.path())}};
    }

    const std::map<std::string, DirState>& before() const { return before_; }
    std::string config_sys() const { return read_file(drive_.file("CONFIG.SYS")).value_or("<missing>"); }

    // Starts the program and brings it to the prompt, waiting for a key.
    testing::AssertionResult start(FaultSession& session) const
    {
        testing::AssertionResult result = session.started();
        if (result)
            result = play(session.pty(), prompt_.to_prompt);
        if (result)
            result = session.pty().wait_for_text(prompt_.prompt);
        if (result)
            result = session.pty().wait_for_key_read();
        return result;
    }

private:
    const Prompt& prompt_;
    ScratchDir drive_;
    ScratchDir working_;
    std::map<std::string, DirState> before_;
};

bool in_key_mode(const struct termios& settings)
{
    return (settings.c_lflag & (ICANON | ECHO)) == 0;
}

struct Ending {
    int signal_number;
    int status;
    std::string err;   // what standard error shows after the prompt
};

// INT, TERM and QUIT end the program by the same signal once the terminal
// is restored. A hangup means the keyboard is gone: an error end.
const Ending ENDINGS[] = {
    {SIGINT, 128 + SIGINT, ""},
    {SIGTERM, 128 + SIGTERM, ""},
    {SIGQUIT, 128 + SIGQUIT, ""},
    {SIGHUP, 1, TERMINAL_GONE},
};

TEST(Signals, AtEachPromptRestoreTheTerminalAndWriteNothing)
{
    for (const Prompt& prompt : PROMPTS) {
        for (const Ending& ending : ENDINGS) {
            SCOPED_TRACE(std::string(prompt.name) + ", " + strsignal(ending.signal_number));
            PromptRun run(prompt);
            FaultSession session(run.launch(), {});
            ASSERT_TRUE(run.start(session));
            ASSERT_TRUE(session.send(ending.signal_number));
            Outcome outcome = session.pty().finish();

            ASSERT_TRUE(ended(outcome));
            EXPECT_EQ(outcome.shell_status, ending.status);
            EXPECT_EQ(after_banner(outcome.err), prompt.shown + ending.err);
            if (ending.signal_number == SIGHUP) {
                EXPECT_EQ(outcome.out, prompt.echoed);
            }
            expect_terminal_restored(session.pty(), outcome);
            EXPECT_EQ(outcome.terminal, "") << "the terminal showed keys or texts";
            EXPECT_EQ(run.look(), run.before());
        }
    }
}

// The end-to-end tests close the terminal at the drive prompt and at the
// change consent; here at the other two.
TEST(ClosedTerminal, AtTheDisketteAndCreationPromptsEndsTheRunWithoutSpinning)
{
    for (const Prompt& prompt : PROMPTS) {
        std::string name = prompt.name;
        if (name != "diskette_confirmation" && name != "creation_consent")
            continue;
        SCOPED_TRACE(name);
        PromptRun run(prompt);
        FaultSession session(run.launch(), {});
        ASSERT_TRUE(run.start(session));
        session.pty().hang_up();
        Outcome outcome = session.pty().finish();

        ASSERT_TRUE(ended(outcome));
        EXPECT_EQ(outcome.shell_status, 1);
        EXPECT_EQ(after_banner(outcome.err), prompt.shown + TERMINAL_GONE);
        EXPECT_EQ(outcome.out, prompt.echoed);
        EXPECT_LT(outcome.cpu_seconds, 0.5) << "the program spun on the dead terminal";
        EXPECT_EQ(run.look(), run.before());
    }
}

// After a stop and its continuation the run goes on from the prompt to its
// normal end, and nothing of it shows on the terminal.
void finish_from_the_prompt(FaultSession& session, const Prompt& prompt, const PromptRun& run)
{
    Outcome outcome;
    ASSERT_TRUE(run_to_end(session, prompt.to_end, &outcome));
    EXPECT_EQ(outcome.shell_status, 0);
    EXPECT_EQ(after_banner(outcome.err), prompt.shown + prompt.rest);
    expect_terminal_restored(session.pty(), outcome);
    EXPECT_EQ(outcome.terminal, "") << "the terminal showed keys or texts";
    EXPECT_EQ(run.config_sys(), prompt.after);
}

// Ctrl+Z under a shell with job control stops the program with the
// terminal's own settings back for the shell; when it is continued in the
// foreground its key mode is back, and the run finishes as it would have.
TEST(Suspend, StopsWithTheTerminalRestoredAndResumesInKeyMode)
{
    for (const Prompt& prompt : PROMPTS) {
        SCOPED_TRACE(prompt.name);
        PromptRun run(prompt);
        FaultSession session(run.launch(), {.job_control = true});
        ASSERT_TRUE(run.start(session));

        // What the terminal does for Ctrl+Z: SIGTSTP to the foreground group.
        ASSERT_TRUE(session.send(SIGTSTP, true));
        ASSERT_TRUE(session.wait_until_stopped());
        struct termios stopped;
        ASSERT_TRUE(session.settings_now(&stopped));
        EXPECT_TRUE(same_settings(stopped, session.pty().settings_before()))
            << "while stopped: " << describe_settings(stopped)
            << "\nbefore:        " << describe_settings(session.pty().settings_before());

        // What fg does once the group has the terminal: SIGCONT to it.
        ASSERT_TRUE(session.send(SIGCONT, true));
        ASSERT_TRUE(session.pty().wait_until_taken(SIGCONT));
        ASSERT_TRUE(session.pty().wait_for_key_read());
        struct termios resumed;
        ASSERT_TRUE(session.settings_now(&resumed));
        EXPECT_TRUE(in_key_mode(resumed)) << "resumed: " << describe_settings(resumed);

        finish_from_the_prompt(session, prompt, run);
    }
}

// Where no shell can take the terminal back (the program started with exec
// from the shell, so its group has no parent in the session), the kernel
// drops the stop. The run must go on in key mode, not with the terminal
// echoing and holding keys back until a line is complete.
TEST(Suspend, ThatTheKernelDropsLeavesKeyModeInPlace)
{
    for (const Prompt& prompt : PROMPTS) {
        SCOPED_TRACE(prompt.name);
        PromptRun run(prompt);
        FaultSession session(run.launch(), {});
        ASSERT_TRUE(run.start(session));

        ASSERT_TRUE(session.send(SIGTSTP, true));
        // Back waiting for a key only once the signal has been handled: a
        // key typed while the handler has the terminal's own settings back
        // would be echoed.
        ASSERT_TRUE(session.pty().wait_until_taken(SIGTSTP));
        ASSERT_TRUE(session.pty().wait_for_key_read());
        struct termios after_stop;
        ASSERT_TRUE(session.settings_now(&after_stop));
        EXPECT_TRUE(in_key_mode(after_stop)) << "after the stop: " << describe_settings(after_stop);

        finish_from_the_prompt(session, prompt, run);
    }
}

}  // namespace
