// The per-frame work of an exchange, measured alone: the CRC over a
// payload, and the building of a full 1,024-byte write request.
//
//   frame_bench
#include <benchmark/benchmark.h>

#include <vector>

#include "crc16.h"
#include "frame.h"

namespace {

using namespace glow;

void Crc16Arc(benchmark::State& state) {
    std::vector<uint8_t> data(size_t(state.range(0)));
    // The cast keeps the value modulo 256, so i = 2 gives 269, stored as 13; as 131 is odd, the
    // bytes repeat only after 256 positions.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + 7);
    // Consuming the result keeps the compiler from dropping the checksum as unused.
    for (auto _ : state) benchmark::DoNotOptimize(crc16Arc(data));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(Crc16Arc)->Arg(19)->Arg(1000)->Arg(1019);

void BuildWriteRequest(benchmark::State& state) {
    const size_t payload = frame::kMaxPayload;
    frame::Header h = frame::makeHeader(1, 3, 7, frame::kTypeWrite, 0x81, payload);
    std::vector<uint8_t> data(payload, 0x5A);
    // A view of h, not a copy, so h must outlive the loop.
    const std::span<const uint8_t, frame::kHeaderSize> header(reinterpret_cast<const uint8_t*>(&h),
                                                              frame::kHeaderSize);
    uint8_t out[frame::kMaxFrame];
    for (auto _ : state) {
        // A return of 0 means failure; the run is then marked as an error instead of timing a
        // request that was never built.
        if (frame::buildWriteRequest(header, data.data(), out) == 0) {
            state.SkipWithError("the request was not built");
            break;
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BuildWriteRequest);

}  // namespace
