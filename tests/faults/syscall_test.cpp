// Faults at each system call of a rewrite and a creation, made with strace's
// fault injection on the real program: SIGKILL before each call, and a
// failure of each call that reads the old file or writes the new one. A
// first run under strace records the calls; each later run hits one of them.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_checks.h"
#include "fault_session.h"
#include "rewrite_model.h"
#include "texts.h"

namespace {

const std::string C_PROMPT = drive_prompt('C');
const std::vector<Step> TAKE_C_AND_CONSENT = {{C_PROMPT, ENTER}, {CONFIRM, ENTER}};

bool have_strace()
{
    return system("strace -V >/dev/null 2>&1") == 0;
}

// strace as a detached grandchild (-D), so that the process the harness
// watches is the program itself; its output goes to log, and nothing of its
// own to the program's standard error.
std::vector<std::string> under_strace(const std::string& log, const std::string& inject = "")
{
    std::vector<std::string> words = {"strace", "-D", "-q", "-o", log};
    if (!inject.empty())
        words.insert(words.end(), {"-e", "inject=" + inject});
    return words;
}

struct Call {
    std::string name;
    int ordinal;         // 1 for the first call of this name in the run, and so on
    std::string line;    // as strace shows it
    long result;
};

// The calls a run made, from strace's log.
std::vector<Call> calls_in(const std::string& log)
{
    static const std::regex call(R"(^([a-z0-9_]+)\((.*)\)\s+= (-?\d+|0x[0-9a-f]+|\?).*)");
    std::vector<Call> calls;
    std::map<std::string, int> seen;
    std::ifstream in(log);
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
        if (!std::regex_match(line, match, call))
            continue;
        calls.push_back({match[1], ++seen[match[1]], line, strtol(match[3].str().c_str(), nullptr, 0)});
    }
    return calls;
}

bool on_fd(const Call& call, long fd)
{
    return fd >= 0 && call.line.rfind(call.name + "(" + std::to_string(fd) + ",", 0) == 0;
}

// What a call does for the run.
enum class Role {
    Other,
    Listing,         // reading the drive's directory to match the name's case
    ConfigRead,      // reading CONFIG.SYS
    NewFileCreate,   // creating the temporary file
    NewFile,         // writing, syncing or closing it
    Rename,          // putting it in CONFIG.SYS's place
    DirectorySync,   // making the rename last: the directory's open, sync and close
};

std::vector<Role> roles_of(const std::vector<Call>& calls, const std::string& file_name)
{
    std::vector<Role> roles(calls.size(), Role::Other);
    long config = -1, new_file = -1, directory = -1;
    bool renamed = false;
    for (size_t i = 0; i < calls.size(); i++) {
        const Call& c = calls[i];
        if (c.name == "getdents64") {
            roles[i] = Role::Listing;
        } else if (c.name == "openat" && c.line.find("/" + file_name + "\", O_RDONLY") != std::string::npos) {
            config = c.result;
        } else if (c.name == "read" && on_fd(c, config)) {
            roles[i] = Role::ConfigRead;
        } else if (c.name == "close" && on_fd(c, config)) {
            config = -1;
        } else if (c.name == "openat" && c.line.find(".TMP\", O_RDWR|O_CREAT|O_EXCL") != std::string::npos) {
            roles[i] = Role::NewFileCreate;
            new_file = c.result;
        } else if (on_fd(c, new_file)) {
            roles[i] = Role::NewFile;
            if (c.name == "close")
                new_file = -1;
        } else if (c.name == "rename" || c.name == "renameat2") {
            roles[i] = Role::Rename;
            renamed = true;
        } else if (renamed && c.name == "openat" && c.line.find("O_DIRECTORY") != std::string::npos) {
            roles[i] = Role::DirectorySync;
            directory = c.result;
        } else if (on_fd(c, directory)) {
            roles[i] = Role::DirectorySync;
            if (c.name == "close")
                directory = -1;
        }
    }
    return roles;
}

// The index of the call that read the key giving consent to the change.
size_t consent_index(const std::vector<Call>& calls)
{
    long keyboard = -1;
    size_t consent = calls.size();
    for (size_t i = 0; i < calls.size(); i++) {
        if (calls[i].name == "openat" && calls[i].line.find("\"/dev/tty\"") != std::string::npos)
            keyboard = calls[i].result;
        if (calls[i].name == "read" && on_fd(calls[i], keyboard))
            consent = i;
    }
    return consent;
}

// The file at start (none: missing) and what the run makes of it.
struct Change {
    const char* name;
    std::optional<std::string> before;
    std::string file_name = "CONFIG.SYS";

    std::string after() const { return before ? expect_run(*before).after : "FILES = 15"; }
    std::string announced() const
    {
        if (!before)
            return missing(C_PATH);
        ExpectedRun run = expect_run(*before);
        return run.end == End::Raised ? raising(C_PATH, run.line_as_read) : appending(C_PATH);
    }
    std::string done() const { return before ? CHANGED : created(C_PATH); }
};

void PrintTo(const Change& c, std::ostream* out)
{
    *out << c.name;
}

std::string long_file()
{
    std::string text;
    for (int i = 1; i <= 70; i++) {
        text += i == 40 ? "FILES=12\r\n"
                        : "DEVICE=C:\\DRIVERS\\D" + std::to_string(i) + ".SYS " + std::string(80, 'p') + "\r\n";
    }
    return text;
}

const Change CHANGES[] = {
    {"raise", "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=10\r\nBUFFERS=20\r\n"},
    {"append", "DEVICE=C:\\DOS\\HIMEM.SYS\nBUFFERS=20"},
    // Over 4 KiB: read and written in more than one call.
    {"raise_in_a_long_file", long_file()},
    {"creation", std::nullopt},
    // Found by listing the directory, and replaced under its own name.
    {"raise_lower_case_name", "files=5\r\n", "config.sys"},
};

class SyscallFaults : public testing::TestWithParam<Change> {
protected:
    void SetUp() override
    {
        if (!have_strace())
            GTEST_SKIP() << "strace is not installed (Debian package strace): no system call faults";
    }

    void prepare(const Drive& drive) const
    {
        if (GetParam().before)
            put_old_file(drive.file(GetParam().file_name), *GetParam().before);
    }

    std::map<std::string, std::string> changed() const { return {{GetParam().file_name, GetParam().after()}}; }

    // Runs the change once under strace and gives the calls it made.
    std::vector<Call> record()
    {
        Drive drive;
        prepare(drive);
        std::string log = logs_.file("calls.log");
        FaultSession session(drive.launch(), {.wrapper = under_strace(log)});
        Outcome outcome;
        EXPECT_TRUE(run_to_end(session, TAKE_C_AND_CONSENT, &outcome));
        EXPECT_EQ(outcome.shell_status, 0);
        EXPECT_EQ(after_banner(outcome.err), C_PROMPT + GetParam().announced() + CONFIRM + GetParam().done());
        EXPECT_EQ(contents(look_at(drive.path())), changed());
        return calls_in(log);
    }

    // The calls a recorded change makes after the consent, each a point to
    // strike at; none when fewer than five follow it. The C library asks for
    // random bits a varying number of times to make the unique name, so
    // those calls cannot be counted on; they touch no file, and a strike
    // before the next call stands for them.
    std::vector<Call> calls_of_the_change()
    {
        std::vector<Call> calls = record();
        size_t consent = consent_index(calls);
        std::vector<Call> points;
        if (consent + 5 >= calls.size())
            return points;
        for (size_t i = consent + 1; i < calls.size(); i++) {
            if (calls[i].name != "getrandom")
                points.push_back(calls[i]);
        }
        return points;
    }

    ScratchDir logs_;
};

// Whatever the moment of a SIGKILL, CONFIG.SYS is the old file or the new
// one, whole. A killed run cannot remove its temporary file: it is left
// beside CONFIG.SYS under a name of its own (CFxxxxxx.TMP), and the next run
// neither minds it nor is misled by it.
TEST_P(SyscallFaults, KillBeforeEachCallLeavesTheOldOrTheNewFile)
{
    const Change& c = GetParam();
    std::vector<Call> points = calls_of_the_change();
    ASSERT_FALSE(points.empty()) << "the recorded run shows no change being made";

    int runs = 0;
    for (const Call& call : points) {
        SCOPED_TRACE("killed before " + call.line);
        RecordProperty("killed_runs", ++runs);
        Drive drive;
        prepare(drive);
        FaultSession session(drive.launch(),
                             {.wrapper = under_strace("/dev/null", call.name + ":signal=KILL:when=" +
                                                                       std::to_string(call.ordinal))});
        Outcome outcome;
        ASSERT_TRUE(run_to_end(session, TAKE_C_AND_CONSENT, &outcome));
        EXPECT_EQ(outcome.shell_status, 128 + SIGKILL) << "the kill did not happen";

        DirState state = look_at(drive.path());
        std::optional<std::string> now;
        if (state.count(c.file_name) != 0)
            now = state[c.file_name].bytes;
        EXPECT_TRUE(now == c.before || now == c.after())
            << c.file_name << " is neither the old nor the new file: " << testing::PrintToString(now);
        state.erase(c.file_name);
        for (const std::string& name : temporary_files(state))
            state.erase(name);
        EXPECT_TRUE(state.empty()) << "other files were left: " << testing::PrintToString(contents(state));

        // The next run finishes the job, or finds it done.
        FaultSession next(drive.launch(), {});
        ASSERT_TRUE(next.started());
        bool done = now == c.after();
        Outcome next_outcome;
        ASSERT_TRUE(run_to_end(next, done ? std::vector<Step>{{C_PROMPT, ENTER}} : TAKE_C_AND_CONSENT, &next_outcome));
        EXPECT_EQ(next_outcome.shell_status, 0);
        EXPECT_EQ(after_banner(next_outcome.err),
                  C_PROMPT + (done ? no_change(C_PATH) : c.announced() + CONFIRM + c.done()));
        EXPECT_EQ(read_file(drive.file(c.file_name)), c.after());
    }
}

// INT and TERM during a change end the program once the temporary file is
// gone and the terminal restored: CONFIG.SYS is the old file or the new one,
// and nothing else is left. A hangup is held off until a key is awaited, so
// a change under way is finished.
TEST_P(SyscallFaults, SignalDuringTheChangeLeavesNoTemporaryFile)
{
    const Change& c = GetParam();
    std::vector<Call> points = calls_of_the_change();
    ASSERT_FALSE(points.empty()) << "the recorded run shows no change being made";

    int runs = 0;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        for (const Call& call : points) {
            SCOPED_TRACE(std::string(strsignal(signal_number)) + " at " + call.line);
            RecordProperty("signalled_runs", ++runs);
            Drive drive;
            prepare(drive);
            std::string signal_name = signal_number == SIGINT ? "INT" : signal_number == SIGTERM ? "TERM" : "HUP";
            std::string log = logs_.file("signalled.log");
            FaultSession session(drive.launch(),
                                 {.wrapper = under_strace(log, call.name + ":signal=" + signal_name +
                                                                   ":when=" + std::to_string(call.ordinal))});
            Outcome outcome;
            ASSERT_TRUE(run_to_end(session, TAKE_C_AND_CONSENT, &outcome));
            expect_terminal_restored(session.pty(), outcome);
            // The signal was sent: the run came to the call it was sent at.
            // INT and TERM are delivered then; a hangup is held pending
            // (there is no program left to reach after its last call).
            int reached = 0;
            for (const Call& made : calls_in(log))
                reached += made.name == call.name;
            EXPECT_GE(reached, call.ordinal) << "the run never came to the call the signal was sent at";
            if (signal_number != SIGHUP && call.name != "exit_group") {
                EXPECT_NE(read_file(log).value_or("").find("--- SIG" + signal_name + " "), std::string::npos)
                    << "the signal was never delivered";
            }

            DirState state = look_at(drive.path());
            std::optional<std::string> now;
            if (state.count(c.file_name) != 0)
                now = state[c.file_name].bytes;
            state.erase(c.file_name);
            EXPECT_TRUE(state.empty()) << "other files were left: " << testing::PrintToString(contents(state));
            std::string err = after_banner(outcome.err);
            std::string shown = C_PROMPT + c.announced() + CONFIRM;
            if (signal_number == SIGHUP || call.name == "exit_group") {
                // Held off to the end, or too late to matter.
                EXPECT_EQ(outcome.shell_status, 0);
                EXPECT_EQ(err, shown + c.done());
                EXPECT_EQ(now, c.after());
            } else {
                EXPECT_EQ(outcome.shell_status, 128 + signal_number);
                EXPECT_TRUE(now == c.before || now == c.after())
                    << c.file_name << " is neither the old nor the new file: " << testing::PrintToString(now);
                // Told of the change only when it was made.
                if (err != shown) {
                    EXPECT_EQ(now, c.after()) << "standard error: " << testing::PrintToString(err);
                }
            }
        }
    }
}

struct Failure {
    const char* call;
    const char* error;
    Role role;
    bool run_fails;   // else the run must succeed all the same
};

// Each failure is made at every call of that name in that role, one run
// each. A failure before the consent is a read error, one after it a failed
// change or creation.
const Failure FAILURES[] = {
    {"getdents64", "EIO", Role::Listing, true},
    {"read", "EIO", Role::ConfigRead, true},
    {"read", "EINTR", Role::ConfigRead, false},
    {"openat", "ENOSPC", Role::NewFileCreate, true},
    {"openat", "EACCES", Role::NewFileCreate, true},
    {"write", "ENOSPC", Role::NewFile, true},
    {"write", "EIO", Role::NewFile, true},
    {"write", "EINTR", Role::NewFile, false},
    {"fsync", "EIO", Role::NewFile, true},
    {"close", "EIO", Role::NewFile, true},
    {"rename", "EXDEV", Role::Rename, true},
    {"rename", "EIO", Role::Rename, true},
    // A creation renames without replacing: a file that appeared meanwhile
    // stays.
    {"renameat2", "EEXIST", Role::Rename, true},
    {"renameat2", "EIO", Role::Rename, true},
    // Once the new file is in place, the change has been made.
    {"openat", "EMFILE", Role::DirectorySync, false},
    {"fsync", "EIO", Role::DirectorySync, false},
};

TEST_P(SyscallFaults, FailureOfEachCallIsReportedAndLeavesTheOldFile)
{
    const Change& c = GetParam();
    std::vector<Call> calls = record();
    std::vector<Role> roles = roles_of(calls, c.file_name);
    size_t consent = consent_index(calls);
    std::set<Role> tried;
    int runs = 0;
    for (const Failure& failure : FAILURES) {
        for (size_t i = 0; i < calls.size(); i++) {
            if (roles[i] != failure.role || calls[i].name != failure.call)
                continue;
            SCOPED_TRACE(std::string(failure.error) + " from " + calls[i].line);
            tried.insert(failure.role);
            RecordProperty("failed_call_runs", ++runs);
            Drive drive;
            prepare(drive);
            DirState before = look_at(drive.path());
            std::string log = logs_.file("injected.log");
            FaultSession session(drive.launch(),
                                 {.wrapper = under_strace(log, calls[i].name + ":error=" + failure.error +
                                                                   ":when=" + std::to_string(calls[i].ordinal))});
            ASSERT_TRUE(session.started());
            bool read_error = failure.run_fails && i < consent;
            Outcome outcome;
            ASSERT_TRUE(run_to_end(session, read_error ? std::vector<Step>{{C_PROMPT, ENTER}} : TAKE_C_AND_CONSENT, &outcome));
            EXPECT_NE(read_file(log).value_or("").find("(INJECTED)"), std::string::npos)
                << "the failure was never made";
            expect_terminal_restored(session.pty(), outcome);
            std::string err = after_banner(outcome.err);
            if (read_error) {
                EXPECT_EQ(outcome.shell_status, 1);
                EXPECT_EQ(err, C_PROMPT + unable_to("read", C_PATH));
                EXPECT_EQ(look_at(drive.path()), before);
            } else if (failure.run_fails) {
                EXPECT_EQ(outcome.shell_status, 1);
                EXPECT_EQ(err, C_PROMPT + c.announced() + CONFIRM + unable_to(c.before ? "change" : "create", C_PATH));
                EXPECT_EQ(look_at(drive.path()), before);
            } else {
                EXPECT_EQ(outcome.shell_status, 0);
                EXPECT_EQ(err, C_PROMPT + c.announced() + CONFIRM + c.done());
                EXPECT_EQ(contents(look_at(drive.path())), changed());
            }
        }
    }
    std::set<Role> needed = {Role::NewFileCreate, Role::NewFile, Role::Rename, Role::DirectorySync};
    if (c.before)
        needed.insert(Role::ConfigRead);
    for (Role role : needed) {
        EXPECT_EQ(tried.count(role), 1u) << "the recorded run shows no call of role " << static_cast<int>(role);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, SyscallFaults, testing::ValuesIn(CHANGES),
                         [](const testing::TestParamInfo<Change>& info) { return info.param.name; });

}  // namespace
