// How long 50 reachable direct signs take to all show online, with and
// without 50 unreachable ones in the same site (their TCP connects hang
// until the one-second wait gives up).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "core/common/gbk.h"
#include "core/device/link.h"
#include "core/device/online_monitor.h"
#include "core/device/sign_states.h"
#include "simulator.h"
#include "core/site/ccust.h"
#include "quiet_services.h"

namespace {

using namespace glow;


// A listener whose accept queue is full: connects to it hang.
class Blackhole {
public:
    Blackhole() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, so bind lets the kernel pick a free one. Each
        // instance thus gets its own port and fifty can stand side by side.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 0);
        // getsockname writes the chosen port back into addr, where both port_ and the filler
        // connects below take it from.
        socklen_t len = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // With a backlog of 0, a few connects that nobody accepts are enough to fill the queue.
        // They are non-blocking because the ones that find it full would otherwise hang this
        // constructor.
        for (int i = 0; i < 3; ++i) {
            int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fillers_[i] = c;
        }
    }
    ~Blackhole() {
        for (int c : fillers_) ::close(c);
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_;
    int port_;
    int fillers_[3];
};

void signsComeOnline(benchmark::State& state) {
    const int unreachable = int(state.range(0));
    const int reachable = 50;
    sim::Simulator simulator;
    std::vector<uint16_t> ports;
    // Every controller is served on its own port, and ports[i] belongs to crossing i of zone 1.
    // The device table written below relies on that pairing.
    for (int i = 0; i < reachable; ++i) {
        auto c = simulator.addController({1, uint8_t(i)});
        ports.push_back(simulator.serve(c, sim::Transport::Tcp)->port);
    }
    std::vector<std::unique_ptr<Blackhole>> holes;
    // Held by pointer because a Blackhole closes its sockets when destroyed: copies made and
    // dropped by a growing vector would close them too early.
    for (int i = 0; i < unreachable; ++i) holes.push_back(std::make_unique<Blackhole>());

    for (auto _ : state) {
        QTemporaryDir dir;
        QString dev;
        // The unreachable signs come first in the table.
        int index = 0;
        // The index runs on through both loops: with 50 unreachable signs these are devices 0 to
        // 49 and the reachable ones 50 to 99. The first arg fills both %1 places, so section and
        // name carry the same number.
        for (int i = 0; i < unreachable; ++i, ++index)
            dev += QString(
                       "[设备%1]\r\n名称=U%1\r\n区域号=1\r\n路口号=200\r\nIP地址=127.0.0.1\r\n端口="
                       "%2\r\n"
                       "超时=1000\r\n")
                       .arg(index)
                       .arg(holes[size_t(i)]->port());
        for (int i = 0; i < reachable; ++i, ++index)
            dev += QString(
                       "[设备%1]\r\n名称=R%1\r\n区域号=1\r\n路口号=%2\r\nIP地址=127.0.0.1\r\n端口=%"
                       "3\r\n"
                       "超时=1000\r\n")
                       .arg(index)
                       .arg(i)
                       .arg(ports[size_t(i)]);
        QFile devFile(dir.filePath("dev.ini"));
        devFile.open(QIODevice::WriteOnly);
        devFile.write(toGbk(dev));
        // Closing flushes the buffered text to disk, which has to happen before loadTables reads
        // the folder.
        devFile.close();
        QFile areaFile(dir.filePath("area.ini"));
        areaFile.open(QIODevice::WriteOnly);
        areaFile.write(toGbk("[区域1]\r\n区域号=1\r\n区域名=Z\r\n"));
        areaFile.close();

        Ccust site(dir.path());
        site.loadTables();
        SignTable signs;
        SignTableStates states(signs);
        bench::QuietOnlineView view;
        GlowLink link;
        DeviceRoutes routes(site, link, states, view);
        std::atomic<uint8_t> exitFlag{0};
        OnlineMonitor monitor(routes, states, view, exitFlag);
        std::bitset<256> nodes;
        for (int d = 0; d < index; ++d) nodes.set(size_t(d));
        monitor.setTreeDevices(nodes);

        auto start = std::chrono::steady_clock::now();
        monitor.start();
        // Only devices from `unreachable` upwards are counted, and the wait ends when all 50 read
        // state 1 in the same pass. The 1 ms sleep limits how finely the time is resolved.
        for (;;) {
            int online = 0;
            for (int d = unreachable; d < index; ++d) online += signs.onlineState(d) == 1;
            if (online == reachable) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Taken before the monitor is told to stop, so its shutdown is not part of the result, and
        // neither is writing the site, which came before the clock was read.
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        exitFlag = 1;
        monitor.stop();
    }
    state.counters["reachable"] = reachable;
    state.counters["unreachable"] = unreachable;
}

BENCHMARK(signsComeOnline)
    ->Arg(0)
    ->Arg(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
