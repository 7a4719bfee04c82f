// The FILES rule at its most costly: every kernel family's reading of a
// full store of 199-character slots with no FILES line (every slot is read
// by every reader on every boot choice, and the plan is checked again), and
// a store of MS-DOS 6 blocks, each a boot choice of its own.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include "config/files_rule.h"

namespace {

LineStore store;
FilesPlan plan;

// The most a slot holds: 199 characters, the last of them its LF.
const int LONGEST = SLOT_SIZE - 2;

// Slots that make the first token as costly as a slot allows to find.
enum SlotKind { ONE_LONG_WORD, DELIMITERS_FIRST, DEVICE_LINE };

void fill_slot(char* slot, SlotKind kind)
{
    memset(slot, 0, SLOT_SIZE);
    switch (kind) {
    case ONE_LONG_WORD:
        memset(slot, 'F', LONGEST - 1);
        break;
    case DELIMITERS_FIRST:
        // Every delimiter there is, then one short word at the very end.
        for (int i = 0; i < LONGEST - 6; i++)
            slot[i] = " =,\t"[i % 4];
        memcpy(slot + LONGEST - 6, "FILEX", 5);
        break;
    case DEVICE_LINE:
        for (int i = 0; i < LONGEST - 1; i++)
            slot[i] = "DEVICE=C:\\DOS\\X.SYS "[i % 20];
        break;
    }
    slot[LONGEST - 1] = '\n';
}

void set_lengths(int count)
{
    for (int i = 0; i < count; i++) {
        store.length[i] = static_cast<unsigned char>(strlen(store.slot[i]));
        store.continues[i] = 0;
    }
}

void BM_PlanFullStoreOfLongLines(benchmark::State& state)
{
    SlotKind kind = static_cast<SlotKind>(state.range(0));
    for (int i = 0; i < MAX_LINES; i++)
        fill_slot(store.slot[i], kind);
    set_lengths(MAX_LINES);
    int result = 0;
    for (auto _ : state) {
        result = plan_files_change(&store, MAX_LINES, ALL_READERS, &plan);
        benchmark::DoNotOptimize(result);
    }
    if (result != CHANGE_PLANNED || plan.insert_at != MAX_LINES)
        state.SkipWithError("no FILES line was planned at the end");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * MAX_LINES * LONGEST);
}
BENCHMARK(BM_PlanFullStoreOfLongLines)
    ->ArgName("kind")
    ->Arg(ONE_LONG_WORD)
    ->Arg(DELIMITERS_FIRST)
    ->Arg(DEVICE_LINE);

// Fifty blocks of a header and a FILES line each: fifty boot choices of
// MS-DOS 6, each read through the whole file.
void BM_PlanFiftyBlocks(benchmark::State& state)
{
    for (int i = 0; i < MAX_LINES; i += 2) {
        snprintf(store.slot[i], SLOT_SIZE, "[BLOCK%d]\n", i / 2);
        snprintf(store.slot[i + 1], SLOT_SIZE, "FILES=%d\n", 15 + i);
    }
    set_lengths(MAX_LINES);
    int result = 0;
    for (auto _ : state) {
        result = plan_files_change(&store, MAX_LINES, ALL_READERS, &plan);
        benchmark::DoNotOptimize(result);
    }
    if (result != NOTHING_TO_CHANGE)
        state.SkipWithError("a block was taken for one without enough files");
}
BENCHMARK(BM_PlanFiftyBlocks);

} // namespace
