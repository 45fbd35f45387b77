// The server, zone and device dialogs driven by their controls, offscreen, on
// a real data folder: what they write to the INI files, what they show, and
// what they do to the main window's tree and to open connections.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>
#include <optional>

#include "core/codec/blocks.h"
#include "core/common/gbk.h"
#include "core/device/link.h"
#include "core/device/route.h"
#include "eventually.h"
#include "file_dialog_script.h"
#include "message_recorder.h"
#include "desk/programs/parameter_pages.h"
#include "desk/programs/sign_canvas.h"
#include "core/programs/sign_table.h"
#include "qt_main.h"
#include "screenshots.h"
#include "desk/shell/desk_app.h"
#include "desk/shell/main_form.h"
#include "simulator.h"
#include "desk/site/area_form.h"
#include "core/site/ccust.h"
#include "desk/site/dev_form.h"
#include "desk/site/server_form.h"

namespace glow {
namespace {

using testing::FileDialogScript;
using testing::MessageRecorder;

// Drives the server, zone and device dialogs through their named controls and compares the INI
// files byte for byte with the GBK text expected. A test writes its files, calls start to build
// the application, opens a dialog without its modal loop, fills fields and clicks. The outcome is
// then read from the recorded messages, the files, the grid, the tree and the live site table.
// Grid rows and table entries are different numbers, and several tests rest on that. The derived
// fixture adds a simulated controller and relay server, to see what a change does to open
// connections.
QByteArray gbk(const QString& text) {
    return toGbk(text);
}
// For literals in this source: they are decoded as UTF-8 first, since a Chinese character takes
// three bytes here but two in the GBK files.
QByteArray gbk(const char* utf8) {
    return toGbk(QString::fromUtf8(utf8));
}
QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

class SiteDialogs : public ::testing::Test {
protected:
    void SetUp() override { glow::testing::ensureApplication(); }

    // Takes finished bytes, so a test can later compare the file with exactly what it wrote. It
    // belongs before start when the dialogs are to see the entries.
    void write(const char* name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A missing file also gives an empty result. Tests that must know that no file was created ask
    // QFile::exists instead.
    QByteArray read(const char* name) const {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The application is built here and not with the fixture, so that a test can prepare the data
    // folder first. The accessors below dereference app and are valid only after this call.
    void start() {
        app = std::make_unique<DeskApp>(services);
        ASSERT_TRUE(app->start(dir.path()));
        app->show();
    }
    Ccust& site() { return app->context().site; }
    TMainForm& main() { return app->mainForm(); }

    // Opens a dialog the way its showing does (refilled grid, cleared fields),
    // without the modal loop so that the test can drive it.
    template <typename Form>
    Form* open() {
        // The dialogs are already children of the main window, so the test gets the same instance
        // that the menu entry opens, and state from an earlier opening would still be in it.
        auto* form = main().findChild<Form*>();
        form->show();
        return form;
    }
    template <typename Widget>
    static Widget* control(QWidget* form, const char* name) {
        // EXPECT is used because ASSERT cannot return from a function with a result. A wrong name
        // is reported here, and the null pointer still goes back to the caller.
        auto* widget = form->findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    static void type(QWidget* form, const char* name, const QString& text) {
        // Replaces the text as a whole. setText emits textChanged but not textEdited, so only
        // handlers of the former would notice.
        control<QLineEdit>(form, name)->setText(text);
    }
    // The index is what the tests treat as the value: zone 7 is item 7, and the transport
    // constants are positions in their list. An index of -1 clears the choice.
    static void choose(QWidget* form, const char* name, int index) {
        control<QComboBox>(form, name)->setCurrentIndex(index);
    }
    static void choose(QWidget* form, const char* name, const QString& item) {
        auto* list = control<QComboBox>(form, name);
        // An unknown item gives -1 from findText, which clears the list; the check below then
        // names the missing item.
        list->setCurrentIndex(list->findText(item));
        EXPECT_GE(list->currentIndex(), 0) << name << " has no " << item.toStdString();
    }
    static void click(QWidget* form, const char* name) {
        // click() does nothing on a disabled button, so this follows what an operator could do.
        control<QPushButton>(form, name)->click();
    }
    // setCurrentCell moves the current cell and also selects, which the dialogs need before they
    // change or delete. Moving only the current index is tried separately in
    // DeleteWithoutASelectedRowDoesNothing.
    static void selectRow(QTableWidget* grid, int row) { grid->setCurrentCell(row, 1); }
    static QString cell(QTableWidget* grid, int row, int column) {
        // A cell that was never filled has no item; it reads as empty text, the same as a cleared
        // one.
        QTableWidgetItem* item = grid->item(row, column);
        return item ? item->text() : QString();
    }
    // Flattens zones and their signs into one list, with signs indented by two spaces: zone 东区
    // with sign 甲 gives "东区", "  甲". Programs below a sign are left out.
    QStringList treeTexts() {
        QStringList texts;
        QTreeWidget* tree = main().tree();
        for (int z = 0; z < tree->topLevelItemCount(); ++z) {
            QTreeWidgetItem* zone = tree->topLevelItem(z);
            texts << zone->text(0);
            for (int c = 0; c < zone->childCount(); ++c) texts << "  " + zone->child(c)->text(0);
        }
        return texts;
    }

    void fillServer(QWidget* form, const QString& number, const QString& name, int transport,
                    const QString& ip, const QString& port, const QString& timeout) {
        // Sets every field of the server page, so nothing from an earlier row or case remains; a
        // test then overwrites the one field it is about.
        type(form, "ServerNumberEdit", number);
        type(form, "ServerNameEdit", name);
        choose(form, "ServerTransportBox", transport);
        type(form, "ServerIpEdit", ip);
        type(form, "ServerPortEdit", port);
        type(form, "ServerTimeoutEdit", timeout);
    }
    // A direct TCP device at 127.0.0.1.
    void fillTcpDevice(QWidget* form, const QString& name, int zone, const QString& port) {
        type(form, "DeviceNameEdit", name);
        choose(form, "DeviceZoneBox", zone);
        choose(form, "DeviceCrossingBox", 1);
        // The transport comes before the link mode, because choosing 串口 forces a direct link and
        // locks that list. Set the other way round, the link mode could be changed again.
        choose(form, "DeviceTransportBox", kTcp);
        choose(form, "DeviceLinkModeBox", kDirect);
        type(form, "DeviceIpEdit", "127.0.0.1");
        type(form, "DevicePortEdit", port);
        // Short, so a poller that tries this address does not hold up the test for long.
        type(form, "NetworkTimeoutEdit", "300");
    }

    QTemporaryDir dir;
    MessageRecorder messages;
    GlowLink link;
    SystemClock clock;
    FileDialogScript files;
    DeskServices services{messages, link, clock, files};
    // Declared last and therefore destroyed first, while the services and the data folder it works
    // with still exist.
    std::unique_ptr<DeskApp> app;
};

// Pollers start for these servers: loopback addresses on a port nobody serves.
const char* const kServerLine =
    "[服务器%1]\r\n编号=%2\r\n名称=%3\r\n通讯方式=0\r\nIP地址=127.0.0.%1\r\n"
    "端口=1\r\n超时=500\r\n";

QByteArray serverSection(int index, const QString& number, const QString& name) {
    // The index is used twice: entry 3 becomes [服务器3] at 127.0.0.3. Number and name are replaced
    // in one pass, so a percent sign in one cannot be taken for the other's place marker.
    return gbk(u(kServerLine).arg(index).arg(number, name));
}

// ---- menu entries -------------------------------------------------------------

TEST_F(SiteDialogs, MenuEntriesOpenTheDialogsModallyWithTheirCaptions) {
    start();
    struct Case {
        const char* entry;
        const char* caption;
    };
    for (const Case& c :
         {Case{"N3", "服务器管理"}, Case{"N6", "区域管理"}, Case{"N4", "设备管理"}}) {
        SCOPED_TRACE(c.entry);
        QString shownCaption;
        bool modal = false;
        // trigger() below blocks until the dialog closes, so the inspection is queued beforehand
        // and runs inside the dialog's own event loop. Without a dialog the caption stays empty
        // and the comparison fails.
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (dialog == nullptr) return;
            shownCaption = dialog->windowTitle();
            modal = dialog->isModal();
            dialog->close();
        });
        QAction* action = main().menuAction(c.entry);
        ASSERT_TRUE(action->isEnabled());
        action->trigger();
        EXPECT_EQ(shownCaption, u(c.caption));
        EXPECT_TRUE(modal);
    }
}

// ---- servers --------------------------------------------------------------------

TEST_F(SiteDialogs, ServerAddWritesItsSectionAndShowsItInTheGrid) {
    start();
    auto* form = open<TServerForm>();
    fillServer(form, "01", u("中心站"), kUdp, "10.0.0.9", "6000", "800");
    click(form, "AddButton");
    EXPECT_EQ(messages.texts(), QStringList{u("添加成功")});
    // The number is kept as text, so "01" keeps its zero, and the transport is stored as its list
    // index, 1 for UDP, while the grid shows the word.
    EXPECT_EQ(read("server.ini"), gbk("[服务器0]\r\n编号=01\r\n名称=中心站\r\n通讯方式=1\r\n"
                                      "IP地址=10.0.0.9\r\n端口=6000\r\n超时=800\r\n"));
    QTableWidget* grid = form->grid();
    EXPECT_EQ((QStringList{cell(grid, 0, 0), cell(grid, 0, 1), cell(grid, 0, 2), cell(grid, 0, 3),
                           cell(grid, 0, 4)}),
              (QStringList{"01", u("中心站"), "UDP", "10.0.0.9", "6000"}));
    EXPECT_EQ(site().servers[0].timeout, 800);
}

TEST_F(SiteDialogs, ThirteenthServerDoesNothingAndShowsNothing) {
    QByteArray twelve;
    // Fills every entry, 0 to kServerCount - 1, so the add finds no free one. It must then leave
    // the file identical and stay silent rather than report success.
    for (int s = 0; s < kServerCount; ++s)
        twelve += serverSection(s, QString::number(s), u("站") + QString::number(s));
    write("server.ini", twelve);
    start();
    auto* form = open<TServerForm>();
    fillServer(form, "12", u("新站"), kTcp, "10.0.0.12", "6000", "500");
    click(form, "AddButton");
    EXPECT_TRUE(messages.texts().isEmpty());
    EXPECT_EQ(read("server.ini"), twelve);
}

TEST_F(SiteDialogs, ServerRowClickFillsTheFieldsAndAnEmptyRowClearsThem) {
    // Entry 3 is the only one in use and appears in row 0: the grid lists used entries without
    // gaps, so a row number must be mapped to its entry.
    write("server.ini", serverSection(3, "7", u("北站")));
    start();
    auto* form = open<TServerForm>();
    selectRow(form->grid(), 0);
    EXPECT_EQ(control<QLineEdit>(form, "ServerNumberEdit")->text(), "7");
    EXPECT_EQ(control<QLineEdit>(form, "ServerNameEdit")->text(), u("北站"));
    EXPECT_EQ(control<QComboBox>(form, "ServerTransportBox")->currentText(), "TCP");
    EXPECT_EQ(control<QLineEdit>(form, "ServerIpEdit")->text(), "127.0.0.3");
    EXPECT_EQ(control<QLineEdit>(form, "ServerPortEdit")->text(), "1");
    EXPECT_EQ(control<QLineEdit>(form, "ServerTimeoutEdit")->text(), "500");
    selectRow(form->grid(), 1);
    EXPECT_TRUE(control<QLineEdit>(form, "ServerNameEdit")->text().isEmpty());
    // The list is cleared to no choice at all, not set back to the first transport.
    EXPECT_EQ(control<QComboBox>(form, "ServerTransportBox")->currentIndex(), -1);
}

TEST_F(SiteDialogs, ServerChangeAndDeleteActOnTheSelectedRowsEntry) {
    write("server.ini", serverSection(2, "1", u("甲站")) + serverSection(5, "2", u("乙站")));
    start();
    auto* form = open<TServerForm>();
    selectRow(form->grid(), 1);  // 乙站, entry 5
    // 甲站 belongs to entry 2, so renaming entry 5 to it is refused; the successful change further
    // down shows that the row is still selected afterwards.
    type(form, "ServerNameEdit", u("甲站"));
    click(form, "ChangeButton");
    EXPECT_EQ(messages.last(), u("该服务器已存在"));

    type(form, "ServerNameEdit", u("丙站"));
    type(form, "ServerPortEdit", "2");
    // Set by hand, since nobody answers at this address. Only then does the 0 after the change
    // prove that a changed server starts again as offline.
    site().servers[5].online = 1;
    click(form, "ChangeButton");
    EXPECT_EQ(messages.last(), u("修改成功"));
    EXPECT_EQ(site().servers[5].online, 0);
    EXPECT_EQ(cell(form->grid(), 1, 1), u("丙站"));
    // Entry 2 is untouched and entry 5 keeps its place in the file. The carriage return in the
    // pattern makes it match the complete port value.
    EXPECT_EQ(read("server.ini"),
              serverSection(2, "1", u("甲站")) + gbk(u(kServerLine).arg(5).arg("2", u("丙站")))
                                                     .replace(gbk("端口=1\r"), gbk("端口=2\r")));

    selectRow(form->grid(), 0);
    click(form, "DeleteButton");
    EXPECT_EQ(messages.last(), u("删除成功"));
    EXPECT_FALSE(site().servers[2].inUse());
    // With entry 2 gone, entry 5 moves up to row 0 of the grid, but its section in the file is
    // still [服务器5]; entries are not renumbered.
    EXPECT_EQ(cell(form->grid(), 0, 1), u("丙站"));
    EXPECT_TRUE(cell(form->grid(), 1, 1).isEmpty());
    EXPECT_EQ(
        read("server.ini"),
        gbk(u(kServerLine).arg(5).arg("2", u("丙站"))).replace(gbk("端口=1\r"), gbk("端口=2\r")));

    // A row without a server: nothing happens.
    messages.clear();
    selectRow(form->grid(), 4);
    click(form, "DeleteButton");
    click(form, "ChangeButton");
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST_F(SiteDialogs, BatchAddWritesTwelveSectionsAndLeavesTheGrid) {
    write("server.ini", serverSection(0, "9", u("旧站")));
    start();
    auto* form = open<TServerForm>();
    // Number and name are left blank on purpose: batch add uses each entry's index for both and
    // takes only the remaining fields from the form.
    choose(form, "ServerTransportBox", kUdp);
    type(form, "ServerIpEdit", "10.0.0.5");
    type(form, "ServerPortEdit", "5000");
    type(form, "ServerTimeoutEdit", "500");
    click(form, "BatchAddButton");
    EXPECT_EQ(messages.texts(), QStringList{u("批量添加成功")});
    QByteArray expected;
    // Entry 0 is expected here too, so the section of 旧站 is overwritten and not skipped. For s =
    // 4, section, number and name are all 4.
    for (int s = 0; s < kServerCount; ++s)
        expected += gbk(u("[服务器%1]\r\n编号=%1\r\n名称=%1\r\n通讯方式=1\r\nIP地址=10.0.0.5\r\n"
                          "端口=5000\r\n超时=500\r\n")
                            .arg(s));
    EXPECT_EQ(read("server.ini"), expected);
    // The table and the grid keep the old entry until the next start.
    EXPECT_EQ(cell(form->grid(), 0, 1), u("旧站"));
    EXPECT_TRUE(cell(form->grid(), 1, 1).isEmpty());
    EXPECT_FALSE(site().servers[1].inUse());
}

// ---- zones ------------------------------------------------------------------------

TEST_F(SiteDialogs, ZoneAddWritesTheSectionOfItsNumberInIndexOrder) {
    write("area.ini", gbk("[区域9]\r\n区域号=9\r\n区域名=九区\r\n"));
    start();
    auto* form = open<TAreaForm>();
    choose(form, "ZoneNumberBox", 7);
    type(form, "ZoneNameEdit", u("七区"));
    click(form, "AddButton");
    EXPECT_EQ(messages.texts(), QStringList{u("添加成功")});
    // The new section is appended behind [区域9] in the file, while grid and tree go by zone number
    // and show 7 before 9. The order in the file therefore says nothing about the display.
    EXPECT_EQ(read("area.ini"),
              gbk("[区域9]\r\n区域号=9\r\n区域名=九区\r\n[区域7]\r\n区域号=7\r\n区域名=七区\r\n"));
    EXPECT_EQ(cell(form->grid(), 0, 0), "7");
    EXPECT_EQ(cell(form->grid(), 1, 0), "9");
    EXPECT_EQ(treeTexts(), (QStringList{u("七区"), u("九区")}));

    click(form, "AddButton");
    EXPECT_EQ(messages.last(), u("该区域号已存在"));
    // Number 7 is still taken at this point, yet the message is the one for missing input: the
    // empty name is checked before the duplicate number.
    type(form, "ZoneNameEdit", "");
    click(form, "AddButton");
    EXPECT_EQ(messages.last(), u("添加信息不能为空"));
}

TEST_F(SiteDialogs, ZoneChangeActsOnTheSelectedNumberNotTheSelectedRow) {
    write("area.ini", gbk("[区域4]\r\n区域号=4\r\n区域名=四区\r\n"));
    start();
    auto* form = open<TAreaForm>();
    selectRow(form->grid(), 0);
    EXPECT_EQ(control<QComboBox>(form, "ZoneNumberBox")->currentIndex(), 4);
    EXPECT_EQ(control<QLineEdit>(form, "ZoneNameEdit")->text(), u("四区"));
    // Row 0 is zone 4, but the number list decides what is written. Choosing 9 stores a zone 9 and
    // leaves zone 4 as it was, so this change in effect adds an entry.
    choose(form, "ZoneNumberBox", 9);
    type(form, "ZoneNameEdit", u("九区"));
    click(form, "ChangeButton");
    EXPECT_EQ(messages.texts(), QStringList{u("修改成功")});
    EXPECT_EQ(read("area.ini"),
              gbk("[区域4]\r\n区域号=4\r\n区域名=四区\r\n[区域9]\r\n区域号=9\r\n区域名=九区\r\n"));
    EXPECT_STREQ(site().zones[4].name, gbk("四区").constData());
    EXPECT_EQ(treeTexts(), (QStringList{u("四区"), u("九区")}));
}

TEST_F(SiteDialogs, ZoneChangeAndDeleteNeedANumberARowAndAName) {
    write("area.ini", gbk("[区域4]\r\n区域号=4\r\n区域名=四区\r\n"));
    start();
    auto* form = open<TAreaForm>();
    struct Case {
        int row;  // -1: none selected
        int number;
        const char* name;
    };
    for (const Case& c :
         {Case{-1, 4, "四区"}, Case{0, -1, "四区"}, Case{0, 4, ""}, Case{3, 4, "四区"}}) {
        // Gives each case its own number in a failure report: row 0 with number 4 gives 4, row 3
        // with number 4 gives 3004.
        SCOPED_TRACE(c.row * 1000 + c.number);
        messages.clear();
        // Row and column -1 take the current cell away; the column must be invalid as well when no
        // row is meant.
        form->grid()->setCurrentCell(c.row, c.row < 0 ? -1 : 1);
        choose(form, "ZoneNumberBox", c.number);
        type(form, "ZoneNameEdit", u(c.name));
        click(form, "ChangeButton");
        click(form, "DeleteButton");
        // Both buttons refuse, each with its own text, so one case also shows that the refused
        // change did not stop the delete from being tried.
        EXPECT_EQ(messages.texts(), (QStringList{u("修改信息不能为空"), u("删除信息不能为空")}));
    }
    EXPECT_EQ(read("area.ini"), gbk("[区域4]\r\n区域号=4\r\n区域名=四区\r\n"));
}

TEST_F(SiteDialogs, DeletingAZoneTakesItsNodesButKeepsItsDevices) {
    write("area.ini",
          gbk("[区域1]\r\n区域号=1\r\n区域名=东区\r\n[区域2]\r\n区域号=2\r\n区域名=西区\r\n"));
    const QByteArray devices =
        gbk("[设备0]\r\n名称=甲\r\n区域号=1\r\n[设备1]\r\n名称=乙\r\n区域号=2\r\n");
    write("dev.ini", devices);
    start();
    EXPECT_EQ(treeTexts(), (QStringList{u("东区"), u("  甲"), u("西区"), u("  乙")}));
    auto* form = open<TAreaForm>();
    selectRow(form->grid(), 0);
    click(form, "DeleteButton");
    EXPECT_EQ(messages.texts(), QStringList{u("删除成功")});
    EXPECT_EQ(treeTexts(), (QStringList{u("西区"), u("  乙")}));
    // Device 0 loses its node because its zone is gone, but its section and table entry remain, as
    // the next checks show. Having no node does not mean that the slot is free.
    EXPECT_FALSE(main().hasDeviceNode(0));
    EXPECT_EQ(read("area.ini"), gbk("[区域2]\r\n区域号=2\r\n区域名=西区\r\n"));
    EXPECT_EQ(read("dev.ini"), devices);
    EXPECT_TRUE(site().devices[0].inUse());
    EXPECT_EQ(cell(form->grid(), 0, 1), u("西区"));
}

// ---- devices ------------------------------------------------------------------------

TEST_F(SiteDialogs, DevicePagesFollowTransportAndLinkMode) {
    start();
    auto* form = open<TDevForm>();
    auto* pages = control<QStackedWidget>(form, "DevicePages");
    auto* linkMode = control<QComboBox>(form, "DeviceLinkModeBox");
    EXPECT_EQ(pages->currentWidget()->objectName(), "NetworkPage");  // transport empty
    struct Case {
        int transport;
        int linkMode;
        const char* page;
        int linkModeAfter;
        bool linkModeEnabled;
    };
    // The cases run in this order on one form, and each starts from the state the last one left.
    // The TCP case after 串口 shows that the locked link mode list is released again.
    const Case cases[] = {
        {kTcp, kDirect, "NetworkPage", kDirect, true},
        {kUdp, kThroughServer, "ServerPage", kThroughServer, true},
        // 串口 forces a direct link and locks the list.
        {kSerial, kThroughServer, "SerialPage", kDirect, false},
        {kTcp, kThroughServer, "ServerPage", kThroughServer, true},
        {kUdp, kDirect, "NetworkPage", kDirect, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        // The transport is set first, as an operator would do it. In the 串口 case the later attempt
        // to choose a server link must still end at kDirect.
        choose(form, "DeviceTransportBox", c.transport);
        choose(form, "DeviceLinkModeBox", c.linkMode);
        EXPECT_EQ(pages->currentWidget()->objectName(), c.page);
        EXPECT_EQ(linkMode->currentIndex(), c.linkModeAfter);
        EXPECT_EQ(linkMode->isEnabled(), c.linkModeEnabled);
    }
}

TEST_F(SiteDialogs, DirectUdpDeviceTakesTheNetworkPagesTimeout) {
    write("area.ini", gbk("[区域3]\r\n区域号=3\r\n区域名=南区\r\n"));
    start();
    auto* form = open<TDevForm>();
    type(form, "DeviceNameEdit", u("南门"));
    choose(form, "DeviceZoneBox", 3);
    choose(form, "DeviceCrossingBox", 7);
    choose(form, "DeviceTransportBox", kUdp);
    choose(form, "DeviceLinkModeBox", kDirect);
    type(form, "DeviceIpEdit", "127.0.0.1");
    type(form, "DevicePortEdit", "9");
    // Both timeout fields are filled with different values, so the stored 650 can only come from
    // the page that is visible for direct UDP.
    type(form, "NetworkTimeoutEdit", "650");
    type(form, "SerialTimeoutEdit", "999");  // on the hidden page
    click(form, "AddButton");
    EXPECT_EQ(messages.texts(), QStringList{u("添加成功")});
    // Fields that do not apply are still written, empty or as 0. The screen size keys are absent,
    // because neither size was filled in.
    EXPECT_EQ(read("dev.ini"),
              gbk("[设备0]\r\n名称=南门\r\n区域号=3\r\n路口号=7\r\n方式=1\r\n模式=0\r\n"
                  "IP地址=127.0.0.1\r\n端口=9\r\n串口=\r\n波特率=0\r\n"
                  "超时=650\r\n服务器=\r\n"));
    // Entry 0 is shown as number 1, and transport and link mode appear as plain numbers here,
    // unlike the word shown in the server grid.
    EXPECT_EQ(
        (QStringList{cell(form->grid(), 0, 0), cell(form->grid(), 0, 1), cell(form->grid(), 0, 2),
                     cell(form->grid(), 0, 3), cell(form->grid(), 0, 4), cell(form->grid(), 0, 5)}),
        (QStringList{"1", u("南门"), "3", "7", "1", "0"}));
    EXPECT_EQ(treeTexts(), (QStringList{u("南区"), u("  南门")}));
}

TEST_F(SiteDialogs, SerialAndRelayedDevicesStoreTheirPagesFields) {
    write("server.ini", serverSection(4, "1", u("中心")));
    start();
    // Supplies the port names, so the test does not depend on the serial ports of the machine it
    // runs on.
    site().setSerialPorts({"ttyS1", "ttyUSB0"});
    auto* form = open<TDevForm>();
    type(form, "DeviceNameEdit", u("串口屏"));
    choose(form, "DeviceZoneBox", 1);
    choose(form, "DeviceCrossingBox", 2);
    choose(form, "DeviceTransportBox", kSerial);
    choose(form, "SerialPortBox", "ttyUSB0");
    choose(form, "BaudRateBox", "9600");
    type(form, "SerialTimeoutEdit", "400");
    click(form, "AddButton");
    type(form, "DeviceNameEdit", u("转发屏"));
    choose(form, "DeviceTransportBox", kTcp);
    // The first device left the form at 串口 with a locked direct link, so TCP has to be chosen
    // before the server link can be.
    choose(form, "DeviceLinkModeBox", kThroughServer);
    choose(form, "OwnerServerBox", u("中心"));
    click(form, "AddButton");
    EXPECT_EQ(messages.texts(), (QStringList{u("添加成功"), u("添加成功")}));
    // The second device still carries ttyUSB0 and 9600, which stayed in the form from the first
    // one. Its timeout is 0 and not 400, so the serial page's timeout is not used for a relayed
    // device.
    EXPECT_EQ(
        read("dev.ini"),
        gbk("[设备0]\r\n名称=串口屏\r\n区域号=1\r\n路口号=2\r\n方式=2\r\n模式=0\r\nIP地址=\r\n"
            "端口=0\r\n串口=ttyUSB0\r\n波特率=9600\r\n超时=400\r\n服务器=\r\n"
            "[设备1]\r\n名称=转发屏\r\n区域号=1\r\n路口号=2\r\n方式=0\r\n模式=1\r\nIP地址=\r\n"
            "端口=0\r\n串口=ttyUSB0\r\n波特率=9600\r\n超时=0\r\n服务器=中心\r\n"));

    // A row click brings each device back with its page.
    selectRow(form->grid(), 0);
    EXPECT_EQ(control<QStackedWidget>(form, "DevicePages")->currentWidget()->objectName(),
              "SerialPage");
    EXPECT_EQ(control<QComboBox>(form, "SerialPortBox")->currentText(), "ttyUSB0");
    EXPECT_EQ(control<QComboBox>(form, "BaudRateBox")->currentText(), "9600");
    EXPECT_EQ(control<QLineEdit>(form, "SerialTimeoutEdit")->text(), "400");
    selectRow(form->grid(), 1);
    EXPECT_EQ(control<QStackedWidget>(form, "DevicePages")->currentWidget()->objectName(),
              "ServerPage");
    EXPECT_EQ(control<QComboBox>(form, "OwnerServerBox")->currentText(), u("中心"));
    EXPECT_EQ(control<QLineEdit>(form, "DeviceNameEdit")->text(), u("转发屏"));
    // A row without a device: cleared fields, TCP and a direct link.
    selectRow(form->grid(), 5);
    EXPECT_TRUE(control<QLineEdit>(form, "DeviceNameEdit")->text().isEmpty());
    EXPECT_EQ(control<QComboBox>(form, "DeviceTransportBox")->currentIndex(), kTcp);
    EXPECT_EQ(control<QComboBox>(form, "DeviceLinkModeBox")->currentIndex(), kDirect);
    EXPECT_EQ(control<QStackedWidget>(form, "DevicePages")->currentWidget()->objectName(),
              "NetworkPage");
}

// A sign not installed yet gets a planned screen size in the device dialog:
// kept in dev.ini, and what its programs are composed for until its
// controller reports its own. Without one the window says the size is unknown.
TEST_F(SiteDialogs, APlannedScreenSizeIsKeptAndComposedForUntilTheControllerReports) {
    write("area.ini", gbk("[区域0]\r\n区域号=1\r\n区域名=东区\r\n"));
    start();
    auto* form = open<TDevForm>();
    fillTcpDevice(form, u("新屏"), 1, "1");
    struct Refusal {
        const char* width;
        const char* height;
        const char* message;
    };
    // The first case gives a width without a height, the second a width above 4096. Both must be
    // refused before anything is written, so dev.ini still reads as empty.
    const Refusal refusals[] = {{"128", "", "屏宽和屏高要一起填写（都不填：屏幕尺寸由控制卡报告）"},
                                {"5000", "32", "屏宽和屏高须在1到4096之间"}};
    for (const Refusal& r : refusals) {
        messages.clear();
        type(form, "DeviceWidthEdit", r.width);
        type(form, "DeviceHeightEdit", r.height);
        click(form, "AddButton");
        EXPECT_EQ(messages.texts(), QStringList{u(r.message)});
        EXPECT_TRUE(read("dev.ini").isEmpty());
    }
    type(form, "DeviceWidthEdit", "128");
    type(form, "DeviceHeightEdit", "32");
    click(form, "AddButton");
    // The size keys follow 服务器 at the end of the section and appear only when a size is planned.
    EXPECT_TRUE(read("dev.ini").endsWith(gbk("服务器=\r\n屏宽=128\r\n屏高=32\r\n")));
    selectRow(form->grid(), 0);
    EXPECT_EQ(control<QLineEdit>(form, "DeviceWidthEdit")->text(), "128");
    form->close();

    // Offline and never reported: the planned size is drawn and composed for.
    QTreeWidgetItem* sign = main().tree()->topLevelItem(0)->child(0);
    // Selecting the sign makes the canvas and the parameter page show it, which the next checks
    // read.
    main().tree()->setCurrentItem(sign);
    EXPECT_EQ(main().canvas()->imagePanel()->size(), QSize(128, 32));
    EXPECT_TRUE(main().canvas()->notice().isEmpty());
    EXPECT_EQ(main().pages()->findChild<QPlainTextEdit*>("Memo1")->toPlainText(),
              u("离线\n屏宽:128\n屏高:32"));
    main().toolButton("SpeedButton21")->click();  // 节目
    main().tree()->setCurrentItem(sign->child(0));
    main().toolButton("SpeedButton26")->click();  // 图文
    const AreaRecord& area = app->context().signs.record(0).programs[0].areas[0];
    // The first area takes the whole planned screen, 128 x 32 from the top left corner.
    EXPECT_EQ(QRect(area.x, area.y, area.width, area.height), QRect(0, 0, 128, 32));
    // The controller's own size wins once it reports one.
    DisplayParameters reported;
    reported.width = 96;
    reported.height = 16;
    app->context().signs.setDisplayParameters(0, reported);
    EXPECT_EQ(app->context().signs.screenSize(0).width, 96);

    // Without a planned size and before any report: said, and nothing is composed.
    form = open<TDevForm>();
    // Showing the dialog again clears its selection, so the row must be chosen anew before a
    // change can act on it.
    selectRow(form->grid(), 0);
    type(form, "DeviceWidthEdit", "");
    type(form, "DeviceHeightEdit", "");
    click(form, "ChangeButton");
    EXPECT_FALSE(read("dev.ini").contains(gbk("屏宽")));
    form->close();
    // Empty parameters bring back the state before any report. Otherwise the 96 x 16 set above
    // would still count as the known size.
    app->context().signs.setDisplayParameters(0, DisplayParameters{});
    // The change rebuilt the tree, so the earlier item pointer must not be used any more; the node
    // is looked up again.
    sign = main().tree()->topLevelItem(0)->child(0);
    main().tree()->setCurrentItem(sign);
    const QString unknown = u("屏幕尺寸未知：请在“设备管理”中填写该屏的屏宽和屏高，或等控制卡上线");
    EXPECT_EQ(main().canvas()->notice(), unknown);
    EXPECT_EQ(main().pages()->findChild<QPlainTextEdit*>("Memo1")->toPlainText(),
              u("离线\n") + unknown);
    main().tree()->setCurrentItem(sign->child(0));
    messages.clear();
    main().toolButton("SpeedButton26")->click();
    EXPECT_EQ(messages.texts(), QStringList{unknown});
    // Still the one area composed earlier under the planned size; the click added nothing.
    EXPECT_EQ(app->context().signs.record(0).programs[0].areaCount, 1);
    EXPECT_EQ(main().pages()->findChild<QLineEdit*>("Edit1")->text(), u("未知"));
}

TEST_F(SiteDialogs, DeviceNamesStayUniqueAndChangeAndDeleteRebuildTheTree) {
    write("area.ini",
          gbk("[区域1]\r\n区域号=1\r\n区域名=东区\r\n[区域2]\r\n区域号=2\r\n区域名=西区\r\n"));
    write("dev.ini", gbk("[设备0]\r\n名称=甲\r\n区域号=1\r\n[设备1]\r\n名称=乙\r\n区域号=1\r\n"));
    start();
    auto* form = open<TDevForm>();
    fillTcpDevice(form, u("甲"), 1, "5000");
    click(form, "AddButton");
    EXPECT_EQ(messages.last(), u("该设备已存在"));

    selectRow(form->grid(), 1);  // 乙
    // Tries to give 乙 the name of 甲 and to move it to zone 2 in the same step. The refusal must
    // drop both, so the tree still shows 乙 in 东区.
    fillTcpDevice(form, u("甲"), 2, "5000");
    click(form, "ChangeButton");
    EXPECT_EQ(messages.last(), u("该设备已存在"));
    EXPECT_EQ(treeTexts(), (QStringList{u("东区"), u("  甲"), u("  乙"), u("西区")}));

    // The duplicate check must leave out the entry being changed; otherwise no device could be
    // edited without renaming it.
    fillTcpDevice(form, u("乙"), 2, "5000");  // its own name is fine
    click(form, "ChangeButton");
    EXPECT_EQ(messages.last(), u("修改成功"));
    EXPECT_EQ(treeTexts(), (QStringList{u("东区"), u("  甲"), u("西区"), u("  乙")}));

    selectRow(form->grid(), 0);
    click(form, "DeleteButton");
    EXPECT_EQ(messages.last(), u("删除成功"));
    EXPECT_EQ(treeTexts(), (QStringList{u("东区"), u("西区"), u("  乙")}));
    // 乙 stays device 1 after device 0 is gone, though it is now in row 0 of the grid. The change
    // also filled in the keys that its short section did not have.
    EXPECT_EQ(read("dev.ini"),
              gbk("[设备1]\r\n名称=乙\r\n区域号=2\r\n路口号=1\r\n方式=0\r\n模式=0\r\n"
                  "IP地址=127.0.0.1\r\n端口=5000\r\n串口=\r\n波特率=0\r\n"
                  "超时=300\r\n服务器=\r\n"));
    EXPECT_EQ(cell(form->grid(), 0, 1), u("乙"));
}

TEST_F(SiteDialogs, FullDeviceTableAndMissingInputDoNothing) {
    QByteArray all;
    // Uses up every slot with the least a device needs, a section and a name, so the following add
    // finds none free.
    for (int d = 0; d < kDeviceCount; ++d) all += gbk(u("[设备%1]\r\n名称=d%1\r\n").arg(d));
    write("dev.ini", all);
    start();
    auto* form = open<TDevForm>();
    fillTcpDevice(form, u("新"), 0, "5000");
    click(form, "AddButton");
    selectRow(form->grid(), 3);
    // The device dialog stays silent when the name is missing, whereas the zone dialog reports it.
    type(form, "DeviceNameEdit", "");  // a row, but the name is missing
    click(form, "ChangeButton");
    EXPECT_TRUE(messages.texts().isEmpty());
    EXPECT_EQ(read("dev.ini"), all);
}

// ---- bad input: refused with a message, nothing stored ------------------------------

struct BadInput {
    const char* field;  // object name of the edit
    QString text;
    QString message;  // the refusal, or the conversion error naming the field's caption
    // Selects the expected kind of message: Error for a failed number conversion, Inform for the
    // other refusals. The default lets cases about length and characters leave it out.
    bool conversion = false;
};

QString conversionText(const char* caption, const QString& text) {
    // Both parts go in with a single call, so an input that itself contains %1 or %2 would be
    // shown as typed.
    return u("%1: '%2' 不是有效的整数").arg(u(caption), text);
}

TEST_F(SiteDialogs, BadServerInputIsRefusedAndNothingIsStored) {
    start();
    auto* form = open<TServerForm>();
    // 1 + 23 x 2 = 47 bytes, the longest name that fits. Adding "b" makes 48, which is refused, so
    // both sides of the limit are tested with one text.
    const QString name47 = "a" + QString(23, QChar(0x7AD9));  // "a" + 23 x 站: 47 bytes
    // Besides text that is no number, 99999999999 is refused because it exceeds a 32-bit integer
    // (2147483647). The overlong number and address have 16 characters where 15 fit, and the emoji
    // has no GBK code.
    const BadInput cases[] = {
        {"ServerPortEdit", "60x0", conversionText("服务器端口", "60x0"), true},
        {"ServerTimeoutEdit", u("五百"), conversionText("接收超时(单位:ms)", u("五百")), true},
        {"ServerPortEdit", "99999999999", conversionText("服务器端口", "99999999999"), true},
        {"ServerNumberEdit", "0123456789abcdef",
         u("服务器编号太长,最多15个字节(一个汉字占2个字节)")},
        {"ServerNameEdit", name47 + "b", u("服务器名称太长,最多47个字节(一个汉字占2个字节)")},
        {"ServerNameEdit", u("中心😀"), u("服务器名称含有不能保存的字符")},
        {"ServerIpEdit", "192.168.100.1000", u("服务器IP太长,最多15个字节(一个汉字占2个字节)")},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.field);
        messages.clear();
        // All fields are good again before one is spoiled, so each message can only come from the
        // field of its own case.
        fillServer(form, "1", u("中心"), kTcp, "10.0.0.1", "6000", "500");
        type(form, c.field, c.text);
        click(form, "AddButton");
        ASSERT_EQ(messages.entries().size(), 1u);
        EXPECT_EQ(messages.entries()[0].kind,
                  c.conversion ? MessageRecorder::Kind::Error : MessageRecorder::Kind::Inform);
        EXPECT_EQ(messages.last(), c.message);
        EXPECT_FALSE(site().servers[0].inUse());
        // The file must not even be created, since a refused input may not leave an empty or
        // partial section behind.
        EXPECT_FALSE(QFile::exists(dir.filePath("server.ini")));
    }
    // The longest texts that fit are stored whole.
    messages.clear();
    // Number and address have 15 characters and the name 47 bytes, each exactly at its limit, so
    // none may be refused or cut.
    fillServer(form, "0123456789abcde", name47, kTcp, "192.168.100.100", "6000", "500");
    click(form, "AddButton");
    EXPECT_EQ(messages.texts(), QStringList{u("添加成功")});
    EXPECT_EQ(fieldBytes(site().servers[0].name), gbk(name47));
    EXPECT_STREQ(site().servers[0].number, "0123456789abcde");

    // Batch add converts port and timeout too.
    messages.clear();
    type(form, "ServerPortEdit", "5000");
    type(form, "ServerTimeoutEdit", "5s");
    // Kept for comparison: the port is valid and only the timeout is not, so a batch add that
    // wrote before converting both would change the file.
    const QByteArray before = read("server.ini");
    click(form, "BatchAddButton");
    EXPECT_EQ(messages.texts(), QStringList{conversionText("接收超时(单位:ms)", "5s")});
    EXPECT_EQ(read("server.ini"), before);
}

TEST_F(SiteDialogs, BadDeviceInputIsRefusedAndNothingIsStored) {
    start();
    site().setSerialPorts({"ttyS0"});
    auto* form = open<TDevForm>();
    // The name is 24 two-byte characters, 48 bytes with room for 47, and the address has 16
    // characters with room for 15. A blank inside the digits and a hexadecimal prefix both count
    // as no number.
    const BadInput networkCases[] = {
        {"DevicePortEdit", "50 00", conversionText("设备端口", "50 00"), true},
        {"NetworkTimeoutEdit", "0x10", conversionText("接收超时(单位:ms)", "0x10"), true},
        {"DeviceNameEdit", QString(24, QChar(0x7532)),
         u("设备名太长,最多47个字节(一个汉字占2个字节)")},
        {"DeviceIpEdit", "1111.2222.3333.4", u("设备IP太长,最多15个字节(一个汉字占2个字节)")},
    };
    for (const BadInput& c : networkCases) {
        SCOPED_TRACE(c.field);
        messages.clear();
        fillTcpDevice(form, u("甲"), 0, "5000");
        type(form, c.field, c.text);
        click(form, "AddButton");
        EXPECT_EQ(messages.texts(), QStringList{c.message});
    }
    messages.clear();
    // The network timeout is a valid 300 here, so the refusal below shows that 串口 converts the
    // field of its own page.
    fillTcpDevice(form, u("甲"), 0, "5000");
    choose(form, "DeviceTransportBox", kSerial);
    choose(form, "SerialPortBox", "ttyS0");
    choose(form, "BaudRateBox", "9600");
    type(form, "SerialTimeoutEdit", "1s");
    click(form, "AddButton");
    EXPECT_EQ(messages.texts(), QStringList{conversionText("接收超时(单位:ms)", "1s")});
    EXPECT_FALSE(site().devices[0].inUse());
    EXPECT_FALSE(QFile::exists(dir.filePath("dev.ini")));
}

TEST_F(SiteDialogs, OverlongZoneNameIsRefused) {
    start();
    auto* form = open<TAreaForm>();
    choose(form, "ZoneNumberBox", 1);
    // 48 one-byte characters, one more than fits; the limit counts bytes, not characters.
    type(form, "ZoneNameEdit", QString(48, 'z'));
    click(form, "AddButton");
    EXPECT_EQ(messages.texts(), QStringList{u("区域名太长,最多47个字节(一个汉字占2个字节)")});
    EXPECT_FALSE(site().zones[1].inUse());
    EXPECT_FALSE(QFile::exists(dir.filePath("area.ini")));
}

// ---- connections of changed entries ---------------------------------------------------

// A site with one direct TCP device (0, 甲, zone 1) and one relay server (0, 中心)
// on the simulator, both online.
class SiteDialogsOnline : public SiteDialogs {
protected:
    void startOnline() {
        // The peers are started before the files are written, because their ports are only known
        // then and go into the INI text.
        controller = simulator.addController({1, 1});
        relay = simulator.addServer("a");
        auto controllerEndpoint = simulator.serve(controller, sim::Transport::Tcp);
        auto relayEndpoint = simulator.serve(relay, sim::Transport::Tcp);
        // No file mentions this endpoint. It lets a test move the device to UDP while the same
        // controller answers there.
        udpEndpoint = simulator.serve(controller, sim::Transport::Udp);
        ASSERT_TRUE(controllerEndpoint && relayEndpoint && udpEndpoint);
        write("server.ini", gbk(u("[服务器0]\r\n编号=1\r\n名称=中心\r\n通讯方式=0\r\n"
                                  "IP地址=127.0.0.1\r\n端口=%1\r\n超时=300\r\n")
                                    .arg(relayEndpoint->port)));
        write("area.ini", gbk("[区域0]\r\n区域号=1\r\n区域名=东区\r\n"));
        // Without 方式 and 模式 the device is taken as a direct TCP one, which the tests below rely
        // on.
        write("dev.ini", gbk(u("[设备0]\r\n名称=甲\r\n区域号=1\r\n路口号=1\r\n"
                               "IP地址=127.0.0.1\r\n端口=%1\r\n超时=300\r\n")
                                 .arg(controllerEndpoint->port)));
        start();
        // Waits for both peers to be online, so that a slot found closed later was closed by the
        // dialog and had not simply never been opened.
        ASSERT_TRUE(glow::testing::eventually([&] {
            return app->context().signs.onlineState(0) == 1 && site().servers[0].online == 1;
        }));
    }
    // Whether the slot still carries traffic: a closed slot fails at once with -1.
    bool slotOpen(uint8_t slot, uint8_t code) {
        // Built by hand rather than taken from the site table, because the entry may already be
        // deleted when the slot is checked.
        Route probe;
        probe.valid = true;
        probe.slot = slot;
        probe.transport = kTcp;
        // The online list is asked of the relay server itself, with address 0 throughout; any
        // other code goes to the controller at zone 1, crossing 1.
        probe.zone = probe.crossing = code == cmd::kOnlineList ? 0 : 1;
        probe.routeWord = code == cmd::kOnlineList ? 0 : 1;
        uint8_t reply[frame::kMaxPayload];
        // Only -1 means closed. Any other result, including another kind of failure, counts as an
        // open slot.
        return app->context().routes.read(probe, code, reply, sizeof reply) != -1;
    }

    sim::Simulator simulator;
    std::shared_ptr<sim::Controller> controller;
    std::shared_ptr<sim::RelayServer> relay;
    std::optional<sim::EndpointInfo> udpEndpoint;
};

TEST_F(SiteDialogsOnline, DeletedDirectDeviceLeavesNoOpenSlot) {
    startOnline();
    auto* form = open<TDevForm>();
    selectRow(form->grid(), 0);
    click(form, "DeleteButton");
    EXPECT_EQ(messages.last(), u("删除成功"));
    // Device 0 with a direct link used slot 0, so this is where a forgotten connection would still
    // answer.
    EXPECT_FALSE(slotOpen(0, cmd::kClock));
}

TEST_F(SiteDialogsOnline, DeviceMovedBehindAServerLeavesNoOpenSlot) {
    startOnline();
    auto* form = open<TDevForm>();
    selectRow(form->grid(), 0);
    // The device stays in the table but is now reached through the server's connection, so its own
    // slot has to be closed although nothing was deleted.
    choose(form, "DeviceLinkModeBox", kThroughServer);
    choose(form, "OwnerServerBox", u("中心"));
    click(form, "ChangeButton");
    EXPECT_EQ(messages.last(), u("修改成功"));
    EXPECT_FALSE(slotOpen(0, cmd::kClock));
}

TEST_F(SiteDialogsOnline, DeletedServerLeavesNoOpenSlot) {
    startOnline();
    auto* form = open<TServerForm>();
    selectRow(form->grid(), 0);
    click(form, "DeleteButton");
    EXPECT_EQ(messages.last(), u("删除成功"));
    // Servers have slots of their own, so the number comes from SlotPlan and not from the table
    // index.
    EXPECT_FALSE(slotOpen(SlotPlan::serverSlot(0), cmd::kOnlineList));
}

TEST_F(SiteDialogsOnline, DirectDeviceChangedToUdpComesOnlineAtItsNewEndpoint) {
    startOnline();
    auto* form = open<TDevForm>();
    selectRow(form->grid(), 0);
    choose(form, "DeviceTransportBox", kUdp);
    type(form, "DevicePortEdit", QString::number(udpEndpoint->port));
    // Read before the click. The sign may still count as online from its TCP time, so only two
    // further frames prove that the poller really talked to the new endpoint.
    const uint64_t framesBefore = controller->framesReceived();
    click(form, "ChangeButton");
    EXPECT_EQ(messages.last(), u("修改成功"));
    // Online again: the poller fetched both blocks anew, over UDP.
    EXPECT_TRUE(glow::testing::eventually(
        [&] {
            return app->context().signs.onlineState(0) == 1 &&
                   controller->framesReceived() >= framesBefore + 2;
        },
        std::chrono::milliseconds(3000)));
    EXPECT_EQ(site().devices[0].transport, kUdp);
}

TEST_F(SiteDialogsOnline, ChangedServerIsReconnectedAtItsNewAddress) {
    startOnline();
    // A second server on another port makes the two addresses distinguishable: a reconnect to the
    // old one would show up in the first server's count.
    auto second = simulator.addServer("b");
    auto secondEndpoint = simulator.serve(second, sim::Transport::Tcp);
    ASSERT_TRUE(secondEndpoint);
    auto* form = open<TServerForm>();
    selectRow(form->grid(), 0);
    type(form, "ServerPortEdit", QString::number(secondEndpoint->port));
    click(form, "ChangeButton");
    EXPECT_EQ(messages.last(), u("修改成功"));
    EXPECT_TRUE(glow::testing::eventually(
        [&] { return second->connections() == 1 && site().servers[0].online == 1; },
        std::chrono::milliseconds(3000)));
    // Still the one connection from the start, so the old address was not dialled again after the
    // change.
    EXPECT_EQ(relay->connections(), 1u);
}

// ---- how they look ---------------------------------------------------------------------

// ---- the selected row is the entry the fields show ---------------------------------

// After add and change the row of the stored entry is selected, so that a
// delete right after removes that entry, not the row highlighted before.
TEST_F(SiteDialogs, AfterAddAndChangeTheStoredEntryIsSelectedAndDeleteRemovesIt) {
    const QByteArray center = serverSection(0, "1", u("中心服务器"));
    write("server.ini", center);
    write("area.ini", gbk("[区域1]\r\n区域号=1\r\n区域名=东区\r\n"));
    const QByteArray gate =
        gbk("[设备0]\r\n名称=东门\r\n区域号=1\r\n路口号=2\r\n方式=0\r\n"
            "模式=0\r\nIP地址=127.0.0.1\r\n端口=1\r\n超时=500\r\n");
    write("dev.ini", gate);
    start();

    // Servers: the operator's own steps from the report.
    auto* servers = open<TServerForm>();
    // Row 0 is selected before the add on purpose. If the selection stayed there, the later change
    // and delete would hit 中心服务器.
    selectRow(servers->grid(), 0);
    fillServer(servers, "2", u("备用服务器"), kUdp, "127.0.0.2", "7000", "600");
    click(servers, "AddButton");
    // value(0) yields an invalid index with row -1 when nothing is selected, so a lost selection
    // fails the check instead of crashing.
    EXPECT_EQ(servers->grid()->selectionModel()->selectedRows().value(0).row(), 1);
    EXPECT_EQ(control<QLineEdit>(servers, "ServerNameEdit")->text(), u("备用服务器"));
    type(servers, "ServerNameEdit", u("二号服务器"));
    click(servers, "ChangeButton");
    EXPECT_EQ(servers->grid()->selectionModel()->selectedRows().value(0).row(), 1);
    click(servers, "DeleteButton");
    EXPECT_EQ(messages.texts(), (QStringList{u("添加成功"), u("修改成功"), u("删除成功")}));
    // After add, change and delete the file is back to its first bytes, which shows that the new
    // entry was removed and the old one never rewritten.
    EXPECT_EQ(read("server.ini"), center);
    EXPECT_TRUE(servers->grid()->selectionModel()->selectedRows().isEmpty());
    // Nothing is selected now: a second delete does nothing.
    messages.clear();
    // The cleared selection matters here: had it moved on to the remaining row, a second click
    // would delete 中心服务器.
    click(servers, "DeleteButton");
    EXPECT_TRUE(messages.texts().isEmpty());
    EXPECT_EQ(read("server.ini"), center);
    servers->hide();

    // Zones: add 3 while zone 1's row is selected, change it, delete it.
    auto* zones = open<TAreaForm>();
    selectRow(zones->grid(), 0);
    // Zone 3 sorts behind zone 1, so the new entry is expected in row 1.
    choose(zones, "ZoneNumberBox", 3);
    type(zones, "ZoneNameEdit", u("南区"));
    click(zones, "AddButton");
    EXPECT_EQ(zones->grid()->selectionModel()->selectedRows().value(0).row(), 1);
    type(zones, "ZoneNameEdit", u("三区"));
    click(zones, "ChangeButton");
    EXPECT_EQ(cell(zones->grid(), 1, 1), u("三区"));
    EXPECT_EQ(zones->grid()->selectionModel()->selectedRows().value(0).row(), 1);
    click(zones, "DeleteButton");
    EXPECT_EQ(read("area.ini"), gbk("[区域1]\r\n区域号=1\r\n区域名=东区\r\n"));
    zones->hide();

    // Devices: add while 东门 is selected, change, delete.
    messages.clear();
    auto* devices = open<TDevForm>();
    selectRow(devices->grid(), 0);
    fillTcpDevice(devices, u("西门"), 1, "2");
    click(devices, "AddButton");
    EXPECT_EQ(devices->grid()->selectionModel()->selectedRows().value(0).row(), 1);
    // Only the port is typed anew; the other fields must still hold the added device for the
    // change to pass.
    type(devices, "DevicePortEdit", "3");
    click(devices, "ChangeButton");
    EXPECT_EQ(devices->grid()->selectionModel()->selectedRows().value(0).row(), 1);
    EXPECT_EQ(control<QLineEdit>(devices, "DevicePortEdit")->text(), "3");
    click(devices, "DeleteButton");
    EXPECT_EQ(messages.texts(), (QStringList{u("添加成功"), u("修改成功"), u("删除成功")}));
    // The section of 东门 comes back unaltered, without keys such as 服务器 being added, so writing one
    // device leaves the sections of others alone.
    EXPECT_EQ(read("dev.ini"), gate);
    EXPECT_EQ(treeTexts(), (QStringList{u("东区"), u("  东门")}));
}

// A row that only has the focus frame, or a selection left from an earlier
// opening, is not what the operator chose: delete does nothing then.
TEST_F(SiteDialogs, DeleteWithoutASelectedRowDoesNothing) {
    const QByteArray center = serverSection(0, "1", u("中心服务器"));
    write("server.ini", center);
    start();
    auto* servers = open<TServerForm>();
    selectRow(servers->grid(), 0);
    // Hiding and showing the same instance counts as a new opening, and the row chosen before must
    // not survive it.
    servers->hide();
    servers->show();  // a new opening: cleared fields, no selection
    EXPECT_TRUE(control<QLineEdit>(servers, "ServerNameEdit")->text().isEmpty());
    click(servers, "DeleteButton");
    QTableWidget* grid = servers->grid();
    // NoUpdate moves the current cell to the row of an existing server without selecting it. Code
    // that asked for the current row would delete that server.
    grid->selectionModel()->setCurrentIndex(grid->model()->index(0, 1),
                                            QItemSelectionModel::NoUpdate);
    click(servers, "DeleteButton");
    click(servers, "ChangeButton");
    EXPECT_TRUE(messages.texts().isEmpty());
    EXPECT_EQ(read("server.ini"), center);
}

// Dialogs open over the middle of the main window, at every opening and
// wherever the main window went meanwhile.
TEST_F(SiteDialogs, DialogsOpenCentredOnTheMainWindow) {
    start();
    // Within the offscreen screen (800 x 600), where nothing needs to be
    // pushed back onto the screen.
    main().resize(640, 480);
    for (const char* entry : {"N3", "N6", "N4"}) {
        // The same place comes twice to catch a dialog that is centred only at its first opening;
        // the third place checks that it follows the moved window.
        for (QPoint mainAt : {QPoint(60, 40), QPoint(60, 40), QPoint(100, 80)}) {
            SCOPED_TRACE(std::string(entry) + " at " + std::to_string(mainAt.x()));
            main().move(mainAt);
            QPoint centre, mainCentre;
            // Queued before trigger(), which returns only once the dialog is closed. Both centres
            // are taken while the dialog is open.
            QTimer::singleShot(0, [&] {
                QWidget* dialog = QApplication::activeModalWidget();
                if (dialog == nullptr) return;
                centre = dialog->frameGeometry().center();
                mainCentre = main().frameGeometry().center();
                dialog->close();
            });
            main().menuAction(entry)->trigger();
            // Allows 2 pixels in total, because halving odd widths and heights rounds.
            EXPECT_LE((centre - mainCentre).manhattanLength(), 2);
        }
    }
}

TEST_F(SiteDialogs, ScreenshotsForReview) {
    // Skipped unless the variable is set, so ordinary runs do not depend on a picture folder.
    if (qEnvironmentVariableIsEmpty("GLOW_SCREENSHOTS"))
        GTEST_SKIP() << "set GLOW_SCREENSHOTS to a folder for the pictures";
    write("server.ini", serverSection(0, "1", u("中心站")));
    write("area.ini", gbk("[区域1]\r\n区域号=1\r\n区域名=东区\r\n"));
    write("dev.ini", gbk("[设备0]\r\n名称=东门\r\n区域号=1\r\n路口号=2\r\nIP地址=127.0.0.1\r\n"
                         "端口=9\r\n超时=500\r\n"));
    start();
    auto* servers = open<TServerForm>();
    selectRow(servers->grid(), 0);
    testing::saveScreenshot(servers, "server_form");
    auto* zones = open<TAreaForm>();
    selectRow(zones->grid(), 0);
    testing::saveScreenshot(zones, "area_form");
    auto* devices = open<TDevForm>();
    selectRow(devices->grid(), 0);
    testing::saveScreenshot(devices, "dev_form_network");
    choose(devices, "DeviceTransportBox", kSerial);
    testing::saveScreenshot(devices, "dev_form_serial");
    // 串口 has locked the link mode to direct, so TCP is chosen first to release it for the server
    // page.
    choose(devices, "DeviceTransportBox", kTcp);
    choose(devices, "DeviceLinkModeBox", kThroughServer);
    testing::saveScreenshot(devices, "dev_form_server");
    // The element type is spelled out because the three pointers have different classes and no
    // common type could be deduced from the braces.
    for (QWidget* form : std::initializer_list<QWidget*>{servers, zones, devices})
        EXPECT_FALSE(form->size().isEmpty());
}

}  // namespace
}  // namespace glow
