// The online monitor and the device routes, end to end against glowsim and
// scripted peers on loopback.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <mutex>

#include "core/device/link.h"
#include "core/device/online_monitor.h"
#include "core/device/sign_states.h"
#include "eventually.h"
#include "raw_peer.h"
#include "recording_view.h"
#include "simulator.h"
#include "core/site/ccust.h"
#include "core/common/gbk.h"

namespace glow {
namespace {

using namespace std::chrono_literals;
using glow::testing::Bytes;
using glow::testing::eventually;
using glow::testing::makeFrame;
using glow::testing::RawTcpPeer;
using glow::testing::RecordingView;

// Generous, for loaded machines: a passing wait ends as soon as it holds.
constexpr auto kOnline = 10000ms;

// A site on disk, loaded the way glowdesk loads it, with its monitor.
class MonitoredSite : public ::testing::Test {
protected:
    void write(const char* name, const QString& text) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write(toGbk(text));
    }
    void zone(int number) {
        write("area.ini", QString("[区域%1]\r\n区域号=%1\r\n区域名=Z%1\r\n").arg(number));
    }
    void directDevice(int index, int zone, int crossing, int transport, const std::string& address,
                      int port, int timeout = 1000) {
        write("dev.ini", QString("[设备%1]\r\n名称=D%1\r\n区域号=%2\r\n路口号=%3\r\n方式=%4\r\n模式=0\r\n"
                                 "IP地址=%5\r\n端口=%6\r\n串口=%5\r\n波特率=%6\r\n超时=%7\r\n")
                             .arg(index)
                             .arg(zone)
                             .arg(crossing)
                             .arg(transport)
                             .arg(QString::fromStdString(address))
                             .arg(port)
                             .arg(timeout));
    }
    void relayedDevice(int index, int zone, int crossing, const QString& server) {
        write("dev.ini", QString("[设备%1]\r\n名称=D%1\r\n区域号=%2\r\n路口号=%3\r\n方式=0\r\n模式=1\r\n"
                                 "服务器=%4\r\n")
                             .arg(index)
                             .arg(zone)
                             .arg(crossing)
                             .arg(server));
    }
    void server(int index, const QString& name, int port, int transport = 0) {
        write("server.ini", QString("[服务器%1]\r\n编号=%1\r\n名称=%2\r\n通讯方式=%3\r\nIP地址=127.0.0.1\r\n"
                                    "端口=%4\r\n超时=300\r\n")
                                .arg(index)
                                .arg(name)
                                .arg(transport)
                                .arg(port));
    }
    // Loads the files and gives every named device of an existing zone a node.
    void load() {
        site = std::make_unique<Ccust>(dir.path());
        site->loadTables();
        routes = std::make_unique<DeviceRoutes>(*site, link, states, view);
        monitor = std::make_unique<OnlineMonitor>(*routes, states, view, exitFlag);
        std::bitset<256> nodes;
        for (int d = 0; d < kDeviceCount; ++d) {
            if (!site->devices[d].inUse()) continue;
            for (const ZoneRecord& z : site->zones)
                if (z.inUse() && z.number == site->devices[d].zone) nodes.set(size_t(d));
        }
        monitor->setTreeDevices(nodes);
    }
    void TearDown() override {
        if (monitor) {
            exitFlag = 1;
            monitor->stop();
        }
    }
    uint8_t state(int device) { return signs.onlineState(device); }

    QTemporaryDir dir;
    sim::Simulator simulator;
    SignTable signs;
    SignTableStates states{signs};
    RecordingView view;
    GlowLink link;
    std::atomic<uint8_t> exitFlag{0};
    std::unique_ptr<Ccust> site;
    std::unique_ptr<DeviceRoutes> routes;
    std::unique_ptr<OnlineMonitor> monitor;
};

TEST_F(MonitoredSite, DirectDevicesComeOnlineWithTheirBlocksFetched) {
    auto tcp = simulator.addController({3, 7});
    auto udp = simulator.addController({3, 8});
    DisplayParameters display;
    display.width = 192;
    display.height = 64;
    display.scanOrder[0] = 5;
    display.reserved[7] = 0xAB;
    tcp->setBlock(cmd::kDisplay, encodeBlock(display));
    auto tcpEnd = simulator.serve(tcp, sim::Transport::Tcp);
    auto udpEnd = simulator.serve(udp, sim::Transport::Udp);
    zone(3);
    directDevice(4, 3, 7, kTcp, "127.0.0.1", tcpEnd->port);
    directDevice(9, 3, 8, kUdp, "127.0.0.1", udpEnd->port);
    load();
    monitor->start();

    ASSERT_TRUE(eventually([&] { return state(4) == 1 && state(9) == 1; }, kOnline));
    EXPECT_EQ(view.image(4), 1);
    EXPECT_EQ(view.image(9), 1);
    const SignRecord& record = signs.record(4);
    EXPECT_EQ(std::memcmp(&record.display, encodeBlock(display).data(), sizeof display), 0);
    ProgramDirectory directory = tcp->directory();
    EXPECT_EQ(std::memcmp(&record.directory, &directory, sizeof directory), 0);
}

TEST_F(MonitoredSite, DeviceWithoutATreeNodeIsNeverPolled) {
    auto controller = simulator.addController({3, 7});
    auto end = simulator.serve(controller, sim::Transport::Tcp);
    zone(1);
    directDevice(4, 3, 7, kTcp, "127.0.0.1", end->port);  // zone 3 does not exist
    load();
    monitor->start();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(state(4), 0);
    EXPECT_EQ(controller->connections(), 0u);
}

TEST_F(MonitoredSite, FailedDirectoryReadKeepsTheDeviceOfflineAndRetries) {
    // Display parameters answer; the directory read fails with status 5.
    RawTcpPeer peer([](const Bytes& request) {
        uint8_t code = request[frame::kOffsetCode];
        if (code == cmd::kDisplay) return std::vector<Bytes>{makeFrame('G', code, 0, Bytes(28, 1))};
        return std::vector<Bytes>{makeFrame('G', code, 5, Bytes(65, 0))};
    });
    zone(0);
    directDevice(2, 0, 0, kTcp, "127.0.0.1", peer.port(), 100);
    load();
    monitor->start();
    // Three attempts of the directory read, then the slot is closed and the
    // next cycle connects again.
    ASSERT_TRUE(eventually([&] { return peer.accepted() >= 5; }, 5000ms));
    EXPECT_EQ(state(2), 0);
    EXPECT_NE(view.image(2), 1);
}

TEST_F(MonitoredSite, ExitClosesOpenDeviceAndServerSlots) {
    RawTcpPeer device([](const Bytes& request) {
        uint8_t code = request[frame::kOffsetCode];
        return std::vector<Bytes>{makeFrame('G', code, 0, Bytes(code == cmd::kDisplay ? 28 : 65, 0))};
    });
    RawTcpPeer relay([](const Bytes& request) {
        return std::vector<Bytes>{makeFrame('G', request[frame::kOffsetCode], 0, {9, 0, 0})};
    });
    zone(0);
    directDevice(1, 0, 1, kTcp, "127.0.0.1", device.port());
    server(0, "R", relay.port());
    load();
    monitor->start();
    ASSERT_TRUE(eventually([&] { return state(1) == 1 && site->servers[0].online == 1; }));
    EXPECT_EQ(routes->routeWord(0), 9);
    exitFlag = 1;
    monitor->stop();
    EXPECT_TRUE(eventually([&] { return !device.hasClient() && !relay.hasClient(); }));
}

TEST_F(MonitoredSite, ServerWithoutANameGetsNoPoller) {
    auto relay = simulator.addServer("R");
    auto end = simulator.serve(relay, sim::Transport::Tcp);
    write("server.ini", QString("[服务器0]\r\n编号=0\r\n名称=\r\n通讯方式=0\r\nIP地址=127.0.0.1\r\n端口=%1\r\n")
                            .arg(end->port));
    load();
    monitor->start();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(relay->connections(), 0u);
}

class RelayedSite : public MonitoredSite {
protected:
    void SetUp() override {
        relay = simulator.addServer("R", 40);
        relay->addController({3, 7});
        relay->addController({3, 8}, false);
        other = simulator.addServer("S", 70);
        other->addController({5, 1});
        auto relayEnd = simulator.serve(relay, sim::Transport::Tcp);
        auto otherEnd = simulator.serve(other, sim::Transport::Udp);
        zone(3);
        zone(5);
        server(0, "R", relayEnd->port);
        server(1, "S", otherEnd->port, kUdp);
        relayedDevice(10, 3, 7, "R");
        relayedDevice(11, 3, 8, "R");
        relayedDevice(12, 5, 1, "S");
        relayedDevice(13, 3, 9, "nowhere");
        load();
    }
    std::shared_ptr<sim::RelayServer> relay, other;
};

TEST_F(RelayedSite, ServersListTheirControllersAndBlocksAreFetchedThroughThem) {
    monitor->start();
    ASSERT_TRUE(eventually([&] { return state(10) == 2 && state(12) == 2; }, kOnline));
    EXPECT_EQ(state(11), 0);  // listed offline by its server
    EXPECT_EQ(view.image(10), 1);
    EXPECT_EQ(site->servers[0].online, 1);
    EXPECT_EQ(routes->routeWord(0), relay->route());
    EXPECT_EQ(routes->routeWord(1), other->route());
    DisplayParameters fetched = signs.displayParameters(10);
    auto stored = decodeBlock<DisplayParameters>(relay->controller({3, 7})->block(cmd::kDisplay));
    EXPECT_EQ(std::memcmp(&fetched, &stored, sizeof stored), 0);
}

TEST_F(RelayedSite, NotificationsMoveRelayedDevicesWhateverTheirServer) {
    monitor->start();
    ASSERT_TRUE(eventually([&] { return state(10) == 2 && state(12) == 2; }, kOnline));

    relay->setOnline({3, 8}, true);  // the list now holds (3,7) and (3,8)
    EXPECT_TRUE(eventually([&] { return state(11) >= 1; }));
    EXPECT_EQ(state(10), 2);  // listed again: stays fetched
    // Device 12 sits behind the other server, yet the list applies to it too.
    EXPECT_TRUE(eventually([&] { return state(12) == 0 && view.image(12) == 4; }));
    // The device naming no server goes online through notifications only.
    relay->addController({3, 9});
    relay->setOnline({3, 9}, true);
    EXPECT_TRUE(eventually([&] { return state(13) == 1; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(state(13), 1);  // never fetched
}

TEST_F(RelayedSite, EmptyNotificationTakesEveryRelayedDeviceOffline) {
    monitor->start();
    ASSERT_TRUE(eventually([&] { return state(10) == 2 && state(12) == 2; }, kOnline));
    relay->setOnline({3, 7}, false);
    EXPECT_TRUE(eventually([&] { return state(10) == 0 && state(12) == 0; }));
}

TEST_F(RelayedSite, ReconnectedServerHandsOutANewRouteWordThatLaterRequestsCarry) {
    monitor->start();
    ASSERT_TRUE(eventually([&] { return state(10) == 2; }, kOnline));
    uint16_t first = routes->routeWord(0);
    Route before = routes->route(10);
    routes->drop(before);  // as after a failed operation
    EXPECT_EQ(site->servers[0].online, 0);
    ASSERT_TRUE(eventually([&] { return site->servers[0].online == 1; }, kOnline));
    EXPECT_NE(routes->routeWord(0), first);
    ClockValue clock;
    EXPECT_EQ(routes->readBlock(routes->route(10), cmd::kClock, clock), 0);
    // The old word no longer reaches the controller.
    Route stale = routes->route(10);
    stale.routeWord = first;
    EXPECT_EQ(routes->readBlock(stale, cmd::kClock, clock), -3);
}

// The relay server's connection goes: all its signs go offline together, and
// come back with its next list.
TEST_F(RelayedSite, ServerThatGoesAwayTakesAllItsSignsOfflineAndBack) {
    relay->setOnline({3, 8}, true);
    monitor->setRecheckInterval(300ms);
    monitor->start();
    ASSERT_TRUE(
        eventually([&] { return state(10) == 2 && state(11) == 2 && state(12) == 2; }, kOnline));
    const auto endpoints = simulator.endpoints();
    simulator.closeEndpoints();
    ASSERT_TRUE(
        eventually([&] { return state(10) == 0 && state(11) == 0 && state(12) == 0; }, kOnline));
    EXPECT_EQ(view.image(10), 4);
    EXPECT_EQ(view.image(11), 4);
    EXPECT_EQ(site->servers[0].online, 0);
    for (const sim::EndpointInfo& e : endpoints)
        ASSERT_TRUE(simulator.serve(e.peer == "R" ? relay : other, e.transport, e.port));
    EXPECT_TRUE(
        eventually([&] { return state(10) == 2 && state(11) == 2 && state(12) == 2; }, kOnline));
}

TEST_F(RelayedSite, AFailedExchangeThroughTheServerTakesAllItsSignsOfflineAtOnce) {
    relay->setOnline({3, 8}, true);
    for (int s : {0, 1}) ASSERT_EQ(routes->connectServer(s), 0);
    signs.setOnlineState(10, 2);
    signs.setOnlineState(11, 2);
    signs.setOnlineState(12, 2);
    routes->drop(routes->route(10));
    EXPECT_EQ(site->servers[0].online, 0);
    EXPECT_EQ(state(10), 0);
    EXPECT_EQ(state(11), 0);
    EXPECT_EQ(view.image(11), 4);
    EXPECT_EQ(state(12), 2) << "behind the other server";
    EXPECT_EQ(site->servers[1].online, 1);
}

TEST_F(RelayedSite, PollersStayOffTheServerWhileGroupSendIsShown) {
    monitor->groupSendShowing = true;
    monitor->start();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(relay->connections(), 0u);
    monitor->groupSendShowing = false;
    EXPECT_TRUE(eventually([&] { return state(10) == 2; }, kOnline));
}

TEST_F(RelayedSite, BlocksAreNotFetchedWhileTheTransferDialogIsShown) {
    monitor->transferShowing = true;
    monitor->start();
    ASSERT_TRUE(eventually([&] { return state(10) == 1; }, kOnline));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(state(10), 1);
    monitor->transferShowing = false;
    EXPECT_TRUE(eventually([&] { return state(10) == 2; }, kOnline));
}

// Blue means it answered lately: an online sign whose controller goes away is
// found out by the next check, and comes back once the controller answers.
TEST_F(MonitoredSite, DirectSignWhoseControllerGoesAwayGoesOfflineAndComesBack) {
    auto controller = simulator.addController({3, 7});
    auto end = simulator.serve(controller, sim::Transport::Tcp);
    zone(3);
    directDevice(4, 3, 7, kTcp, "127.0.0.1", end->port, 200);
    load();
    monitor->setRecheckInterval(300ms);
    monitor->start();
    ASSERT_TRUE(eventually([&] { return state(4) == 1; }, kOnline));
    // Checked again and again while it answers: its directory is read anew.
    ProgramDirectory changed;
    changed.count = 2;
    controller->setDirectory(changed);
    EXPECT_TRUE(eventually([&] { return signs.directory(4).count == 2; }, kOnline));
    EXPECT_EQ(state(4), 1);

    simulator.closeEndpoints();
    ASSERT_TRUE(eventually([&] { return state(4) == 0; }, kOnline));
    EXPECT_EQ(view.image(4), 4);
    ASSERT_TRUE(simulator.serve(controller, sim::Transport::Tcp, end->port));
    ASSERT_TRUE(eventually([&] { return state(4) == 1; }, kOnline));
    EXPECT_EQ(view.image(4), 1);
}

// A check never waits behind an operator's exchange or transfer: while the
// slot is held, nothing of the monitor reaches the controller.
TEST_F(MonitoredSite, ChecksLeaveASlotInUseAlone) {
    auto controller = simulator.addController({3, 7});
    auto end = simulator.serve(controller, sim::Transport::Tcp);
    zone(3);
    directDevice(4, 3, 7, kTcp, "127.0.0.1", end->port);
    load();
    monitor->setRecheckInterval(100ms);
    monitor->start();
    ASSERT_TRUE(eventually([&] { return state(4) == 1; }, kOnline));
    const int slot = routes->slotPlan().deviceSlot(4);
    {
        DeviceRoutes::SlotHold transfer = routes->holdSlot(slot);
        const uint64_t before = controller->framesReceived();
        std::this_thread::sleep_for(600ms);  // several intervals
        EXPECT_EQ(controller->framesReceived(), before);
        EXPECT_EQ(state(4), 1);
    }
    const uint64_t released = controller->framesReceived();
    EXPECT_TRUE(eventually([&] { return controller->framesReceived() > released; }, kOnline));
    EXPECT_EQ(state(4), 1);
}

TEST(OnlineCheckInterval, ComesFromSetIniWithTwentySecondsByDefault) {
    QTemporaryDir dir;
    EXPECT_EQ(Ccust(dir.path()).onlineCheckSeconds, 20);
    QFile file(dir.filePath("set.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(toGbk("[系统参数]\r\n最大数据包=512\r\n在线检查间隔=7\r\n"));
    file.close();
    Ccust site(dir.path());
    EXPECT_EQ(site.onlineCheckSeconds, 7);
    site.loadTables();
    SignTable signs;
    SignTableStates states(signs);
    RecordingView view;
    GlowLink link;
    std::atomic<uint8_t> exitFlag{1};
    DeviceRoutes routes(site, link, states, view);
    OnlineMonitor monitor(routes, states, view, exitFlag);
    EXPECT_EQ(monitor.recheckInterval(), std::chrono::seconds(7));
}

TEST_F(MonitoredSite, ClosedDirectSlotFailsAtOnceAndTakesTheDeviceOffline) {
    zone(0);
    directDevice(6, 0, 6, kTcp, "127.0.0.1", 9);
    load();
    signs.setOnlineState(6, 1);
    Route route = routes->route(6);
    ClockValue clock;
    EXPECT_EQ(routes->readBlock(route, cmd::kClock, clock), -1);
    routes->drop(route);
    EXPECT_EQ(state(6), 0);
    EXPECT_EQ(view.image(6), 4);
}

TEST_F(MonitoredSite, DeviceAtAServerSlotGetsAConnectionOfItsOwn) {
    auto device = simulator.addController({2, 5});
    auto deviceEnd = simulator.serve(device, sim::Transport::Tcp);
    auto relay = simulator.addServer("R");
    relay->addController({2, 6});
    auto relayEnd = simulator.serve(relay, sim::Transport::Tcp);
    zone(2);
    directDevice(205, 2, 5, kTcp, "127.0.0.1", deviceEnd->port);
    server(5, "R", relayEnd->port);
    relayedDevice(3, 2, 6, "R");
    load();
    EXPECT_NE(routes->slotPlan().deviceSlot(205), SlotPlan::serverSlot(5));
    monitor->start();
    EXPECT_TRUE(eventually([&] { return state(205) == 1 && state(3) == 2; }, kOnline));
    ClockValue clock;
    EXPECT_EQ(routes->readBlock(routes->route(205), cmd::kClock, clock), 0);
    EXPECT_EQ(routes->readBlock(routes->route(3), cmd::kClock, clock), 0);
}

}  // namespace
}  // namespace glow

namespace glow {
namespace {

TEST(SlotPlan, ServerSlotsStayReservedForTheRun) {
    QTemporaryDir dir;
    Ccust site(dir.path());
    site.loadTables();
    auto direct = [&](int d) {
        setField(site.devices[d].name, QByteArray("d") + QByteArray::number(d));
        site.devices[d].linkMode = kDirect;
    };
    direct(3);
    direct(205);
    direct(206);
    setField(site.servers[5].name, "R");
    SlotPlan plan;
    plan.rebuild(site);
    EXPECT_EQ(plan.deviceSlot(3), 3);
    EXPECT_EQ(plan.deviceSlot(206), 206);  // server 6 has no name
    int moved = plan.deviceSlot(205);
    EXPECT_NE(moved, 205);
    EXPECT_FALSE(site.devices[moved].inUse());
    // The server loses its name and gets it back later: its poller keeps the slot.
    site.servers[5].clear();
    plan.rebuild(site);
    EXPECT_NE(plan.deviceSlot(205), 205);
}

}  // namespace
}  // namespace glow
