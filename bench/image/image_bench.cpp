// Conversion of a sign-sized picture into bit planes, as glowdesk does when a
// picture is put into an area.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "glowlink.h"

namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 128;

struct Bgrx {
    uint8_t blue, green, red, unused;
};

// Strokes in three bands: red, green and yellow (the yellow band makes the
// red and green pixels near it go through the fringe test). About a third of
// the pixels are lit, like a sign full of text. twoColour false: red only.
std::vector<Bgrx> strokes(bool twoColour) {
    std::vector<Bgrx> pixels(size_t(kWidth) * kHeight, Bgrx{0, 0, 0, 255});
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (x % 6 >= 2 || y % 16 >= 12) continue;
            Bgrx& p = pixels[size_t(y) * kWidth + size_t(x)];
            const int band = twoColour ? x * 3 / kWidth : 0;
            p = band == 0   ? Bgrx{0, 0, 255, 255}
                : band == 1 ? Bgrx{0, 128, 0, 255}
                            : Bgrx{0, 255, 255, 255};
        }
    }
    return pixels;
}

void convert(benchmark::State& state, bool twoColour, int32_t expectedMode) {
    const std::vector<Bgrx> pixels = strokes(twoColour);
    const GlowBitmap bitmap{kWidth, kHeight, kWidth * 4, GLOW_PIXELS_BGRX32,
                            reinterpret_cast<const uint8_t*>(pixels.data())};
    std::vector<uint8_t> output(GLOW_IMAGE_BUFFER_SIZE);
    for (auto _ : state) {
        const int32_t mode = _QV_NET_Scan_Bel_Tor(&bitmap, output.data());
        if (mode != expectedMode) state.SkipWithError("unexpected colour mode");
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void BM_ConvertTwoColour256x128(benchmark::State& state) {
    convert(state, true, 3);
}
void BM_ConvertSingleColour256x128(benchmark::State& state) {
    convert(state, false, 1);
}

}  // namespace

BENCHMARK(BM_ConvertTwoColour256x128);
BENCHMARK(BM_ConvertSingleColour256x128);
