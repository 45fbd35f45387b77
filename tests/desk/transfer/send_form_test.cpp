// The transfer dialog in the running application: created at start-up with
// its workers, opened from the toolbar and the menu for a download or an
// upload, driven by its buttons, closed by the worker or by "取消".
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

#include "common/gbk.h"
#include "device/link.h"
#include "eventually.h"
#include "file_dialog_script.h"
#include "message_recorder.h"
#include "programs/cpro.h"
#include "programs/sign_table.h"
#include "qt_main.h"
#include "shell/desk_app.h"
#include "shell/main_form.h"
#include "simulator.h"
#include "transfer/program_image.h"
#include "transfer/send_thread_form.h"
#include "transfer/transfer_text.h"

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace glow {
namespace {

using namespace std::chrono_literals;
using testing::MessageRecorder;

enum : int { kDirect = 0, kRelayed = 1 };

class TransferDialog : public ::testing::Test {
protected:
    void SetUp() override {
        glow::testing::ensureApplication();
        direct = simulator.addController({1, 1});
        relay = simulator.addServer("center");
        relayed = relay->addController({1, 2});
        auto directEndpoint = simulator.serve(direct, sim::Transport::Tcp);
        auto relayEndpoint = simulator.serve(relay, sim::Transport::Tcp);
        ASSERT_TRUE(directEndpoint && relayEndpoint);
        write("server.ini",
              QString("[服务器0]\r\n编号=1\r\n名称=中心\r\n通讯方式=0\r\nIP地址=127.0.0.1\r\n"
                      "端口=%1\r\n超时=300\r\n"
                      "[服务器2]\r\n编号=3\r\n名称=备用\r\n通讯方式=0\r\nIP地址=127.0.0.1\r\n"
                      "端口=1\r\n超时=100\r\n"
                      "[服务器3]\r\n编号=4\r\n名称=无地址\r\n通讯方式=0\r\n")
                  .arg(relayEndpoint->port));
        write("area.ini", "[区域0]\r\n区域号=1\r\n区域名=东区\r\n");
        write("dev.ini",
              QString("[设备0]\r\n名称=直连\r\n区域号=1\r\n路口号=1\r\n方式=0\r\n模式=0\r\n"
                      "IP地址=127.0.0.1\r\n端口=%1\r\n超时=300\r\n"
                      "[设备1]\r\n名称=转发\r\n区域号=1\r\n路口号=2\r\n方式=0\r\n模式=1\r\n"
                      "服务器=中心\r\n")
                  .arg(directEndpoint->port));
        app = std::make_unique<DeskApp>(services);
        ASSERT_TRUE(app->start(dir.path()));
        form().setShowsModally(false);
        app->show();
        ASSERT_TRUE(waitFor([&] {
            return signs().onlineState(kDirect) == 1 && signs().onlineState(kRelayed) == 2;
        }));
    }
    void TearDown() override { app.reset(); }

    void write(const char* name, const QString& text) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(toGbk(text));
    }
    // Waits while the user-interface thread runs the workers' queued calls.
    template <typename Predicate>
    bool waitFor(Predicate predicate, std::chrono::milliseconds limit = 15s) {
        return glow::testing::eventually(
            [&] {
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
                area.contentLength = uint16_t(1500 + p);
                for (int i = 0; i < 1500 + p; ++i) area.content[i] = uint8_t(i + p);
            });
        }
    }

    sim::Simulator simulator;
    std::shared_ptr<sim::Controller> direct, relayed;
    std::shared_ptr<sim::RelayServer> relay;
    QTemporaryDir dir;
    MessageRecorder messages;
    GlowLink link;
    SystemClock clock;
    glow::testing::FileDialogScript files;
    DeskServices services{messages, link, clock, files};
    std::unique_ptr<DeskApp> app;
};

TEST_F(TransferDialog, CreatedAtStartUpWithItsWorkers) {
    EXPECT_FALSE(form().isVisible());
    EXPECT_EQ(form().size(), QSize(411, 86));
    // A relay group worker for every server with an IP address, named or not in use.
    EXPECT_EQ(form().workers().relayServers(), (std::vector<int>{0, 2}));
    auto* timer = child<QTimer>("Timer1");
    ASSERT_TRUE(timer);
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(timer->interval(), 1000);
    EXPECT_EQ(form().state().request, kRequestIdle);
}

TEST_F(TransferDialog, DownloadFromTheToolbarDirectlyAndThroughTheServer) {
    for (int device : {kDirect, kRelayed}) {
        SCOPED_TRACE(device);
        messages.clear();
        compose(device, 3);
        select(device);
        press("SpeedButton6");
        ASSERT_TRUE(form().isVisible());
        EXPECT_EQ(form().windowTitle(), QString("发送节目"));
        EXPECT_FALSE(child<QPushButton>("Button1")->isVisible());
        EXPECT_TRUE(child<QPushButton>("Button2")->isVisible());
        EXPECT_EQ(child<QPushButton>("Button2")->text(), QString("发送"));
        EXPECT_EQ(child<QPushButton>("Button3")->text(), QString("取消"));
        EXPECT_FALSE(child<QCheckBox>("VerifyBox")->isChecked());
        EXPECT_EQ(child<QProgressBar>("ProgressBar1")->value(), 0);
        // Nothing goes out before "发送".
        EXPECT_EQ(form().state().request, kRequestIdle);

        child<QPushButton>("Button2")->click();
        ASSERT_TRUE(waitFor([&] { return !form().isVisible(); }));
        EXPECT_EQ(messages.texts(), QStringList{transfer_text::sendDone()});
        EXPECT_EQ(child<QProgressBar>("ProgressBar1")->value(), 4);
        auto controller = device == kDirect ? direct : relayed;
        EXPECT_EQ(controller->directory().count, 3);
        EXPECT_EQ(controller->program(2), programImage(signs().record(device).programs[2]));
    }
}

TEST_F(TransferDialog, CancelClosesAtOnceAndTheOutcomeStillShows) {
    compose(kDirect, 3);
    direct->faults().setReplyDelay(40);
    select(kDirect);
    press("SpeedButton6");
    child<QPushButton>("Button2")->click();
    ASSERT_TRUE(waitFor([&] { return child<QProgressBar>("ProgressBar1")->value() >= 1; }));
    child<QPushButton>("Button3")->click();
    EXPECT_FALSE(form().isVisible());
    EXPECT_TRUE(messages.texts().isEmpty());
    ASSERT_TRUE(waitFor([&] { return !messages.texts().isEmpty(); }));
    EXPECT_EQ(messages.texts(), QStringList{transfer_text::sendDone()});
    EXPECT_EQ(direct->directory().count, 3);
}

TEST_F(TransferDialog, AFailedDownloadLeavesTheDialogOpenForAnotherTry) {
    compose(kDirect, 2);
    direct->faults().setRefuseProgram(1);
    select(kDirect);
    press("SpeedButton6");
    child<QPushButton>("Button2")->click();
    ASSERT_TRUE(waitFor([&] { return !messages.texts().isEmpty(); }));
    EXPECT_EQ(messages.texts(), QStringList{transfer_text::programFailed()});
    EXPECT_TRUE(form().isVisible());
    EXPECT_EQ(child<QProgressBar>("ProgressBar1")->value(), 1);
    // The sign shows offline until the poller has it back; then "发送" again.
    EXPECT_TRUE(
        waitFor([&] { return TMainForm::nodeImage(main().deviceNode(kDirect)) == kImageOffline; }));
    direct->faults().clear();
    ASSERT_TRUE(waitFor([&] { return signs().onlineState(kDirect) == 1; }));
    messages.clear();
    child<QPushButton>("Button2")->click();
    ASSERT_TRUE(waitFor([&] { return !form().isVisible(); }));
    EXPECT_EQ(messages.texts(), QStringList{transfer_text::sendDone()});
}

TEST_F(TransferDialog, UploadFromTheMenuRebuildsTheSignsNodes) {
    // What the controller holds: the programs of the relayed sign, downloaded.
    compose(kRelayed, 2);
    select(kRelayed);
    press("SpeedButton6");
    child<QPushButton>("Button2")->click();
    ASSERT_TRUE(waitFor([&] { return !form().isVisible(); }));
    messages.clear();
    // The direct sign reads them back from the relayed sign's controller.
    ProgramDirectory directory;
    for (auto [number, image] : relayed->programs()) {
        direct->storeProgram(image);
        directory.programs[directory.count++] = number;
    }
    direct->setDirectory(directory);
    signs().setDirectory(kDirect, directory);  // as the poller would report it

    select(kDirect);
    press("N13");
    ASSERT_TRUE(form().isVisible());
    EXPECT_EQ(form().windowTitle(), QString("获取节目"));
    EXPECT_EQ(child<QPushButton>("Button2")->text(), QString("获取"));
    EXPECT_FALSE(child<QCheckBox>("VerifyBox")->isVisible());
    child<QPushButton>("Button2")->click();
    ASSERT_TRUE(waitFor([&] { return !form().isVisible(); }));
    EXPECT_EQ(messages.texts(), QStringList{transfer_text::readDone()});

    QTreeWidgetItem* sign = main().deviceNode(kDirect);
    ASSERT_EQ(sign->childCount(), 2);
    EXPECT_EQ(sign->child(0)->text(0), QString("节目0"));
    EXPECT_EQ(sign->child(1)->text(0), QString("节目1"));
    EXPECT_EQ(sign->child(1)->child(0)->text(0), QString("区域0"));
    EXPECT_TRUE(sign->isExpanded());
    EXPECT_EQ(signs().record(kDirect).programCount, 2);
    EXPECT_EQ(programImage(signs().record(kDirect).programs[1]),
              programImage(signs().record(kRelayed).programs[1]));
    EXPECT_TRUE(QFile::exists(store().setDatPath(kDirect)));

    // With a program node selected the upload does nothing.
    main().tree()->setCurrentItem(sign->child(0));
    messages.clear();
    press("N13");
    EXPECT_FALSE(form().isVisible());
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST_F(TransferDialog, CancelBeforeGetLeavesTheProgramsAsTheyWere) {
    compose(kDirect, 2);
    const SignRecord& record = signs().record(kDirect);
    const std::vector<uint8_t> before(recordBytes(record).begin(), recordBytes(record).end());
    select(kDirect);
    press("SpeedButton7");
    ASSERT_TRUE(form().isVisible());
    child<QPushButton>("Button3")->click();
    EXPECT_FALSE(form().isVisible());
    const auto after = recordBytes(signs().record(kDirect));
    EXPECT_TRUE(std::equal(after.begin() + offsetof(SignRecord, programs), after.end(),
                           before.begin() + offsetof(SignRecord, programs)));
    EXPECT_EQ(main().deviceNode(kDirect)->childCount(), 0);
}

TEST_F(TransferDialog, GetWithoutProgramsOnTheControllerSaysSo) {
    signs().setDirectory(kDirect, ProgramDirectory{});
    select(kDirect);
    press("SpeedButton7");
    child<QPushButton>("Button2")->click();
    EXPECT_EQ(messages.texts(), QStringList{transfer_text::noPrograms()});
    EXPECT_TRUE(form().isVisible());
    EXPECT_EQ(form().state().request, kRequestIdle);
    child<QPushButton>("Button3")->click();
}

}  // namespace
}  // namespace glow
