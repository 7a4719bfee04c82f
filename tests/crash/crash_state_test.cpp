// Every state a power cut may leave while the engine changes CONFIG.SYS
// (raises a FILES value, appends a line, creates the file) on FAT12, FAT16
// and FAT32 images that mkfs.fat and mformat make. The change runs once on
// a recording block source; each state built from its writes and flushes
// is put into the image file and judged: fsck.fat -n finds nothing worse
// than clusters no file holds, and mtype and the engine both read
// CONFIG.SYS as the old text or the new (on a creation: no file, or the new
// text), and the file beside it as it was.
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>

#include "image_fixture.h"
#include "crash_states.h"
#include "fat/fat_entries.h"
#include "recording_source.h"

namespace crash_test {
namespace {

using image_test::Kind;
using image_test::Scratch;

// Epochs of up to 7 pieces are taken whole; larger ones (the new text's
// clusters, mostly) give at most 96 states each, drawn with a fixed seed.
const Budget BUDGET = {7, 96, 0x5eed};

// A file beside CONFIG.SYS that no change may touch.
const char* const OTHER_NAME = "AUTOEXEC.BAT";
const std::string OTHER_TEXT = "@ECHO OFF\r\nPROMPT $P$G\r\nPATH C:\\DOS\r\n";

// A boot menu of length bytes, so that CONFIG.SYS takes several clusters.
std::string menu(size_t length)
{
    std::string text = "[MENU]\r\nMENUITEM=FULL\r\nMENUITEM=BARE\r\n[FULL]\r\n";
    for (int i = 0; text.size() + 50 < length; i++)
        text += "DEVICEHIGH=C:\\DRIVERS\\DRIVER" + std::to_string(i) + ".SYS /OPTION\r\n";
    return text + "REM " + std::string(length - text.size() - 6, '-') + "\r\n";
}

struct Change {
    const char* name;
    std::optional<std::string> before;   // none: there is no CONFIG.SYS
    std::string after;
};

// Names a change in test output.
void PrintTo(const Change& change, std::ostream* out)
{
    *out << change.name;
}

const Change CHANGES[] = {
    // The new text's epoch has more pieces than are taken whole.
    {"raise", "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=10\r\n" + menu(4500),
     "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=15\r\n" + menu(4500)},
    // 2,046 bytes before, 2,056 after: the new line takes one more cluster.
    {"append", menu(2034) + "BUFFERS=20\r\n", menu(2034) + "BUFFERS=20\r\nFILES=15\r\n"},
    {"create", std::nullopt, "FILES=15\r\n"},
};

// One kind of image of each FAT type, by its name among the image tests'.
const std::string KIND_NAMES[] = {"fat12_diskette_mkfs", "fat16_mformat", "fat32_bare"};

std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A state put into the image file, which gets the bytes it had before the
// change back when this ends.
class StateInFile {
public:
    StateInFile(const std::string& path, const std::string& before, const State& state)
        : file_(path, std::ios::binary | std::ios::in | std::ios::out), before_(before), state_(state)
    {
        for (const auto& [offset, bytes] : state_.sectors)
            put(offset, bytes);
    }
    ~StateInFile()
    {
        for (const auto& [offset, bytes] : state_.sectors)
            put(offset, before_.substr(offset, bytes.size()));
    }
    StateInFile(const StateInFile&) = delete;
    StateInFile& operator=(const StateInFile&) = delete;

private:
    void put(uint64_t offset, const std::string& bytes)
    {
        file_.seekp(static_cast<std::streamoff>(offset));
        file_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        file_.flush();
    }

    std::fstream file_;
    const std::string& before_;
    const State& state_;
};

// CONFIG.SYS as one reader sees it: its text, or none when there is no such
// file; what went wrong otherwise.
struct Reading {
    std::optional<std::string> text;
    std::string trouble;
};

std::string show(const std::optional<std::string>& text)
{
    return text ? ::testing::PrintToString(*text) : "no file";
}

class CrashStates : public ::testing::TestWithParam<std::tuple<std::string, Change>> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(image_test::have_tools({"mkfs.fat", "mformat", "fsck.fat", "mcopy", "mtype"}));
        for (const Kind& kind : image_test::KINDS) {
            if (kind.name == std::get<0>(GetParam()))
                kind_ = &kind;
        }
        ASSERT_NE(kind_, nullptr) << "the image tests have no kind " << std::get<0>(GetParam());
    }

    const Kind& kind() const { return *kind_; }
    const Change& change() const { return std::get<1>(GetParam()); }

    // Puts AUTOEXEC.BAT, CONFIG.SYS between two fillers, each of which
    // takes the free clusters up to the one before the next whose FAT entry
    // ends in a later sector of the FAT: the old chain, and the new one
    // that follows it, each spans two sectors of every FAT (on FAT12 one of
    // its entries even spans both), so that a cut can land a chain's change
    // in one sector and not in the other.
    void lay_out(Scratch& disk)
    {
        disk.put(OTHER_NAME, OTHER_TEXT);
        fill_to_fat_sector_end(disk, "FILLER1.BIN");
        if (change().before)
            disk.put("CONFIG.SYS", *change().before);
        fill_to_fat_sector_end(disk, "FILLER2.BIN");
    }

    void fill_to_fat_sector_end(Scratch& disk, const char* name)
    {
        RecordingSource source(file_bytes(disk.image()));
        static FatVolume volume;
        ASSERT_EQ(mount_volume(&volume, source.block(), nullptr, 0), FAT_OK);
        uint32_t free = 2;
        for (uint32_t value; get_fat(&volume, free, &value) && value != 0;)
            free++;
        uint64_t bits = static_cast<uint64_t>(volume.fat_bits), sector_bits = volume.sector_size * 8;
        auto last_sector = [&](uint32_t cluster) { return (cluster * bits + bits - 1) / sector_bits; };
        uint32_t next = free + 1;
        while (last_sector(next) == last_sector(next - 1))
            next++;
        ASSERT_LT(next, volume.cluster_count);
        files_++;
        disk.put(name, std::string((next - 1 - free) * volume.cluster_size, 'f'));
    }

    Reading by_mtype(Scratch& disk)
    {
        std::string bytes;
        int found = disk.mtype("CONFIG.SYS", &bytes);
        if (found < 0)
            return {std::nullopt, "mtype failed: " + bytes};
        return {found == 1 ? std::optional(bytes) : std::nullopt, ""};
    }

    Reading by_engine(Scratch& disk)
    {
        std::string text;
        int result = image_test::read_whole(disk.engine_name(), "CONFIG.SYS", &text);
        if (result != FAT_OK && result != FAT_NO_FILE)
            return {std::nullopt, std::string("the engine read ") + image_test::result_name(result)};
        return {result == FAT_OK ? std::optional(text) : std::nullopt, ""};
    }

    // What is wrong with the state the image file holds; empty when
    // nothing is. read gets CONFIG.SYS as mtype reads it.
    std::string judge(Scratch& disk, std::optional<std::string>* read)
    {
        std::string wrong;
        // fsck.fat judges by the first FAT; where the second differs, the
        // volume must be as sound by the second.
        std::string first, output;
        for (int copy = 0; copy < 2; copy++) {
            int status = disk.fsck(&output, copy);
            if (copy == 0)
                first = output;
            std::string faults = image_test::fsck_faults(status, output);
            if (!faults.empty())
                wrong += "fsck.fat -n" + std::string(copy == 0 ? "" : " by the second FAT") + ":\n" + output;
            if (output.find("FATs differ") == std::string::npos)
                break;
        }
        Reading mtools = by_mtype(disk), engine = by_engine(disk);
        *read = mtools.text;
        for (const Reading* reading : {&mtools, &engine}) {
            if (!reading->trouble.empty())
                wrong += reading->trouble + "\n";
            else if (reading->text != change().before && reading->text != change().after)
                wrong += std::string(reading == &mtools ? "mtype" : "the engine") +
                         " reads CONFIG.SYS as neither the old nor the new file: " + show(reading->text) + "\n";
        }
        if (mtools.text != engine.text)
            wrong += "mtype reads CONFIG.SYS as " + show(mtools.text) + ", the engine as " + show(engine.text) + "\n";
        // AUTOEXEC.BAT, the fillers, and CONFIG.SYS where mtools finds it.
        std::string files = std::to_string(files_ + (mtools.text ? 2 : 1)) + " files, ";
        if (wrong.empty() && first.find(": " + files) == std::string::npos)
            wrong += "fsck.fat does not count " + files + "but:\n" + first;
        std::string other;
        if (disk.mtype(OTHER_NAME, &other) != 1 || other != OTHER_TEXT)
            wrong += std::string(OTHER_NAME) + " changed: " + other + "\n";
        return wrong;
    }

    const Kind* kind_ = nullptr;
    int files_ = 0;   // the fillers
};

// Whatever a power cut leaves of a change, the volume holds nothing worse
// than clusters that no file holds, and CONFIG.SYS is the old file or the
// new one, whole, to mtools and the engine alike.
TEST_P(CrashStates, EveryStateHoldsTheOldOrTheNewFile)
{
    Scratch disk(kind());
    ASSERT_TRUE(disk.made());
    lay_out(disk);
    if (HasFatalFailure())
        return;
    const std::string before = file_bytes(disk.image());

    RecordingSource source(before);
    static FatVolume volume;
    ASSERT_EQ(mount_volume(&volume, source.block(), nullptr, 1), FAT_OK);
    ASSERT_STREQ(image_test::result_name(image_test::replace(&volume, "CONFIG.SYS", change().after)), "FAT_OK");
    // FAT_OK says the change is on the medium: its last call is a flush.
    ASSERT_FALSE(source.log().empty());
    ASSERT_TRUE(source.log().back().flush) << "the change ends with writes never flushed";
    std::vector<Epoch> epochs = epochs_of(source.log());

    std::vector<size_t> per_epoch;
    std::vector<State> states = crash_states(before, epochs, BUDGET, &per_epoch);
    const std::map<uint64_t, std::string> done = changed_sectors(before, source.bytes());
    size_t unsound = 0;
    bool untouched_seen = false, done_seen = false;
    for (const State& state : states) {
        StateInFile in_file(disk.image(), before, state);
        std::optional<std::string> read;
        std::string wrong = judge(disk, &read);
        // The first few unsound states are shown whole; the count says the rest.
        if (!wrong.empty() && ++unsound <= 3)
            ADD_FAILURE() << state.how << "\n" << wrong;
        // The cut before any write leaves the old file; no cut, the new.
        if (state.sectors.empty()) {
            untouched_seen = true;
            EXPECT_EQ(read, change().before) << "before the change";
        }
        if (state.sectors == done) {
            done_seen = true;
            EXPECT_EQ(read, change().after) << "after the change";
        }
    }
    EXPECT_EQ(unsound, 0u) << "of " << states.size() << " states";
    EXPECT_TRUE(untouched_seen && done_seen) << "the states lack the one before or after the change";

    std::ostringstream summary;
    summary << kind().name << " " << change().name << ": " << states.size() << " crash states judged, by epoch";
    for (size_t count : per_epoch)
        summary << " " << count;
    std::cout << "[ crash    ] " << summary.str() << "\n";
    RecordProperty("crash_states_judged", static_cast<int>(states.size()));
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<std::string, Change>>& info)
{
    return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Changes, CrashStates,
                         ::testing::Combine(::testing::ValuesIn(KIND_NAMES), ::testing::ValuesIn(CHANGES)), case_name);

}  // namespace
}  // namespace crash_test
