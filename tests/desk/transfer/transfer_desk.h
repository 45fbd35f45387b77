// The running application on the east zone's simulated site, for the
// transfer dialogs: a direct sign (直连, controller 1.1) and a relayed sign
// (转发, controller 1.2 behind relay server 中心), both online before a test
// begins, the dialogs shown without blocking.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>

#include "core/common/gbk.h"
#include "core/device/link.h"
#include "eventually.h"
#include "file_dialog_script.h"
#include "message_recorder.h"
#include "core/programs/cpro.h"
#include "core/programs/sign_table.h"
#include "qt_main.h"
#include "desk/shell/desk_app.h"
#include "desk/shell/main_form.h"
#include "sim_site.h"
#include "simulator.h"
#include "desk/transfer/send_thread_form.h"

// Puts the whole application on a simulated site inside the test process, so that tests can press
// its controls and inspect the controllers behind them. SetUp() prepares the site and the
// settings, starts the application and returns once both signs are online. From then on select(),
// press() and child() act on the windows, while waitFor() keeps the event loop turning, without
// which results queued by the workers would never arrive. PrintTo() makes googletest show a
// QString as readable text when a comparison fails.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace glow::testing {

using namespace std::chrono_literals;

// Indexes of the two signs in the sign table, used for the records and the tree nodes alike.
enum : int { kDirect = 0, kRelayed = 1 };

class TransferDesk : public ::testing::Test, public SimSiteFolder {
protected:
    void SetUp() override {
        glow::testing::ensureApplication();
        const EastZone east = eastZone();
        direct = east.direct;
        relay = east.relay;
        relayed = east.relayed;
        // Added before start(), so the application finds both servers when it comes up: one with
        // an address, one without.
        append("server.ini",
               "[服务器2]\r\n编号=3\r\n名称=备用\r\n通讯方式=0\r\nIP地址=127.0.0.1\r\n"
               "端口=1\r\n超时=100\r\n"
               "[服务器3]\r\n编号=4\r\n名称=无地址\r\n通讯方式=0\r\n");
        app = std::make_unique<DeskApp>(services);
        ASSERT_TRUE(app->start(dir.path()));
        // Shown modally, the dialog would hold the test inside the opening call, and the clicks
        // that follow would never be reached.
        form().setShowsModally(false);
        app->show();
        // The online state tells the link as well: 1 for the direct sign, 2 for the one behind the
        // relay.
        ASSERT_TRUE(waitFor([&] {
            return signs().onlineState(kDirect) == 1 && signs().onlineState(kRelayed) == 2;
        }));
    }
    void TearDown() override { app.reset(); }

    // Waits while the user-interface thread runs the workers' queued calls.
    template <typename Predicate>
    bool waitFor(Predicate predicate, std::chrono::milliseconds limit = 15s) {
        return glow::testing::eventually(
            [&] {
                // Events are handled before each look, so a result that is already queued counts
                // at once.
                QCoreApplication::processEvents();
                return predicate();
            },
            limit);
    }
    TMainForm& main() { return app->mainForm(); }
    TSendThreadForm& form() { return app->sendThreadForm(); }
    SignTable& signs() { return app->context().signs; }
    CPro& store() { return app->context().store; }
    void select(int device) { main().tree()->setCurrentItem(main().deviceNode(device)); }
    void press(const char* control) {
        // Toolbar buttons are tried first, and a name that isn't one, such as N13, is taken as a
        // menu action.
        if (QToolButton* button = main().toolButton(control)) {
            ASSERT_TRUE(button->isEnabled()) << control;
            button->click();
        } else {
            main().menuAction(control)->trigger();
        }
    }
    template <typename W>
    W* child(const char* name) {
        W* w = form().findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void compose(int device, int programs) {
        signs().setScreenSize(device, {64, 32});
        for (int p = 0; p < programs; ++p) {
            ASSERT_TRUE(store().addProgram(device));
            ASSERT_TRUE(store().addArea(device, p));
            store().change(device, [&](SignRecord& r) {
                AreaRecord& area = r.programs[p].areas[0];
                // Length and content both depend on the program: program 0 has 1500 bytes from 0,
                // 1, 2 and program 2 has 1502 from 2, 3, 4. Programs mixed up on the way therefore
                // show in a comparison of images.
                area.contentLength = uint16_t(1500 + p);
                for (int i = 0; i < 1500 + p; ++i) area.content[i] = uint8_t(i + p);
            });
        }
    }

    std::shared_ptr<sim::Controller> direct, relayed;
    std::shared_ptr<sim::RelayServer> relay;
    MessageRecorder messages;
    GlowLink link;
    SystemClock clock;
    FileDialogScript files;
    // Built from the four members above it, which must stay declared before it, because members
    // are initialised in the order of declaration.
    DeskServices services{messages, link, clock, files};
    // Declared last and so destroyed first, while the services it was given still exist.
    std::unique_ptr<DeskApp> app;
};

}  // namespace glow::testing
