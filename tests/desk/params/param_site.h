// A site for the parameter dialog: simulated controllers on loopback, the
// device table on disk loaded the way glowdesk loads it, the slots open as
// the pollers would leave them, a program store in the same folder, and the
// dialog itself, offscreen and shown without blocking.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "common/password_store.h"
#include "desk/common/reg_pass_form.h"
#include "device/link.h"
#include "device/online_monitor.h"
#include "device/sign_states.h"
#include "eventually.h"
#include "file_dialog_script.h"
#include "message_recorder.h"
#include "ops/operations.h"
#include "ops/site.h"
#include "desk/params/para_form.h"
#include "desk/params/scan_form.h"
#include "programs/cpro.h"
#include "programs/preview.h"
#include "qt_main.h"
#include "recording_view.h"
#include "simulator.h"
#include "site/ccust.h"
#include "watched_link.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace glow::testing {

using Bytes = std::vector<uint8_t>;

// One request as the simulator logged it.
struct LoggedRequest {
    char type;
    int code;
    int route;
};

class ParamSite : public ::testing::Test {
protected:
    void SetUp() override {
        simulator.setLogSink([this](std::string_view line) {
            static const std::regex request(R"(\bin\s+([GT]) 0x([0-9A-F]{2}) .* route (\d+) )");
            std::cmatch m;
            std::string text(line);
            if (!std::regex_search(text.c_str(), m, request)) return;
            std::lock_guard lock(logMutex_);
            requests_.push_back(
                {m[1].str()[0], std::stoi(m[2].str(), nullptr, 16), std::stoi(m[3].str())});
        });
    }
    void TearDown() override {
        for (QPointer<QTimer>& poll : pollers_) delete poll.data();
        form.reset();
        if (routes) {
            for (int d : directDevices_) routes->closeDevice(d);
            for (int s : servers_) routes->closeServer(s);
        }
    }

    // --- the site, before load()

    void append(const char* name, const QString& text) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write(toGbk(text));
    }
    // A controller with id `id` served over `transport`, reached directly as device `index`.
    std::shared_ptr<sim::Controller> directDevice(int index, ControllerAddress id,
                                                  sim::Transport transport = sim::Transport::Tcp,
                                                  int timeoutMs = 300) {
        auto controller = simulator.addController(id);
        auto endpoint = simulator.serve(controller, transport);
        EXPECT_TRUE(endpoint);
        const int code = transport == sim::Transport::Udp ? kUdp : kTcp;
        append("dev.ini", QString("[设备%1]\r\n名称=D%1\r\n区域号=%2\r\n路口号=%3\r\n方式=%4\r\n"
                                  "模式=0\r\nIP地址=127.0.0.1\r\n端口=%5\r\n超时=%6\r\n")
                              .arg(index)
                              .arg(id.zone)
                              .arg(id.crossing)
                              .arg(code)
                              .arg(endpoint ? endpoint->port : 0)
                              .arg(timeoutMs));
        directDevices_.push_back(index);
        return controller;
    }
    // A relay server (index `server`) on TCP with a controller behind it,
    // reached as device `index` through the server.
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
        append("dev.ini", QString("[设备%1]\r\n名称=D%1\r\n区域号=%2\r\n路口号=%3\r\n方式=0\r\n"
                                  "模式=1\r\n服务器=%4\r\n")
                              .arg(index)
                              .arg(id.zone)
                              .arg(id.crossing)
                              .arg(name));
        return relay->addController(id);
    }

    // Loads the tables, opens the slots and creates the dialog; `device` is current.
    void load(int device) {
        site = std::make_unique<Ccust>(dir.path());
        site->loadTables();
        routes = std::make_unique<DeviceRoutes>(*site, link, states, view);
        store = std::make_unique<CPro>(signs, dir.path(), previews);
        monitor = std::make_unique<OnlineMonitor>(*routes, states, view, state.exitFlag);
        context = std::make_unique<DeskContext>(
            DeskContext{*site, signs, *store, *routes, *monitor, state});
        for (int d : directDevices_) {
            ASSERT_EQ(routes->openDevice(d), 0) << "device " << d;
            signs.setOnlineState(d, 1);
        }
        for (int s : servers_) ASSERT_EQ(routes->connectServer(s), 0) << "server " << s;
        state.device = device;
        ops::Site::Options options;
        options.dataDir = dir.path();
        options.program = QStringLiteral("glowdesk");
        options.reportDamage = false;
        opsSite = std::make_unique<ops::Site>(
            options, ops::Site::Parts{*site, signs, *store, *routes, *monitor, context->log,
                                      &passwords, nullptr, &clock});
        operations = std::make_unique<ops::Operations>(*opsSite);
        caller.program = QStringLiteral("glowdesk");
        caller.access = ops::grantAll();
        form = std::make_unique<TParaForm>(*context, services, passwords, *operations, caller);
        form->useDialogs(scanForm, passForm);
        form->setShowsModally(false);
    }
    void open() { form->openDialog(); }

    // --- controls by object name

    template <typename W>
    W* find(const QString& name) {
        W* w = form->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    void click(const QString& name) {
        if (auto* b = find<QAbstractButton>(name)) b->click();
    }
    void type(const QString& name, const QString& text) {
        if (auto* e = find<QLineEdit>(name)) e->setText(text);
    }
    QString text(const QString& name) {
        auto* e = find<QLineEdit>(name);
        return e ? e->text() : QString();
    }
    // The operator picks an item (index -1: clears the selection without a change event).
    void choose(const QString& name, int index) {
        auto* list = find<QComboBox>(name);
        if (!list) return;
        list->setCurrentIndex(index);
        if (index >= 0) Q_EMIT list->activated(index);
    }
    int selected(const QString& name) {
        auto* list = find<QComboBox>(name);
        return list ? list->currentIndex() : -2;
    }

    // Acts on the next modal dialog of type W while an exec() runs. Returns
    // a flag that tells whether it appeared.
    template <typename W>
    std::shared_ptr<bool> whenShown(std::function<void(W&)> act) {
        auto shown = std::make_shared<bool>(false);
        auto* poll = new QTimer;
        auto deadline = std::make_shared<int>(400);  // 2 s of 5 ms polls
        QObject::connect(poll, &QTimer::timeout, [poll, act, shown, deadline] {
            W* dialog = qobject_cast<W*>(QApplication::activeModalWidget());
            if (dialog == nullptr && --*deadline > 0) return;
            poll->stop();
            poll->deleteLater();
            if (dialog) {
                *shown = true;
                act(*dialog);
            }
        });
        poll->start(5);
        pollers_.emplace_back(poll);
        return shown;
    }

    // --- what the controllers received

    std::vector<LoggedRequest> requests() {
        std::lock_guard lock(logMutex_);
        return requests_;
    }
    void forgetRequests() {
        std::lock_guard lock(logMutex_);
        requests_.clear();
    }
    size_t requestCount() { return requests().size(); }

    // Widgets below need the application before the fixture's constructor ends.
    struct Application {
        Application() { ensureApplication(); }
    } application;
    QTemporaryDir dir;
    sim::Simulator simulator;
    MessageRecorder messages;
    WatchedLink link;
    SystemClock clock;
    FileDialogScript files;
    DeskServices services{messages, link, clock, files};
    SignTable signs;
    SignTableStates states{signs};
    RecordingView view;
    BitPlanePreviewRenderer previews;
    MainState state;
    std::unique_ptr<Ccust> site;
    std::unique_ptr<DeviceRoutes> routes;
    std::unique_ptr<CPro> store;
    std::unique_ptr<OnlineMonitor> monitor;
    std::unique_ptr<DeskContext> context;
    PasswordStore passwords{dir.path(), 1000};
    TScanForm scanForm;
    TRegPassForm passForm{passwords, messages};
    // The site's operations over the objects above, with glowdesk as caller.
    std::unique_ptr<ops::Site> opsSite;
    std::unique_ptr<ops::Operations> operations;
    ops::Caller caller;
    std::unique_ptr<TParaForm> form;

private:
    std::vector<QPointer<QTimer>> pollers_;
    std::vector<int> directDevices_;
    std::vector<int> servers_;
    std::mutex logMutex_;
    std::vector<LoggedRequest> requests_;
};

}  // namespace glow::testing
