// The crash states built from a recorded log: epochs at each flush, writes
// cut at disk sectors, every subset of a small epoch, a bounded and
// repeatable sample of a large one.
#include <gtest/gtest.h>

#include "crash_states.h"

namespace crash_test {
namespace {

Event write(uint64_t offset, const std::string& bytes)
{
    return {false, offset, bytes};
}

const Event FLUSH = {true, 0, ""};

// The bytes a state gives the image.
std::string image_of(const std::string& before, const State& state)
{
    std::string image = before;
    for (const auto& [offset, bytes] : state.sectors)
        image.replace(offset, bytes.size(), bytes);
    return image;
}

TEST(CrashStateBuilder, EpochsEndAtFlushesAndWritesAreCutAtSectors)
{
    std::vector<Epoch> epochs =
        epochs_of({write(100, std::string(600, 'a')), FLUSH, FLUSH, write(1024, "c"), write(1030, "d")});
    ASSERT_EQ(epochs.size(), 3u);
    ASSERT_EQ(epochs[0].size(), 2u);
    EXPECT_EQ(epochs[0][0].offset, 100u);
    EXPECT_EQ(epochs[0][0].bytes.size(), 412u);
    EXPECT_EQ(epochs[0][1].offset, 512u);
    EXPECT_EQ(epochs[0][1].bytes.size(), 188u);
    EXPECT_TRUE(epochs[1].empty());
    // Writes never flushed make an epoch of their own.
    EXPECT_EQ(epochs[2].size(), 2u);
}

// Of a write over two sectors, either sector may land without the other;
// what a flush ended is in every later state; each state comes once.
TEST(CrashStateBuilder, SmallEpochsGiveEverySubset)
{
    const std::string before(2048, '.');
    std::vector<Epoch> epochs = epochs_of({write(100, std::string(600, 'a')), FLUSH, write(1024, "c"), FLUSH});
    std::vector<size_t> per_epoch;
    std::vector<State> states = crash_states(before, epochs, {7, 96, 1}, &per_epoch);

    std::string both = before;
    both.replace(100, 600, std::string(600, 'a'));
    std::string first = before, second = before;
    first.replace(100, 412, std::string(412, 'a'));
    second.replace(512, 188, std::string(188, 'a'));
    std::string last = both;
    last[1024] = 'c';
    std::vector<std::string> images;
    for (const State& state : states)
        images.push_back(image_of(before, state));
    EXPECT_EQ(images, (std::vector<std::string>{before, first, second, both, last}));
    EXPECT_EQ(per_epoch, (std::vector<size_t>{4, 1}));
    EXPECT_TRUE(states[0].sectors.empty());
}

// A write of the bytes already there makes no state of its own.
TEST(CrashStateBuilder, WritesThatChangeNothingAddNoState)
{
    const std::string before(1024, '.');
    std::vector<State> states = crash_states(before, epochs_of({write(0, "..."), FLUSH}), {7, 96, 1});
    ASSERT_EQ(states.size(), 1u);
    EXPECT_TRUE(states[0].sectors.empty());
}

// An epoch of more pieces than the budget takes whole gives at most the
// sampled count, among them nothing landed and everything landed, and the
// same states on every run.
TEST(CrashStateBuilder, LargeEpochsAreSampledRepeatably)
{
    const std::string before(20 * 512, '.');
    std::vector<Event> log;
    for (int i = 0; i < 20; i++)
        log.push_back(write(static_cast<uint64_t>(i) * 512 + 7, std::string(10, static_cast<char>('a' + i))));
    std::vector<Epoch> epochs = epochs_of(log);
    const Budget budget = {7, 30, 42};
    std::vector<State> states = crash_states(before, epochs, budget);
    EXPECT_GT(states.size(), 20u);
    EXPECT_LE(states.size(), 30u);
    std::string all = before;
    for (int i = 0; i < 20; i++)
        all.replace(static_cast<size_t>(i) * 512 + 7, 10, std::string(10, static_cast<char>('a' + i)));
    bool none_landed = false, all_landed = false;
    for (const State& state : states) {
        none_landed = none_landed || state.sectors.empty();
        all_landed = all_landed || image_of(before, state) == all;
    }
    EXPECT_TRUE(none_landed);
    EXPECT_TRUE(all_landed);
    std::vector<State> again = crash_states(before, epochs, budget);
    ASSERT_EQ(again.size(), states.size());
    for (size_t i = 0; i < states.size(); i++)
        EXPECT_EQ(again[i].sectors, states[i].sectors);
}

}  // namespace
}  // namespace crash_test
