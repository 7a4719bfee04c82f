// Faults at each system call of a rewrite and a creation, made with strace's
// fault injection on the real program: SIGKILL before each call, and a
// failure of each call that reads the old file or writes the new one. A
// first run under strace records the calls; each later run hits one of them.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fault_checks.h"
#include "fault_session.h"
#include "rewrite_model.h"
#include "strace_calls.h"
#include "texts.h"

namespace {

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
            FAIL() << "strace is not installed (Debian package strace): no system call faults";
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

    // The calls a recorded change makes after the consent.
    std::vector<Call> calls_of_the_change() { return calls_after_consent(record()); }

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
        expect_next_run_finishes(drive.launch(), c, now == c.after());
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

// Which changes make a call a row names.
enum class Made { ByEvery, ByChanges, ByCreations };

struct Failure {
    const char* call;
    const char* error;
    Role role;
    bool run_fails;   // else the run must succeed all the same
    Made made = Made::ByEvery;
};

// Each failure is made at every call of that name in that role, one run
// each. A failure before the consent is a read error, one after it a failed
// change or creation.
const Failure FAILURES[] = {
    {"getdents64", "EIO", Role::Listing, true},
    {"read", "EIO", Role::ConfigRead, true, Made::ByChanges},
    {"read", "EINTR", Role::ConfigRead, false, Made::ByChanges},
    {"openat", "ENOSPC", Role::NewFileCreate, true},
    {"openat", "EACCES", Role::NewFileCreate, true},
    {"write", "ENOSPC", Role::NewFile, true},
    {"write", "EIO", Role::NewFile, true},
    {"write", "EINTR", Role::NewFile, false},
    {"fsync", "EIO", Role::NewFile, true},
    {"close", "EIO", Role::NewFile, true},
    {"rename", "EXDEV", Role::Rename, true, Made::ByChanges},
    {"rename", "EIO", Role::Rename, true, Made::ByChanges},
    // A creation renames without replacing: a file that appeared meanwhile
    // stays.
    {"renameat2", "EEXIST", Role::Rename, true, Made::ByCreations},
    {"renameat2", "EIO", Role::Rename, true, Made::ByCreations},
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
    std::set<const Failure*> rows_run;
    for (const Failure& failure : FAILURES) {
        for (size_t i = 0; i < calls.size(); i++) {
            if (roles[i] != failure.role || calls[i].name != failure.call)
                continue;
            SCOPED_TRACE(std::string(failure.error) + " from " + calls[i].line);
            tried.insert(failure.role);
            rows_run.insert(&failure);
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
                // The error names the configuration file being looked at:
                // CONFIG.SYS first, then FDCONFIG.SYS and DCONFIG.SYS.
                std::set<std::string> read_errors;
                for (const std::string& path : {C_PATH, std::string("C:\\FDCONFIG.SYS"), std::string("C:\\DCONFIG.SYS")})
                    read_errors.insert(C_PROMPT + unable_to("read", path));
                EXPECT_EQ(1u, read_errors.count(err)) << testing::PrintToString(err);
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
    // Every row that this change's calls can meet was made at least once: a
    // row that matches no call would check nothing.
    for (const Failure& failure : FAILURES) {
        bool made = failure.made == Made::ByEvery || (failure.made == Made::ByChanges) == c.before.has_value();
        if (made) {
            EXPECT_EQ(rows_run.count(&failure), 1u)
                << failure.call << " failing with " << failure.error << " matched no call of the change";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, SyscallFaults, testing::ValuesIn(CHANGES),
                         [](const testing::TestParamInfo<Change>& info) { return info.param.name; });

}  // namespace

namespace {

// The program that serves the drive at drive_path, once the kernel shows it
// stopped: found by the drive mapping in its environment. Gives its pid, or
// -1 when none is stopped within the deadline.
pid_t stopped_program_on(const std::string& drive_path)
{
    const std::string mapping = "=" + drive_path;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // Processes come and go while the list is read: no error stops it.
        std::error_code error;
        for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
             entry.increment(error)) {
            std::string name = entry->path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream environ(entry->path() / "environ", std::ios::binary);
            std::string variables((std::istreambuf_iterator<char>(environ)), {});
            std::ifstream stat(entry->path() / "stat");
            std::string line;
            std::getline(stat, line);
            // The state follows the command name, which is in parentheses.
            size_t close = line.rfind(')');
            char state = close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
            if (line.find("(varnelt)") != std::string::npos && variables.find(mapping) != std::string::npos
                && (state == 'T' || state == 't'))
                return static_cast<pid_t>(std::stol(name));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

}  // namespace

// Creating replaces nothing: a CONFIG.SYS that appears while the new file is
// being flushed (the program is held there, stopped at its first fsync)
// stays as it is, the new file goes, and the run ends with unable to create.
TEST(CreationFaults, FileThatAppearsMeanwhileStays)
{
    if (!have_strace())
        FAIL() << "strace is not installed (Debian package strace): no system call faults";
    Change creation = {"creation", std::nullopt};
    Drive drive;
    FaultSession session(drive.launch(), {.wrapper = under_strace("/dev/null", "fsync:signal=STOP:when=1")});
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(play(session.pty(), TAKE_C_AND_CONSENT));
    pid_t program = stopped_program_on(drive.path());
    ASSERT_GT(program, 0) << "the program never stopped at its fsync";
    put_old_file(drive.file("CONFIG.SYS"), "FILES=40\r\n");
    DirState appeared = look_at(drive.path());
    for (const std::string& name : temporary_files(appeared))
        appeared.erase(name);
    ASSERT_EQ(kill(program, SIGCONT), 0);
    Outcome outcome = session.pty().finish();
    ASSERT_TRUE(ended(outcome));
    EXPECT_EQ(outcome.shell_status, 1);
    EXPECT_EQ(after_banner(outcome.err), C_PROMPT + creation.announced() + CONFIRM + unable_to("create", C_PATH));
    DirState now = look_at(drive.path());
    EXPECT_TRUE(temporary_files(now).empty()) << "the new file was left";
    EXPECT_EQ(now.at("CONFIG.SYS").bytes, "FILES=40\r\n");
    EXPECT_EQ(now, appeared);
}
