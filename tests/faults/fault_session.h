// A session of the program started through the fault launcher (launcher.cpp),
// which sets the fault up in the child and then becomes the program.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pty_session.h"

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

class FaultSession : public PtySession {
public:
    FaultSession(const Launch& launch, const Faults& faults);

    // The session itself, as the harness's pseudo-terminal session.
    PtySession& pty() { return *this; }
};
