// Round trips through glowlink against glowsim over loopback, side by side
// with a bare socket carrying the same 24-byte request to the same simulator,
// and a whole program image written in 1000-byte frames.
//
//   sim_bench --benchmark_counters_tabular=true
//
// The exchange's target is at most 1.5 times the bare round trip of its
// transport, back to back. BackToBack is the headline: blocks of back-to-back
// exchanges and blocks of back-to-back bare round trips in turns, so that a
// busy machine slows both alike while each block runs as a caller would run
// it. ExchangeOverBare alternates single round trips, which hides costs that
// only show when exchanges follow each other closely.
#include <benchmark/benchmark.h>

#include <cstring>

#include "frame_client.h"
#include "glowlink.h"
#include "simulator.h"

namespace glow::sim {
namespace {

constexpr ControllerAddress kId{3, 7};

Transport transportOf(const benchmark::State& state) {
    return state.range(0) == 0 ? Transport::Tcp : Transport::Udp;
}

GlowRequestHeader requestHeader(uint8_t type, uint8_t code, size_t payload = 0, uint8_t multi = 0,
                                uint8_t index = 0, uint8_t last = 0) {
    frame::Header h = frame::makeHeader(1, kId.zone, kId.crossing, type, code, payload);
    h.multiPacket = multi;
    h.packetIndex = index;
    h.lastPacket = last;
    GlowRequestHeader out;
    std::memcpy(out.bytes, &h, sizeof out.bytes);
    return out;
}

// Headline: the mean of back-to-back read exchanges beside the mean of
// back-to-back bare round trips, and their ratio.
void BackToBack(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    constexpr int kBlock = 200;
    Simulator sim;
    auto controller = sim.addController(kId);
    const Transport transport = transportOf(state);
    auto endpoint = sim.serve(controller, transport);
    const uint8_t code = transport == Transport::Tcp ? GLOW_TRANSPORT_TCP : GLOW_TRANSPORT_UDP;
    auto client = endpoint ? FrameClient::open(transport, endpoint->port) : nullptr;
    if (!client || _QV_CONNECT_LED(1, code, "127.0.0.1", endpoint->port, 1000) != 0) {
        state.SkipWithError("cannot open the sockets");
        return;
    }
    const GlowRequestHeader header = requestHeader('G', cmd::kDisplay);
    const Bytes request =
        buildFrame(frame::makeHeader(1, kId.zone, kId.crossing, 'G', cmd::kDisplay), 0, {});
    uint8_t reply[frame::kMaxPayload];
    Clock::duration exchange{}, bare{};
    for (auto _ : state) {
        bool ok = true;
        auto t0 = Clock::now();
        for (int i = 0; i < kBlock && ok; ++i)
            ok = _QV_GET_LED_PARA_EX(1, code, header, reply, sizeof reply, nullptr) == 0;
        auto t1 = Clock::now();
        for (int i = 0; i < kBlock && ok; ++i)
            ok = client->exchange(request, std::chrono::seconds(1)).has_value();
        auto t2 = Clock::now();
        if (!ok) {
            state.SkipWithError("round trip failed");
            break;
        }
        exchange += t1 - t0;
        bare += t2 - t1;
    }
    const double n = double(std::max<int64_t>(state.iterations(), 1)) * kBlock;
    const double exchangeUs = std::chrono::duration<double, std::micro>(exchange).count() / n;
    const double bareUs = std::chrono::duration<double, std::micro>(bare).count() / n;
    state.counters["exchange_us"] = exchangeUs;
    state.counters["bare_us"] = bareUs;
    state.counters["ratio"] = bareUs > 0 ? exchangeUs / bareUs : 0;
    _QV_DISCONNECT_LED(1, code);
}
BENCHMARK(BackToBack)->ArgName("udp")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A read exchange of the display parameters (24-byte request, 52-byte reply).
void Exchange(benchmark::State& state) {
    Simulator sim;
    auto controller = sim.addController(kId);
    const Transport transport = transportOf(state);
    auto endpoint = sim.serve(controller, transport);
    const uint8_t code = transport == Transport::Tcp ? GLOW_TRANSPORT_TCP : GLOW_TRANSPORT_UDP;
    if (!endpoint || _QV_CONNECT_LED(1, code, "127.0.0.1", endpoint->port, 1000) != 0) {
        state.SkipWithError("cannot open the slot");
        return;
    }
    const GlowRequestHeader header = requestHeader('G', cmd::kDisplay);
    uint8_t reply[frame::kMaxPayload];
    int32_t length = 0;
    for (auto _ : state) {
        if (_QV_GET_LED_PARA_EX(1, code, header, reply, sizeof reply, &length) != 0) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    _QV_DISCONNECT_LED(1, code);
}
BENCHMARK(Exchange)->ArgName("udp")->Arg(0)->Arg(1)->UseRealTime();

// The same request and reply on a bare socket: send, then take the frame.
void BareRoundTrip(benchmark::State& state) {
    Simulator sim;
    auto controller = sim.addController(kId);
    auto endpoint = sim.serve(controller, transportOf(state));
    auto client = endpoint ? FrameClient::open(transportOf(state), endpoint->port) : nullptr;
    if (!client) {
        state.SkipWithError("cannot open a socket");
        return;
    }
    const Bytes request =
        buildFrame(frame::makeHeader(1, kId.zone, kId.crossing, 'G', cmd::kDisplay), 0, {});
    for (auto _ : state) {
        if (!client->exchange(request, std::chrono::seconds(1))) {
            state.SkipWithError("no reply");
            break;
        }
    }
}
BENCHMARK(BareRoundTrip)->ArgName("udp")->Arg(0)->Arg(1)->UseRealTime();

// Both round trips alternating one by one on one simulator; reports the
// mean of each and their ratio.
void ExchangeOverBare(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Simulator sim;
    auto controller = sim.addController(kId);
    const Transport transport = transportOf(state);
    auto endpoint = sim.serve(controller, transport);
    const uint8_t code = transport == Transport::Tcp ? GLOW_TRANSPORT_TCP : GLOW_TRANSPORT_UDP;
    auto client = endpoint ? FrameClient::open(transport, endpoint->port) : nullptr;
    if (!client || _QV_CONNECT_LED(1, code, "127.0.0.1", endpoint->port, 1000) != 0) {
        state.SkipWithError("cannot open the sockets");
        return;
    }
    const GlowRequestHeader header = requestHeader('G', cmd::kDisplay);
    const Bytes request =
        buildFrame(frame::makeHeader(1, kId.zone, kId.crossing, 'G', cmd::kDisplay), 0, {});
    uint8_t reply[frame::kMaxPayload];
    Clock::duration exchange{}, bare{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        int32_t result = _QV_GET_LED_PARA_EX(1, code, header, reply, sizeof reply, nullptr);
        auto t1 = Clock::now();
        bool answered = client->exchange(request, std::chrono::seconds(1)).has_value();
        auto t2 = Clock::now();
        if (result != 0 || !answered) {
            state.SkipWithError("round trip failed");
            break;
        }
        exchange += t1 - t0;
        bare += t2 - t1;
    }
    const double n = double(std::max<int64_t>(state.iterations(), 1));
    const double exchangeUs = std::chrono::duration<double, std::micro>(exchange).count() / n;
    const double bareUs = std::chrono::duration<double, std::micro>(bare).count() / n;
    state.counters["exchange_us"] = exchangeUs;
    state.counters["bare_us"] = bareUs;
    state.counters["ratio"] = bareUs > 0 ? exchangeUs / bareUs : 0;
    _QV_DISCONNECT_LED(1, code);
}
BENCHMARK(ExchangeOverBare)->ArgName("udp")->Arg(0)->Arg(1)->UseRealTime();

// One 41,110-byte program image (a whole program slot) written through
// glowlink in 1000-byte frames: 42 write exchanges per iteration.
void ProgramWrite(benchmark::State& state) {
    constexpr size_t kImage = 41110, kChunk = 1000;
    constexpr size_t kFrames = (kImage + kChunk - 1) / kChunk;
    Simulator sim;
    auto controller = sim.addController(kId);
    const Transport transport = transportOf(state);
    auto endpoint = sim.serve(controller, transport);
    const uint8_t code = transport == Transport::Tcp ? GLOW_TRANSPORT_TCP : GLOW_TRANSPORT_UDP;
    if (!endpoint || _QV_CONNECT_LED(1, code, "127.0.0.1", endpoint->port, 1000) != 0) {
        state.SkipWithError("cannot open the slot");
        return;
    }
    Bytes image(kImage);
    for (size_t i = 0; i < kImage; ++i) image[i] = uint8_t(i * 7);
    image[0] = 0;
    uint8_t buffer[frame::kMaxFrame];
    for (auto _ : state) {
        for (size_t i = 0; i < kFrames; ++i) {
            const size_t size = std::min(kChunk, kImage - i * kChunk);
            std::memcpy(buffer, image.data() + i * kChunk, size);
            auto header = requestHeader('T', cmd::kProgramData, size, 1, uint8_t(i), kFrames - 1);
            if (_QV_SET_LED_PARA_EX(1, code, header, buffer, sizeof buffer, nullptr) != 0) {
                state.SkipWithError("frame refused");
                return;
            }
        }
    }
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations() * kFrames), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations() * kImage));
    if (controller->program(0) != image) state.SkipWithError("image not stored");
    _QV_DISCONNECT_LED(1, code);
}
BENCHMARK(ProgramWrite)
    ->ArgName("udp")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace glow::sim
