// Fuzz target: arbitrary bytes as CONFIG.SYS through load_config,
// find_files_line, check_files_line and save_config on the fake platform,
// each step held against the plain restatement in tests/support/reference.cpp.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "config/files_rule.h"
#include "config/line_store.h"
#include "fake_platform.h"
#include "invariants.h"
#include "reference.h"

using invariants::require;
using invariants::require_equal;

namespace {

// Every slot holds the next piece of its line, at most 199 characters, with
// a zero after it, and is marked as carrying on a line when it does; the slots
// after the last are untouched.
void require_slots(const reference::Outcome& expected, const LineStore* store, int count)
{
    int slot = 0;
    for (const std::string& line : expected.lines) {
        for (std::size_t at = 0; at < line.size(); at += reference::SLOT_TEXT, slot++) {
            std::string piece = line.substr(at, reference::SLOT_TEXT);
            require(slot < count, "a line is missing from the store");
            require_equal(std::string(store->slot[slot], store->length[slot]), piece,
                          "a slot does not hold its piece of the line");
            require(store->slot[slot][piece.size()] == '\0', "a slot's text is not terminated");
            require(store->continues[slot] == (at > 0), "a slot is wrongly marked as carrying on");
        }
    }
    require(slot == count, "the store holds more slots than the lines fill");
    auto untouched = [](const void* from, const void* to) {
        const char* begin = static_cast<const char*>(from);
        const char* end = static_cast<const char*>(to);
        return std::find_if(begin, end, [](char c) { return c != '\0'; }) == end;
    };
    require(untouched(store->slot[count], store->slot + SLOT_COUNT), "a slot after the last was written");
    require(untouched(store->length + count, store->length + SLOT_COUNT) &&
                untouched(store->continues + count, store->continues + SLOT_COUNT),
            "a slot after the last was given a length or a mark");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    invariants::begin_input(data, size);
    const std::string& input = invariants::input();
    fake::reset();
    reference::Outcome expected = reference::expect(input);

    LineStore* store = create_line_store();
    require(store != nullptr, "no line store");
    int count = invariants::load_file(input, store);
    require(count >= -1 && count <= MAX_LINES, "load_config gave a count out of range");
    require(count == (expected.too_many ? -1 : expected.slots),
            "load_config filled another number of slots than the lines need");
    if (count < 0) {
        release_line_store(store);
        return 0;
    }
    require_slots(expected, store, count);

    // A plain file must come out as the reference says; any other must be
    // written so that it needs nothing more.
    FilesPlan plan;
    std::string before(store->slot[0], sizeof store->slot);
    int result = plan_files_change(store, count, ALL_READERS, &plan);
    require(std::string(store->slot[0], sizeof store->slot) == before, "planning changed the store");
    if (expected.plain)
        require(result == (expected.rewrite ? CHANGE_PLANNED : NOTHING_TO_CHANGE),
                "the plan for a plain file is not the one the reference gives");
    if (result == CHANGE_PLANNED) {
        apply_files_plan(store, count, &plan);
        TextFile file = open_text_file(invariants::PATH, "w");
        require(file != NO_FILE, "the fake disk did not open the file for writing");
        save_config(file, store, count, plan.insert_at, plan.value);
        require(close_file(file) == 1, "writing the file failed with no fault set");
        std::string written = fake::file_bytes(invariants::PATH);
        if (expected.plain)
            require_equal(written, expected.output, "the rewritten file differs from the expected bytes");
        invariants::require_reads_back(written, expected);
    }
    release_line_store(store);
    require(fake::blocks_live() == 0, "a block was left allocated");
    return 0;
}
