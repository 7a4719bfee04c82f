// Faults around a drive mapped to the disk of a virtual machine (qcow2,
// dynamic VHD, VDI), whose sectors qemu-nbd reads and writes for the
// program: SIGKILL of the program before each of its sends to the server
// after the consent (and before the server's start and stop), made with
// strace's fault injection; and SIGKILL of qemu-nbd as soon as each of its
// flushes of the image has returned (flush_kill.cpp). Afterwards qemu-img
// check must find no error in the image (leaked clusters are none), the
// volume inside, copied out raw by qemu-img convert, must hold CONFIG.SYS
// whole, old or new, with nothing worse for fsck.fat than clusters no file
// holds, and a second run must finish the change.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fault_checks.h"
#include "fault_session.h"
#include "image_fixture.h"
#include "strace_calls.h"
#include "texts.h"
#include "volume_checks.h"

namespace {

using image_test::Kind;
using image_test::Scratch;
using image_test::shell;

struct Format {
    const char* name;       // as users know it
    const char* driver;     // qemu-img's name for it
    bool checked;           // whether qemu-img check knows the format
};

void PrintTo(const Format& format, std::ostream* out)
{
    *out << format.name;
}

const Format FORMATS[] = {
    {"qcow2", "qcow2", true},
    {"vhd", "vpc", false},
    {"vdi", "vdi", true},
};

// The volume inside each disk: a diskette and a small hard disk, as
// mkfs.fat makes them.
const Kind VOLUMES[] = {
    {"fat12", "make_image fat12-diskette-mkfs \"$IMG\"", "", "", 0, 12},
    {"fat16", "make_image fat16-8m \"$IMG\"", "", "", 0, 16},
};

const Change RAISE = {"raise", "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=10\r\nBUFFERS=20\r\n"};

std::string in_quotes(const std::string& path)
{
    return "'" + path + "'";
}

// Waits for every process the test has adopted to end. A program killed
// mid-run leaves its qemu-nbd (and strace's tracer) behind, and the test
// adopts them (PR_SET_CHILD_SUBREAPER), so that it judges the image only
// once no server can write to it any more.
testing::AssertionResult wait_for_orphans(double seconds = 30)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        pid_t ended = waitpid(-1, nullptr, WNOHANG);
        if (ended > 0 || (ended < 0 && errno == EINTR))
            continue;
        if (ended < 0)
            return errno == ECHILD ? testing::AssertionSuccess()
                                   : testing::AssertionFailure() << "waitpid: " << strerror(errno);
        if (std::chrono::steady_clock::now() >= deadline)
            return testing::AssertionFailure() << "a process the run left was still running after " << seconds << " s";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The calls of a recorded run worth a kill: each send to the server after
// the consent, and the server's start and stop. A kill while the program
// waits for an answer leaves what a kill before its next send does: the
// server finishes the request it holds before it sees the end.
std::vector<Call> strike_points(const std::vector<Call>& calls)
{
    long socket = -1;
    std::vector<Call> points;
    for (const Call& call : calls_after_consent(calls)) {
        if (call.name == "connect" && socket < 0)
            socket = strtol(call.line.c_str() + call.name.size() + 1, nullptr, 10);
        bool sends = call.name.rfind("send", 0) == 0 || call.name.rfind("write", 0) == 0;
        bool server = call.name == "clone" || call.name == "clone3" || call.name == "kill";
        if ((sends && on_fd(call, socket)) || server || (call.name == "close" && on_fd(call, socket)))
            points.push_back(call);
    }
    return points;
}

// What the faults of one case came to, printed at its end.
struct Tally {
    int kills = 0;
    int old_file = 0;
    int new_file = 0;

    void count(const std::optional<std::string>& now)
    {
        kills++;
        ++(now == RAISE.after() ? new_file : old_file);
    }
    std::string told(const std::string& what) const
    {
        std::ostringstream text;
        text << what << ": " << kills << " kills, " << 2 * kills << " states judged; CONFIG.SYS old after "
             << old_file << ", new after " << new_file << ", and new after every second run";
        return text.str();
    }
};

using VmCase = std::tuple<Format, Kind>;

class VmDiskFaults : public testing::TestWithParam<VmCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(image_test::have_tools({"strace", "qemu-nbd", "qemu-img", "mcopy", "mkfs.fat", "fsck.fat"}));
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        volume_ = std::make_unique<Scratch>(kind());
        ASSERT_TRUE(volume_->made());
        volume_->put(OTHER_NAME, OTHER_TEXT);
        volume_->put("CONFIG.SYS", *RAISE.before);
        pristine_ = volume_->path("pristine.disk");
        std::string output;
        ASSERT_EQ(shell(std::string("qemu-img convert -f raw -O ") + format().driver + " " +
                            in_quotes(volume_->image()) + " " + in_quotes(pristine_),
                        &output),
                  0)
            << output;
    }

    void TearDown() override
    {
        EXPECT_TRUE(wait_for_orphans());
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    const Format& format() const { return std::get<0>(GetParam()); }
    const Kind& kind() const { return std::get<1>(GetParam()); }
    std::string name() const { return std::string(format().name) + " on " + kind().name; }

    // The disk of the case as it was made, at the same path each time.
    std::string fresh_disk() const
    {
        std::string disk = disks_.file("disk");
        std::filesystem::copy_file(pristine_, disk, std::filesystem::copy_options::overwrite_existing);
        return disk;
    }

    Launch launch(const std::string& disk, const std::vector<std::string>& environment = {}) const
    {
        Launch launch;
        launch.drives = {{'C', disk}};
        launch.working_directory = working_.path();
        launch.environment = environment;
        return launch;
    }

    // Judges the disk after a fault: qemu-img check finds no error, and the
    // volume inside holds the change whole (volume_checks.h). Gives
    // CONFIG.SYS as mtools reads it.
    std::optional<std::string> expect_sound(const std::string& disk) const
    {
        std::string output;
        if (format().checked) {
            int status = shell(std::string("qemu-img check -f ") + format().driver + " " + in_quotes(disk), &output);
            // 3: leaked clusters alone, which cost room and nothing else.
            EXPECT_TRUE(status == 0 || status == 3) << "qemu-img check ended with " << status << ":\n" << output;
        }
        std::string copy_out =
            std::string("qemu-img convert -f ") + format().driver + " -O raw " + in_quotes(disk) + " \"$IMG\"";
        Kind raw = kind();
        raw.make = copy_out.c_str();
        Scratch volume(raw);
        if (!volume.made())
            return std::nullopt;
        return expect_whole_change(volume, RAISE);
    }

    // After a fault: the disk sound, a second run that makes the change or
    // finds it made, and the disk sound again with the new text. Gives
    // CONFIG.SYS as the fault left it.
    std::optional<std::string> expect_sound_and_finished(const std::string& disk)
    {
        std::optional<std::string> now = expect_sound(disk);
        expect_next_run_finishes(launch(disk), RAISE, now == RAISE.after());
        EXPECT_TRUE(wait_for_orphans());
        EXPECT_EQ(expect_sound(disk), RAISE.after());
        return now;
    }

    std::unique_ptr<Scratch> volume_;
    std::string pristine_;
    ScratchDir disks_;
    ScratchDir working_;
    ScratchDir logs_;
};

// Whatever the moment of a SIGKILL of the program, the server ends on its
// own, and the image holds the old file or the new one, whole.
TEST_P(VmDiskFaults, KillOfTheProgramBeforeEachSendLeavesTheOldOrTheNewFile)
{
    std::string log = logs_.file("calls.log");
    {
        FaultSession session(launch(fresh_disk()), {.wrapper = under_strace(log)});
        Outcome outcome;
        ASSERT_TRUE(run_to_end(session, TAKE_C_AND_CONSENT, &outcome));
        ASSERT_EQ(after_banner(outcome.err), C_PROMPT + RAISE.announced() + CONFIRM + RAISE.done());
    }
    std::vector<Call> points = strike_points(calls_in(log));
    ASSERT_FALSE(points.empty()) << "the recorded run shows no change being made";

    Tally tally;
    for (const Call& call : points) {
        SCOPED_TRACE("killed before " + call.line);
        std::string disk = fresh_disk();
        std::string killed_log = logs_.file("killed.log");
        FaultSession session(launch(disk), {.wrapper = under_strace(killed_log, call.name + ":signal=KILL:when=" +
                                                                                   std::to_string(call.ordinal))});
        Outcome outcome;
        ASSERT_TRUE(run_to_end(session, TAKE_C_AND_CONSENT, &outcome));
        EXPECT_EQ(outcome.shell_status, 128 + SIGKILL) << "the kill did not happen";
        ASSERT_TRUE(wait_for_orphans());
        tally.count(expect_sound_and_finished(disk));
    }
    RecordProperty("kills", tally.kills);
    std::cout << "[ figures  ] " << tally.told(name() + ", SIGKILL of varnelt before a send") << std::endl;
}

// The lines of qemu-nbd's flush log (flush_kill.cpp).
std::vector<std::string> flushes_in(const std::string& log)
{
    std::vector<std::string> lines;
    std::istringstream in(read_file(log).value_or(""));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Whatever flush qemu-nbd dies after, the image holds the old file or the
// new one, whole, and the program's last words say which.
TEST_P(VmDiskFaults, KillOfTheServerAfterEachFlushLeavesTheOldOrTheNewFile)
{
    // qemu-nbd by the name the program runs, with flush_kill preloaded.
    ScratchDir shim;
    std::string real;
    ASSERT_EQ(shell("command -v qemu-nbd", &real), 0);
    real.erase(real.find_last_not_of('\n') + 1);
    write_file(shim.file("qemu-nbd"),
               "#!/bin/sh\nLD_PRELOAD=" + in_quotes(VARNELT_FLUSH_KILL) + " exec " + in_quotes(real) + " \"$@\"\n");
    std::filesystem::permissions(shim.file("qemu-nbd"), std::filesystem::perms::owner_all);
    const char* path = getenv("PATH");
    std::string flush_log = logs_.file("flushes.log");
    auto server_killed_after = [&](int flush) {
        std::filesystem::remove(flush_log);
        return std::vector<std::string>{"PATH=" + shim.path() + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
                                        "VARNELT_TEST_FLUSH_LOG=" + flush_log,
                                        "VARNELT_TEST_KILL_AFTER_FLUSH=" + std::to_string(flush)};
    };

    {
        FaultSession session(launch(fresh_disk(), server_killed_after(0)), {});
        Outcome outcome;
        ASSERT_TRUE(run_to_end(session, TAKE_C_AND_CONSENT, &outcome));
        ASSERT_EQ(after_banner(outcome.err), C_PROMPT + RAISE.announced() + CONFIRM + RAISE.done());
    }
    int flushes = static_cast<int>(flushes_in(flush_log).size());
    ASSERT_GT(flushes, 0) << "qemu-nbd never flushed the image, or ran without flush_kill";

    Tally tally;
    for (int flush = 1; flush <= flushes; flush++) {
        SCOPED_TRACE("qemu-nbd killed after flush " + std::to_string(flush));
        std::string disk = fresh_disk();
        FaultSession session(launch(disk, server_killed_after(flush)), {});
        Outcome outcome;
        ASSERT_TRUE(run_to_end(session, TAKE_C_AND_CONSENT, &outcome));
        ASSERT_TRUE(wait_for_orphans());
        std::vector<std::string> seen = flushes_in(flush_log);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), "flush " + std::to_string(flush) + " returned 0, killed") << "the kill did not happen";
        std::optional<std::string> now = expect_sound_and_finished(disk);
        tally.count(now);
        // The run tells of the change as the disk has it.
        std::string shown = C_PROMPT + RAISE.announced() + CONFIRM;
        if (now == RAISE.after()) {
            EXPECT_EQ(outcome.shell_status, 0);
            EXPECT_EQ(after_banner(outcome.err), shown + RAISE.done());
        } else {
            EXPECT_EQ(outcome.shell_status, 1);
            EXPECT_EQ(after_banner(outcome.err), shown + unable_to("change", C_PATH));
        }
    }
    RecordProperty("kills", tally.kills);
    std::cout << "[ figures  ] " << tally.told(name() + ", SIGKILL of qemu-nbd after a flush") << std::endl;
}

std::string case_name(const testing::TestParamInfo<VmCase>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Faults, VmDiskFaults, testing::Combine(testing::ValuesIn(FORMATS), testing::ValuesIn(VOLUMES)),
                         case_name);

}  // namespace
