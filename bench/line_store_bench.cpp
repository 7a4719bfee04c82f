// Loading, searching, checking and saving a CONFIG.SYS that fills all 100
// slots, through the fake platform's in-memory files. The figures include
// the fake's own work per open (it copies the file's bytes), which the real
// host's buffered reads do not have.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "config/files_rule.h"
#include "config/line_store.h"
#include "fake_platform.h"

namespace {

const char PATH[] = "C:\\CONFIG.SYS";

// 99 ordinary lines and the FILES line last, so that the search tokenises
// every slot before it finds the line.
std::string hundred_lines(const char* files_line)
{
    std::string text;
    for (int i = 0; i < MAX_LINES - 1; i++) {
        char line[80];
        snprintf(line, sizeof line, "DEVICEHIGH=C:\\DOS\\DRIVER%02d.SYS /D:%d /X\r\n", i, i * 7);
        text += line;
    }
    return text + files_line + "\r\n";
}

// A machine with the 100-line file on C: and a store loaded from it.
class Loaded {
public:
    explicit Loaded(const char* files_line)
    {
        fake::reset();
        fake::put_file(PATH, hundred_lines(files_line));
        store_ = create_line_store();
        count_ = load(store_);
    }
    ~Loaded() { release_line_store(store_); }

    static int load(LineStore* store)
    {
        TextFile file = open_text_file(PATH, "r");
        int count = load_config(file, store);
        close_file(file);
        return count;
    }

    LineStore* store() const { return store_; }
    int count() const { return count_; }

private:
    LineStore* store_;
    int count_;
};

void BM_Load(benchmark::State& state)
{
    Loaded machine("FILES=20");
    for (auto _ : state) {
        // Every slot that a load fills is filled afresh, so the store needs
        // no clearing between loads of the same file.
        int count = Loaded::load(machine.store());
        benchmark::DoNotOptimize(count);
        if (count != MAX_LINES)
            state.SkipWithError("the file did not load into 100 slots");
    }
}
BENCHMARK(BM_Load);

// Arg 0: FILES=20, which stays; arg 1: FILES=10, which is raised.
void BM_Plan(benchmark::State& state)
{
    bool raises = state.range(0) == 1;
    Loaded machine(raises ? "FILES=10" : "FILES=20");
    FilesPlan plan;
    int result = 0;
    for (auto _ : state) {
        result = plan_files_change(machine.store(), machine.count(), ALL_READERS, &plan);
        benchmark::DoNotOptimize(result);
    }
    if (result != (raises ? CHANGE_PLANNED : NOTHING_TO_CHANGE))
        state.SkipWithError("the FILES rule decided otherwise");
}
BENCHMARK(BM_Plan)->ArgName("raises")->Arg(0)->Arg(1);

void BM_Save(benchmark::State& state)
{
    Loaded machine("FILES=10");
    FilesPlan plan;
    plan_files_change(machine.store(), machine.count(), ALL_READERS, &plan);
    apply_files_plan(machine.store(), machine.count(), &plan);
    for (auto _ : state) {
        TextFile file = open_text_file(PATH, "w");
        save_config(file, machine.store(), machine.count(), plan.insert_at, plan.value);
        if (!close_file(file))
            state.SkipWithError("the rewrite failed");
    }
    if (fake::file_bytes(PATH) != hundred_lines("FILES=15"))
        state.SkipWithError("the rewritten file is not the loaded one with FILES=15");
}
BENCHMARK(BM_Save);

} // namespace
