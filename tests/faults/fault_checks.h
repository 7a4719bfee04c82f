// What every fault case checks after a run, and the steps that lead a run to
// the point where a fault is made.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_session.h"
#include "pty_session.h"
#include "rewrite_model.h"
#include "scratch.h"
#include "texts.h"

// The fault tests name the program's texts unqualified.
using namespace texts;

inline const std::string C_PROMPT = drive_prompt('C');
inline const std::vector<Step> TAKE_C_AND_CONSENT = {{C_PROMPT, ENTER}, {CONFIRM, ENTER}};

// Plays steps on a session and waits for the program's end, which must come
// before the deadline.
testing::AssertionResult run_to_end(FaultSession& session, const std::vector<Step>& steps, Outcome* outcome);

// A drive C: over a fresh directory, and a working directory of its own.
class Drive {
public:
    const std::string& path() const { return directory_.path(); }
    std::string file(const std::string& name) const { return directory_.file(name); }
    Launch launch() const;

private:
    ScratchDir directory_;
    ScratchDir working_;
};

// Writes CONFIG.SYS (or another name) with an old modification time, so
// that any write afterwards shows.
void put_old_file(const std::string& path, const std::string& bytes);

// The names in a directory state that a temporary file of a rewrite has.
std::vector<std::string> temporary_files(const DirState& state);

// The file at start (none: missing) and what a run on drive C makes of it.
struct Change {
    const char* name;
    std::optional<std::string> before;
    std::string file_name = "CONFIG.SYS";

    std::string after() const { return before ? expect_run(*before).after : "FILES = 15"; }
    std::string announced() const;
    std::string done() const { return before ? CHANGED : created(C_PATH); }
};

void PrintTo(const Change& c, std::ostream* out);

// A CONFIG.SYS of 70 lines and over 4 KiB, with FILES=12 on line 40.
std::string long_file();

// Runs the program once more on drive C as launch maps it, after a change
// was cut short: it makes the change, or, when the file already is the new
// one (done), finds nothing to change.
void expect_next_run_finishes(const Launch& launch, const Change& c, bool done);
