// Faults at each system call of a change on a drive mapped to a disk image,
// made with strace's fault injection on the real program: SIGKILL before
// each call, and a failure of each write and flush. Afterwards mtools must
// find CONFIG.SYS whole, old or new; fsck.fat must find nothing worse than
// clusters that no file holds; the image keeps its size and its other file.
#include <signal.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "image_fixture.h"
#include "fault_checks.h"
#include "fault_session.h"
#include "strace_calls.h"
#include "texts.h"
#include "volume_checks.h"

namespace {

using image_test::Kind;
using image_test::Scratch;

// A diskette as DOS formats one, a FAT32 volume of 512-byte clusters, and a
// FAT16 partition named by its byte offset in a partitioned disk.
const Kind KINDS[] = {
    {"fat12_diskette", "make_image fat12-diskette \"$IMG\"", "", "", 0, 12},
    {"fat32", "make_image fat32-64m \"$IMG\"", "", "", 0, 32},
    {"fat16_partition_at_offset", "make_image fat16-mbr-4m-small-clusters \"$IMG\"", "@@1048576", "@@1M", 1048576,
     16},
};

const Change CHANGES[] = {
    {"raise", "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=10\r\nBUFFERS=20\r\n"},
    {"append", "DEVICE=C:\\DOS\\HIMEM.SYS\nBUFFERS=20"},
    // A chain of many clusters, old and new.
    {"raise_in_a_long_file", long_file()},
    {"creation", std::nullopt},
};

using ImageCase = std::tuple<Kind, Change>;

class ImageSyscallFaults : public testing::TestWithParam<ImageCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(image_test::have_tools({"strace", "mformat", "mcopy", "mkfs.fat", "fsck.fat", "sfdisk"}));
    }

    const Kind& kind() const { return std::get<0>(GetParam()); }
    const Change& change() const { return std::get<1>(GetParam()); }

    // A new image of the case's kind holding AUTOEXEC.BAT and the case's
    // CONFIG.SYS, if any: a copy of one made for the case by the kind's
    // commands (making one each time would cost a flush or two).
    std::unique_ptr<Scratch> fresh_image()
    {
        if (pristine_ == nullptr) {
            pristine_ = std::make_unique<Scratch>(kind());
            if (!pristine_->made())
                return nullptr;
            pristine_->put(OTHER_NAME, OTHER_TEXT);
            if (change().before)
                pristine_->put("CONFIG.SYS", *change().before);
            copy_command_ = "cp --sparse=always '" + pristine_->image() + "' \"$IMG\"";
        }
        Kind copy = kind();
        copy.make = copy_command_.c_str();
        auto disk = std::make_unique<Scratch>(copy);
        return disk->made() ? std::move(disk) : nullptr;
    }

    Launch launch(const Scratch& disk) const
    {
        Launch launch;
        launch.drives = {{'C', disk.engine_name()}};
        launch.working_directory = working_.path();
        return launch;
    }

    // Runs the change once under strace and gives the calls it made. The
    // image is then sound throughout.
    std::vector<Call> record()
    {
        std::unique_ptr<Scratch> disk = fresh_image();
        if (disk == nullptr)
            return {};
        std::string log = logs_.file("calls.log");
        FaultSession session(launch(*disk), {.wrapper = under_strace(log)});
        Outcome outcome;
        EXPECT_TRUE(run_to_end(session, TAKE_C_AND_CONSENT, &outcome));
        EXPECT_EQ(outcome.shell_status, 0);
        EXPECT_EQ(after_banner(outcome.err), C_PROMPT + change().announced() + CONFIRM + change().done());
        std::string now;
        EXPECT_EQ(disk->fetch("CONFIG.SYS", &now), 1) << now;
        EXPECT_EQ(now, change().after());
        std::string output;
        EXPECT_EQ(disk->fsck(&output), 0) << output;
        return calls_in(log);
    }

    // Checks what every fault must leave: the image's size as it was, and
    // the volume whole (volume_checks.h). Gives CONFIG.SYS as mtools reads
    // it (none: no such file).
    std::optional<std::string> expect_sound(Scratch& disk, uintmax_t size) const
    {
        EXPECT_EQ(std::filesystem::file_size(disk.image()), size) << "the image changed its size";
        return expect_whole_change(disk, change());
    }

    std::unique_ptr<Scratch> pristine_;
    std::string copy_command_;
    ScratchDir working_;
    ScratchDir logs_;
};

// Whatever the moment of a SIGKILL, CONFIG.SYS is the old file or the new
// one, whole, and the next run finishes the job or finds it done.
TEST_P(ImageSyscallFaults, KillBeforeEachCallLeavesTheOldOrTheNewFile)
{
    const Change& c = change();
    std::vector<Call> points = calls_after_consent(record());
    ASSERT_FALSE(points.empty()) << "the recorded run shows no change being made";

    int runs = 0;
    for (const Call& call : points) {
        SCOPED_TRACE("killed before " + call.line);
        RecordProperty("killed_runs", ++runs);
        std::unique_ptr<Scratch> disk = fresh_image();
        ASSERT_NE(disk, nullptr);
        uintmax_t size = std::filesystem::file_size(disk->image());
        FaultSession session(launch(*disk),
                             {.wrapper = under_strace("/dev/null", call.name + ":signal=KILL:when=" +
                                                                       std::to_string(call.ordinal))});
        Outcome outcome;
        ASSERT_TRUE(run_to_end(session, TAKE_C_AND_CONSENT, &outcome));
        EXPECT_EQ(outcome.shell_status, 128 + SIGKILL) << "the kill did not happen";
        std::optional<std::string> now = expect_sound(*disk, size);

        expect_next_run_finishes(launch(*disk), c, now == c.after());
        EXPECT_EQ(expect_sound(*disk, size), c.after());
    }
}

// The directory entry's write is the one write of 32 bytes that begins with
// the file's 8.3 name; it switches the file from the old text to the new.
size_t entry_switch(const std::vector<Call>& calls)
{
    for (size_t i = 0; i < calls.size(); i++) {
        if (calls[i].name == "pwrite64" && calls[i].result == 32 &&
            calls[i].line.find("\"CONFIG  SYS") != std::string::npos)
            return i;
    }
    return calls.size();
}

// A write or flush that fails before the directory entry is switched
// leaves the old file, and the run says the change could not be made. Once
// the entry's write is done, the file reads as the new text: the change is
// made, as on a directory drive once the rename is done, and the run says
// so. A failure after that (the entry's flush, freeing the old clusters,
// FSInfo) costs at most clusters that no file holds; reporting it as a
// failed change would tell of a change not made that was made. When the
// entry's flush fails the old clusters stay allocated, since the entry on
// the disk may still be the old one.
TEST_P(ImageSyscallFaults, FailedWriteOrFlushLeavesTheOldFileUntilTheEntryIsSwitched)
{
    const Change& c = change();
    std::vector<Call> calls = record();
    size_t consent = consent_index(calls);
    size_t switched = entry_switch(calls);
    ASSERT_LT(switched, calls.size()) << "the recorded run shows no write of the directory entry";
    ASSERT_LT(consent, switched);
    size_t entry_flush = switched + 1;
    while (entry_flush < calls.size() && calls[entry_flush].name != "fsync")
        entry_flush++;

    int runs = 0, before_switch = 0, after_switch = 0;
    for (size_t i = consent + 1; i < calls.size(); i++) {
        if (calls[i].name != "pwrite64" && calls[i].name != "fsync")
            continue;
        SCOPED_TRACE("EIO from " + calls[i].line);
        bool made = i > switched;
        RecordProperty("failed_call_runs", ++runs);
        ++(made ? after_switch : before_switch);
        std::unique_ptr<Scratch> disk = fresh_image();
        ASSERT_NE(disk, nullptr);
        uintmax_t size = std::filesystem::file_size(disk->image());
        std::string log = logs_.file("injected.log");
        FaultSession session(launch(*disk),
                             {.wrapper = under_strace(log, calls[i].name + ":error=EIO:when=" +
                                                               std::to_string(calls[i].ordinal))});
        Outcome outcome;
        ASSERT_TRUE(run_to_end(session, TAKE_C_AND_CONSENT, &outcome));
        EXPECT_NE(read_file(log).value_or("").find("(INJECTED)"), std::string::npos) << "the failure was never made";
        expect_terminal_restored(session.pty(), outcome);
        std::string shown = C_PROMPT + c.announced() + CONFIRM;
        std::optional<std::string> now = expect_sound(*disk, size);
        if (made) {
            EXPECT_EQ(outcome.shell_status, 0);
            EXPECT_EQ(after_banner(outcome.err), shown + c.done());
            EXPECT_EQ(now, c.after());
            if (i == entry_flush && c.before) {
                std::string output;
                disk->fsck(&output);
                EXPECT_NE(output.find("Reclaimed"), std::string::npos)
                    << "the old clusters were freed while the disk may still hold the old entry:\n" << output;
            }
        } else {
            EXPECT_EQ(outcome.shell_status, 1);
            EXPECT_EQ(after_banner(outcome.err), shown + unable_to(c.before ? "change" : "create", C_PATH));
            EXPECT_EQ(now, c.before);
        }
    }
    // Text, chain and entry are written and flushed before the switch; the
    // entry is flushed after it.
    EXPECT_GT(before_switch, 0);
    EXPECT_GT(after_switch, 0);
}

std::string case_name(const testing::TestParamInfo<ImageCase>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Faults, ImageSyscallFaults, testing::Combine(testing::ValuesIn(KINDS), testing::ValuesIn(CHANGES)),
                         case_name);

}  // namespace
