// End to end: every "设置" of the parameter dialog reaches a simulated
// controller as the documented bytes, every "获取" brings them back into the
// same controls, and each request carries the route word its link asks for;
// directly over TCP and UDP and through a relay server.
#include <QCheckBox>
#include <QTimeEdit>

#include "param_site.h"

namespace glow::testing {
namespace {

// Drives the parameter dialog against a simulated controller, once per link. Fixed values are
// entered into controls found by object name and sent, and the controller's blocks are compared
// with fixed bytes. The entry controls are then emptied, refilled by reads and compared with the
// same values. kEntries and kExpected describe one state from both ends, so a change to either
// needs its match in the other. The request log is emptied once the dialog is open, so the route
// check at the end sees the requests made after that.
enum class Reach { DirectTcp, DirectUdp, Relayed };

// What the operator enters on every page, and the bytes it must become.
struct Entry {
    QString name;    // a control
    QVariant value;  // text for edits, index for lists, bool for boxes, QTime for pickers
};

// List entries are item indexes from 0, while some stored bytes count from 1: panelTypeList index
// 1 becomes byte 2.
const Entry kEntries[] = {
    {"displayWidthEdit", "192"},
    {"displayHeightEdit", "64"},
    {"panelTypeList", 1},
    {"dotOrderList", 1},
    {"dataPolarityList", 1},
    {"oePolarityList", 1},
    {"decoderOutputList", 1},
    {"blankingTimeEdit", "7"},
    {"scanModeList", 3},
    {"dataRowsList", 4},
    {"scanOrderList", 2},
    {"baudRateList", 8},
    {"parityList", 1},
    {"stopBitsList", 2},
    {"serialTimeoutEdit", "1000"},
    {"workModeList", 0},
    {"protocolList", 0},
    {"ipEdit", "10.1.2.3"},
    {"maskEdit", "255.255.0.0"},
    {"gatewayEdit", "10.1.0.1"},
    {"portEdit", "5005"},
    {"serverIpEdit", "10.1.0.9"},
    {"serverPortEdit", "6001"},
    {"portModeList", 1},
    {"adjustModeList", 1},
    {"levelList", 20},
    {"brightnessHour0", 6},
    {"brightnessMinute0", 30},
    {"brightnessLevel0", 25},
    {"brightnessHour1", 12},
    {"brightnessMinute1", 0},
    {"brightnessLevel1", 31},
    {"brightnessHour2", 18},
    {"brightnessMinute2", 0},
    {"brightnessLevel2", 15},
    {"brightnessHour3", 22},
    {"brightnessMinute3", 0},
    {"brightnessLevel3", 5},
    {"powerModeList", 1},
    {"powerCommandList", 1},
    {"offStartHourList", 22},
    {"offStartMinuteList", 30},
    {"offEndHourList", 6},
    {"offEndMinuteList", 15},
    {"restartEnabledBox", true},
    {"restartHourList", 3},
    {"restartMinuteList", 30},
};

// A port takes 18 bytes: work mode, a zero, then four slots of hour, minute, mode and value. So
// 12, 30, 3, 17 is slot 1 ending at 12:30 with mode 3 and value 17. The other 90 bytes stay zero.
Bytes expectedIo() {
    Bytes b(108, 0);
    const uint8_t port0[] = {4, 0, 6, 0, 1, 1, 12, 30, 3, 17, 18, 0, 2, 0, 23, 59, 0, 0};
    std::copy(std::begin(port0), std::end(port0), b.begin());
    return b;
}

// After the leading byte each port has 17 bytes, a count and then program numbers in ascending
// order. Port 0 starts at 1 and port 1 at 1 + 17 = 18; six ports end at 1 + 6 * 17 = 103.
Bytes expectedGroups() {
    Bytes b(103, 0);
    b[0] = 2;
    b[1] = 2;  // port 0: programs 1 and 3
    b[2] = 1;
    b[3] = 3;
    b[18] = 2;  // port 1: programs 0 and 7
    b[19] = 0;
    b[20] = 7;
    return b;
}

// Numbers are stored low byte first: 0xC0, 0x00 is width 192 and 0x8D, 0x13 is port 5005. In the
// screen power block, three leading bytes are followed by four per period, so period 1 sits at 7
// to 10 as 22, 30, 6, 15. Vectors also compare by length, so the trailing zeros count.
const std::pair<uint8_t, Bytes> kExpected[] = {
    {cmd::kDisplay, {0xC0, 0x00, 0x40, 0x00, 2, 2, 2, 2, 2, 7, 8, 16, 3, 2,
                     7,    6,    1,    0,    5, 4, 0, 0, 0, 0, 0, 0,  0, 0}},
    {cmd::kControllerId, {3, 7}},
    {cmd::kSerial, {0x00, 0xE1, 0x00, 0x00, 1, 2, 0xE8, 0x03}},
    {cmd::kNetwork, {0x01, 0x01, 0x0A, 0x01, 0x02, 0x03, 0xFF, 0xFF, 0x00, 0x00, 0x0A,
                     0x01, 0x00, 0x01, 0x8D, 0x13, 0x0A, 0x01, 0x00, 0x09, 0x71, 0x17}},
    {cmd::kProgramGroups, expectedGroups()},
    {cmd::kIoOutput, expectedIo()},
    {cmd::kBrightness,
     {0x02, 0x14, 0x06, 0x1E, 0x19, 0x0C, 0x00, 0x1F, 0x12, 0x00, 0x0F, 0x16, 0x00, 0x05}},
    {cmd::kScreenPower, {2, 2, 4, 0, 0, 0, 0, 22, 30, 6, 15, 0, 0, 0, 0, 0, 0, 0, 0}},
    {cmd::kTimedRestart, {1, 3, 30}},
};

// Adds helpers that treat a control by its widget type, so one table serves entering, clearing and
// comparing.
class RoundTrip : public ParamSite, public ::testing::WithParamInterface<Reach> {
protected:
    // Lists go through choose(), which also emits activated as an operator's pick does. A failed
    // assertion leaves just this helper, so the test goes on with the next entry.
    void enter(const Entry& e) {
        QObject* control = form->findChild<QObject*>(e.name);
        ASSERT_NE(control, nullptr) << e.name.toStdString();
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            edit->setText(e.value.toString());
        else if (qobject_cast<QComboBox*>(control))
            choose(e.name, e.value.toInt());
        else if (auto* box = qobject_cast<QCheckBox*>(control))
            box->setChecked(e.value.toBool());
    }
    // Empties every control an entry names, so that only a read can refill it.
    void clearControls() {
        for (const Entry& e : kEntries) {
            QObject* control = form->findChild<QObject*>(e.name);
            if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->clear();
            // Set directly rather than through choose(), so no activated signal reports a pick to
            // the dialog.
            if (auto* list = qobject_cast<QComboBox*>(control)) list->setCurrentIndex(-1);
            if (auto* box = qobject_cast<QCheckBox*>(control)) box->setChecked(false);
        }
        for (int j = 0; j < 64; ++j)
            find<QCheckBox>(QString("programBox%1").arg(j))->setChecked(false);
    }
    // Gives the same kind of value as the table, QString, int or bool, so QVariant compares like
    // with like. A missing control gives an invalid QVariant.
    QVariant shown(const Entry& e) {
        QObject* control = form->findChild<QObject*>(e.name);
        if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
        if (auto* list = qobject_cast<QComboBox*>(control)) return list->currentIndex();
        if (auto* box = qobject_cast<QCheckBox*>(control)) return box->isChecked();
        return {};
    }
    void tick(std::initializer_list<int> boxes) {
        for (int j : boxes) find<QCheckBox>(QString("programBox%1").arg(j))->setChecked(true);
    }
    std::vector<int> ticked() {
        std::vector<int> out;
        for (int j = 0; j < 64; ++j)
            if (find<QCheckBox>(QString("programBox%1").arg(j))->isChecked()) out.push_back(j);
        return out;
    }
    // Leaves the slot's value alone: the test picks it for slots 0 and 1, and slots 2 and 3 must
    // send 0.
    void setSlot(int s, QTime end, int mode) {
        find<QTimeEdit>(QString("ioSlotEnd%1").arg(s))->setTime(end);
        choose(QString("ioSlotMode%1").arg(s), mode);
    }
};

TEST_P(RoundTrip, EveryBlockWrittenComesBackAndTheControllerHoldsItsBytes) {
    constexpr int kDevice = 6;
    constexpr ControllerAddress kId{3, 7};
    std::shared_ptr<sim::Controller> controller;
    switch (GetParam()) {
        case Reach::DirectTcp:
            controller = directDevice(kDevice, kId, sim::Transport::Tcp);
            break;
        case Reach::DirectUdp:
            controller = directDevice(kDevice, kId, sim::Transport::Udp);
            break;
        case Reach::Relayed:
            controller = relayedDevice(kDevice, kId);
            break;
    }
    ProgramDirectory directory;
    directory.count = 8;
    signs.setDirectory(kDevice, directory);
    load(kDevice);
    const uint16_t relayRoute = routes->routeWord(0);
    open();
    forgetRequests();

    // Write: what the operator enters on each page, then "设置".
    for (const Entry& e : kEntries) enter(e);
    click("displayWriteButton");
    choose("zoneList", 3);
    choose("crossingList", 7);
    click("controllerIdWriteButton");
    click("commPageButton");
    click("serialWriteButton");
    click("networkWriteButton");
    click("programPageButton");
    tick({1, 3});
    // The dialog must keep port 0's ticks across this change, because one click on the write
    // button sends both groups.
    choose("programPortList", 1);
    tick({0, 7});
    click("programGroupWriteButton");
    choose("ioWorkModeList", 4);
    setSlot(0, QTime(6, 0), 1);
    choose("ioSlotValue0", 1);
    setSlot(1, QTime(12, 30), 3);
    choose("ioSlotValue1", 17);
    setSlot(2, QTime(18, 0), 2);
    setSlot(3, QTime(23, 59), 0);
    click("ioWriteButton");
    click("extendedPageButton");
    click("brightnessWriteButton");
    choose("offPeriodList", 1);
    for (const Entry& e : kEntries)  // choosing the period showed what the copy holds
        if (e.name.startsWith("off")) enter(e);
    click("screenPowerWriteButton");
    click("restartWriteButton");

    for (const QString& text : messages.texts()) EXPECT_EQ(text, "设置成功") << text.toStdString();
    // Nine blocks are written and each reports once. The reads report ten times, since the
    // firmware versions are read as well.
    EXPECT_EQ(messages.texts().size(), 9);
    for (const auto& [code, bytes] : kExpected)
        EXPECT_EQ(controller->block(code), bytes) << "code " << int(code);

    // Read everything back into emptied controls.
    messages.clear();
    clearControls();
    click("basicPageButton");
    for (const char* button : {"displayReadButton", "controllerIdReadButton", "firmwareReadButton"})
        click(button);
    click("commPageButton");
    click("serialReadButton");
    click("networkReadButton");
    click("programPageButton");
    click("programGroupReadButton");
    // Port 1 was chosen last while writing, yet after the read the page must show port 0's group.
    EXPECT_EQ(ticked(), (std::vector<int>{1, 3}));
    choose("programPortList", 1);
    EXPECT_EQ(ticked(), (std::vector<int>{0, 7}));
    click("ioReadButton");
    EXPECT_EQ(selected("ioWorkModeList"), 4);
    EXPECT_EQ(selected("ioSlotValue1"), 17);
    EXPECT_EQ(find<QTimeEdit>("ioSlotEnd1")->time(), QTime(12, 30));
    click("extendedPageButton");
    click("brightnessReadButton");
    click("screenPowerReadButton");
    choose("offPeriodList", 1);
    click("restartReadButton");
    EXPECT_EQ(messages.texts(), QStringList(QVector<QString>(10, "获取成功")));
    for (const Entry& e : kEntries) EXPECT_EQ(shown(e), e.value) << e.name.toStdString();
    EXPECT_EQ(selected("zoneList"), 3);
    EXPECT_EQ(selected("crossingList"), 7);
    const auto versions = decodeBlock<FirmwareVersions>(controller->block(cmd::kFirmwareVersions));
    EXPECT_FALSE(text("appVersionEdit").isEmpty());
    EXPECT_EQ(text("iapVersionEdit").toStdString(), versions.iapText());
    EXPECT_EQ(text("appVersionEdit").toStdString(), versions.appText());

    // Route words: 0 for the dialog's reads of 0x01 and 0x04 to a direct
    // device, 1 for everything else; the server's word through a server.
    auto reqs = requests();
    // An empty log would let the loop below pass without checking anything.
    ASSERT_FALSE(reqs.empty());
    for (const LoggedRequest& r : reqs) {
        // Writes of those two blocks expect 1 as well, since the exception covers just their 'G'
        // requests. A relayed request expects the server's word whatever its code.
        int expected = 1;
        if (GetParam() == Reach::Relayed)
            expected = relayRoute;
        else if (r.type == 'G' && (r.code == cmd::kDisplay || r.code == cmd::kControllerId))
            expected = 0;
        EXPECT_EQ(r.route, expected) << r.type << " 0x" << std::hex << r.code;
    }
}

// The function supplies the last part of each test's name, so each link must map to its own text
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Links, RoundTrip,
                         ::testing::Values(Reach::DirectTcp, Reach::DirectUdp, Reach::Relayed),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Reach::DirectTcp:
                                     return std::string("DirectTcp");
                                 case Reach::DirectUdp:
                                     return std::string("DirectUdp");
                                 default:
                                     return std::string("Relayed");
                             }
                         });

}  // namespace
}  // namespace glow::testing
