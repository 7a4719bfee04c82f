// Runs of the program under strace: the wrapper that records a run or makes
// a fault at one of its calls, and the calls read back from strace's log.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

bool have_strace();

// strace as a detached grandchild (-D), so that the process the harness
// watches is the program itself; its output goes to log, and nothing of its
// own to the program's standard error. inject is strace's "inject=" value,
// such as "fsync:error=EIO:when=3".
std::vector<std::string> under_strace(const std::string& log, const std::string& inject = "");

struct Call {
    std::string name;
    int ordinal;         // 1 for the first call of this name in the run, and so on
    std::string line;    // as strace shows it
    long result;
};

// The calls a run made, from strace's log.
std::vector<Call> calls_in(const std::string& log);

// Whether the call's first argument is the file descriptor fd.
bool on_fd(const Call& call, long fd);

// The index of the call that read the key giving consent to the change.
size_t consent_index(const std::vector<Call>& calls);

// The calls a recorded change makes after the consent, each a point to
// strike at; none when fewer than five follow it. The C library asks for
// random bits a varying number of times to make a unique name, so those
// calls cannot be counted on; they touch no file, and a strike before the
// next call stands for them.
std::vector<Call> calls_after_consent(const std::vector<Call>& calls);
