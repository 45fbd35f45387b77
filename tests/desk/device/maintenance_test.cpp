// The maintenance commands from the main window, end to end: the tree picks
// the current device, the buttons and menu entries run the exchange through
// glowlink over loopback to glowsim, directly and through a relay server.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include "core/codec/blocks.h"
#include "core/common/gbk.h"
#include "core/device/link.h"
#include "core/device/maintenance.h"
#include "eventually.h"
#include "file_dialog_script.h"
#include "message_recorder.h"
#include "core/programs/sign_table.h"
#include "qt_main.h"
#include "desk/shell/desk_app.h"
#include "desk/shell/main_form.h"
#include "sim_site.h"
#include "simulator.h"
#include "core/site/ccust.h"
#include "watched_link.h"

namespace glow {
namespace {

using namespace std::chrono_literals;
using testing::FileDialogScript;
using testing::MessageRecorder;

// Runs the maintenance commands of the main window against simulated controllers and checks both
// ends: the messages, status line and tree on the desk's side, the clock, directory and parameter
// blocks on the controller's. The fixture writes a site with a direct, a relayed and an
// unreachable device, starts the whole application on it and waits until the first two are online.
// A test then picks a device with select() and runs a command with press(), in that order, because
// the commands act on the tree's current device. The application's pollers go on meanwhile, so
// states that change in the background are awaited with eventually().
QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

int64_t hostSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Stands still at the value a test gives it, so the time the desk sends as the PC's can differ
// from the host's real time.
class FixedClock : public Clock {
public:
    int64_t nowSeconds() const override { return now; }
    int64_t now = 0;
};

// The local time zone for one test.
class TimeZone {
public:
    // Both members are read from the environment before the body overwrites TZ. tzset() makes the
    // C library take up the new zone.
    explicit TimeZone(const char* zone)
        : saved_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~TimeZone() {
        // An unset TZ and an empty one mean different things, so a variable that wasn't there is
        // removed again and not set to an empty text.
        if (had_)
            qputenv("TZ", saved_);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray saved_;
    bool had_;
};

// Device indexes of the site.
enum : int { kDirectDevice = 0, kRelayedDevice = 1, kUnreachableDevice = 2 };

// Zone 1 with three signs: 直连 (controller 1.1 over TCP), 转发 (controller 1.2
// behind relay server 中心) and 失联 (nothing listens at its port).
class MaintenanceCommands : public ::testing::Test, public glow::testing::SimSiteFolder {
protected:
    void SetUp() override {
        glow::testing::ensureApplication();
        const EastZone east = eastZone();
        direct = east.direct;
        relay = east.relay;
        relayed = east.relayed;
        // A restarted controller stays quiet for only 300 ms, which lets the tests that wait for a
        // reconnection finish within their 3 s.
        for (const auto& c : {direct, relayed}) c->setRestartSilence(300ms);
        // The third device has to be in the site folder before the application starts from it.
        addDeviceEntry({.index = 2, .name = "失联", .id = {1, 3}, .port = 1, .timeoutMs = 100});
        clock.now = hostSeconds();
        app = std::make_unique<DeskApp>(services);
        ASSERT_TRUE(app->start(dir.path()));
        app->show();
        // An online state of 1 means linked directly, 2 reached through the relay server. Commands
        // pressed before both are up would fail as not connected.
        ASSERT_TRUE(glow::testing::eventually(
            [&] {
                return signs().onlineState(kDirectDevice) == 1 &&
                       signs().onlineState(kRelayedDevice) == 2;
            },
            3000ms));
    }
    // Ends the application while the controllers, the relay server and the services it was given
    // still exist.
    void TearDown() override { app.reset(); }

    TMainForm& main() { return app->mainForm(); }
    SignTable& signs() { return app->context().signs; }
    ServerRecord& server() { return app->context().site.servers[0]; }
    // Any index but the direct one gives the relayed controller, so kUnreachableDevice, which has
    // no controller, must not be passed.
    std::shared_ptr<sim::Controller> controllerOf(int device) {
        return device == kDirectDevice ? direct : relayed;
    }
    void select(int device) { main().tree()->setCurrentItem(main().deviceNode(device)); }
    // Tries the name as a tool button first and takes it for a menu entry otherwise, so tables of
    // cases can mix both. The assertion on a disabled button leaves only this helper; the calling
    // test goes on.
    void press(const char* control) {
        if (QToolButton* button = main().toolButton(control)) {
            ASSERT_TRUE(button->isEnabled()) << control;
            button->click();
        } else {
            main().menuAction(control)->trigger();
        }
    }
    // Fills all the places with the numbers 1 to 64 whatever the count, so a test can tell whether
    // a command changed the count alone or the numbers too.
    void setStoredCount(int device, uint8_t count) {
        ProgramDirectory directory;
        directory.count = count;
        for (int i = 0; i < ProgramDirectory::kMaxPrograms; ++i)
            directory.programs[i] = uint8_t(i + 1);
        signs().setDirectory(device, directory);
    }
    // Sets the controller's clock to 0 just after a second has begun, so that
    // a read within the next few hundred milliseconds still sees 0.
    static void zeroClock(sim::Controller& controller) {
        using namespace std::chrono;
        // At 730 ms into a second this waits about 270 ms for the next one; at most 200 ms in, it
        // goes on at once. Some 800 ms then remain before host time plus offset turns from 0 to 1.
        while (duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() % 1000 >
               200)
            std::this_thread::sleep_for(5ms);
        controller.setClockOffset(-hostSeconds());
    }
    // Pending events are run before each look at the tree, so that updates queued for the window
    // reach the node's image.
    void expectOfflineNode(int device) {
        EXPECT_TRUE(glow::testing::eventually([&] {
            QCoreApplication::processEvents();
            return TMainForm::nodeImage(main().deviceNode(device)) == kImageOffline;
        }));
    }

    std::shared_ptr<sim::Controller> direct;
    std::shared_ptr<sim::RelayServer> relay;
    std::shared_ptr<sim::Controller> relayed;
    MessageRecorder messages;
    glow::testing::WatchedLink link;
    FixedClock clock;
    FileDialogScript files;
    // Built from the four members above, which therefore have to be declared before it.
    DeskServices services{messages, link, clock, files};
    std::unique_ptr<DeskApp> app;
};

TEST_F(MaintenanceCommands, ReadClockShowsTheControllersClockInLocalTime) {
    struct Case {
        const char* zone;
        int device;
        const char* expected;
    };
    const Case cases[] = {
        {"UTC", kDirectDevice, "大屏当前时间:1970-01-01 00:00:00"},
        {"Asia/Shanghai", kDirectDevice, "大屏当前时间:1970-01-01 08:00:00"},
        {"Asia/Shanghai", kRelayedDevice, "大屏当前时间:1970-01-01 08:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone + std::string(" device ") + std::to_string(c.device));
        // Lives for one round of the loop, so the former zone is back before the next case sets
        // its own.
        TimeZone zone(c.zone);
        messages.clear();
        select(c.device);
        zeroClock(*controllerOf(c.device));
        press("SpeedButton5");
        EXPECT_EQ(messages.texts(), QStringList{u(c.expected)});
    }
}

TEST(MaintenanceClockText, DateFieldsInLocalTime) {
    TimeZone zone("Asia/Shanghai");
    // 2024-02-29 23:59:59 UTC is the next day in Shanghai; before 1970 is fine too.
    EXPECT_EQ(Maintenance::clockText(1709251199), u("大屏当前时间:2024-03-01 07:59:59"));
    // -1 is 1969-12-31 23:59:59 UTC; eight hours later it is 07:59:59 on the first of January. A
    // negative time is therefore a time like any other here and not an error value.
    EXPECT_EQ(Maintenance::clockText(-1), u("大屏当前时间:1970-01-01 07:59:59"));
}

TEST_F(MaintenanceCommands, SetClockSendsThePcsTime) {
    for (int device : {kDirectDevice, kRelayedDevice}) {
        SCOPED_TRACE(device);
        messages.clear();
        // Starts an hour ahead, so a command that changed nothing would leave 3600 and fail the
        // check below.
        controllerOf(device)->setClockOffset(3600);
        clock.now = hostSeconds() - 5000;
        select(device);
        press("SpeedButton29");
        // The controller refuses a clock payload that is not exactly 4 bytes.
        EXPECT_EQ(messages.texts(), QStringList{u("校时成功")});
        // The PC's clock is 5000 s behind the host's, so that is the offset the controller must
        // end with. One second of tolerance covers a second that turns between reading the host's
        // time and setting the clock.
        EXPECT_NEAR(double(controllerOf(device)->clockOffset()), -5000.0, 1.0);
    }
}

TEST_F(MaintenanceCommands, ConfirmationAnsweredNoSendsNothing) {
    struct Case {
        const char* entry;
        const char* question;
    };
    const Case cases[] = {
        {"N15", "是否格式化节目!"}, {"N16", "是否恢复出产设置!"}, {"N14", "是否重启显示屏!"}};
    select(kDirectDevice);
    setStoredCount(kDirectDevice, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        messages.clear();
        messages.answer(false);
        // The frame count is what shows that nothing went out; the stored count of 5 and the
        // online state show that the desk's own records stayed as they were too.
        const uint64_t frames = direct->framesReceived();
        press(c.entry);
        ASSERT_EQ(messages.entries().size(), 1u);
        EXPECT_EQ(messages.entries()[0].kind, MessageRecorder::Kind::Confirm);
        EXPECT_EQ(messages.last(), u(c.question));
        EXPECT_EQ(direct->framesReceived(), frames);
        EXPECT_EQ(signs().directory(kDirectDevice).count, 5);
        EXPECT_EQ(signs().onlineState(kDirectDevice), 1);
    }
}

TEST_F(MaintenanceCommands, FormatSendsTheStoredDirectoryWithCountZero) {
    for (int device : {kDirectDevice, kRelayedDevice}) {
        SCOPED_TRACE(device);
        messages.clear();
        setStoredCount(device, 4);
        select(device);
        // No answer was set for the question, and the recorder then lets the command go ahead;
        // only a test that wants a no has to call answer(false).
        press("N15");
        // The controller refuses a directory that is not exactly 65 bytes.
        EXPECT_EQ(messages.texts(), (QStringList{u("是否格式化节目!"), u("格式化成功")}));
        // The 65 bytes are the count and 64 program numbers. Count 0 is what empties the sign,
        // while the numbers travel and stay unchanged on both sides.
        ProgramDirectory sent = controllerOf(device)->directory();
        EXPECT_EQ(sent.count, 0);
        EXPECT_EQ(sent.programs[0], 1);  // the stored numbers go along
        EXPECT_EQ(sent.programs[63], 64);
        ProgramDirectory stored = signs().directory(device);
        EXPECT_EQ(stored.count, 0);
        EXPECT_EQ(stored.programs[63], 64);
    }
}

TEST_F(MaintenanceCommands, FactoryResetRestoresTheControllersBlocks) {
    // A second controller with the same address that no command ever reaches gives the factory
    // state to compare with.
    const sim::Controller fresh({1, 1});
    BrightnessParameters brightness;
    brightness.adjustMode = 1;
    brightness.level = 9;
    ASSERT_TRUE(direct->setBlock(cmd::kBrightness, encodeBlock(brightness)));
    // Makes sure the block really differs beforehand; otherwise the last comparison would hold
    // even if the reset did nothing.
    ASSERT_NE(direct->block(cmd::kBrightness), fresh.block(cmd::kBrightness));
    select(kDirectDevice);
    press("N16");
    EXPECT_EQ(messages.texts(), (QStringList{u("是否恢复出产设置!"), u("恢复成功")}));
    EXPECT_EQ(direct->block(cmd::kBrightness), fresh.block(cmd::kBrightness));
    EXPECT_EQ(signs().onlineState(kDirectDevice), 1);  // the link stays
}

TEST_F(MaintenanceCommands, RestartOfADirectDeviceDropsItsLinkUntilThePollerReconnects) {
    select(kDirectDevice);
    press("N14");
    EXPECT_EQ(messages.texts(), (QStringList{u("是否重启显示屏!"), u("重启成功")}));
    // Read straight after the command: the link is dropped by the command itself and not found
    // dead by a later poll. The offline image has to be seen next, before the poller has the
    // device back.
    EXPECT_EQ(signs().onlineState(kDirectDevice), 0);
    expectOfflineNode(kDirectDevice);
    EXPECT_TRUE(
        glow::testing::eventually([&] { return signs().onlineState(kDirectDevice) == 1; }, 3000ms));
}

TEST_F(MaintenanceCommands, RestartBehindAServerLeavesTheServerOfflineUntilItsPollerReconnects) {
    // Taken before the restart, so that the check below can ask for exactly one new connection to
    // the relay server.
    const uint64_t connections = relay->connections();
    select(kRelayedDevice);
    press("N14");
    EXPECT_EQ(messages.texts(), (QStringList{u("是否重启显示屏!"), u("重启成功")}));
    EXPECT_EQ(server().online, 0);
    EXPECT_TRUE(glow::testing::eventually(
        [&] { return server().online == 1 && relay->connections() == connections + 1; }, 3000ms));
    // The server comes back first and the device behind it later, hence a second wait of its own.
    EXPECT_TRUE(glow::testing::eventually([&] { return signs().onlineState(kRelayedDevice) == 2; },
                                          3000ms));
}

TEST_F(MaintenanceCommands, UnreachableDeviceFailsAtOnceAndFormatStillEmptiesTheStoredCount) {
    struct Case {
        const char* control;
        QStringList texts;
    };
    const Case cases[] = {
        {"SpeedButton5", {u("获取失败,错误代码:-1")}},
        {"SpeedButton29", {u("校时失败,错误代码:-1")}},
        {"N15", {u("是否格式化节目!"), u("格式化失败")}},
        {"N16", {u("是否恢复出产设置!"), u("恢复失败")}},
        {"N14", {u("是否重启显示屏!"), u("重启失败")}},
    };
    setStoredCount(kUnreachableDevice, 3);
    select(kUnreachableDevice);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        messages.clear();
        const auto started = std::chrono::steady_clock::now();
        press(c.control);
        EXPECT_EQ(messages.texts(), c.texts);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);  // no exchange was tried
    }
    // The format command failed, yet the desk's count went from 3 to 0. The program numbers stay,
    // as after a successful format.
    EXPECT_EQ(signs().directory(kUnreachableDevice).count, 0);
    EXPECT_EQ(signs().directory(kUnreachableDevice).programs[2], 3);
}

TEST_F(MaintenanceCommands, RefusedCommandShowsTheStatusAndDropsTheLink) {
    // (Behind a relay server the library's reopen between its attempts gets a
    // new route word, so a refusal there ends as -3; the drop is the same.)
    direct->faults().setFixedStatus(5);
    select(kDirectDevice);
    press("SpeedButton5");
    EXPECT_EQ(messages.texts(), QStringList{u("获取失败,错误代码:5")});
    EXPECT_EQ(signs().onlineState(kDirectDevice), 0);
    expectOfflineNode(kDirectDevice);
}

TEST_F(MaintenanceCommands, ClockButtonsFollowTheTreeLevelAndMenuEntriesNeedADevice) {
    // The clock buttons are disabled without a device, while the menu entries stay enabled and
    // must do nothing by themselves when triggered on a zone.
    EXPECT_FALSE(main().toolButton("SpeedButton5")->isEnabled());   // nothing selected yet
    main().tree()->setCurrentItem(main().tree()->topLevelItem(0));  // the zone
    for (const char* button : {"SpeedButton5", "SpeedButton29"})
        EXPECT_FALSE(main().toolButton(button)->isEnabled()) << button;
    for (const char* entry : {"N15", "N16", "N14"}) {
        QAction* action = main().menuAction(entry);
        EXPECT_TRUE(action->isEnabled()) << entry;
        action->trigger();
    }
    EXPECT_TRUE(messages.texts().isEmpty());  // no device: not even a question

    select(kDirectDevice);
    for (const char* button : {"SpeedButton5", "SpeedButton29"})
        EXPECT_TRUE(main().toolButton(button)->isEnabled()) << button;
}

// The window blocks for each exchange: meanwhile a wait cursor and a status
// line naming the sign and the command; afterwards the outcome stays in the
// status bar with the meaning of a failure code, the message box unchanged.
TEST_F(MaintenanceCommands, StatusBarShowsTheRunningCommandAndExplainsItsOutcome) {
    // Lets the watched link note the status line while a call is running; once press() returns,
    // the line already shows the outcome.
    link.statusText = [this] { return main().statusBar()->currentMessage(); };
    struct Case {
        const char* what;
        int device;
        const char* control;
        uint8_t refusal;  // a status the controller answers with, 0: none
        const char* running;
        const char* outcome;
        const char* message;
    };
    // The order matters: the refused command drops the direct device's link, so the success comes
    // before it and the later cases use the unreachable device.
    const Case cases[] = {
        {"success", kDirectDevice, "SpeedButton29", 0, "直连: 正在校时…", "直连: 校时成功",
         "校时成功"},
        {"refused", kDirectDevice, "SpeedButton5", 5, "直连: 正在读时…",
         "直连: 读时失败,错误代码:5(控制卡拒绝执行,状态码5)", "获取失败,错误代码:5"},
        {"slot closed", kUnreachableDevice, "SpeedButton5", 0, "失联: 正在读时…",
         "失联: 读时失败,错误代码:-1(未连接,设备不在线或连接已断开)", "获取失败,错误代码:-1"},
        {"format", kUnreachableDevice, "N15", 0, "失联: 正在格式化…",
         "失联: 格式化失败,错误代码:-1(未连接,设备不在线或连接已断开)", "格式化失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set in every round, so that a refusal of 0 also takes back the status 5 of the case
        // before.
        direct->faults().setFixedStatus(c.refusal);
        messages.clear();
        link.clear();
        select(c.device);
        press(c.control);
        const auto seen = link.seen();
        // Even the unreachable device's command makes one call on the link, which is where its -1
        // comes from; that gives each case one moment to look at.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(seen[0].waitCursor);
        EXPECT_EQ(seen[0].status, u(c.running));
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(main().statusBar()->currentMessage(), u(c.outcome));
        EXPECT_EQ(messages.last(), u(c.message));  // the message itself keeps its text
    }
}

}  // namespace
}  // namespace glow
