// Runs the built program in a session of its own whose controlling terminal
// is a fresh pseudo-terminal, used only as its keyboard: standard input comes
// from elsewhere and standard output and standard error go into two pipes.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// What standard input holds: an Enter that the program must never take as a
// key, or nothing at all.
enum class Input { Enter, Nothing };

struct Launch {
    // Drive letter and the directory VARNELT_DRIVE_<letter> maps it to.
    std::vector<std::pair<char, std::string>> drives;
    std::string working_directory;
    // Without a terminal the program starts in a session with no controlling
    // terminal at all.
    bool with_terminal = true;
    Input input = Input::Enter;
    // Bytes the terminal holds as typed input before the program starts.
    std::string typed_before_start;
};

struct Outcome {
    bool ended = false;      // false: still running at the deadline, then killed
    int shell_status = -1;   // exit code, or 128 + the signal that ended it
    std::string out;         // standard output
    std::string err;         // standard error
    std::string terminal;    // what the program wrote to the terminal
    double cpu_seconds = 0;  // user and system time of the process
    bool have_terminal_settings = false;
    struct termios terminal_settings {};
};

class PtySession {
public:
    explicit PtySession(const Launch& launch);
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Whether the program could be started at all.
    testing::AssertionResult started() const;

    // The terminal's settings just before the program started.
    const struct termios& settings_before() const { return before_; }

    // Waits until text appears on standard error after the end of the text
    // found by the previous call.
    testing::AssertionResult wait_for_text(const std::string& text);

    // Waits until the program has taken every byte of the previous press and
    // waits for the next key, then types bytes on the terminal in one write.
    testing::AssertionResult press(const std::string& bytes);

    // Waits until the program waits for a key.
    testing::AssertionResult wait_for_key_read();

    // Closes the terminal's master side, as when a terminal window is closed.
    void hang_up();

    // Waits for the program to end and collects everything it left.
    Outcome finish();

private:
    void pump(int timeout_ms);
    bool has_ended();
    long long bytes_read_by_program();
    std::string state_for_message();

    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1;    // held open so the terminal outlives the program
    int out_ = -1;
    int err_ = -1;
    std::string start_failure_;
    struct termios before_ {};
    std::string out_text_, err_text_, terminal_text_;
    size_t err_seen_ = 0;
    long long read_target_ = 0;
};

// One step of a road: wait for a text, then type a key once the program waits.
struct Step {
    std::string shown;   // text to wait for on standard error; empty: the same prompt
    std::string key;     // bytes typed once the program waits for a key; empty: none
};

// Plays the steps in order; fails at the first text that does not appear or
// key that cannot be typed.
testing::AssertionResult play(PtySession& session, const std::vector<Step>& steps);

// The terminal settings a test compares: every flag word and control character.
bool same_settings(const struct termios& a, const struct termios& b);
std::string describe_settings(const struct termios& t);
