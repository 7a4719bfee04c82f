// Runs a program in a session of its own whose controlling terminal is a
// fresh pseudo-terminal, used only as its keyboard: standard input comes
// from elsewhere and standard output and standard error go into two pipes.
// The one driver of the terminal harnesses in C++: the end-to-end and fault
// tests (through pty_session.h) and the benchmarks' whole-run driver.
//
// Keys stay in step with the program without any timing: a key is typed
// only once the program has read every byte of the key before it and waits
// for a key again (key_wait.h). Every wait ends by the launch's deadline.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <utility>
#include <vector>

// What standard input holds: an Enter that the program must never take as a
// key, or nothing at all.
enum class Input { Enter, Nothing };

struct Launch {
    // The program and its arguments, found on the PATH when the name has no
    // slash; none: the program under test (pty_session.h).
    std::vector<std::string> command;
    // Drive letter and the directory or image VARNELT_DRIVE_<letter> maps it to.
    std::vector<std::pair<char, std::string>> drives;
    // NAME=VALUE settings for the program's environment alone.
    std::vector<std::string> environment;
    std::string working_directory;
    // Without a terminal the program starts in a session with no controlling
    // terminal at all.
    bool with_terminal = true;
    Input input = Input::Enter;
    // Bytes the terminal holds as typed input before the program starts.
    std::string typed_before_start;
    // Where standard output goes instead of being collected; empty: collected.
    std::string output_file;
    // The program is traced so that its peak memory can be read at its exit.
    bool trace_peak_memory = false;
    // The bound on every wait, in seconds.
    double deadline_seconds = 10;
};

struct Outcome {
    bool ended = false;      // false: still running at the deadline, then killed
    int shell_status = -1;   // exit code, or 128 + the signal that ended it
    std::string out;         // standard output
    std::string err;         // standard error
    std::string terminal;    // what the program wrote to the terminal
    double cpu_seconds = 0;  // user and system time of the process
    long peak_kib = -1;      // VmHWM at the exit, when traced for it
    bool have_terminal_settings = false;
    struct termios terminal_settings {};
};

// What a step of a session came to: done, or why not; timed_out tells a
// deadline that passed from any other failure.
struct Result {
    bool done = true;
    bool timed_out = false;
    std::string why;

    explicit operator bool() const { return done; }
    static Result failed(const std::string& why, bool timed_out = false) { return {false, timed_out, why}; }
};

class PtyDriver {
public:
    explicit PtyDriver(const Launch& launch);
    ~PtyDriver();
    PtyDriver(const PtyDriver&) = delete;
    PtyDriver& operator=(const PtyDriver&) = delete;

    // Whether the program could be started at all.
    Result started() const;

    // The program's process id.
    pid_t pid() const { return pid_; }

    // The terminal's settings just before the program started.
    const struct termios& settings_before() const { return before_; }

    // Waits until text appears on standard error after the end of the text
    // found by the previous call.
    Result wait_for_text(const std::string& text);

    // Waits until the program has taken every byte of the previous press and
    // waits for the next key, then types bytes on the terminal in one write.
    Result press(const std::string& bytes);

    // Waits until the program waits for a key.
    Result wait_for_key_read();

    // Closes the terminal's master side, as when a terminal window is closed.
    void hang_up();

    // Sends a signal to the program, or to its whole process group as the
    // terminal does for Ctrl+C, Ctrl+\ and Ctrl+Z.
    Result send(int signal_number, bool to_group = false);

    // Waits until the program is stopped (state T).
    Result wait_until_stopped();

    // Waits until a signal sent to the program is no longer pending: its
    // handler has been entered. A program seen waiting for a key right
    // after a kill may not have been woken for the signal yet.
    Result wait_until_taken(int signal_number);

    // The terminal's settings as they are now.
    Result settings_now(struct termios* settings) const;

    // Waits for the program to end and collects everything it left.
    Outcome finish();

private:
    void start(const Launch& launch);
    void pump(int timeout_ms);
    void reap();
    long long bytes_read_by_program();
    std::string state_for_message();

    double deadline_seconds_;
    pid_t pid_ = -1;
    bool traced_ = false;
    bool reaped_ = false;
    int status_ = 0;
    double cpu_seconds_ = 0;
    long peak_kib_ = -1;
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
Result play(PtyDriver& driver, const std::vector<Step>& steps);

// The terminal settings a test compares: every flag word and control character.
bool same_settings(const struct termios& a, const struct termios& b);
std::string describe_settings(const struct termios& t);

// The state letter of a process from /proc/<pid>/stat, or '?'.
char process_state(pid_t pid);

// Whether signal_number is pending for the process, to it or to its group.
bool signal_pending(pid_t pid, int signal_number);
