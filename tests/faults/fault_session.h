// The end-to-end harness's session, started through the fault launcher, with
// what the fault tests add: the program's process id, signals to it, its
// state, and the terminal's settings while it runs.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../e2e/pty_session.h"

// What the launcher does in the child before it becomes the program.
struct Faults {
    // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored.
    std::optional<unsigned long long> file_size_limit;
    // A command put before the program (setpriv, unshare, strace ...).
    std::vector<std::string> wrapper;
    // Keep the program's process group attached as under a job-control
    // shell, so that a stop signal really stops it.
    bool job_control = false;
};

class FaultSession {
public:
    FaultSession(const Launch& launch, const Faults& faults);
    ~FaultSession();
    FaultSession(const FaultSession&) = delete;
    FaultSession& operator=(const FaultSession&) = delete;

    PtySession& pty() { return *session_; }
    testing::AssertionResult started() const;

    // Sends a signal to the program, or to its whole process group as the
    // terminal does for Ctrl+C, Ctrl+\ and Ctrl+Z.
    testing::AssertionResult send(int signal_number, bool to_group = false);

    // Waits until the program is stopped (state T).
    testing::AssertionResult wait_until_stopped();

    // The terminal's settings as they are now.
    testing::AssertionResult settings_now(struct termios* settings) const;

private:
    std::unique_ptr<PtySession> session_;
    pid_t pid_ = -1;
    int terminal_ = -1;   // the program's terminal, opened for its settings
    std::string failure_;
};

// The state letter of a process from /proc/<pid>/stat, or '?'.
char process_state(pid_t pid);
