// The search dialog "设备查询" and the setting dialog "参数设置", offscreen,
// driven by their controls against glowsim's controllers over real raw
// Ethernet: glowdesk (its main thread and the threads it starts) in a "host"
// namespace with lan0, the controllers and a capture on seg0 in a "segment"
// namespace, both made by the test. Also the set payload on its own.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

#include "core/common/decimal.h"
#include "desk/common/desk_shell.h"
#include "core/device/link.h"
#include "eventually.h"
#include "file_dialog_script.h"
#include "message_recorder.h"
#include "netns.h"
#include "desk/netsetup/arp_set_form.h"
#include "desk/netsetup/find_dev_form.h"
#include "core/netsetup/net_setup.h"
#include "core/oplog/log_query.h"
#include "core/oplog/log_settings.h"
#include "core/oplog/operation_log.h"
#include "qt_main.h"
#include "raw_tap.h"
#include "desk/shell/desk_app.h"
#include "desk/shell/main_form.h"
#include "simulator.h"

namespace glow {
namespace {

using namespace std::chrono_literals;
using glow::testing::JoinedNamespace;
using glow::testing::MessageRecorder;
using glow::testing::NetnsPair;
using glow::testing::RawTap;
using Bytes = std::vector<uint8_t>;

// Checks the search and setting dialogs over raw Ethernet between two network namespaces, and the
// set payload without any network. The fixture joins the host namespace before it starts the
// application, then serve() puts controllers and a frame capture on the segment. A dialog test
// calls serve(), openSearch() and search() in that order, and doubleClickRow() then opens the
// setting dialog on a found row. Results are read back from the grid, the recorded messages, the
// captured frames, the controller's network block and the operation log.
QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Mode 1 shows as server and 2 as client, protocol 1 as TCP and 2 as UDP; the defaults give a TCP
// server at port 5005. Mask and gateway are the same for all controllers, so only the other values
// tell the rows apart.
raw::NetworkSettings settings(raw::Ipv4 ip, uint8_t mode = 1, uint8_t protocol = 1,
                              uint16_t port = 5005) {
    raw::NetworkSettings s;
    s.workMode = mode;
    s.protocol = protocol;
    s.ip = ip;
    s.mask = {255, 255, 255, 0};
    s.gateway = {192, 168, 1, 1};
    s.port = port;
    return s;
}

// Raises or lowers CAP_NET_RAW and CAP_NET_ADMIN in the calling thread's
// effective set; threads it starts afterwards inherit that.
bool setRawCapabilities(bool effective) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface carries 64 capability bits in two structures, so the kernel
    // expects both. The two bits wanted here, 12 and 13, lie in the first. The 0 in the header
    // means the calling thread.
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    const uint32_t raw = (1u << CAP_NET_RAW) | (1u << CAP_NET_ADMIN);
    // The kernel grants only what the permitted set holds, hence the mask when raising. Lowering
    // leaves the permitted set alone, which is what lets a later call raise the bits again.
    data[0].effective =
        effective ? data[0].effective | (data[0].permitted & raw) : data[0].effective & ~raw;
    return ::syscall(SYS_capset, &header, data) == 0;
}

// A double click as the mouse makes it: press, release, double click, release.
void doubleClickAt(QWidget* widget, QPoint at) {
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                              QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        // Each event states the buttons held after it, so a release carries none.
        const bool down = type != QEvent::MouseButtonRelease;
        QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                          down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        // Delivered synchronously: if the double click opens a modal dialog, this call returns
        // only once that dialog is closed, and the last release follows then.
        QApplication::sendEvent(widget, &event);
    }
}

// ---- the set payload ---------------------------------------------------------------------

class SetPayload : public ::testing::Test {
protected:
    GlowRawNet rawNet;
    // Built from rawNet, which has to be declared before it.
    NetSetup setup{rawNet};
};

TEST_F(SetPayload, WorkedExampleAndNumberRules) {
    // Bytes 13 to 32 hold the current address (4), work mode and protocol (1 each), the new
    // address, mask and gateway (4 each) and the port (2, low byte first): 5005 is 0x138D and goes
    // out as 8D 13. Mode and protocol are list indexes plus one, so index 1 is sent as 2 and no
    // selection, -1, as 0. Numbers are cut to their width: 300 becomes 44, -1 becomes 255, and
    // 70000 becomes 4464, that is 70 11.
    struct Case {
        const char* what;
        NetworkInput input;
        const char* current;
        Bytes bytes13to32;
    } cases[] = {
        {"the worked example",
         {1, 1, "192.168.1.50", "255.255.255.0", "192.168.1.1", "5005"},
         "192.168.1.100",
         {0xC0, 0xA8, 0x01, 0x64, 0x02, 0x02, 0xC0, 0xA8, 0x01, 0x32,
          0xFF, 0xFF, 0xFF, 0x00, 0xC0, 0xA8, 0x01, 0x01, 0x8D, 0x13}},
        {"missing parts give 0, octets and port cut to their width",
         {0, 0, "10.0", "300.-1", " 7", "70000"},
         "10.0.0.9",
         {10, 0, 0, 9, 1, 1, 10, 0, 0, 0, 44, 255, 0, 0, 7, 0, 0, 0, 0x70, 0x11}},
        {"no list selection is 0",
         {-1, -1, "1.2.3.4", "5.6.7.8", "9.10.11.12", "1"},
         "1.1.1.1",
         {1, 1, 1, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 0}},
    };
    for (const Case& c : cases) {
        PayloadRefusal refusal;
        auto p = setup.payload(c.input, c.current, &refusal);
        ASSERT_TRUE(p) << c.what;
        auto b = raw::bytesOf(*p);
        // Byte 0 is the length of what the sum covers: 12 bytes of text and the 20 bytes compared
        // below.
        EXPECT_EQ(b[0], 32) << c.what;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[1]), 12), "QVLED-2017-T");
        EXPECT_EQ(Bytes(b.begin() + 13, b.begin() + 33), c.bytes13to32) << c.what;
        // The sum runs over bytes 1 to 32 and keeps only its low eight bits; the length byte and
        // the four zero bytes at the end are left out.
        uint8_t sum = 0;
        for (int i = 1; i <= 32; ++i) sum = uint8_t(sum + b[i]);
        EXPECT_EQ(b[33], sum) << c.what;
        EXPECT_EQ(Bytes(b.begin() + 34, b.end()), Bytes(4, 0)) << c.what;
    }
}

TEST_F(SetPayload, RefusalsNameTheTextOrTheAddress) {
    // Each case spoils one field of a copy of this input, so the refusal can only come from that
    // field.
    const NetworkInput good{0, 0, "192.168.1.50", "255.255.255.0", "192.168.1.1", "5005"};
    // With conversion set, the text is just the piece that isn't a number, empty for two dots in a
    // row, and the dialog puts the sentence around it. Without it, the text is the whole message.
    struct Case {
        const char* what;
        std::function<void(NetworkInput&)> change;
        bool conversion;
        QString text;
    } cases[] = {
        {"two dots in a row", [](NetworkInput& i) { i.ip = "192.168..1"; }, true, ""},
        {"a letter", [](NetworkInput& i) { i.gateway = "192.168.1.x"; }, true, "x"},
        {"empty mask", [](NetworkInput& i) { i.mask = ""; }, true, ""},
        {"port text", [](NetworkInput& i) { i.port = "50o5"; }, true, "50o5"},
        {"five parts", [](NetworkInput& i) { i.ip = "1.2.3.4.5"; }, false,
         u("IP地址“1.2.3.4.5”超过四段")},
        {"five mask parts", [](NetworkInput& i) { i.mask = "255.255.255.0.0"; }, false,
         u("子网掩码“255.255.255.0.0”超过四段")},
    };
    for (const Case& c : cases) {
        NetworkInput input = good;
        c.change(input);
        PayloadRefusal refusal;
        EXPECT_FALSE(setup.payload(input, "192.168.1.100", &refusal)) << c.what;
        EXPECT_EQ(refusal.conversion, c.conversion) << c.what;
        EXPECT_EQ(refusal.text, c.text) << c.what;
    }
}

// ---- the dialogs -------------------------------------------------------------------------

class NetSetupDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        glow::testing::ensureApplication();
        std::string reason;
        net_ = NetnsPair::create(&reason);
        // A machine that can't make the namespaces skips these tests. TearDown() still runs then,
        // with the pointers unset, so it must not count on anything having been created.
        if (!net_) GTEST_SKIP() << reason;
        ASSERT_TRUE(net_->host("addr add 192.168.1.20/24 dev lan0"));
        // The user-interface thread, and every thread it starts, in the host namespace.
        joined_ = std::make_unique<JoinedNamespace>(net_->host());
        ASSERT_TRUE(joined_->ok());
        app_ = std::make_unique<DeskApp>(services_);
        ASSERT_TRUE(app_->start(dir_.path()));
        app_->show();
        // Both dialogs belong to the main form; the pointers are good only until app_ is reset.
        find_ = app_->mainForm().findChild<TFindDevForm*>();
        setting_ = app_->mainForm().findChild<TARPSetForm*>();
        ASSERT_TRUE(find_ && setting_);
    }
    // The network settings in the operation log of the data folder, oldest first.
    std::vector<oplog::LogEntry> networkEntries() {
        // Entries are written in the background, so the log is flushed before a second reader
        // opens the file.
        EXPECT_TRUE(app_->operationLog()->flush(std::chrono::seconds(10)));
        oplog::LogReader reader(oplog::DatabaseSetting::sqliteFile(dir_.filePath(kDefaultLogFile)));
        EXPECT_TRUE(reader.open()) << reader.error().toStdString();
        oplog::LogFilter filter;
        filter.operation = "network-set";
        std::vector<oplog::LogEntry> found;
        // The reader hands out the newest entry first; inserting at the front turns the list round
        // to oldest first.
        reader.forEach(filter, [&](const oplog::LogEntry& e) { found.insert(found.begin(), e); });
        return found;
    }
    void TearDown() override {
        // Comes first because a test that lowered the capabilities may have ended early at an
        // assertion. The application then goes before the simulator, the capture and the namespace
        // it works with.
        setRawCapabilities(true);
        app_.reset();
        sim_.stop();
        tap_.reset();
        joined_.reset();
    }

    // Controllers answering on seg0 in this order, and a capture there.
    void serve(const std::vector<std::pair<ControllerAddress, raw::NetworkSettings>>& members) {
        std::vector<std::shared_ptr<sim::Controller>> controllers;
        for (const auto& [id, s] : members) {
            auto c = sim_.addController(id);
            Bytes block = c->block(cmd::kNetwork);
            // The settings take up the beginning of the network block; the rest keeps the
            // controller's own values.
            std::memcpy(block.data(), &s, sizeof s);
            c->setBlock(cmd::kNetwork, block);
            controllers.push_back(c);
        }
        std::string error;
        // A socket stays in the namespace it was opened in, so opening capture and responders
        // inside the segment is enough. The capture is opened first, so that it misses none of the
        // controllers' traffic.
        bool served = net_->inside(net_->segment(), [&] {
            tap_ = RawTap::open(NetnsPair::kSegmentIf, {}, &error);
            return tap_ &&
                   sim_.serveRawEthernet(NetnsPair::kSegmentIf, controllers, &error) != nullptr;
        });
        ASSERT_TRUE(served) << error;
    }

    template <typename Widget>
    static Widget* control(QWidget* form, const char* name) {
        auto* widget = form->findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    static void click(QWidget* form, const char* name) {
        control<QPushButton>(form, name)->click();
    }
    // Lets the dialog's call finish, the event loop running meanwhile.
    template <typename Form>
    static bool waitIdle(Form* form) {
        return glow::testing::eventually(
            [form] {
                QCoreApplication::processEvents();
                return !form->busy();
            },
            10s);
    }
    QString cell(int row, int column) const { return find_->cell(row, column); }
    QStringList row(int r) const {
        QStringList texts;
        for (int c = 0; c < 9; ++c) texts << cell(r, c);
        return texts;
    }
    // Opens the search dialog the way its showing does, without the modal loop.
    void openSearch() {
        find_->hide();
        find_->show();
    }
    // The button works once per showing, so each call needs an openSearch() before it.
    void search() {
        click(find_, "Button1");
        ASSERT_TRUE(waitIdle(find_));
    }
    // Double-clicks a grid row; `inside` runs while the setting dialog is
    // shown modally, which it closes afterwards.
    void doubleClickRow(int r, std::function<void()> inside = {}) {
        QTableWidget* grid = find_->grid();
        // Queued before the double click because the modal dialog blocks inside it: the timer
        // fires in the dialog's own event loop, runs `inside` and closes the dialog. The second
        // look at isVisible() covers an `inside` that has closed it already. With no dialog open,
        // neither step runs.
        QTimer::singleShot(0, [this, inside] {
            if (setting_->isVisible() && inside) inside();
            if (setting_->isVisible()) setting_->reject();
        });
        // Column 3 holds the IP address; the click lands in the middle of that cell.
        const QRect rect = grid->visualRect(grid->model()->index(r, 3));
        doubleClickAt(grid->viewport(), rect.center());
        // Lets the timer expire now, so that it can't go off later and close a dialog of the next
        // call.
        QCoreApplication::processEvents();  // the timer, when no dialog opened
    }
    // The set frames glowlink put on the segment.
    std::vector<Bytes> setFramesSeen() const {
        std::vector<Bytes> out;
        for (const auto& f : tap_->frames())
            if (f.bytes.size() >= 80 && f.bytes[12] == 0x08 && f.bytes[13] == 0x06 &&
                f.bytes[21] == 1 && f.bytes[54] == 'T')
                out.push_back(f.bytes);
        return out;
    }

    // Declared first and so destroyed last, after everything that has sockets or threads in the
    // two namespaces.
    std::unique_ptr<NetnsPair> net_;
    std::unique_ptr<JoinedNamespace> joined_;
    sim::Simulator sim_;
    std::unique_ptr<RawTap> tap_;
    QTemporaryDir dir_;
    MessageRecorder messages_;
    GlowLink link_;
    SystemClock clock_;
    glow::testing::FileDialogScript files_;
    DeskServices services_{messages_, link_, clock_, files_};
    std::unique_ptr<DeskApp> app_;
    TFindDevForm* find_ = nullptr;
    TARPSetForm* setting_ = nullptr;
};

TEST_F(NetSetupDialogs, MenuEntryOpensTheSearchModallyWithItsGridAndAdapter) {
    QString caption;
    bool modal = false;
    QStringList items;
    QPoint dialogCentre;
    // The menu entry blocks while the dialog is open, so the look at it is queued beforehand. It
    // has to close the dialog, or trigger() would not return. If no dialog is up, the variables
    // stay empty and the checks below fail.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog) return;
        dialogCentre = dialog->frameGeometry().center();
        caption = dialog->windowTitle();
        modal = dialog->isModal();
        auto* box = dialog->findChild<QComboBox*>("ComboBox1");
        for (int i = 0; box && i < box->count(); ++i) items << box->itemText(i);
        dialog->close();
    });
    app_->mainForm().menuAction("N11")->trigger();
    EXPECT_EQ(caption, u("设备查询"));
    EXPECT_TRUE(modal);
    const QPoint offCentre = dialogCentre - app_->mainForm().frameGeometry().center();
    // Two pixels are allowed for the rounding of the two centres.
    EXPECT_LE(offCentre.manhattanLength(), 2) << "over the middle of the main window";
    // Only adapters with an IPv4 address are offered: lan0 here.
    EXPECT_EQ(items, QStringList{"192.168.1.20 lan0 veth " +
                                 QString::fromStdString(net_->macOf(net_->host(), "lan0"))});

    QTableWidget* grid = find_->grid();
    EXPECT_EQ(grid->columnCount(), 9);
    EXPECT_EQ(grid->rowCount(), 255) << "255 rows below the header";
    const int widths[] = {20, 60, 60, 95, 95, 95, 60, 95, 68};
    const QStringList headers = {
        "", u("工作模式"), u("通讯方式"), u("IP地址"), u("子网掩码"), u("网关"), u("端口"), "", ""};
    for (int c = 0; c < 9; ++c) {
        EXPECT_EQ(grid->columnWidth(c), widths[c]) << c;
        EXPECT_EQ(grid->horizontalHeaderItem(c)->text(), headers[c]) << c;
    }
    EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_FALSE(grid->wordWrap());
    EXPECT_EQ(find_->findChild<QLabel*>("Label1")->text(), u("网卡"));
}

TEST_F(NetSetupDialogs, OneSearchPerShowingFillsRowsWhileTheWindowKeepsRepainting) {
    serve({{{1, 1}, settings({192, 168, 1, 101})},
           {{1, 2}, settings({192, 168, 1, 102}, 2, 2, 40000)}});
    openSearch();
    auto* query = control<QPushButton>(find_, "Button1");
    ASSERT_TRUE(query->isEnabled());

    int ticks = 0;
    QTimer ticker;
    // Ticks need a running event loop. A 2.5 s search has room for about 50 of them at 50 ms; the
    // 20 asked for below leave a margin for a slow machine.
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    click(find_, "Button1");
    EXPECT_FALSE(query->isEnabled());
    EXPECT_TRUE(find_->busy());
    EXPECT_FALSE(find_->findChild<QProgressBar*>("BusyBar")->isHidden());
    ASSERT_TRUE(waitIdle(find_));
    ticker.stop();
    EXPECT_GE(ticks, 20) << "the event loop ran through the 2.5 s search";
    EXPECT_TRUE(find_->findChild<QProgressBar*>("BusyBar")->isHidden());

    // Rows follow the order in which serve() was given the controllers.
    EXPECT_EQ(row(0), (QStringList{"", u("服务器"), "TCP", "192.168.1.101", "255.255.255.0",
                                   "192.168.1.1", "5005", "", ""}));
    EXPECT_EQ(row(1), (QStringList{"", u("客户端"), "UDP", "192.168.1.102", "255.255.255.0",
                                   "192.168.1.1", "40000", "", ""}));
    EXPECT_EQ(row(2), QStringList(9, ""));
    EXPECT_EQ(find_->grid()->item(0, 3)->textAlignment(), int(Qt::AlignCenter));
    EXPECT_FALSE(query->isEnabled()) << "until the dialog is shown again";
    EXPECT_TRUE(messages_.texts().isEmpty());

    // A click meanwhile does nothing; a new showing clears the grid and allows one more.
    click(find_, "Button1");
    EXPECT_FALSE(find_->busy());
    openSearch();
    EXPECT_TRUE(query->isEnabled());
    EXPECT_EQ(row(0), QStringList(9, ""));
}

TEST_F(NetSetupDialogs, GridRowRules) {
    // Work mode or protocol 0 reads "未知"; a record with one above 2 ends the list.
    serve({{{1, 1}, settings({192, 168, 1, 101}, 0, 1)},
           {{1, 2}, settings({192, 168, 1, 102}, 2, 0)},
           {{1, 3}, settings({192, 168, 1, 103}, 3, 1)},
           {{1, 4}, settings({192, 168, 1, 104})}});
    openSearch();
    search();
    EXPECT_EQ(cell(0, 1), u("未知"));
    EXPECT_EQ(cell(0, 2), "TCP");
    EXPECT_EQ(cell(1, 1), u("客户端"));
    EXPECT_EQ(cell(1, 2), u("未知"));
    // Mode 3 in the third record ends the list, so the fourth controller is missing too although
    // its own values are valid.
    EXPECT_EQ(row(2), QStringList(9, ""));
    EXPECT_EQ(row(3), QStringList(9, ""));
}

TEST_F(NetSetupDialogs, MoreControllersThanRowsFillEveryRow) {
    std::vector<std::pair<ControllerAddress, raw::NetworkSettings>> many;
    for (int n = 0; n < 300; ++n)
        many.push_back({{uint8_t(1 + n / 200), uint8_t(n % 200)},
                        settings({10, 0, uint8_t(n / 250), uint8_t(1 + n % 250)})});
    ASSERT_TRUE(net_->host("addr add 10.0.9.9/16 dev lan0"));
    serve(many);
    openSearch();
    search();
    EXPECT_EQ(cell(0, 3), "10.0.0.1");
    EXPECT_EQ(cell(254, 3), "10.0.1.5");
    EXPECT_EQ(cell(254, 6), "5005");
}

TEST_F(NetSetupDialogs, DoubleClickOnlyOnAFilledRow) {
    serve({{{1, 1}, settings({192, 168, 1, 101})}});
    openSearch();
    search();
    bool shown = false;
    doubleClickRow(3, [&] { shown = true; });
    EXPECT_FALSE(shown) << "an empty row";
    // The first three columns are 20, 60 and 60 wide, so x = 150 lies in the header of the address
    // column, which starts at 140.
    doubleClickAt(find_->grid()->horizontalHeader()->viewport(), QPoint(150, 5));
    EXPECT_FALSE(setting_->isVisible()) << "the header row";

    QString mode, protocol, ip, mask, gateway, port, caption;
    bool enabled = false;
    doubleClickRow(0, [&] {
        // Read while the dialog is open, as doubleClickRow() closes it afterwards; the values must
        // be those of the clicked row.
        caption = setting_->windowTitle();
        mode = control<QComboBox>(setting_, "ComboBox1")->currentText();
        protocol = control<QComboBox>(setting_, "ComboBox2")->currentText();
        ip = control<QLineEdit>(setting_, "Edit1")->text();
        mask = control<QLineEdit>(setting_, "Edit2")->text();
        gateway = control<QLineEdit>(setting_, "Edit3")->text();
        port = control<QLineEdit>(setting_, "Edit4")->text();
        enabled = control<QPushButton>(setting_, "Button1")->isEnabled();
        shown = setting_->isModal();
    });
    EXPECT_TRUE(shown);
    EXPECT_EQ(caption, u("参数设置"));
    EXPECT_EQ(
        (QStringList{mode, protocol, ip, mask, gateway, port}),
        (QStringList{u("服务器"), "TCP", "192.168.1.101", "255.255.255.0", "192.168.1.1", "5005"}));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(setting_->row(), 0);
}

TEST_F(NetSetupDialogs, SettingChangesTheControllerAndItsRowThenANewSearchShowsIt) {
    serve({{{1, 1}, settings({192, 168, 1, 100})}, {{1, 2}, settings({192, 168, 1, 101})}});
    openSearch();
    search();
    ASSERT_EQ(cell(0, 3), "192.168.1.100");

    bool disabledAfter = false;
    doubleClickRow(0, [&] {
        // Index 1 is the second choice in both lists, client and UDP, while the controller starts
        // as a TCP server; every field that differs afterwards comes from this dialog.
        control<QComboBox>(setting_, "ComboBox1")->setCurrentIndex(1);
        control<QComboBox>(setting_, "ComboBox2")->setCurrentIndex(1);
        control<QLineEdit>(setting_, "Edit1")->setText("192.168.1.50");
        control<QLineEdit>(setting_, "Edit2")->setText("255.255.255.0");
        control<QLineEdit>(setting_, "Edit3")->setText("192.168.1.1");
        control<QLineEdit>(setting_, "Edit4")->setText("5005");
        click(setting_, "Button1");
        EXPECT_TRUE(setting_->busy());
        // The setting runs in the background. It has to finish before this function returns,
        // because the dialog is closed right after.
        waitIdle(setting_);
        disabledAfter = !control<QPushButton>(setting_, "Button1")->isEnabled();
    });
    EXPECT_EQ(messages_.texts(), QStringList{u("修改成功")});
    EXPECT_TRUE(disabledAfter) << "one setting per showing";
    // The row shows the new values without another search, and the row below keeps its own.
    EXPECT_EQ(row(0), (QStringList{"", u("客户端"), "UDP", "192.168.1.50", "255.255.255.0",
                                   "192.168.1.1", "5005", "", ""}));
    EXPECT_EQ(cell(1, 3), "192.168.1.101");
    const auto logged = networkEntries();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].result, 0);
    EXPECT_EQ(logged[0].sign, "");
    EXPECT_EQ(logged[0].message, u("修改成功"));
    // Only the beginning is compared, since the text after it names the network adapter, which
    // depends on the machine.
    EXPECT_TRUE(logged[0].summary.startsWith(
        u("控制卡 192.168.1.100 → IP 192.168.1.50, 掩码 255.255.255.0, 网关 192.168.1.1, 端口 "
          "5005, 客户端, UDP\n网卡 ")))
        << logged[0].summary.toStdString();

    auto sets = setFramesSeen();
    ASSERT_EQ(sets.size(), 1u);
    const Bytes& f = sets[0];
    // The payload starts at byte 42 of the frame. These are the bytes of the worked example in the
    // payload test, here as they were seen on the wire.
    EXPECT_EQ(Bytes(f.begin() + 42 + 13, f.begin() + 42 + 33),
              (Bytes{0xC0, 0xA8, 0x01, 0x64, 0x02, 0x02, 0xC0, 0xA8, 0x01, 0x32,
                     0xFF, 0xFF, 0xFF, 0x00, 0xC0, 0xA8, 0x01, 0x01, 0x8D, 0x13}));
    // The 32 bytes add up to 2919; less 11 * 256 that is 103, or 0x67.
    EXPECT_EQ(f[42 + 33], 0x67);
    EXPECT_EQ(Bytes(f.begin() + 42 + 34, f.begin() + 80), Bytes(4, 0));
    Bytes block = sim_.controller({1, 1})->block(cmd::kNetwork);
    // Frame bytes 59 to 74 are payload bytes 17 to 32, mode to port. The controller stores these
    // 16 as they come; the current address before them only says which controller is meant.
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 16), Bytes(f.begin() + 59, f.begin() + 75));

    openSearch();
    search();
    QStringList ips = {cell(0, 3), cell(1, 3)};
    // The answers may come in another order after the change, so the two addresses are compared
    // sorted. As text, .101 comes before .50.
    ips.sort();
    EXPECT_EQ(ips, (QStringList{"192.168.1.101", "192.168.1.50"}));
}

TEST_F(NetSetupDialogs, RefusedInputSendsNothingAndAnUnansweredSettingFails) {
    serve({{{1, 1}, settings({192, 168, 1, 100})}});
    openSearch();
    search();
    const QStringList before = row(0);
    struct Case {
        const char* edit;
        const char* text;
        QString message;
    } cases[] = {
        {"Edit1", "192.168.1.x", u("IP地址: 'x' 不是有效的整数")},
        {"Edit3", "192..1", u("网关: '' 不是有效的整数")},
        {"Edit4", "port", u("端口: 'port' 不是有效的整数")},
        {"Edit2", "255.255.255.0.0", u("子网掩码“255.255.255.0.0”超过四段")},
    };
    // Each round opens the dialog anew, which fills it from the row again, so only the field
    // changed here is wrong.
    for (const Case& c : cases) {
        messages_.clear();
        bool stillEnabled = false;
        doubleClickRow(0, [&] {
            control<QLineEdit>(setting_, c.edit)->setText(c.text);
            click(setting_, "Button1");
            // Refused input is found before anything is sent, so the one setting per showing isn't
            // used up and the user can correct the field.
            stillEnabled =
                !setting_->busy() && control<QPushButton>(setting_, "Button1")->isEnabled();
        });
        EXPECT_EQ(messages_.texts(), QStringList{c.message}) << c.edit;
        EXPECT_TRUE(stillEnabled) << c.edit;
    }
    EXPECT_TRUE(setFramesSeen().empty());

    // The controller falls silent: the setting goes out, nobody acknowledges it.
    sim_.rawResponders()[0]->stop();
    messages_.clear();
    doubleClickRow(0, [&] {
        control<QLineEdit>(setting_, "Edit1")->setText("192.168.1.60");
        click(setting_, "Button1");
        waitIdle(setting_);
    });
    EXPECT_EQ(messages_.texts(), QStringList{u("修改失败")});
    // The grid takes the new values only after an acknowledgement; without one the row stays as
    // the search left it.
    EXPECT_EQ(row(0), before);
    // One frame in all: the refused inputs sent none, and the unanswered setting isn't repeated.
    EXPECT_EQ(setFramesSeen().size(), 1u);
    // Only the setting that went out is logged, as unanswered.
    const auto logged = networkEntries();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].result, oplog::kResultNoAnswer);
    EXPECT_EQ(logged[0].message, u("修改失败"));
}

TEST_F(NetSetupDialogs, WithoutTheRawCapabilityBothDialogsSaySoOnce) {
    serve({{{1, 1}, settings({192, 168, 1, 100})}});
    // The text names the running program's own file, so the command in it can be used as it
    // stands.
    const QString text = netsetup_text::noPermission(QCoreApplication::applicationFilePath());
    EXPECT_TRUE(text.contains("setcap cap_net_raw,cap_net_admin+eip " +
                              QCoreApplication::applicationFilePath()));

    // A search with the capability, to have a row; then the setting without it.
    openSearch();
    search();
    ASSERT_EQ(cell(0, 3), "192.168.1.100");
    // Lowered only now, since the setting dialog opens on a filled row and filling one takes a
    // search that works. Threads started from here on inherit the lowered set.
    ASSERT_TRUE(setRawCapabilities(false));
    doubleClickRow(0, [&] {
        click(setting_, "Button1");
        waitIdle(setting_);
    });
    // Exactly one message: the missing permission takes the place of the general failure text and
    // doesn't come on top of it.
    EXPECT_EQ(messages_.texts(), QStringList{text}) << "instead of 修改失败";
    EXPECT_TRUE(setFramesSeen().empty());

    messages_.clear();
    openSearch();
    search();
    EXPECT_EQ(messages_.texts(), QStringList{text});
    // The new showing cleared the row found earlier, and a search without permission puts nothing
    // in its place.
    EXPECT_EQ(row(0), QStringList(9, ""));
    ASSERT_TRUE(setRawCapabilities(true));
}

// ---- how they look -----------------------------------------------------------------------

TEST_F(NetSetupDialogs, ScreenshotsForReview) {
    // Writes pictures only when asked to by the environment variable; a normal run skips this and
    // leaves no files in /tmp.
    if (qEnvironmentVariableIsEmpty("GLOW_SCREENSHOTS")) GTEST_SKIP() << "set GLOW_SCREENSHOTS=1";
    serve({{{1, 1}, settings({192, 168, 1, 100})},
           {{1, 2}, settings({192, 168, 1, 101}, 2, 2, 40000)}});
    openSearch();
    search();
    find_->grid()->selectRow(1);
    find_->grab().save("/tmp/find_dev_form.png");
    // The setting dialog is visible only inside this call, so its picture is taken there; the
    // search dialog was saved before, with row 1 selected.
    doubleClickRow(1, [&] { setting_->grab().save("/tmp/arp_set_form.png"); });
}

}  // namespace
}  // namespace glow
