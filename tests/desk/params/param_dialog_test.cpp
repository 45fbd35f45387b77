// The parameter dialog's behaviours, driven by object name against
// simulated controllers: what each page sends, shows and refuses.
#include <sys/stat.h>

#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimeEdit>
#include <map>

#include "param_site.h"
#include "raw_peer.h"
#include "screenshots.h"

namespace glow::testing {
namespace {

// Sign number shared by the tests. It is the device the dialog acts on, the section number in
// dev.ini, and the 4 in the "D4" of the status line.
constexpr int kSign = 4;
// Zone 3, crossing 7. The two numbers differ, so a swap of the two lists or of the two id bytes
// shows up in a test.
constexpr ControllerAddress kId{3, 7};

// Takes plain ints so that expected blocks can be written without casts, which uint8_t elements
// would need for computed values. Each value is cut to its low 8 bits.
Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(uint8_t(v));
    return out;
}

// Copies the encoded block into a Bytes, the type that setBlock() takes and stored() returns, so a
// typed block can be planted on the controller or compared with what arrived there.
template <typename Block>
Bytes bytesOf(const Block& block) {
    auto raw = encodeBlock(block);
    return Bytes(raw.begin(), raw.end());
}

// One direct controller as the current device, the dialog open on it.
class Dialog : public ParamSite {
protected:
    // The order matters. The program count has to be set before open(), because the dialog decides
    // on opening which program boxes to show. Requests are forgotten last, so requestCount()
    // counts only what the test itself sets off; some tests rely on this and never call
    // forgetRequests() themselves.
    void start(int programs = 8) {
        controller = directDevice(kSign, kId);
        ProgramDirectory directory;
        directory.count = uint8_t(programs);
        signs.setDirectory(kSign, directory);
        load(kSign);
        open();
        forgetRequests();
    }
    QCheckBox* box(int j) { return find<QCheckBox>(QString("programBox%1").arg(j)); }
    // Returns the ticked boxes a user could see, in ascending order. Hidden boxes can be ticked as
    // well, as "select all" ticks all 64. The test is isHidden() and not !isVisible(), because a
    // box on a page that is not shown is also not visible, though it belongs to the sign.
    std::vector<int> tickedVisible() {
        std::vector<int> out;
        for (int j = 0; j < 64; ++j)
            if (box(j)->isChecked() && !box(j)->isHidden()) out.push_back(j);
        return out;
    }
    void tick(std::initializer_list<int> boxes) {
        for (int j : boxes) box(j)->setChecked(true);
    }
    // Only slots 0 to 2 are worth setting: the end of slot 3 is fixed at 23:59 and its edit is
    // disabled.
    void setEnd(int slot, QTime time) {
        find<QTimeEdit>(QString("ioSlotEnd%1").arg(slot))->setTime(time);
    }
    // Fills the three fields that a display write parses as numbers. Blanking has a valid default,
    // so tests about the size are not refused for an empty blanking time.
    void enterDisplay(const QString& width, const QString& height, const QString& blanking = "1") {
        type("displayWidthEdit", width);
        type("displayHeightEdit", height);
        type("blankingTimeEdit", blanking);
    }
    // Expects exactly six texts in the order of the array below.
    // NetworkWriteTurnsEditsIntoOctetsOrRefusesThem uses the same positions for its field index,
    // so the two must be changed together.
    void enterNetwork(const QStringList& texts) {
        const char* edits[] = {"ipEdit",   "maskEdit",     "gatewayEdit",
                               "portEdit", "serverIpEdit", "serverPortEdit"};
        for (int i = 0; i < 6; ++i) type(edits[i], texts[i]);
    }
    // The block the simulated controller holds now, which after a successful write is what the
    // dialog sent. After a refused write it is still the old one, so such cases also check
    // requestCount().
    Bytes stored(uint8_t code) { return controller->block(code); }

    std::shared_ptr<sim::Controller> controller;
};

// ------------------------------------------------------------ 基本参数

TEST_F(Dialog, DisplayReadShowsTheBlockAndPicksTheScanOrder) {
    start();
    // The order is the eight bytes the controller reports, and the item is the entry of
    // scanOrderList expected for them. The reversed order must stay last, because the check after
    // the loop looks at the custom order it leaves behind.
    struct Case {
        Bytes order;
        int item;
    } cases[] = {
        {bytes({2, 3, 6, 7, 0, 1, 4, 5}), 3},
        {bytes({0, 1, 2, 3, 4, 5, 6, 7}), 1},
        {bytes({0, 1, 4, 5, 2, 3, 6, 7}), 0},
        {bytes({7, 6, 5, 4, 3, 2, 1, 0}), 4},  // no preset: the custom order
    };
    for (const Case& c : cases) {
        DisplayParameters block;
        block.width = 320;
        block.height = 16;
        block.panelType = 2;
        block.dotOrder = 1;
        block.dataPolarity = 2;
        block.oePolarity = 2;
        block.decoderOutput = 1;
        block.blankingTime = 250;
        block.scanMode = 4;
        block.dataRows = 16;
        std::copy(c.order.begin(), c.order.end(), block.scanOrder);
        // A non-zero byte in a part of the block that no control shows. The whole-block comparison
        // at the end of the loop would fail if the read dropped it.
        block.reserved[3] = 0x5A;
        controller->setBlock(cmd::kDisplay, bytesOf(block));
        messages.clear();
        click("displayReadButton");
        EXPECT_EQ(messages.texts(), QStringList{"获取成功"});
        EXPECT_EQ(selected("scanOrderList"), c.item);
        EXPECT_EQ(text("displayWidthEdit"), "320");
        EXPECT_EQ(text("blankingTimeEdit"), "250");
        // The lists show positions, not raw values. Panel type 2 is item 1 and decoder output 1 is
        // item 0, while scan mode 4 is item 2 and 16 data rows are item 4, found through a table.
        EXPECT_EQ(selected("panelTypeList"), 1);
        EXPECT_EQ(selected("decoderOutputList"), 0);
        EXPECT_EQ(selected("scanModeList"), 2);
        EXPECT_EQ(selected("dataRowsList"), 4);
        // The sign record takes the whole block; the main window shows its size.
        EXPECT_EQ(bytesOf(signs.displayParameters(kSign)), bytesOf(block));
    }
    const ScanOrderBytes reversed{7, 6, 5, 4, 3, 2, 1, 0};
    EXPECT_EQ(form->basicPage().customScanOrder(), reversed);
    // A scan mode outside the table leaves its list as it was.
    DisplayParameters odd;
    // Neither 3 nor 0 rows is in its table, so both lists keep items 2 and 4 from the loop's last
    // read. The panel type behaves differently: its item is computed from the value, so 0 clears
    // the selection.
    odd.scanMode = 3;
    odd.dataRows = 0;
    controller->setBlock(cmd::kDisplay, bytesOf(odd));
    click("displayReadButton");
    EXPECT_EQ(selected("scanModeList"), 2);
    EXPECT_EQ(selected("dataRowsList"), 4);
    EXPECT_EQ(selected("panelTypeList"), -1);  // 0 is no item
}

TEST_F(Dialog, DisplayWriteChecksSizeAndNumbersBeforeAnythingIsSent) {
    start();
    // One row for each outcome of a write. Where several fields are wrong the message tells which
    // check ran first, so the order of the checks is part of what is tested.
    struct Case {
        QString width, height, blanking;
        QString message;
        int sentWidth;  // -1: nothing sent
    } cases[] = {
        {"256", "160", "3", "设置成功", 256},
        {"263", "165", "3", "超过最大的屏宽屏高定义", -1},
        {"264", "160", "x", "超过最大的屏宽屏高定义", -1},  // the size is checked first
        {"25a", "160", "3", "屏宽: '25a' 不是有效的整数", -1},
        {"64", "", "3", "屏高: '' 不是有效的整数", -1},
        {"64", "32", "3.5", "消影时间: '3.5' 不是有效的整数", -1},
        {"65600", "32", "300", "设置成功", 64},  // low 16 bits: 65600 - 65536
    };
    for (const Case& c : cases) {
        // Zeroes the controller's block, so a block left by an earlier row cannot pass for the one
        // this row should send.
        controller->setBlock(cmd::kDisplay, Bytes(28, 0));
        messages.clear();
        forgetRequests();
        enterDisplay(c.width, c.height, c.blanking);
        click("displayWriteButton");
        EXPECT_EQ(messages.texts(), QStringList{c.message}) << c.width.toStdString();
        if (c.sentWidth < 0) {
            EXPECT_EQ(requestCount(), 0u) << c.width.toStdString();
            continue;
        }
        Bytes sent = stored(cmd::kDisplay);
        EXPECT_EQ(readLe16(sent.data()), c.sentWidth);
        // The blanking time is cut to 8 bits. In the last row 300 becomes 300 - 256 = 44 and the
        // write still succeeds.
        EXPECT_EQ(sent[9], uint8_t(c.blanking.toInt()));
    }
}

TEST_F(Dialog, UnsetListsSend255AndBytes20To27ComeFromTheLastRead) {
    // The second sign has to exist before start() loads the configuration. It has its own id, so
    // its blocks are kept apart from those of the first sign.
    auto other = directDevice(5, {3, 8});
    start();
    // Before any read: zero; lists never chosen: 255.
    enterDisplay("128", "32");
    click("displayWriteButton");
    Bytes first = stored(cmd::kDisplay);
    // Bytes 0 to 3 are width and height, bytes 4 to 8 belong to five lists. A list without a
    // selection has index -1, and what arrives is 255.
    EXPECT_EQ(Bytes(first.begin() + 4, first.begin() + 9), Bytes(5, 255));
    EXPECT_EQ(Bytes(first.begin() + 20, first.end()), Bytes(8, 0));

    // Read sign A, write sign B: A's bytes 20..27 go to B.
    DisplayParameters a;
    a.width = 64;
    a.height = 16;
    // Gives 0x11, 0x22 up to 0x88. Eight different values reveal a shifted or shortened copy.
    for (int i = 0; i < 8; ++i) a.reserved[i] = uint8_t(0x11 * (i + 1));
    controller->setBlock(cmd::kDisplay, bytesOf(a));
    click("displayReadButton");
    // Changes the current device while the dialog stays open, so the page still holds the bytes it
    // read from the first sign when it writes to the second.
    state.device = 5;
    enterDisplay("96", "16");
    click("displayWriteButton");
    Bytes toB = other->block(cmd::kDisplay);
    EXPECT_EQ(Bytes(toB.begin() + 20, toB.end()), Bytes(a.reserved, a.reserved + 8));
    EXPECT_EQ(readLe16(toB.data()), 96);
}

TEST_F(Dialog, NewScreenSizeResetsEveryAreaAndSavesTheSign) {
    start();
    // Sets the size the first write is compared with. Entering 128 x 32 again then counts as
    // unchanged and must leave the areas alone.
    signs.setScreenSize(kSign, {128, 32});
    for (int p = 0; p < 2; ++p) {
        store->addProgram(kSign);
        store->addArea(kSign, p);
        store->addArea(kSign, p);
    }
    // Gives all four areas a position and size that match neither the old screen nor the new one,
    // so both a kept area and a reset one can be recognised.
    store->change(kSign, [](SignRecord& r) {
        for (int p = 0; p < 2; ++p)
            for (int a = 0; a < 2; ++a) {
                r.programs[p].areas[a].x = 8;
                r.programs[p].areas[a].y = 4;
                r.programs[p].areas[a].width = 40;
                r.programs[p].areas[a].height = 12;
                r.programs[p].areas[a].contentWidth = 40;
            }
    });
    const QString setDat = store->setDatPath(kSign);
    // Identifies the file on disk by its inode number. The contents may be the same after a save,
    // so they cannot prove that one took place, but a file replaced by a new one has another
    // number. Returns 0 if the file cannot be examined.
    const auto inode = [&] {
        struct stat st {};
        return ::stat(QFile::encodeName(setDat).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const auto first = inode();

    // The same size: areas stay, set.dat is still written.
    messages.clear();
    enterDisplay("128", "32");
    click("displayWriteButton");
    EXPECT_EQ(messages.texts(), QStringList{"设置成功"});
    EXPECT_NE(inode(), first);  // replaced by a new file
    EXPECT_EQ(uint16_t(signs.record(kSign).programs[1].areas[1].x), 8);

    // A new size: every area covers the new screen; content sizes stay.
    enterDisplay("192", "64");
    click("displayWriteButton");
    for (int p = 0; p < 2; ++p)
        for (int a = 0; a < 2; ++a) {
            const AreaRecord& area = signs.record(kSign).programs[p].areas[a];
            EXPECT_EQ(uint16_t(area.x), 0);
            EXPECT_EQ(uint16_t(area.y), 0);
            EXPECT_EQ(uint16_t(area.width), 192);
            EXPECT_EQ(uint16_t(area.height), 64);
            EXPECT_EQ(uint16_t(area.contentWidth), 40);
        }
    EXPECT_EQ(signs.screenSize(kSign).width, 192);
    QFile file(setDat);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    EXPECT_EQ(uint8_t(saved[66]), 192);  // the stored width, offset 66

    // set.dat cannot be written: the controller has the block, and the
    // message says so beside the file's failure.
    QDir(QFileInfo(setDat).path()).removeRecursively();
    QFile blocker(QFileInfo(setDat).path());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
    blocker.close();
    messages.clear();
    enterDisplay("256", "64");
    click("displayWriteButton");
    // Both results must share one message box: first the success on the controller, then the
    // failure of the file with its path. The stored width of 256 confirms that the controller did
    // take the block.
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_TRUE(messages.last().startsWith("设置成功\n"));
    EXPECT_TRUE(messages.last().contains(QDir::toNativeSeparators(QFileInfo(setDat).path())));
    EXPECT_EQ(readLe16(stored(cmd::kDisplay).data()), 256);
}

TEST_F(Dialog, CustomScanOrderIsEditedInTheScanDialog) {
    start();
    DisplayParameters block;
    // Neighbouring pairs are swapped, so each list of the scan dialog must show a position other
    // than its own number.
    const uint8_t read[] = {1, 0, 3, 2, 5, 4, 7, 6};
    std::copy(std::begin(read), std::end(read), block.scanOrder);
    controller->setBlock(cmd::kDisplay, bytesOf(block));
    click("displayReadButton");

    // "确定" stores each list's index; a list without a selection stores 255.
    std::vector<int> shownOnOpen;
    // The handler must be registered before choose() opens the scan dialog. It presses a button
    // itself, so the dialog is closed again when the checks after choose() run.
    auto shown = whenShown<TScanForm>([&](TScanForm& scan) {
        for (int k = 0; k < 8; ++k) shownOnOpen.push_back(scan.list(k)->currentIndex());
        scan.list(0)->setCurrentIndex(7);
        scan.list(5)->setCurrentIndex(-1);
        scan.findChild<QPushButton*>("Button1")->click();
    });
    choose("scanOrderList", 4);
    EXPECT_TRUE(*shown);
    EXPECT_EQ(shownOnOpen, (std::vector<int>{1, 0, 3, 2, 5, 4, 7, 6}));
    enterDisplay("64", "32");
    click("displayWriteButton");
    Bytes sent = stored(cmd::kDisplay);
    // The read order 1,0,3,2,5,4,7,6 with list 0 set to 7 and list 5 cleared gives
    // 7,0,3,2,5,255,7,6. The 7 now appears twice, and the order is still accepted and sent.
    EXPECT_EQ(Bytes(sent.begin() + 12, sent.begin() + 20), bytes({7, 0, 3, 2, 5, 255, 7, 6}));

    // "取消" keeps the order; a preset chosen later goes as the preset.
    shown = whenShown<TScanForm>([](TScanForm& scan) {
        scan.list(1)->setCurrentIndex(6);
        scan.findChild<QPushButton*>("Button2")->click();
    });
    // The custom entry is already selected at this point, and choosing it again must still open
    // the dialog. Reacting only to a changed index would break this.
    choose("scanOrderList", 4);
    EXPECT_TRUE(*shown);
    click("displayWriteButton");
    sent = stored(cmd::kDisplay);
    EXPECT_EQ(Bytes(sent.begin() + 12, sent.begin() + 20), bytes({7, 0, 3, 2, 5, 255, 7, 6}));
    choose("scanOrderList", 2);
    click("displayWriteButton");
    sent = stored(cmd::kDisplay);
    EXPECT_EQ(Bytes(sent.begin() + 12, sent.begin() + 20), bytes({3, 2, 7, 6, 1, 0, 5, 4}));
}

TEST_F(Dialog, ControllerIdIsReadIntoTheListsAndWrittenWith255ForNoZone) {
    start();
    // There is one entry for each value from 0 to 255, so a list's index is the number itself and
    // needs no conversion.
    EXPECT_EQ(find<QComboBox>("zoneList")->count(), 256);
    EXPECT_EQ(selected("zoneList"), -1);
    click("controllerIdReadButton");  // the simulator answers with its own id
    EXPECT_EQ(selected("zoneList"), 3);
    EXPECT_EQ(selected("crossingList"), 7);
    find<QComboBox>("zoneList")->setCurrentIndex(-1);
    choose("crossingList", 9);
    click("controllerIdWriteButton");
    // The cleared zone list goes as 255 and the crossing as 9. Only the controller's block
    // changes; the device entry used by this program still says zone 3.
    EXPECT_EQ(stored(cmd::kControllerId), bytes({255, 9}));
    // The registry keeps the old numbers.
    EXPECT_EQ(site->devices[kSign].zone, 3);
}

TEST_F(Dialog, FirmwareVersionsShowEightCharactersWithoutAnEnd) {
    start();
    Bytes versions(16, 0);
    // The 16 bytes are two fields of eight. This text fills the first one and leaves no room for a
    // zero, so reading it up to the next zero would run into the second field and show
    // "IAP-2024v3".
    std::memcpy(versions.data(), "IAP-2024", 8);
    std::memcpy(versions.data() + 8, "v3", 2);
    ASSERT_TRUE(controller->setBlock(cmd::kFirmwareVersions, versions));
    click("firmwareReadButton");
    EXPECT_EQ(text("iapVersionEdit"), "IAP-2024");
    EXPECT_EQ(text("appVersionEdit"), "v3");
}

// ------------------------------------------------------------ 通讯参数

TEST_F(Dialog, SerialReadSelectsKnownRatesAndKeepsTheListForOthers) {
    start();
    SerialParameters block;
    block.baudRate = 9600;
    block.parity = 2;
    block.stopBits = 0;
    block.timeout = 500;
    controller->setBlock(cmd::kSerial, bytesOf(block));
    click("serialReadButton");
    EXPECT_EQ(find<QComboBox>("baudRateList")->currentText(), "9600");
    EXPECT_EQ(find<QComboBox>("parityList")->currentText(), "奇校验");
    EXPECT_EQ(find<QComboBox>("stopBitsList")->currentText(), "1");
    EXPECT_EQ(text("serialTimeoutEdit"), "500");

    // This rate is not in the list, so the list stays at 9600 while the rest of the block is still
    // taken over. The timeout 65535 proves the field is read as unsigned; as a signed 16-bit
    // number it would show -1.
    block.baudRate = 250000;
    block.timeout = 65535;
    controller->setBlock(cmd::kSerial, bytesOf(block));
    click("serialReadButton");
    EXPECT_EQ(find<QComboBox>("baudRateList")->currentText(), "9600");
    EXPECT_EQ(text("serialTimeoutEdit"), "65535");

    // Write: the rate's number, list indexes, the timeout cut to 16 bits.
    choose("baudRateList", 9);
    choose("parityList", 1);
    choose("stopBitsList", 3);
    type("serialTimeoutEdit", "70000");
    click("serialWriteButton");
    // Item 9 is 115200, which is 0x0001C200 and goes low byte first as 00 C2 01 00. The timeout is
    // 70000 - 65536 = 4464 = 0x1170, sent as 70 11.
    EXPECT_EQ(stored(cmd::kSerial), bytes({0x00, 0xC2, 0x01, 0x00, 1, 3, 0x70, 0x11}));
    // No rate chosen: its empty text is no number, nothing is sent.
    find<QComboBox>("baudRateList")->setCurrentIndex(-1);
    messages.clear();
    forgetRequests();
    click("serialWriteButton");
    EXPECT_EQ(messages.texts(), QStringList{"波特率: '' 不是有效的整数"});
    EXPECT_EQ(requestCount(), 0u);
}

TEST_F(Dialog, NetworkWriteTurnsEditsIntoOctetsOrRefusesThem) {
    start();
    choose("workModeList", 1);
    choose("protocolList", 1);
    // The texts follow the order of enterNetwork(). Each row replaces at most one of them, so an
    // unexpected result points to that one field.
    const QStringList example = {"192.168.1.100", "255.255.255.0", "192.168.1.1",
                                 "5005",          "192.168.1.2",   "6000"};
    struct Case {
        const char* what;
        int field;  // index into the edits, -1: the example as it is
        QString text;
        QString message;  // empty: no message at all
        Bytes sent;       // empty: nothing sent
    } cases[] = {
        {"documented example", -1, "", "设置成功",
         bytes({0x02, 0x02, 0xC0, 0xA8, 0x01, 0x64, 0xFF, 0xFF, 0xFF, 0x00, 0xC0,
                0xA8, 0x01, 0x01, 0x8D, 0x13, 0xC0, 0xA8, 0x01, 0x02, 0x70, 0x17})},
        {"three parts", 0, "10.0.0", "设置成功",
         bytes({2,   2, 10, 0,    0,    0,   255, 255, 255, 0,    192,
                168, 1, 1,  0x8D, 0x13, 192, 168, 1,   2,   0x70, 0x17})},
        {"octet cut to 8 bits", 4, "300.1.2.3", "设置成功",
         bytes({2,   2, 192, 168,  1,    100, 255, 255, 255, 0,    192,
                168, 1, 1,   0x8D, 0x13, 44,  1,   2,   3,   0x70, 0x17})},
        {"port cut to 16 bits", 3, "70000", "设置成功",
         bytes({2,   2, 192, 168,  1,    100, 255, 255, 255, 0,    192,
                168, 1, 1,   0x70, 0x11, 192, 168, 1,   2,   0x70, 0x17})},
        {"gateway empty", 2, "", "", {}},
        {"five parts", 1, "255.255.255.0.1", "子网掩码“255.255.255.0.1”超过四段", {}},
        {"empty part", 0, "192..1.100", "IP地址: '' 不是有效的整数", {}},
        {"letters", 4, "192.168.1.x", "服务器IP: 'x' 不是有效的整数", {}},
        {"server port empty", 5, "", "服务器端口: '' 不是有效的整数", {}},
    };
    for (const Case& c : cases) {
        controller->setBlock(cmd::kNetwork, Bytes(22, 0));
        QStringList texts = example;
        if (c.field >= 0) texts[c.field] = c.text;
        enterNetwork(texts);
        messages.clear();
        forgetRequests();
        click("networkWriteButton");
        // An empty gateway is a case of its own: the write stops without any message. The empty
        // message in its row therefore stands for an empty list of messages, not for a message
        // with no text.
        EXPECT_EQ(messages.texts(), c.message.isEmpty() ? QStringList() : QStringList{c.message})
            << c.what;
        if (c.sent.empty())
            EXPECT_EQ(requestCount(), 0u) << c.what;
        else
            EXPECT_EQ(stored(cmd::kNetwork), c.sent) << c.what;
    }
}

TEST_F(Dialog, NetworkReadShowsAddressesAndPortsUnsigned) {
    start();
    // The ports are 0xEA60 = 60000 and 0xFFFF = 65535. Both lie above 32767, so a signed 16-bit
    // conversion would show them as negative.
    controller->setBlock(cmd::kNetwork,
                         bytes({1,  2,  10, 20,   30,   255, 255, 255, 0,   0,    10,
                                20, 30, 1,  0x60, 0xEA, 10,  20,  30,  254, 0xFF, 0xFF}));
    click("networkReadButton");
    EXPECT_EQ(selected("workModeList"), 0);
    EXPECT_EQ(selected("protocolList"), 1);
    EXPECT_EQ(text("ipEdit"), "10.20.30.255");
    EXPECT_EQ(text("maskEdit"), "255.255.0.0");
    EXPECT_EQ(text("portEdit"), "60000");
    EXPECT_EQ(text("serverIpEdit"), "10.20.30.254");
    EXPECT_EQ(text("serverPortEdit"), "65535");
}

// ------------------------------------------------------------ 节目参数

TEST_F(Dialog, TickedProgramsBelongToThePortTheyWereTickedOn) {
    start();
    click("programPageButton");
    choose("programPortList", 2);  // port "3"
    tick({0, 2, 5});
    // Choosing another port first files the ticked boxes under the port being left, then shows the
    // boxes of the new one. The checks below see both halves: no box is ticked, and the block
    // already holds the three programs.
    choose("programPortList", 3);  // port "4": its own, empty list
    EXPECT_TRUE(tickedVisible().empty());
    const PortPrograms& port3 = form->programGroups().block().ports[2];
    EXPECT_EQ(port3.count, 3);
    EXPECT_EQ(Bytes(port3.programs, port3.programs + 3), bytes({0, 2, 5}));
    choose("programPortList", 2);
    EXPECT_EQ(tickedVisible(), (std::vector<int>{0, 2, 5}));

    choose("portModeList", 2);
    click("programGroupWriteButton");
    Bytes sent = stored(cmd::kProgramGroups);
    ASSERT_EQ(sent.size(), 103u);  // length field 108: the simulator takes no other size
    // The block is one mode byte and six ports of 17 bytes each, a count and room for 16 programs:
    // 1 + 6 * 17 = 103. Port index 2 starts at 1 + 2 * 17 = 35. Item 2 of the mode list goes as 3.
    Bytes expected(103, 0);
    expected[0] = 3;
    expected[35] = 3;
    expected[36] = 0;
    expected[37] = 2;
    expected[38] = 5;
    EXPECT_EQ(sent, expected);

    // Showing the page again makes port "1" current; the boxes stay ticked.
    click("basicPageButton");
    click("programPageButton");
    EXPECT_EQ(selected("programPortList"), 0);
    EXPECT_EQ(form->programGroups().currentPort(), 0);
    EXPECT_EQ(tickedVisible(), (std::vector<int>{0, 2, 5}));
}

TEST_F(Dialog, ReadTicksOnlyTheSignsProgramsAndSurvivesDamagedLists) {
    start(8);
    click("programPageButton");
    Bytes block(103, 0);
    block[0] = 2;
    block[1] = 3;  // port 0: 1, 4 and 10, which the sign does not have
    block[2] = 1;
    block[3] = 4;
    block[4] = 10;
    // Port 1 claims 200 entries although a port has room for 16. The odd entries are 71 to 85,
    // beyond the 64 boxes, and the even ones all name program 6. A reader that trusted the count
    // or the numbers would leave its arrays; the expected result is program 6, ticked once.
    block[1 + 17] = 200;  // port 1: a count past the list, entries past the boxes
    for (int i = 0; i < 16; ++i) block[size_t(2 + 17 + i)] = uint8_t(i % 2 ? 70 + i : 6);
    controller->setBlock(cmd::kProgramGroups, block);
    click("programGroupReadButton");
    EXPECT_EQ(selected("portModeList"), 1);
    EXPECT_EQ(tickedVisible(), (std::vector<int>{1, 4}));
    EXPECT_TRUE(box(10)->isHidden());
    choose("programPortList", 1);
    EXPECT_EQ(tickedVisible(), (std::vector<int>{6}));
    // Untouched ports go back as they came; visited ones as the boxes show them.
    click("programGroupWriteButton");
    Bytes sent = stored(cmd::kProgramGroups);
    // Program 10 has no visible box, so it was lost when port 0 was collected: its count falls
    // from 3 to 2. Port 1's count at byte 18 falls from 200 to 1 in the same way.
    EXPECT_EQ(sent[1], 2);  // port 0 was collected when port 1 was chosen: 1 and 4
    EXPECT_EQ(sent[18], 1);
    EXPECT_EQ(sent[19], 6);
}

TEST_F(Dialog, MoreThanSixteenTickedProgramsAreRefused) {
    start(20);
    click("programPageButton");
    find<QCheckBox>("selectAllBox")->click();
    EXPECT_TRUE(box(63)->isChecked());  // hidden boxes take the state too
    EXPECT_EQ(tickedVisible().size(), 20u);
    messages.clear();
    // A port holds 16 programs, so leaving it with 20 is refused. The list has to jump back to
    // port 0 and the current port must not move, or the boxes would later be filed under the wrong
    // port.
    choose("programPortList", 1);
    EXPECT_EQ(messages.texts(), QStringList{"端口1选中了20个节目，每个端口最多16个节目"});
    EXPECT_EQ(selected("programPortList"), 0);
    EXPECT_EQ(form->programGroups().currentPort(), 0);
    click("programGroupWriteButton");
    EXPECT_EQ(requestCount(), 0u);
    // Sixteen fit.
    for (int j = 16; j < 20; ++j) box(j)->setChecked(false);
    messages.clear();
    click("programGroupWriteButton");
    EXPECT_EQ(messages.texts(), QStringList{"设置成功"});
    EXPECT_EQ(stored(cmd::kProgramGroups)[1], 16);
    // Byte 18 comes right after port 0's sixteenth entry at byte 17, so an entry too many would
    // land in port 1's count.
    EXPECT_EQ(stored(cmd::kProgramGroups)[18], 0);  // nothing spilled into port 1
}

TEST_F(Dialog, IoEndTimesMustNotDecreaseInTimedMode) {
    start();
    click("programPageButton");
    choose("ioWorkModeList", 4);
    // Equal end times are allowed and only a decrease is refused. The last row differs by one
    // minute within the same hour, so comparing the hours alone would miss it.
    struct Case {
        QTime t1, t2, t3;
        bool ordered;
    } cases[] = {
        {{6, 0}, {12, 0}, {12, 0}, true},
        {{6, 0}, {5, 0}, {12, 0}, false},
        {{0, 0}, {0, 0}, {23, 59}, true},
        {{13, 1}, {13, 0}, {14, 0}, false},
    };
    for (const Case& c : cases) {
        setEnd(0, c.t1);
        setEnd(1, c.t2);
        setEnd(2, c.t3);
        messages.clear();
        forgetRequests();
        click("ioWriteButton");
        EXPECT_EQ(messages.texts(), QStringList{c.ordered ? "设置成功" : "时段结束时间有误"})
            << c.t2.toString().toStdString();
        EXPECT_EQ(requestCount(), c.ordered ? 1u : 0u);
        // Changing the port is refused the same way.
        messages.clear();
        choose("ioPortList", 2);
        EXPECT_EQ(selected("ioPortList"), c.ordered ? 2 : 0);
        EXPECT_EQ(form->ioOutput().currentPort(), c.ordered ? 2 : 0);
        // The next row sets its times on port 0, the port that was put into timed mode, so an
        // accepted switch has to be undone.
        if (c.ordered) choose("ioPortList", 0);
    }
    // Out of order is fine outside "定时".
    choose("ioWorkModeList", 1);
    messages.clear();
    click("ioWriteButton");
    EXPECT_EQ(messages.texts(), QStringList{"设置成功"});
}

TEST_F(Dialog, IoReadEndsEveryLastSlotAt2359AndShowsPortOne) {
    start();
    click("programPageButton");
    // Six ports of 18 bytes: mode and value, then four slots of hour, minute, mode and value. The
    // end of slot 3 is therefore at 2 + 3 * 4 = 14 and 15 within its port.
    Bytes block(108, 0);
    for (int p = 0; p < 6; ++p) {
        block[size_t(18 * p + 14)] = 10;  // the controller says 10:10
        block[size_t(18 * p + 15)] = 10;
    }
    block[0] = 3;  // port 0: pulse width, value 25, slot 0 pulse width 30
    block[1] = 25;
    block[2] = 7;
    block[3] = 45;
    block[4] = 3;
    block[5] = 30;
    controller->setBlock(cmd::kIoOutput, block);
    // Leaves port 0 first, so the check after the read proves that the read itself returns to port
    // 0.
    choose("ioPortList", 4);
    click("ioReadButton");
    EXPECT_EQ(selected("ioPortList"), 0);
    EXPECT_EQ(selected("ioWorkModeList"), 3);
    EXPECT_EQ(find<QComboBox>("ioValueList")->count(), 32);
    EXPECT_EQ(selected("ioValueList"), 25);
    EXPECT_EQ(find<QTimeEdit>("ioSlotEnd0")->time(), QTime(7, 45));
    EXPECT_EQ(selected("ioSlotValue0"), 30);
    EXPECT_EQ(find<QTimeEdit>("ioSlotEnd3")->time(), QTime(23, 59));
    click("ioWriteButton");
    Bytes sent = stored(cmd::kIoOutput);
    // Checks all six ports although the page showed just one of them after the read. The last end
    // time must be corrected in the whole block, not only in the controls.
    for (int p = 0; p < 6; ++p) {
        EXPECT_EQ(sent[size_t(18 * p + 14)], 23) << p;
        EXPECT_EQ(sent[size_t(18 * p + 15)], 59) << p;
    }
}

TEST_F(Dialog, IoModesChooseTheValuesOfferedAndHiddenSlotsStillGo) {
    start();
    click("programPageButton");
    auto* values = find<QComboBox>("ioValueList");
    choose("ioWorkModeList", 3);  // 脉宽
    EXPECT_EQ(values->count(), 32);
    EXPECT_FALSE(values->isHidden());
    choose("ioValueList", 20);
    // Value 20 does not exist in the two-entry list of the next mode. Refilling the list must fall
    // back to entry 0 and not keep an index outside it.
    choose("ioWorkModeList", 2);  // 跟随
    EXPECT_EQ(values->count(), 2);
    EXPECT_EQ(values->currentIndex(), 0);
    EXPECT_TRUE(values->isHidden());
    EXPECT_TRUE(find<QGroupBox>("ioSlotGroup")->isHidden());
    choose("ioWorkModeList", 4);  // 定时
    EXPECT_FALSE(find<QGroupBox>("ioSlotGroup")->isHidden());
    EXPECT_FALSE(find<QTimeEdit>("ioSlotEnd3")->isEnabled());
    choose("ioSlotMode1", 3);
    EXPECT_EQ(find<QComboBox>("ioSlotValue1")->count(), 32);
    choose("ioSlotValue1", 31);
    choose("ioSlotMode2", 2);
    EXPECT_TRUE(find<QComboBox>("ioSlotValue2")->isHidden());
    setEnd(1, QTime(8, 15));
    // Another mode hides the slots; they are stored and sent all the same.
    choose("ioWorkModeList", 1);
    EXPECT_TRUE(find<QGroupBox>("ioSlotGroup")->isHidden());
    // Going to another port and back forces a round trip through the stored block, so what is
    // shown afterwards comes from there and not from controls left as they were.
    choose("ioPortList", 5);
    choose("ioPortList", 0);  // port 0 comes back as it was stored
    EXPECT_EQ(selected("ioWorkModeList"), 1);
    EXPECT_EQ(selected("ioSlotValue1"), 31);
    click("ioWriteButton");
    Bytes sent = stored(cmd::kIoOutput);
    // Mode 1 and value 0, then slot 0 ending 0:00 with its two lists never chosen (255, 255), then
    // slot 1 with 8:15, mode 3, value 31. The mode of slot 2 follows at 2 + 2 * 4 + 2 = 12.
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 10), bytes({1, 0, 0, 0, 255, 255, 8, 15, 3, 31}));
    EXPECT_EQ(sent[12], 2);
}

// ------------------------------------------------------------ 扩展参数

TEST_F(Dialog, BrightnessGoesAsTheDocumentedBytes) {
    start();
    click("extendedPageButton");
    choose("adjustModeList", 1);
    choose("levelList", 20);
    // One row per slot: hour, minute, level. After the two leading bytes each slot takes three, so
    // the first row 6, 30, 25 goes as 06 1E 19, and the level of slot 2 is at 2 + 2 * 3 + 2 = 10.
    const int slots[4][3] = {{6, 30, 25}, {12, 0, 31}, {18, 0, 15}, {22, 0, 5}};
    for (int s = 0; s < 4; ++s) {
        choose(QString("brightnessHour%1").arg(s), slots[s][0]);
        choose(QString("brightnessMinute%1").arg(s), slots[s][1]);
        choose(QString("brightnessLevel%1").arg(s), slots[s][2]);
    }
    click("brightnessWriteButton");
    EXPECT_EQ(stored(cmd::kBrightness), bytes({0x02, 0x14, 0x06, 0x1E, 0x19, 0x0C, 0x00, 0x1F, 0x12,
                                               0x00, 0x0F, 0x16, 0x00, 0x05}));
    find<QComboBox>("brightnessLevel2")->setCurrentIndex(-1);
    click("brightnessWriteButton");
    EXPECT_EQ(stored(cmd::kBrightness)[10], 255);
}

TEST_F(Dialog, ScreenScheduleListsShowOnePeriodOfTheWorkingCopy) {
    start();
    // Period "02" chosen, its lists untouched after the page was shown: 255.
    click("extendedPageButton");
    choose("powerModeList", 1);
    choose("powerCommandList", 0);
    choose("offPeriodList", 1);
    // Leaving the page and showing it again clears the four time lists but keeps the chosen
    // period. The write then stores the cleared lists in that period as 255.
    click("basicPageButton");
    click("extendedPageButton");
    EXPECT_EQ(selected("offStartHourList"), -1);
    EXPECT_EQ(find<QComboBox>("offStartMinuteList")->itemText(5), "05");
    click("screenPowerWriteButton");
    // Three leading bytes, then four periods of four bytes. Period index 1 starts at 3 + 4 = 7, so
    // only bytes 7 to 10 are 255 and the other periods keep their zeros.
    EXPECT_EQ(stored(cmd::kScreenPower),
              bytes({2, 1, 4, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0}));

    // A change shown but not written is gone when the period is chosen again.
    controller->setBlock(cmd::kScreenPower,
                         bytes({1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    click("screenPowerReadButton");
    EXPECT_EQ(selected("offPeriodList"), 0);
    EXPECT_EQ(selected("offStartHourList"), 1);
    EXPECT_EQ(selected("powerCommandList"), 1);
    choose("offPeriodList", 2);
    EXPECT_EQ(selected("offEndHourList"), 11);
    choose("offEndHourList", 20);
    // Here a switch does not collect the controls, unlike the port lists of the program page. Only
    // a write takes the lists over, so the 20 is lost and 11 returns.
    choose("offPeriodList", 0);
    choose("offPeriodList", 2);
    EXPECT_EQ(selected("offEndHourList"), 11);

    // No period chosen: the lists belong to none; refused, nothing sent.
    find<QComboBox>("offPeriodList")->setCurrentIndex(-1);
    messages.clear();
    forgetRequests();
    click("screenPowerWriteButton");
    EXPECT_EQ(messages.texts(), QStringList{"请先选择开关组"});
    EXPECT_EQ(requestCount(), 0u);
    // The refused write must not have touched the working copy: the first period still starts at
    // hour 1, as it was read.
    EXPECT_EQ(form->extendedPage().screenPower().periods[0].startHour, 1);
}

TEST_F(Dialog, RestartIsTickedUnlessTheControllerSaysTwo) {
    start();
    auto* enabled = find<QCheckBox>("restartEnabledBox");
    // The three bytes are state, hour and minute. Only state 2 clears the box; 0 and the unknown 7
    // count as enabled. Writing knows just two states, 1 for ticked and 2 for cleared.
    struct Case {
        uint8_t state;
        bool ticked;
    } cases[] = {{0, true}, {1, true}, {2, false}, {7, true}};
    for (const Case& c : cases) {
        controller->setBlock(cmd::kTimedRestart, bytes({c.state, 4, 5}));
        click("restartReadButton");
        EXPECT_EQ(enabled->isChecked(), c.ticked) << int(c.state);
        EXPECT_EQ(find<QComboBox>("restartMinuteList")->currentText(), "05");
    }
    enabled->setChecked(false);
    click("restartWriteButton");
    EXPECT_EQ(stored(cmd::kTimedRestart), bytes({2, 4, 5}));
    enabled->setChecked(true);
    click("restartWriteButton");
    EXPECT_EQ(stored(cmd::kTimedRestart)[0], 1);
}

// ------------------------------------------------------------ the dialog

TEST_F(Dialog, EachOpeningStartsOnTheFirstPageWithFreshLists) {
    start(3);
    auto* pages = find<QTabWidget>("PageControl1");
    click("commPageButton");
    EXPECT_EQ(form->shownPage(), 1);
    for (int p = 0; p < 5; ++p) EXPECT_EQ(pages->isTabVisible(p), p == 1);
    // The choices made here must be gone after the second open(). Box 1 stays visible in both
    // programs counts, so its cleared tick cannot be explained by hiding.
    choose("zoneList", 12);
    box(1)->setChecked(true);
    box(20)->setChecked(true);

    ProgramDirectory directory;
    directory.count = 5;
    // Raises the count from 3 to 5 between the two openings. The visible boxes must follow it,
    // which shows that each opening reads the directory anew.
    signs.setDirectory(kSign, directory);
    open();
    EXPECT_EQ(form->shownPage(), 0);
    for (int p = 0; p < 5; ++p) EXPECT_EQ(pages->isTabVisible(p), p == 0);
    EXPECT_EQ(selected("zoneList"), -1);
    EXPECT_EQ(find<QComboBox>("crossingList")->itemText(255), "255");
    for (int j = 0; j < 64; ++j) EXPECT_EQ(box(j)->isHidden(), j >= 5) << j;
    EXPECT_FALSE(box(1)->isChecked());
    EXPECT_EQ(box(63)->text(), "节目63");
}

TEST_F(Dialog, FirmwarePageAsksForThePagePasswordUntilConfirmed) {
    start();
    click("commPageButton");
    // Builds a handler that types a text into the prompt and presses the named button, Button1 to
    // confirm or Button2 to cancel. The text and button are captured by value, as the handler runs
    // after this call has returned.
    auto answer = [](const QString& typed, const char* button) {
        return [typed, button](TRegPassForm& prompt) {
            prompt.findChild<QLineEdit*>("Edit1")->setText(typed);
            prompt.findChild<QPushButton*>(button)->click();
        };
    };
    messages.clear();
    auto shown = whenShown<TRegPassForm>(answer("12345", "Button1"));
    click("firmwarePageButton");
    EXPECT_TRUE(*shown);
    EXPECT_EQ(messages.texts(), QStringList{"密码错误"});
    EXPECT_EQ(form->shownPage(), 1);

    // The correct text, then "取消": the page opens, the text is forgotten.
    messages.clear();
    shown = whenShown<TRegPassForm>(answer("50374", "Button2"));
    click("firmwarePageButton");
    EXPECT_TRUE(*shown);
    EXPECT_TRUE(messages.texts().isEmpty());
    EXPECT_EQ(form->shownPage(), 4);
    click("basicPageButton");
    shown = whenShown<TRegPassForm>(answer("50374", "Button1"));
    click("firmwarePageButton");
    EXPECT_TRUE(*shown);
    EXPECT_EQ(form->shownPage(), 4);
    EXPECT_FALSE(find<QPushButton>("Button22")->isEnabled());

    // Confirmed once: no prompt again.
    click("basicPageButton");
    // No prompt is expected, but the handler is installed all the same. It records whether one
    // appeared and would close it, so a failure is reported instead of leaving a dialog waiting
    // for input.
    shown = whenShown<TRegPassForm>(answer("", "Button2"));
    click("firmwarePageButton");
    EXPECT_FALSE(*shown);
    EXPECT_EQ(form->shownPage(), 4);
}

TEST_F(Dialog, AFailedExchangeShowsItsMessageAndDropsTheLink) {
    start();
    signs.setDisplayParameters(kSign, DisplayParameters{});
    controller->faults().setFixedStatus(5);
    click("displayReadButton");
    EXPECT_EQ(messages.texts(), QStringList{"获取失败"});
    EXPECT_EQ(signs.onlineState(kSign), 0);
    EXPECT_EQ(view.image(kSign), 4);
    // The slot is closed: the next exchange fails without reaching the controller.
    controller->faults().clear();
    messages.clear();
    forgetRequests();
    enterDisplay("64", "32");
    click("displayWriteButton");
    EXPECT_EQ(messages.texts(), QStringList{"设置失败"});
    EXPECT_EQ(requestCount(), 0u);
    // The failed write must leave no trace on this side either: no set.dat is created, and the
    // screen size stays 0 although 64 x 32 was entered.
    EXPECT_FALSE(QFile::exists(store->setDatPath(kSign)));
    EXPECT_EQ(signs.screenSize(kSign).width, 0);
}

// The dialog names the sign it acts on, and while an exchange blocks it a
// wait cursor and the running operation; afterwards its status line keeps
// the outcome with the meaning of a failure code. The message boxes are
// those of the exchange rules.
TEST_F(Dialog, StatusLineNamesTheSignAndExplainsEachOutcome) {
    start();
    EXPECT_EQ(find<QLabel>("signLabel")->text(), "当前控制卡: D4 (区域号3 路口号7)");
    QStatusBar* line = form->statusLine();
    // Lets the link read the status line at the moment of each exchange. After the click the line
    // already shows the outcome, so the "running" text could not be checked then.
    link.statusText = [line] { return line->currentMessage(); };
    // The order of the rows matters. A failure closes the slot, so rows after one need reopen to
    // reach the controller. The last row leaves it out on purpose: the slot closed by the row
    // before it is what produces code -1.
    struct Case {
        const char* what;
        std::function<void(sim::Faults&)> fault;
        bool reopen;  // the slot as the poller would have reopened it
        const char* outcome;
        const char* message;
    } cases[] = {
        {"success", [](sim::Faults&) {}, false, "D4: 获取基本参数成功", "获取成功"},
        {"status byte", [](sim::Faults& f) { f.fixedStatus = 5; }, false,
         "D4: 获取基本参数失败,错误代码:5(控制卡拒绝执行,状态码5)", "获取失败"},
        {"crc", [](sim::Faults& f) { f.wrongCrc = true; }, true,
         "D4: 获取基本参数失败,错误代码:-10(CRC校验错误)", "获取失败"},
        {"frozen controller", [](sim::Faults& f) { f.replyDelayMs = 1000; }, true,
         "D4: 获取基本参数失败,错误代码:-3(无应答,等待超时)", "获取失败"},
        {"link dropped", [](sim::Faults&) {}, false,
         "D4: 获取基本参数失败,错误代码:-1(未连接,设备不在线或连接已断开)", "获取失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Faults faults;
        c.fault(faults);
        // Replaces the whole set of faults with a fresh one, so a fault from an earlier row cannot
        // carry over.
        controller->faults().set(faults);
        if (c.reopen) {
            ASSERT_EQ(routes->openDevice(kSign), 0);
        }
        messages.clear();
        link.clear();
        click("displayReadButton");
        const auto seen = link.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(seen[0].waitCursor);
        EXPECT_EQ(seen[0].status, "D4: 正在获取基本参数…");
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(line->currentMessage(), c.outcome);
        EXPECT_EQ(messages.texts(), QStringList{c.message});
    }
    // Writes name their group too.
    controller->faults().clear();
    // The last row left the slot closed, so it has to be opened again before a write can succeed.
    ASSERT_EQ(routes->openDevice(kSign), 0);
    click("restartWriteButton");
    EXPECT_EQ(line->currentMessage(), "D4: 设置定时重启成功");
}

// The IO slot heads stand over their columns, and switching the work mode or
// a slot mode shows and hides controls without moving the others.
TEST_F(Dialog, IoPageKeepsItsLayoutAcrossModes) {
    start();
    click("programPageButton");
    // A fixed minimum size leaves the layout enough room, so a control that moves does so because
    // of the mode and not because the window was too small.
    form->resize(form->sizeHint().expandedTo(QSize(820, 580)));
    // Pending events are handled first, because Qt applies layout changes after a control is shown
    // or hidden, not at once. Positions are taken relative to the dialog, so controls in different
    // group boxes can be compared.
    auto geometryOf = [&](const char* name) {
        QApplication::processEvents();
        QWidget* w = find<QWidget>(name);
        return w ? QRect(w->mapTo(form.get(), QPoint(0, 0)), w->size()) : QRect();
    };
    choose("ioWorkModeList", 4);  // 定时: the slot rows show
    QApplication::processEvents();
    const char* const columns[][2] = {{"ioSlotHead1", "ioSlotEnd0"},
                                      {"ioSlotHead2", "ioSlotMode0"},
                                      {"ioSlotHead3", "ioSlotValue0"}};
    choose("ioSlotMode0", 1);  // 手动: the slot's value list shows
    testing::saveScreenshot(form.get(), "para_form_io_timed");
    for (const auto& [head, control] : columns)
        EXPECT_EQ(geometryOf(head).left(), geometryOf(control).left()) << head;
    const char* const steady[] = {"ioPortList", "ioWorkModeList", "ioReadButton", "ioSlotEnd2",
                                  "ioSlotMode2"};
    std::map<std::string, QRect> before;
    for (const char* name : steady) before[name] = geometryOf(name);
    for (int mode : {3, 0, 1, 4}) {  // 脉宽, 无效, 手动, back to 定时
        choose("ioWorkModeList", mode);
        choose("ioSlotMode0", mode == 0 ? 0 : 3);
        if (mode == 3) testing::saveScreenshot(form.get(), "para_form_io_pulse");
        for (const char* name : steady) {
            // Hidden controls are left out, since a layout does not place them and their old
            // position says nothing. The slot controls are therefore compared again when the loop
            // returns to timed mode.
            if (find<QWidget>(name)->isVisible()) {
                EXPECT_EQ(geometryOf(name), before[name]) << name << " in mode " << mode;
            }
        }
    }
}

// Lists show their longest item whole.
TEST_F(Dialog, ListsAreWideEnoughForTheirItems) {
    start();
    for (int page : {0, 3}) {
        click(page == 0 ? "basicPageButton" : "extendedPageButton");
        QApplication::processEvents();
        testing::saveScreenshot(form.get(), page == 0 ? "para_form_basic" : "para_form_extended");
        // A list's size hint is its longest item with frame and arrow.
        for (QComboBox* list : form->findChildren<QComboBox*>()) {
            // Lists on the other pages are skipped: their layout may not have run yet, so their
            // width is not the one a user would see.
            if (list->isVisible()) {
                EXPECT_GE(list->width(), list->sizeHint().width())
                    << list->objectName().toStdString();
            }
        }
    }
}

TEST_F(Dialog, AFailedExchangeThroughAServerTakesTheServerOffline) {
    // Does not use start(), which would create a direct controller. The device is reached through
    // a server here, and that server's online state is what the failure must change.
    auto behind = relayedDevice(kSign, kId);
    load(kSign);
    open();
    ASSERT_EQ(site->servers[0].online, 1);
    behind->faults().setFixedStatus(9);
    click("networkReadButton");
    EXPECT_EQ(messages.texts(), QStringList{"获取失败"});
    EXPECT_EQ(site->servers[0].online, 0);
    EXPECT_EQ(text("ipEdit"), "");  // the controls keep what they showed
}

// Replies longer than their block fill the block and nothing beyond it.
TEST_F(Dialog, LongRepliesAreCutToTheirBlock) {
    // Answers every request with the same oversized payload. Type, code, zone and crossing are
    // copied from the request so that the reply is taken as the matching one. The bytes run from 1
    // to 7 and are never 0, so no text ends early and the value at each offset is known.
    RawTcpPeer peer([](const Bytes& request) -> std::vector<Bytes> {
        Bytes payload(600);
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i % 7 + 1);
        return {makeFrame(request[frame::kOffsetType], request[frame::kOffsetCode], 0, payload,
                          request[frame::kOffsetZone], request[frame::kOffsetCrossing])};
    });
    // Describes the peer as a direct device by hand, with the port it actually listens on. This
    // must be written before load() reads the configuration.
    append("dev.ini", QString("[设备%1]\r\n名称=R\r\n区域号=3\r\n路口号=7\r\n方式=0\r\n模式=0\r\n"
                              "IP地址=127.0.0.1\r\n端口=%2\r\n超时=300\r\n")
                          .arg(kSign)
                          .arg(peer.port()));
    load(kSign);
    ASSERT_EQ(routes->openDevice(kSign), 0);
    signs.setDirectory(kSign, ProgramDirectory{});
    open();
    for (const char* button :
         {"displayReadButton", "controllerIdReadButton", "firmwareReadButton", "serialReadButton",
          "networkReadButton", "programGroupReadButton", "ioReadButton", "brightnessReadButton",
          "screenPowerReadButton", "restartReadButton"})
        click(button);
    // Ten buttons, ten successes: a reply of 600 bytes is not an error, it is only cut. The
    // largest block read here, the IO block, has 108 bytes.
    EXPECT_EQ(messages.texts(), QStringList(QVector<QString>(10, "获取成功")));
    EXPECT_EQ(text("iapVersionEdit").size(), 8);
    EXPECT_EQ(text("ipEdit"), "3.4.5.6");                          // bytes 2..5 of the pattern
    // Byte 27 is the last of the 28-byte display block, and 27 % 7 + 1 = 7. The block is filled to
    // its very end.
    EXPECT_EQ(form->basicPage().block().reserved[7], 27 % 7 + 1);  // byte 27 of the pattern
    // Closes the connection while the peer still exists. The peer is local to this test and is
    // destroyed before the fixture's own members.
    routes->closeDevice(kSign);
}

}  // namespace
}  // namespace glow::testing
