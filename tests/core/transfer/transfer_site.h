// A site for the transfer logic: simulated controllers on loopback, the
// device table on disk loaded the way glowdesk loads it, the slots open as
// the pollers would leave them, a program store in the same folder, and the
// transfer workers reporting to a recording view instead of the dialog.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "device/controller_fonts.h"
#include "device/link.h"
#include "device/online_monitor.h"
#include "device/sign_states.h"
#include "eventually.h"
#include "message_recorder.h"
#include "programs/cpro.h"
#include "programs/preview.h"
#include "recording_view.h"
#include "simulator.h"
#include "site/ccust.h"
#include "transfer/transfer_view.h"
#include "transfer/transfer_workers.h"

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace glow::testing {

using Bytes = std::vector<uint8_t>;

// What the workers did to the dialog, in order.
class RecordingTransferView : public TransferView {
public:
    enum Kind { kMaximum, kPosition, kStep, kReport, kClose };
    struct Event {
        Kind kind;
        int value = 0;
        QString text;
        bool operator==(const Event&) const = default;
    };

    void setProgressMaximum(int maximum) override { add({kMaximum, maximum, {}}); }
    void setProgress(int position) override { add({kPosition, position, {}}); }
    void stepProgress() override { add({kStep, 0, {}}); }
    void report(const QString& text) override { add({kReport, 0, text}); }
    void closeDialog() override { add({kClose, 0, {}}); }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    QStringList reports() const {
        QStringList texts;
        for (const Event& e : events())
            if (e.kind == kReport) texts << e.text;
        return texts;
    }
    int count(Kind kind) const {
        int n = 0;
        for (const Event& e : events()) n += e.kind == kind;
        return n;
    }
    // Waits until `n` reports have come (and a little for what follows them).
    bool waitForReports(int n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            int reports = 0;
            for (const Event& e : events_) reports += e.kind == kReport;
            return reports >= n;
        });
    }
    // The last position set, steps counted on top.
    int position() const {
        int at = 0;
        for (const Event& e : events()) {
            if (e.kind == kPosition) at = e.value;
            if (e.kind == kStep) ++at;
        }
        return at;
    }
    int maximum() const {
        int max = -1;
        for (const Event& e : events())
            if (e.kind == kMaximum) max = e.value;
        return max;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    void add(Event e) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(e));
        }
        changed_.notify_all();
    }
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// One frame as the simulator logged it.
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

class TransferSite : public ::testing::Test {
protected:
    TransferSite() {
        simulator.setLogSink([this](std::string_view line) {
            static const std::regex frame(
                R"((in |out) ([GT?]) 0x([0-9A-F]{2}) len (\d+) status (\d+) route (\d+) id \S+ pkt (\d+)/(\d+))");
            std::cmatch m;
            std::string text(line);
            if (!std::regex_search(text.c_str(), m, frame)) return;
            std::lock_guard lock(logMutex_);
            frames_.push_back({m[1].str() == "in ", m[2].str()[0],
                               std::stoi(m[3].str(), nullptr, 16), std::stoi(m[4].str()),
                               std::stoi(m[5].str()), std::stoi(m[6].str()), std::stoi(m[7].str()),
                               std::stoi(m[8].str())});
        });
    }
    void TearDown() override {
        if (workers) workers->stop();
        workers.reset();
        if (routes) {
            for (int d : directDevices_) routes->closeDevice(d);
            for (int s : servers_) routes->closeServer(s);
        }
    }

    void append(const char* name, const QString& text) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write(toGbk(text));
    }
    // A controller reached directly as device `index` over TCP.
    std::shared_ptr<sim::Controller> directDevice(int index, ControllerAddress id,
                                                  int timeoutMs = 300) {
        auto controller = simulator.addController(id);
        auto endpoint = simulator.serve(controller, sim::Transport::Tcp);
        EXPECT_TRUE(endpoint);
        addDirectEntry(index, id, endpoint ? endpoint->port : 0, timeoutMs);
        return controller;
    }
    // A device entry for a controller already served at `port` (two entries, one controller).
    void addDirectEntry(int index, ControllerAddress id, uint16_t port, int timeoutMs = 300) {
        append("dev.ini", QString("[设备%1]\r\n名称=D%1\r\n区域号=%2\r\n路口号=%3\r\n方式=0\r\n"
                                  "模式=0\r\nIP地址=127.0.0.1\r\n端口=%4\r\n超时=%5\r\n")
                              .arg(index)
                              .arg(id.zone)
                              .arg(id.crossing)
                              .arg(port)
                              .arg(timeoutMs));
        directDevices_.push_back(index);
    }
    // A relay server "S<server>" on TCP with a controller behind it, reached
    // as device `index` through the server.
    std::shared_ptr<sim::Controller> relayedDevice(int index, ControllerAddress id,
                                                   int server = 0) {
        const QString name = QString("S%1").arg(server);
        auto relay = simulator.server(name.toStdString());
        if (!relay) {
            relay = simulator.addServer(name.toStdString(), uint16_t(40 + server));
            auto endpoint = simulator.serve(relay, sim::Transport::Tcp);
            EXPECT_TRUE(endpoint);
            append("server.ini", QString("[服务器%1]\r\n编号=%1\r\n名称=%2\r\n通讯方式=0\r\n"
                                         "IP地址=127.0.0.1\r\n端口=%3\r\n超时=300\r\n")
                                     .arg(server)
                                     .arg(name)
                                     .arg(endpoint ? endpoint->port : 0));
            servers_.push_back(server);
        }
        addRelayedEntry(index, id, name);
        return relay->addController(id);
    }
    void addRelayedEntry(int index, ControllerAddress id, const QString& server) {
        append("dev.ini", QString("[设备%1]\r\n名称=D%1\r\n区域号=%2\r\n路口号=%3\r\n方式=0\r\n"
                                  "模式=1\r\n服务器=%4\r\n")
                              .arg(index)
                              .arg(id.zone)
                              .arg(id.crossing)
                              .arg(server));
    }
    void setMaxPacket(int value) {
        append("set.ini", QString("[系统参数]\r\n最大数据包=%1\r\n").arg(value));
    }

    // Loads the tables, opens the slots and starts the workers; `device` is current.
    void load(int device) {
        // A second load (a table of cases in one test) lets go of the first
        // one's parts in the order they depend on each other.
        workers.reset();
        context.reset();
        monitor.reset();
        store.reset();
        routes.reset();
        site = std::make_unique<Ccust>(dir.path());
        site->loadTables();
        routes = std::make_unique<DeviceRoutes>(*site, link, states, online);
        store = std::make_unique<CPro>(signs, dir.path(), previews);
        monitor = std::make_unique<OnlineMonitor>(*routes, states, online, state.exitFlag);
        context = std::make_unique<DeskContext>(
            DeskContext{*site, signs, *store, *routes, *monitor, state});
        for (int d : directDevices_) {
            ASSERT_EQ(routes->openDevice(d), 0) << "device " << d;
            signs.setOnlineState(d, 1);
        }
        for (int s : servers_) ASSERT_EQ(routes->connectServer(s), 0) << "server " << s;
        state.device = device;
        workers = std::make_unique<TransferWorkers>(*context, view, fonts);
        workers->start();
    }

    // Programs of sign `device`: one per entry of `contentSizes`, each with
    // one text area whose content is that many bytes of a pattern.
    void compose(int device, std::initializer_list<int> contentSizes, uint8_t seed = 1) {
        if (signs.screenSize(device).width == 0) signs.setScreenSize(device, {64, 32});
        int p = usedPrograms(signs.record(device));
        for (int size : contentSizes) {
            ASSERT_TRUE(store->addProgram(device));
            ASSERT_TRUE(store->addArea(device, p));
            store->change(device, [&](SignRecord& r) {
                AreaRecord& area = r.programs[p].areas[0];
                area.contentLength = uint16_t(size);
                for (int i = 0; i < size; ++i) area.content[i] = uint8_t(seed + p * 31 + i * 7);
            });
            ++p;
        }
    }
    // The image size of a program with one area of `content` bytes.
    static int imageSize(int content) { return 5 + 29 + content; }

    std::vector<LoggedFrame> frames() {
        std::lock_guard lock(logMutex_);
        return frames_;
    }
    std::vector<LoggedFrame> requests(char type, int code) {
        std::vector<LoggedFrame> found;
        for (const LoggedFrame& f : frames())
            if (f.in && f.type == type && f.code == code) found.push_back(f);
        return found;
    }
    void forgetFrames() {
        std::lock_guard lock(logMutex_);
        frames_.clear();
    }
    // Whether device d's slot still answers (an exchange on a closed slot is -1 at once).
    bool slotOpen(int device) {
        DisplayParameters d;
        return routes->readBlock(routes->route(device), cmd::kDisplay, d) != -1;
    }

    QTemporaryDir dir;
    sim::Simulator simulator;
    MessageRecorder messages;
    GlowLink link;
    SignTable signs;
    SignTableStates states{signs};
    RecordingView online;
    BitPlanePreviewRenderer previews;
    MainState state;
    ControllerFontTable fonts;
    RecordingTransferView view;
    std::unique_ptr<Ccust> site;
    std::unique_ptr<DeviceRoutes> routes;
    std::unique_ptr<CPro> store;
    std::unique_ptr<OnlineMonitor> monitor;
    std::unique_ptr<DeskContext> context;
    std::unique_ptr<TransferWorkers> workers;

private:
    std::vector<int> directDevices_;
    std::vector<int> servers_;
    std::mutex logMutex_;
    std::vector<LoggedFrame> frames_;
};

}  // namespace glow::testing
