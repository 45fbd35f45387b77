// glowdesk (offscreen, in this process) and glowctl (a process) on one data
// folder, in both orders: an edit in glowdesk never writes back a stale
// copy over what glowctl wrote, glowdesk's tree and view follow glowctl's
// changes keeping the selection, and a device added by glowctl keeps its
// slot when glowdesk adds one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "core/common/gbk.h"
#include "core/device/link.h"
#include "eventually.h"
#include "file_dialog_script.h"
#include "message_recorder.h"
#include "core/programs/cpro.h"
#include "core/programs/tree_rules.h"
#include "qt_main.h"
#include "desk/shell/desk_app.h"
#include "desk/shell/main_form.h"
#include "core/site/ccust.h"
#include "desk/site/dev_form.h"
#include "core/site/site_registry.h"

namespace glow {
namespace {

using testing::FileDialogScript;
using testing::MessageRecorder;

constexpr size_t kProgramCount = 94;
constexpr size_t kProgramsStart = 95;
constexpr size_t kProgramSize = 41110;
constexpr size_t kAreaSize = 8221;
constexpr size_t dwellOffset(int p, int a) {
    return kProgramsStart + size_t(p) * kProgramSize + 5 + size_t(a) * kAreaSize + 25;
}

class SharedDesk : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureApplication();
        write("area.ini", "[区域0]\r\n区域号=1\r\n区域名=东区\r\n");
        write("dev.ini", "[设备0]\r\n名称=甲\r\n区域号=1\r\n路口号=1\r\n");
        // One program of one area on a 96 x 32 screen.
        SignTable signs;
        BitPlanePreviewRenderer renderer;
        CPro store(signs, dir.path(), renderer);
        signs.setScreenSize(0, {96, 32});
        ASSERT_TRUE(store.addProgram(0));
        ASSERT_TRUE(store.addArea(0, 0));
    }
    void write(const char* name, const char* utf8) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(toGbk(QString::fromUtf8(utf8)));
    }
    // glowdesk as it starts: window, tree, pollers and the watch on the folder.
    void start() {
        ASSERT_TRUE(app.start(dir.path()));
        app.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form()));
    }
    int glowctl(const QStringList& args) {
        QProcess p;
        p.setProgram(QStringLiteral(GLOWCTL));
        p.setArguments(QStringList{"--data-dir", dir.path()} + args);
        p.start();
        if (!p.waitForFinished(60000)) return -1;
        EXPECT_EQ(p.exitCode(), 0)
            << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
        return p.exitCode();
    }
    // Lets the event loop run (the watcher's signals) until `done` holds.
    template <typename Done>
    bool eventually(Done done) {
        return testing::eventually(
            [&] {
                QApplication::processEvents();
                return done();
            },
            std::chrono::milliseconds(5000));
    }
    QByteArray setDat() {
        QFile file(dir.filePath("Program/0/set.dat"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    uint8_t fileByte(size_t at) { return uint8_t(setDat().at(qsizetype(at))); }

    TMainForm& form() { return app.mainForm(); }
    QTreeWidgetItem* sign() { return form().deviceNode(0); }

    QTemporaryDir dir;
    MessageRecorder messages;
    GlowLink link;
    SystemClock clock;
    FileDialogScript files;
    DeskServices services{messages, link, clock, files};
    DeskApp app{services};
};

// glowdesk shows the sign; glowctl changes program 0 and adds program 1; the
// next edit in glowdesk ("节目") adds program 2 to what glowctl left.
TEST_F(SharedDesk, AnEditInGlowdeskKeepsWhatGlowctlWroteBeforeIt) {
    start();
    form().tree()->setCurrentItem(sign());
    ASSERT_EQ(sign()->childCount(), 1);

    ASSERT_EQ(glowctl({"area", "set", "甲", "0", "0", "--dwell", "33"}), 0);
    ASSERT_EQ(glowctl({"program", "add", "甲"}), 0);
    ASSERT_EQ(glowctl({"area", "add", "甲", "1"}), 0);
    form().toolButton("SpeedButton21")->click();  // "节目", before any refresh

    EXPECT_EQ(fileByte(kProgramCount), 3);
    EXPECT_EQ(fileByte(dwellOffset(0, 0)), 33);
    EXPECT_EQ(uint8_t(setDat().at(qsizetype(kProgramsStart + kProgramSize + 4))), 1);
    EXPECT_EQ(sign()->childCount(), 3);
    EXPECT_EQ(sign()->child(1)->childCount(), 1);
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
}

// glowdesk edits first, glowctl after it, then glowdesk again: each sees the
// other's change, and glowdesk's tree follows glowctl's without an edit,
// keeping the selected area.
TEST_F(SharedDesk, GlowdeskFollowsGlowctlAndGlowctlFollowsGlowdesk) {
    start();
    QTreeWidgetItem* area = sign()->child(0)->child(0);
    form().tree()->setCurrentItem(area);
    ASSERT_TRUE(form().treeEditor().setDwell(0, 0, 0, 44));
    ASSERT_EQ(fileByte(dwellOffset(0, 0)), 44);

    ASSERT_EQ(glowctl({"program", "add", "甲"}), 0);
    ASSERT_EQ(glowctl({"area", "set", "甲", "0", "0", "--x", "8", "--width", "40"}), 0);
    EXPECT_EQ(fileByte(dwellOffset(0, 0)), 44);  // glowctl kept glowdesk's edit

    // The watch on the folder: the new program shows, the area stays selected
    // and its page shows glowctl's place.
    ASSERT_TRUE(eventually([&] { return sign()->childCount() == 2; }));
    EXPECT_EQ(form().tree()->currentItem(), sign()->child(0)->child(0));
    EXPECT_EQ(areaRect(app.context().signs.record(0).programs[0].areas[0]), QRect(8, 0, 40, 32));

    ASSERT_TRUE(form().treeEditor().setEffects(0, 0, 0, 3, 2, 1));
    EXPECT_EQ(fileByte(kProgramCount), 2);
    EXPECT_EQ(fileByte(dwellOffset(0, 0)), 44);
    EXPECT_EQ(fileByte(dwellOffset(0, 0) - 3), 3);  // the effect
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
}

// glowctl takes a free device slot; "添加" in glowdesk's device dialog, at
// once after it, takes another one; the tree shows both.
TEST_F(SharedDesk, ADeviceAddedByGlowctlKeepsItsSlot) {
    start();
    ASSERT_EQ(
        glowctl({"device", "add", "--name", "乙", "--zone", "1", "--crossing", "2", "--transport",
                 "tcp", "--link", "direct", "--ip", "127.0.0.1", "--port", "9"}),
        0);
    auto* dialog = form().findChild<TDevForm*>();
    ASSERT_NE(dialog, nullptr);
    dialog->show();
    dialog->findChild<QLineEdit*>("DeviceNameEdit")->setText(QStringLiteral("丙"));
    dialog->findChild<QComboBox*>("DeviceZoneBox")->setCurrentIndex(1);
    dialog->findChild<QComboBox*>("DeviceCrossingBox")->setCurrentIndex(3);
    dialog->findChild<QComboBox*>("DeviceTransportBox")->setCurrentIndex(kTcp);
    dialog->findChild<QComboBox*>("DeviceLinkModeBox")->setCurrentIndex(kDirect);
    dialog->findChild<QLineEdit*>("DeviceIpEdit")->setText("127.0.0.1");
    dialog->findChild<QLineEdit*>("DevicePortEdit")->setText("9");
    dialog->findChild<QPushButton*>("AddButton")->click();
    EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("添加成功")});
    dialog->hide();

    Ccust onDisk(dir.path());
    onDisk.loadTables();
    EXPECT_EQ(fromGbk(fieldBytes(onDisk.devices[0].name)), QStringLiteral("甲"));
    EXPECT_EQ(fromGbk(fieldBytes(onDisk.devices[1].name)), QStringLiteral("乙"));
    EXPECT_EQ(fromGbk(fieldBytes(onDisk.devices[2].name)), QStringLiteral("丙"));
    ASSERT_NE(form().deviceNode(1), nullptr);
    ASSERT_NE(form().deviceNode(2), nullptr);
}

// Without any edit in glowdesk, a device glowctl adds shows in the tree.
TEST_F(SharedDesk, TheTreeShowsADeviceGlowctlAdded) {
    start();
    form().tree()->setCurrentItem(sign()->child(0));
    ASSERT_EQ(
        glowctl({"device", "add", "--name", "乙", "--zone", "1", "--crossing", "2", "--transport",
                 "tcp", "--link", "direct", "--ip", "127.0.0.1", "--port", "9"}),
        0);
    ASSERT_TRUE(eventually([&] { return form().deviceNode(1) != nullptr; }));
    EXPECT_EQ(form().tree()->currentItem(), sign()->child(0));  // the selection stays
}

}  // namespace
}  // namespace glow
