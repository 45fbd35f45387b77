// A full sign (64 programs of 5 full areas: 2,688 program frames and the
// directory) downloaded to glowsim over loopback TCP through the download
// the transfer worker runs, beside a bare socket carrying the same 2,688
// 1,000-byte program frames to the same simulator.
//
//   desk_transfer_bench --benchmark_counters_tabular=true
//
// Target: the download's frame rate at least 0.8 times the bare one.
// DownloadOverBare runs both back to back in turns, so that a busy machine
// slows them alike, and reports both rates and their ratio (total bare time
// over total download time).
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <chrono>

#include "core/codec/packets.h"
#include "core/common/gbk.h"
#include "core/common/message_service.h"
#include "core/device/link.h"
#include "core/device/online_monitor.h"
#include "core/device/sign_states.h"
#include "frame_client.h"
#include "core/programs/cpro.h"
#include "core/programs/preview.h"
#include "simulator.h"
#include "core/site/ccust.h"
#include "core/transfer/download.h"
#include "core/transfer/program_image.h"
#include "core/transfer/transfer_view.h"
#include "quiet_services.h"

namespace {

using namespace glow;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;


constexpr ControllerAddress kId{3, 7};
constexpr int kSign = 0;

// The site: one controller over TCP, its sign holding 64 programs of 5 areas
// with 8,192 content bytes each.
struct FullSign {
    // The order matters: the simulator has to serve first, because the device record needs its
    // port, and the routes have to exist before the monitor and the context that are built from
    // them. The slot is opened last, once the record is filled.
    FullSign() {
        controller = simulator.addController(kId);
        endpoint = *simulator.serve(controller, sim::Transport::Tcp);
        site = std::make_unique<Ccust>(dir.path());
        DeviceRecord& d = site->devices[kSign];
        setField(d.name, "sign");
        d.zone = kId.zone;
        d.crossing = kId.crossing;
        setField(d.ip, "127.0.0.1");
        d.port = endpoint.port;
        d.timeout = 1000;
        routes = std::make_unique<DeviceRoutes>(*site, link, states, online);
        store = std::make_unique<CPro>(signs, dir.path(), previews);
        monitor = std::make_unique<OnlineMonitor>(*routes, states, online, state.exitFlag);
        context = std::make_unique<DeskContext>(
            DeskContext{*site, signs, *store, *routes, *monitor, state});
        state.device = kSign;

        SignRecord& record = signs.edit(kSign);
        record.programCount = kMaxPrograms;
        for (int p = 0; p < kMaxPrograms; ++p) {
            record.programs[p].areaCount = kMaxAreas;
            for (int a = 0; a < kMaxAreas; ++a) {
                AreaRecord& area = record.programs[p].areas[a];
                makeNewArea(area, a, 256, 64);
                area.contentLength = kMaxContent;
                // The sum wraps at 256: program 63, area 4, byte 200 gives 267, stored as 11.
                // Neighbouring areas hold the same run shifted by one. In all, 64 x 5 x 8,192 =
                // 2,621,440 content bytes go into the sign.
                for (int i = 0; i < kMaxContent; ++i) area.content[i] = uint8_t(p + a + i);
            }
        }
        // A failed open only leaves this flag false, so a benchmark that downloads through the
        // slot has to test it before its loop.
        opened = routes->openDevice(kSign) == 0;
    }
    // The body runs before any member is destroyed, so the routes and the link beneath them still
    // exist when the slot is closed.
    ~FullSign() { routes->closeDevice(kSign); }

    // The program frames of the sign as the download sends them.
    std::vector<Bytes> frames() {
        // Uses the download's own prepareImage, so both sides of the comparison carry the same
        // program bytes. 64 programs of 42 frames give the 2,688; the directory frame is not among
        // them.
        std::vector<Bytes> all;
        ProgramDownload download(*context, stop);
        for (int p = 0; p < kMaxPrograms; ++p) {
            const auto image = download.prepareImage(kSign, p);
            const auto plan = *PacketPlan::make(1024, image.size());
            for (size_t i = 0; i < plan.count(); ++i) {
                frame::Header h =
                    frame::makeHeader(1, kId.zone, kId.crossing, 'T', cmd::kProgramData);
                // The stamp puts the values for packet i into the header, so it has to come before
                // build, which takes the finished header.
                plan.stamp(h, i);
                const PacketSlice slice = plan.slice(i);
                // The buffer starts at the largest frame size because build writes into it; the
                // resize then cuts it to the length build returned.
                Bytes out(frame::kMaxFrame);
                out.resize(frame::build(
                    h, 0, std::span<const uint8_t>(image).subspan(slice.offset, slice.size), out));
                all.push_back(std::move(out));
            }
        }
        return all;
    }

    // Members are destroyed from the bottom up, so the objects held by pointer at the end go
    // before the link, sign table and states they were built on. Keep new members in that order.
    QTemporaryDir dir;
    sim::Simulator simulator;
    std::shared_ptr<sim::Controller> controller;
    sim::EndpointInfo endpoint;
    GlowLink link;
    SignTable signs;
    SignTableStates states{signs};
    bench::QuietOnlineView online;
    bench::QuietMessages messages;
    BitPlanePreviewRenderer previews;
    MainState state;
    std::atomic<bool> stop{false};
    std::unique_ptr<Ccust> site;
    std::unique_ptr<DeviceRoutes> routes;
    std::unique_ptr<CPro> store;
    std::unique_ptr<OnlineMonitor> monitor;
    std::unique_ptr<DeskContext> context;
    bool opened = false;
};

// Keeps one frame in flight: the next is sent only after the reply to the last. A missing reply
// within a second or a non-zero status byte ends the pass, so true means that every frame was
// accepted.
bool bareLoop(sim::FrameClient& client, const std::vector<Bytes>& frames) {
    for (const Bytes& f : frames) {
        auto reply = client.exchange(f, std::chrono::seconds(1));
        if (!reply || (*reply)[frame::kOffsetStatus] != 0) return false;
    }
    return true;
}

void DownloadOverBare(benchmark::State& state) {
    FullSign sign;
    // A second connection to the port that the sign's own slot uses, so both loops talk to the
    // same simulated controller.
    auto client = sim::FrameClient::open(sim::Transport::Tcp, sign.endpoint.port);
    if (!sign.opened || !client) {
        state.SkipWithError("cannot open the sockets");
        return;
    }
    // Built once before timing starts, so the bare time covers only the exchanges and not the
    // preparing of images or frames.
    const std::vector<Bytes> frames = sign.frames();
    ProgramDownload download(*sign.context, sign.stop);
    bench::QuietTransferView view;
    Clock::duration downloading{}, bare{};
    size_t downloadFrames = 0;
    for (auto _ : state) {
        // Each goes first every other round, so that neither always follows
        // the other's traffic.
        bool bareDone = false;
        ProgramDownload::Outcome outcome;
        // Both lambdas add to totals kept outside the loop and leave their result in this round's
        // locals, which are checked once both have run.
        auto runDownload = [&] {
            const auto start = Clock::now();
            outcome = download.run(view, false);
            downloading += Clock::now() - start;
        };
        auto runBare = [&] {
            const auto start = Clock::now();
            bareDone = bareLoop(*client, frames);
            bare += Clock::now() - start;
        };
        if (state.iterations() % 2 == 0) {
            runDownload();
            runBare();
        } else {
            runBare();
            runDownload();
        }
        if (!outcome.sent || !bareDone) {
            state.SkipWithError("a frame was refused");
            break;
        }
        // The count of the last round stands for each of them, as every round sends the same
        // unchanged sign. That is why it is divided below by the mean time of a round and not by
        // the total.
        downloadFrames = outcome.frames;
    }
    // At least 1, so the divisions below never have a zero divisor.
    const double n = double(std::max<int64_t>(state.iterations(), 1));
    const double downloadSeconds = std::chrono::duration<double>(downloading).count() / n;
    const double bareSeconds = std::chrono::duration<double>(bare).count() / n;
    const double downloadRate = double(downloadFrames) / downloadSeconds;
    const double bareRate = double(frames.size()) / bareSeconds;
    state.counters["frames"] = double(downloadFrames);
    state.counters["download_ms"] = downloadSeconds * 1e3;
    state.counters["bare_ms"] = bareSeconds * 1e3;
    state.counters["download_fps"] = downloadRate;
    state.counters["bare_fps"] = bareRate;
    // Each rate uses its own frame count. For example, 2,689 frames in 0.5 s are 5,378 per second,
    // and 2,688 bare ones in 0.4 s are 6,720, which gives a ratio of 0.80.
    state.counters["ratio"] = bareRate > 0 ? downloadRate / bareRate : 0;
}
// Wall time is used because much of a round is spent waiting for replies, which this thread's
// processor time would leave out.
BENCHMARK(DownloadOverBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The download alone, as the worker runs it.
void Download(benchmark::State& state) {
    FullSign sign;
    if (!sign.opened) {
        state.SkipWithError("cannot open the slot");
        return;
    }
    ProgramDownload download(*sign.context, sign.stop);
    bench::QuietTransferView view;
    for (auto _ : state) {
        if (!download.run(view, false).sent) {
            state.SkipWithError("download failed");
            break;
        }
    }
    // 2,689 is 64 x 42 program frames plus one for the directory. It is written out here, so it
    // has to follow any change to the size of the sign. kIsRate divides the total by the measured
    // time.
    state.counters["frames_per_s"] =
        benchmark::Counter(double(state.iterations()) * 2689, benchmark::Counter::kIsRate);
}
BENCHMARK(Download)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bare loop alone.
void BareFrames(benchmark::State& state) {
    FullSign sign;
    auto client = sim::FrameClient::open(sim::Transport::Tcp, sign.endpoint.port);
    // Only the client is tested, since the loop sends through it and never through the sign's own
    // slot.
    if (!client) {
        state.SkipWithError("cannot open a socket");
        return;
    }
    const std::vector<Bytes> frames = sign.frames();
    for (auto _ : state) {
        if (!bareLoop(*client, frames)) {
            state.SkipWithError("a frame was refused");
            break;
        }
    }
    state.counters["frames_per_s"] = benchmark::Counter(
        double(state.iterations()) * double(frames.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BareFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
