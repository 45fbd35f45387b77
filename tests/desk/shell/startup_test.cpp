// Start-up and exit of glowdesk on real data folders, offscreen.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <chrono>
#include <thread>

#include "core/common/gbk.h"
#include "core/device/link.h"
#include "core/device/route.h"
#include "eventually.h"
#include "file_dialog_script.h"
#include "message_recorder.h"
#include "qt_main.h"
#include "desk/shell/desk_app.h"
#include "desk/shell/main_form.h"
#include "simulator.h"

namespace glow {
namespace {

using testing::FileDialogScript;
using testing::MessageRecorder;

// Starts the desk application inside the test process on a temporary data folder and checks what
// it shows, how it follows its peers and how it exits. A fixture test writes the INI files it
// needs, then builds a DeskApp from the shared services and calls start, which reads the folder;
// files must therefore exist before that call. The recorder among the services collects messages
// instead of opening boxes. Simulated controllers and relay servers stand in for the hardware, and
// the window's state is read once events have been processed.
class Startup : public ::testing::Test {
protected:
    // Runs before the test body, so the application object exists by the time a test creates a
    // DeskApp with its widgets.
    void SetUp() override { glow::testing::ensureApplication(); }
    // Replaces the whole file, since WriteOnly truncates. Text goes in as UTF-8 and is stored as
    // GBK. A failed open ends only this helper, not the calling test.
    void write(const char* name, const char* utf8) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(toGbk(QString::fromUtf8(utf8)));
    }
    QTemporaryDir dir;
    MessageRecorder messages;
    GlowLink link;
    SystemClock clock;
    FileDialogScript files;
    // Declared after the four objects it is built from, because members are initialised in
    // declaration order.
    DeskServices services{messages, link, clock, files};
};

// With no INI files at all, start still succeeds and reports nothing; missing tables simply count
// as empty.
TEST_F(Startup, EmptyFolderShowsAnEmptyTreeAndExitsThroughTheFlag) {
    DeskApp app(services);
    ASSERT_TRUE(app.start(dir.path()));
    app.show();
    TMainForm& form = app.mainForm();
    EXPECT_EQ(form.windowTitle(), "LED");
    EXPECT_EQ(form.tree()->topLevelItemCount(), 0);
    EXPECT_TRUE(messages.texts().isEmpty());

    bool quit = false;
    QEventLoop loop;
    // Replaces the real quit action, so the click ends only the local loop and the test can go on.
    form.setQuitFunction([&] {
        quit = true;
        loop.quit();
    });
    form.toolButton("SpeedButton30")->click();
    EXPECT_EQ(form.exitFlag(), 1);
    EXPECT_FALSE(quit);  // the grace period comes first
    // Upper limit for the wait: if the quit function were not called, the loop would still end
    // after 2 seconds and the check of quit would fail instead of hanging.
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(quit);
}

// A controller and a relay server that take connections but never answer:
// both pollers wait in exchanges when the operator quits. The window goes at
// once and the program ends within the grace period and one receive timeout,
// not after the exchanges' retries; nothing is reopened meanwhile.
TEST_F(Startup, ExitWithUnresponsivePeersEndsWithoutWaitingForTheirRetries) {
    using Clock = std::chrono::steady_clock;
    // Goes into both INI files as the receive timeout and into the final bound of 100 + 2000 =
    // 2100 ms. If a request left 200 ms before the click, about 1800 ms of it remain; one full
    // retry would bring the total to about 3800 ms and fail.
    constexpr int kTimeoutMs = 2000;
    sim::Simulator simulator;
    auto controller = simulator.addController({1, 2});
    // With 1, every frame is the nth one, so each request is swallowed and the poller sits in its
    // receive timeout.
    controller->faults().setDropEveryNth(1);
    auto controllerEnd = simulator.serve(controller, sim::Transport::Tcp);
    auto relay = simulator.addServer("R");
    relay->faults().setDropEveryNth(1);
    auto relayEnd = simulator.serve(relay, sim::Transport::Tcp);
    write("area.ini", "[区域0]\r\n区域号=1\r\n区域名=东区\r\n");
    write("dev.ini", QString("[设备0]\r\n名称=甲\r\n区域号=1\r\n路口号=2\r\n方式=0\r\n"
                             "IP地址=127.0.0.1\r\n端口=%1\r\n超时=%2\r\n")
                         .arg(controllerEnd->port)
                         .arg(kTimeoutMs)
                         .toUtf8()
                         .constData());
    write("server.ini", QString("[服务器0]\r\n编号=0\r\n名称=R\r\n通讯方式=0\r\n"
                                "IP地址=127.0.0.1\r\n端口=%1\r\n超时=%2\r\n")
                            .arg(relayEnd->port)
                            .arg(kTimeoutMs)
                            .toUtf8()
                            .constData());
    // Both live outside the block below because they are read after the application has been
    // destroyed.
    Clock::time_point clicked;
    bool quit = false;
    {
        DeskApp app(services);
        ASSERT_TRUE(app.start(dir.path()));
        app.show();
        TMainForm& form = app.mainForm();
        // The frame count shows that the controller's poller is in an exchange, but the relay's
        // connection count only shows a connect, hence the short sleep that follows.
        ASSERT_TRUE(glow::testing::eventually(
            [&] { return controller->framesReceived() >= 1 && relay->connections() >= 1; },
            std::chrono::milliseconds(10000)));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the server's request too

        QEventLoop loop;
        form.setQuitFunction([&] {
            quit = true;
            loop.quit();
        });
        clicked = Clock::now();
        form.toolButton("SpeedButton30")->click();
        EXPECT_FALSE(form.isVisible()) << "off the screen at once";
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
    }  // the pollers are waited for here
    // Taken after the DeskApp destructor, so the measured time includes waiting for the poller
    // threads and not only the quit call.
    const auto ended = Clock::now();
    EXPECT_TRUE(quit);
    EXPECT_LT(ended - clicked, std::chrono::milliseconds(100 + kTimeoutMs));
    EXPECT_EQ(controller->connections(), 1u) << "not reopened";
    EXPECT_EQ(relay->connections(), 1u) << "not reopened";
}

TEST_F(Startup, TreeShowsZonesWithTheirSigns) {
    write("area.ini",
          "[区域0]\r\n区域号=0\r\n区域名=东区\r\n[区域5]\r\n区域号=5\r\n区域名=西区\r\n");
    // The number in the section name is the table index: 甲 is device 2 in zone 5, so it ends up
    // under the second top-level node, although its section comes first.
    write("dev.ini",
          "[设备2]\r\n名称=甲\r\n区域号=5\r\n[设备3]\r\n名称=乙\r\n区域号=0\r\n[设备4]\r\n名称="
          "丙\r\n区域号=9\r\n");
    DeskApp app(services);
    ASSERT_TRUE(app.start(dir.path()));
    app.show();
    QTreeWidget* tree = app.mainForm().tree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QString::fromUtf8("东区"));
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), QString::fromUtf8("乙"));
    EXPECT_EQ(tree->topLevelItem(1)->child(0)->text(0), QString::fromUtf8("甲"));
    EXPECT_EQ(TMainForm::nodeImage(tree->topLevelItem(1)->child(0)), kImageOffline);
    EXPECT_TRUE(app.mainForm().hasDeviceNode(2));
    EXPECT_FALSE(app.mainForm().hasDeviceNode(4));  // zone 9 does not exist
}

TEST_F(Startup, SignNodesTurnOnlineAndOfflineThroughTheUserInterfaceThread) {
    sim::Simulator simulator;
    auto controller = simulator.addController({1, 2});
    auto endpoint = simulator.serve(controller, sim::Transport::Tcp);
    write("area.ini", "[区域0]\r\n区域号=1\r\n区域名=东区\r\n");
    write("dev.ini", QString("[设备0]\r\n名称=甲\r\n区域号=1\r\n路口号=2\r\n方式=0\r\n"
                             "IP地址=127.0.0.1\r\n端口=%1\r\n超时=300\r\n")
                         .arg(endpoint->port)
                         .toUtf8()
                         .constData());
    DeskApp app(services);
    ASSERT_TRUE(app.start(dir.path()));
    app.show();
    QTreeWidgetItem* sign = app.mainForm().deviceNode(0);
    ASSERT_NE(sign, nullptr);
    // Events have to be processed in each round, because the image changes in this thread; a plain
    // sleep would leave the node as it was.
    auto imageBecomes = [&](int image) {
        return glow::testing::eventually(
            [&] {
                QCoreApplication::processEvents();
                return TMainForm::nodeImage(sign) == image;
            },
            std::chrono::milliseconds(10000));
    };
    EXPECT_TRUE(imageBecomes(kImageOnline));
    // A failed operation drops the link; the tree follows.
    app.context().routes.drop(app.context().routes.route(0));
    EXPECT_TRUE(imageBecomes(kImageOffline));
    EXPECT_TRUE(imageBecomes(kImageOnline));  // and the poller brings it back
}

TEST_F(Startup, NonDecimalValueStopsStartUpWithItsMessage) {
    // The trailing letter makes the whole value invalid; 6000 is not taken from it. The message
    // names file, section, key and value.
    write("server.ini", "[服务器1]\r\n编号=1\r\n名称=中心\r\n端口=6000a\r\n");
    DeskApp app(services);
    EXPECT_FALSE(app.start(dir.path()));
    ASSERT_EQ(messages.entries().size(), 1u);
    EXPECT_EQ(messages.entries()[0].kind, MessageRecorder::Kind::Error);
    EXPECT_EQ(messages.last(),
              QString::fromUtf8("server.ini [服务器1] 端口: '6000a' 不是有效的整数"));
}

TEST(DataFolder, ArgumentThenEnvironmentThenTheExecutablesFolder) {
    glow::testing::ensureApplication();
    EXPECT_EQ(dataFolderFromArguments({"glowdesk", "--data-dir", "/a"}), "/a");
    EXPECT_EQ(dataFolderFromArguments({"glowdesk", "--data-dir=/b"}), "/b");
    qputenv("GLOWDESK_DATA_DIR", "/c");
    EXPECT_EQ(dataFolderFromArguments({"glowdesk"}), "/c");
    // Removed before the last check, where the variable would otherwise win over the executable's
    // folder, and so that it does not reach later tests in this process.
    qunsetenv("GLOWDESK_DATA_DIR");
    EXPECT_EQ(dataFolderFromArguments({"glowdesk"}), QCoreApplication::applicationDirPath());
}

}  // namespace
}  // namespace glow
