// A site on disk with glowsim's controllers on loopback: a fresh data folder,
// the registry entries (server.ini, area.ini, dev.ini) that reach the
// controllers directly or through a relay server, and every frame the
// controllers saw. The core, ops, desk and service suites build their
// fixtures on it rather than each writing the same entries again.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "core/common/gbk.h"
#include "core/device/route.h"
#include "core/site/ccust.h"
#include "core/programs/sign_table.h"
#include "simulator.h"

namespace glow::testing {

// One frame as the simulated controllers logged it.
struct LoggedFrame {
    bool in = true;  // a request (else a reply)
    char type = 0;
    int code = 0;
    int length = 0;
    int status = 0;
    int route = 0;
    int index = 0;
    int last = 0;
};
using LoggedRequest = LoggedFrame;

class SimSiteFolder {
public:
    SimSiteFolder() {
        simulator.setLogSink([this](std::string_view line) {
            static const std::regex frame(
                R"((in |out) ([GT?]) 0x([0-9A-F]{2}) len (\d+) status (\d+) route (\d+) id \S+ pkt (\d+)/(\d+))");
            std::cmatch m;
            const std::string text(line);
            if (!std::regex_search(text.c_str(), m, frame)) return;
            std::lock_guard lock(logMutex_);
            frames_.push_back({m[1].str() == "in ", m[2].str()[0],
                               std::stoi(m[3].str(), nullptr, 16), std::stoi(m[4].str()),
                               std::stoi(m[5].str()), std::stoi(m[6].str()), std::stoi(m[7].str()),
                               std::stoi(m[8].str())});
        });
    }

    // --- the registry's files

    // A device section [设备<index>]: direct when `server` is empty, else
    // through the relay server of that name.
    struct DeviceEntry {
        int index = 0;
        QString name;  // "D<index>" when empty
        ControllerAddress id;
        int transport = kTcp;
        QString ip = QStringLiteral("127.0.0.1");
        int port = 0;
        int timeoutMs = 300;
        QString server;
    };
    // A relay server section [服务器<index>] on TCP.
    struct ServerEntry {
        int index = 0;
        int number = -1;  // the index when negative
        QString name;     // "S<index>" when empty
        int port = 0;
        int timeoutMs = 300;
    };

    void append(const char* file, const QString& text) { put(file, text, QIODevice::Append); }
    void write(const char* file, const QString& text) { put(file, text, QIODevice::Truncate); }

    void addDeviceEntry(const DeviceEntry& d) {
        QString text = QString("[设备%1]\r\n名称=%2\r\n区域号=%3\r\n路口号=%4\r\n")
                           .arg(d.index)
                           .arg(d.name.isEmpty() ? QString("D%1").arg(d.index) : d.name)
                           .arg(d.id.zone)
                           .arg(d.id.crossing);
        if (d.server.isEmpty()) {
            text += QString("方式=%1\r\n模式=0\r\nIP地址=%2\r\n端口=%3\r\n超时=%4\r\n")
                        .arg(d.transport)
                        .arg(d.ip)
                        .arg(d.port)
                        .arg(d.timeoutMs);
            directDevices_.push_back(d.index);
        } else {
            text += QString("方式=0\r\n模式=1\r\n服务器=%1\r\n").arg(d.server);
        }
        append("dev.ini", text);
    }
    void addServerEntry(const ServerEntry& s) {
        append("server.ini",
               QString("[服务器%1]\r\n编号=%2\r\n名称=%3\r\n通讯方式=0\r\nIP地址=127.0.0.1\r\n"
                       "端口=%4\r\n超时=%5\r\n")
                   .arg(s.index)
                   .arg(s.number < 0 ? s.index : s.number)
                   .arg(s.name.isEmpty() ? QString("S%1").arg(s.index) : s.name)
                   .arg(s.port)
                   .arg(s.timeoutMs));
        servers_.push_back(s.index);
    }
    void addZoneEntry(int index, int number, const QString& name) {
        append("area.ini", QString("[区域%1]\r\n区域号=%2\r\n区域名=%3\r\n").arg(index).arg(number).arg(name));
    }
    void setMaxPacket(int value) {
        append("set.ini", QString("[系统参数]\r\n最大数据包=%1\r\n").arg(value));
    }

    // --- controllers with their entries

    // A controller with id `id` served over `transport`, reached directly as device `index`.
    std::shared_ptr<sim::Controller> directDevice(int index, ControllerAddress id,
                                                  sim::Transport transport, int timeoutMs = 300) {
        auto controller = simulator.addController(id);
        auto endpoint = simulator.serve(controller, transport);
        EXPECT_TRUE(endpoint);
        addDeviceEntry({.index = index,
                        .id = id,
                        .transport = transport == sim::Transport::Udp ? kUdp : kTcp,
                        .port = endpoint ? endpoint->port : 0,
                        .timeoutMs = timeoutMs});
        return controller;
    }
    std::shared_ptr<sim::Controller> directDevice(int index, ControllerAddress id,
                                                  int timeoutMs = 300) {
        return directDevice(index, id, sim::Transport::Tcp, timeoutMs);
    }
    // A device entry for a controller already served at `port` (two entries, one controller).
    void addDirectEntry(int index, ControllerAddress id, uint16_t port, int timeoutMs = 300) {
        addDeviceEntry({.index = index, .id = id, .port = port, .timeoutMs = timeoutMs});
    }
    // A relay server "S<server>" on TCP (route 40 + server) with a controller
    // behind it, reached as device `index` through the server.
    std::shared_ptr<sim::Controller> relayedDevice(int index, ControllerAddress id,
                                                   int server = 0) {
        const QString name = QString("S%1").arg(server);
        auto relay = simulator.server(name.toStdString());
        if (!relay) {
            relay = simulator.addServer(name.toStdString(), uint16_t(40 + server));
            auto endpoint = simulator.serve(relay, sim::Transport::Tcp);
            EXPECT_TRUE(endpoint);
            addServerEntry({.index = server, .port = endpoint ? endpoint->port : 0});
        }
        addRelayedEntry(index, id, name);
        return relay->addController(id);
    }
    void addRelayedEntry(int index, ControllerAddress id, const QString& server) {
        addDeviceEntry({.index = index, .id = id, .server = server});
    }

    // The small site the desk suites start glowdesk on: zone 东区 (number 1)
    // with 直连 (device 0, controller 1.1 over TCP) and 转发 (device 1,
    // controller 1.2 behind relay server 中心, server 0 numbered 1).
    struct EastZone {
        std::shared_ptr<sim::Controller> direct, relayed;
        std::shared_ptr<sim::RelayServer> relay;
    };
    EastZone eastZone() {
        EastZone site;
        site.direct = simulator.addController({1, 1});
        site.relay = simulator.addServer("center");
        site.relayed = site.relay->addController({1, 2});
        auto directEndpoint = simulator.serve(site.direct, sim::Transport::Tcp);
        auto relayEndpoint = simulator.serve(site.relay, sim::Transport::Tcp);
        EXPECT_TRUE(directEndpoint && relayEndpoint);
        addServerEntry({.index = 0, .number = 1, .name = "中心",
                        .port = relayEndpoint ? relayEndpoint->port : 0});
        addZoneEntry(0, 1, QStringLiteral("东区"));
        addDeviceEntry({.index = 0, .name = "直连", .id = {1, 1},
                        .port = directEndpoint ? directEndpoint->port : 0});
        addDeviceEntry({.index = 1, .name = "转发", .id = {1, 2}, .server = "中心"});
        return site;
    }

    // --- links, as the pollers leave them

    // Opens the direct devices' slots (online) and connects the servers.
    void openLinks(DeviceRoutes& routes, SignTable& signs) {
        for (int d : directDevices_) {
            ASSERT_EQ(routes.openDevice(d), 0) << "device " << d;
            signs.setOnlineState(d, 1);
        }
        for (int s : servers_) ASSERT_EQ(routes.connectServer(s), 0) << "server " << s;
    }
    void closeLinks(DeviceRoutes& routes) {
        for (int d : directDevices_) routes.closeDevice(d);
        for (int s : servers_) routes.closeServer(s);
    }

    // --- what the controllers saw

    std::vector<LoggedFrame> frames() {
        std::lock_guard lock(logMutex_);
        return frames_;
    }
    // Every request, in order.
    std::vector<LoggedFrame> requests() {
        std::vector<LoggedFrame> found;
        for (const LoggedFrame& f : frames())
            if (f.in) found.push_back(f);
        return found;
    }
    std::vector<LoggedFrame> requests(char type, int code) {
        std::vector<LoggedFrame> found;
        for (const LoggedFrame& f : requests())
            if (f.type == type && f.code == code) found.push_back(f);
        return found;
    }
    size_t requestCount() { return requests().size(); }
    void forgetFrames() {
        std::lock_guard lock(logMutex_);
        frames_.clear();
    }
    void forgetRequests() { forgetFrames(); }

    QTemporaryDir dir;
    sim::Simulator simulator;

private:
    void put(const char* file, const QString& text, QIODevice::OpenModeFlag mode) {
        QFile f(dir.filePath(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | mode)) << file;
        f.write(toGbk(text));
    }

    std::vector<int> directDevices_;
    std::vector<int> servers_;
    std::mutex logMutex_;
    std::vector<LoggedFrame> frames_;
};

}  // namespace glow::testing
