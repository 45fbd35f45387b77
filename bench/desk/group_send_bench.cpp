// Group send of one full program (5 areas of 8,192 content bytes: 42 program
// frames and the directory per sign) through the transfer workers to glowsim
// relay servers over loopback TCP: the 10 signs behind one server beside the
// 40 signs behind four servers, which their relay group workers serve in
// parallel.
//
//   desk_group_send_bench --benchmark_counters_tabular=true
//
// Target: the 40-sign cycle takes at most 1.3 times the 10-sign one.
// FortyOverTen runs both back to back in turns, so that a busy machine slows
// them alike, and reports both times and the ratio of their totals:
// FortyOverTen/0 back to back (the headline), FortyOverTen/1 with every
// controller answering after 1 ms, as a sign on a real line does, which
// shows how far the servers overlap when the processor is not what limits
// them.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "core/common/gbk.h"
#include "core/common/message_service.h"
#include "core/device/controller_fonts.h"
#include "core/device/link.h"
#include "core/device/online_monitor.h"
#include "core/device/sign_states.h"
#include "core/programs/cpro.h"
#include "core/programs/preview.h"
#include "simulator.h"
#include "core/site/ccust.h"
#include "core/transfer/group_send.h"
#include "core/transfer/transfer_view.h"
#include "core/transfer/transfer_workers.h"
#include "quiet_services.h"

namespace {

using namespace glow;
using Clock = std::chrono::steady_clock;


constexpr int kServers = 4;
constexpr int kSignsPerServer = 10;
constexpr int kSource = 200;  // the current device: holds the program, is no target

// Four relay servers with ten controllers each, the source sign with one
// program of five full areas, the servers' slots open with their route words
// learned and the transfer workers running.
struct Site {
    explicit Site(int replyDelayMs = 0) {
        site = std::make_unique<Ccust>(dir.path());
        for (int s = 0; s < kServers; ++s) {
            const std::string name = "S" + std::to_string(s);
            auto relay = simulator.addServer(name, uint16_t(10 + s));
            auto endpoint = simulator.serve(relay, sim::Transport::Tcp);
            if (!endpoint) return;
            ServerRecord& server = site->servers[s];
            setField(server.number, QByteArray::number(s + 1));
            setField(server.name, QByteArray::fromStdString(name));
            setField(server.ip, "127.0.0.1");
            server.port = endpoint->port;
            server.timeout = 1000;
            for (int i = 0; i < kSignsPerServer; ++i) {
                const int d = s * kSignsPerServer + i;
                const ControllerAddress id{uint8_t(s + 1), uint8_t(i + 1)};
                relay->addController(id)->faults().setReplyDelay(replyDelayMs);
                DeviceRecord& device = site->devices[d];
                setField(device.name, QByteArray("sign") + QByteArray::number(d));
                device.zone = id.zone;
                device.crossing = id.crossing;
                device.linkMode = kThroughServer;
                setField(device.server, QByteArray::fromStdString(name));
            }
        }
        routes = std::make_unique<DeviceRoutes>(*site, link, states, online);
        store = std::make_unique<CPro>(signs, dir.path(), previews);
        monitor = std::make_unique<OnlineMonitor>(*routes, states, online, state.exitFlag);
        context = std::make_unique<DeskContext>(
            DeskContext{*site, signs, *store, *routes, *monitor, state});
        state.device = kSource;

        SignRecord& record = signs.edit(kSource);
        record.programCount = 1;
        record.programs[0].areaCount = kMaxAreas;
        for (int a = 0; a < kMaxAreas; ++a) {
            AreaRecord& area = record.programs[0].areas[a];
            makeNewArea(area, a, 256, 64);
            area.contentLength = kMaxContent;
            for (int i = 0; i < kMaxContent; ++i) area.content[i] = uint8_t(a + i);
        }
        for (int s = 0; s < kServers; ++s)
            if (routes->connectServer(s) != 0) return;
        workers = std::make_unique<TransferWorkers>(*context, view, fonts);
        workers->start();
        // The relay group workers start 50 ms apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * kServers + 100));
        ready = true;
    }
    ~Site() {
        if (workers) workers->stop();
        for (int s = 0; s < kServers; ++s) routes->closeServer(s);
    }

    // One cycle to the signs behind the first `servers` servers; its time,
    // or nothing when a sign failed.
    std::optional<Clock::duration> cycle(int servers) {
        GroupSend& group = workers->groupSend();
        for (int d = 0; d < servers * kSignsPerServer; ++d) group.setChecked(d, true);
        const auto t0 = Clock::now();
        if (!group.start(1, [](const QString&) {})) return std::nullopt;
        workers->startGroupCycle();
        GroupSend::Step step;
        while ((step = group.endOfCycle()).kind == GroupSend::Step::kRunning)
            group.waitForCycleEnd(std::chrono::milliseconds(100));
        const auto t1 = Clock::now();
        if (step.kind != GroupSend::Step::kAllSent) return std::nullopt;
        return t1 - t0;
    }

    QTemporaryDir dir;
    sim::Simulator simulator;
    GlowLink link;
    SignTable signs;
    SignTableStates states{signs};
    bench::QuietOnlineView online;
    bench::QuietMessages messages;
    BitPlanePreviewRenderer previews;
    MainState state;
    bench::QuietTransferView view;
    ControllerFontTable fonts;
    std::unique_ptr<Ccust> site;
    std::unique_ptr<DeviceRoutes> routes;
    std::unique_ptr<CPro> store;
    std::unique_ptr<OnlineMonitor> monitor;
    std::unique_ptr<DeskContext> context;
    std::unique_ptr<TransferWorkers> workers;
    bool ready = false;
};

void FortyOverTen(benchmark::State& state) {
    Site site(int(state.range(0)));
    if (!site.ready) {
        state.SkipWithError("cannot open the relay servers");
        return;
    }
    Clock::duration ten{}, forty{};
    for (auto _ : state) {
        // Each goes first every other round, so that neither always follows
        // the other's traffic.
        std::optional<Clock::duration> one, four;
        if (state.iterations() % 2 == 0) {
            one = site.cycle(1);
            four = site.cycle(kServers);
        } else {
            four = site.cycle(kServers);
            one = site.cycle(1);
        }
        if (!one || !four) {
            state.SkipWithError("a sign failed");
            break;
        }
        ten += *one;
        forty += *four;
    }
    const double n = double(std::max<int64_t>(state.iterations(), 1));
    const double tenMs = std::chrono::duration<double, std::milli>(ten).count() / n;
    const double fortyMs = std::chrono::duration<double, std::milli>(forty).count() / n;
    state.counters["ten_signs_ms"] = tenMs;
    state.counters["forty_signs_ms"] = fortyMs;
    state.counters["ratio"] = tenMs > 0 ? fortyMs / tenMs : 0;
}
BENCHMARK(FortyOverTen)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

// One cycle to the signs behind 1 or 4 servers, alone.
void Cycle(benchmark::State& state) {
    Site site;
    if (!site.ready) {
        state.SkipWithError("cannot open the relay servers");
        return;
    }
    const int servers = int(state.range(0));
    for (auto _ : state) {
        if (!site.cycle(servers)) {
            state.SkipWithError("a sign failed");
            break;
        }
    }
    state.counters["signs"] = servers * kSignsPerServer;
}
BENCHMARK(Cycle)->Arg(1)->Arg(kServers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
