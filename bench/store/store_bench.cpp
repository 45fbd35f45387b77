// The program store's costs: what start-up reads of 256 signs (glowdesk's
// own path: the counts the tree needs, damage found, no record loaded),
// loading every record on first use, and one edit (add an area: its preview
// and the whole 2.6 MB set.dat written).
#include <benchmark/benchmark.h>

#include "store_data.h"

namespace glow::bench {
namespace {

StoreData& site256() {
    static StoreData data(256);
    return data;
}

// Start-up as glowdesk runs it: the store looks at 256 set.dat files and
// reads the counts the tree shows (warm page cache).
void BM_LoadAll256Signs(benchmark::State& state) {
    StoreData& data = site256();
    for (auto _ : state) {
        SignTable signs;
        CPro store(signs, data.dir.path(), data.renderer);
        auto damaged = store.loadAll(*data.site);
        int programs = 0;
        for (int sign = 0; sign < 256; ++sign) programs += store.counts(sign).programs;
        benchmark::DoNotOptimize(damaged);
        if (!damaged.isEmpty() || programs != 3 * 256 || signs.allocatedCount() != 0)
            state.SkipWithError("start-up read failed");
    }
}
BENCHMARK(BM_LoadAll256Signs)->Unit(benchmark::kMillisecond)->MinTime(3);

// Every record loaded on first use (each sign selected once, say).
void BM_Load256RecordsOnFirstUse(benchmark::State& state) {
    StoreData& data = site256();
    for (auto _ : state) {
        auto signs = std::make_unique<SignTable>();
        auto store = std::make_unique<CPro>(*signs, data.dir.path(), data.renderer);
        int programs = 0;
        for (int sign = 0; sign < 256; ++sign) programs += signs->record(sign).programCount;
        state.PauseTiming();
        if (programs != 3 * 256) state.SkipWithError("load failed");
        store.reset();
        signs.reset();  // the application never frees its table
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * 256 * int64_t(sizeof(SignRecord)));
}
BENCHMARK(BM_Load256RecordsOnFirstUse)->Unit(benchmark::kMillisecond)->MinTime(3);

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
