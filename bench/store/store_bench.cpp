// The program store's costs: loading every sign at start-up, and one edit
// (add an area: its preview and the whole 2.6 MB set.dat written).
#include <benchmark/benchmark.h>

#include "store_data.h"

namespace glow::bench {
namespace {

// Start-up: a fresh table filled from 256 set.dat files (warm page cache).
void BM_LoadAll256Signs(benchmark::State& state) {
    static StoreData data(256);
    for (auto _ : state) {
        auto signs = std::make_unique<SignTable>();
        CPro store(*signs, data.dir.path(), data.renderer);
        auto damaged = store.loadAll(*data.site);
        benchmark::DoNotOptimize(damaged);
        state.PauseTiming();
        if (!damaged.isEmpty() || signs->allocatedCount() != 256)
            state.SkipWithError("load failed");
        signs.reset();  // the application never frees its table
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * 256 * int64_t(sizeof(SignRecord)));
}
BENCHMARK(BM_LoadAll256Signs)->Unit(benchmark::kMillisecond)->MinTime(3);

// One store edit: add an area to a loaded sign; set.dat is rewritten
// atomically (temporary file, flush to disk, rename).
void BM_AddArea(benchmark::State& state) {
    StoreData data(1);
    SignTable signs;
    CPro store(signs, data.dir.path(), data.renderer);
    store.loadAll(*data.site);
    for (auto _ : state) {
        state.PauseTiming();
        signs.edit(0).programs[0].areaCount = 0;
        state.ResumeTiming();
        if (!store.addArea(0, 0)) state.SkipWithError("add area refused");
    }
}
BENCHMARK(BM_AddArea)->Unit(benchmark::kMillisecond);

// The write alone.
void BM_WriteSetDat(benchmark::State& state) {
    StoreData data(1);
    SignTable signs;
    CPro store(signs, data.dir.path(), data.renderer);
    store.loadAll(*data.site);
    for (auto _ : state)
        if (!store.writeSetDat(0)) state.SkipWithError("write failed");
    state.SetBytesProcessed(state.iterations() * int64_t(sizeof(SignRecord)));
}
BENCHMARK(BM_WriteSetDat)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace glow::bench
