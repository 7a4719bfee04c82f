// The tokeniser on long lines, through the two operations that use it:
// find_files_line over a full store of 199-character slots with no FILES line
// (every slot is tokenised), and check_files_line on a FILES line that fills
// its slot.
#include <benchmark/benchmark.h>

#include <string.h>

#include "config/files_rule.h"

namespace {

LineStore store;
char line_copy[WORK_BUFFER_SIZE];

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

void BM_FindInFullStoreOfLongLines(benchmark::State& state)
{
    SlotKind kind = static_cast<SlotKind>(state.range(0));
    for (int i = 0; i < MAX_LINES; i++)
        fill_slot(store.slot[i], kind);
    int found = 0;
    for (auto _ : state) {
        found = find_files_line(&store, MAX_LINES);
        benchmark::DoNotOptimize(found);
    }
    if (found != -1)
        state.SkipWithError("a FILES line was found where none is");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * MAX_LINES * LONGEST);
}
BENCHMARK(BM_FindInFullStoreOfLongLines)
    ->ArgName("kind")
    ->Arg(ONE_LONG_WORD)
    ->Arg(DELIMITERS_FIRST)
    ->Arg(DEVICE_LINE);

// "FILES", delimiters, then a value whose digits run to the slot's end:
// leading zeros and a value of 20, which needs no change, so the slot stays
// as it is from one pass to the next.
void BM_CheckLongFilesLine(benchmark::State& state)
{
    char* slot = store.slot[0];
    memset(slot, 0, SLOT_SIZE);
    memcpy(slot, "FILES \t= ", 9);
    memset(slot + 9, '0', LONGEST - 9 - 3);
    memcpy(slot + LONGEST - 3, "20\n", 3);
    int replaced = 0;
    for (auto _ : state) {
        replaced = check_files_line(slot, line_copy);
        benchmark::DoNotOptimize(replaced);
    }
    if (replaced != 0)
        state.SkipWithError("FILES=20 was taken as too low");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * LONGEST);
}
BENCHMARK(BM_CheckLongFilesLine);

} // namespace
