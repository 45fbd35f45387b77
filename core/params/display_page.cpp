/*
 * Converts the display block to edit texts and list indexes and back, and exchanges the controller
 * id and firmware versions. A read fills block_, passes it to the sign table for the current
 * device and then shows it. A write checks the texts first, copies the controls into the same
 * block_ and sends it whole, so bytes without a control go out as block_ holds them. Failed reads
 * leave the controls unchanged.
 */
#include "core/params/display_page.h"

#include <algorithm>

#include "core/programs/sign_table.h"

namespace glow {

namespace display_items {
// Item order is part of the protocol: in the five two-item lists item 0 stands for byte 1 and item
// 1 for byte 2, so reordering the texts changes what is sent.
QStringList panelType() {
    return {"单色", "双色"};
}
QStringList dotOrder() {
    return {"R+G", "G+R"};
}
QStringList dataPolarity() {
    return {"正极性", "负极性"};
}
QStringList oePolarity() {
    return {"高有效", "低有效"};
}
QStringList decoderOutput() {
    return {"有译码输出", "无译码输出"};
}
// Item i here and in dataRows stands for kScanSteps[i]: "1/8扫" is item 3, byte 8.
QStringList scanMode() {
    return {"静态", "1/2扫", "1/4扫", "1/8扫", "1/16扫"};
}
QStringList dataRows() {
    return {"1", "2", "4", "8", "16"};
}
// The first four items must keep the order of kScanOrderPresets, with "自定义" last at index
// kCustomScanOrder.
QStringList scanOrder() {
    return {"04-P16-08-08-16", "04-P16-08", "04-P08-08", "04-P08-08-04", "自定义"};
}
}  // namespace display_items

namespace {

// The index whose step equals `byte`, or `unchanged` when none does.
int stepIndex(uint8_t byte, int unchanged) {
    const auto& steps = BasicPage::kScanSteps;
    auto found = std::find(std::begin(steps), std::end(steps), byte);
    // Byte 4 gives index 2; byte 3 is no step, so the caller's index comes back.
    return found == std::end(steps) ? unchanged : int(found - std::begin(steps));
}

QString latin1(const std::string& text) {
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

uint8_t stepByte(int index) {
    return index >= 0 && index < 5 ? BasicPage::kScanSteps[index] : uint8_t(255);
}

}  // namespace

bool BasicPage::readDisplay(DisplayControls& controls) {
    // The parameter dialog reads the display block with route word 0.
    if (!exchange_.read(cmd::kDisplay, block_)) return false;
    // Reached only after a successful read, so a failure leaves the sign's record as it was.
    signs_.setDisplayParameters(exchange_.device(), block_);
    show(controls);
    return true;
}

void BasicPage::show(DisplayControls& c) {
    c.width = QString::number(uint16_t(block_.width));
    c.height = QString::number(uint16_t(block_.height));
    // Offset 1 maps bytes 1 and 2 to items 0 and 1; another byte, such as 0, clears the selection.
    c.panelType = listIndex(block_.panelType, 2, 1);
    c.dotOrder = listIndex(block_.dotOrder, 2, 1);
    c.dataPolarity = listIndex(block_.dataPolarity, 2, 1);
    c.oePolarity = listIndex(block_.oePolarity, 2, 1);
    c.decoderOutput = listIndex(block_.decoderOutput, 2, 1);
    c.blankingTime = QString::number(block_.blankingTime);
    c.scanMode = stepIndex(block_.scanMode, c.scanMode);
    c.dataRows = stepIndex(block_.dataRows, c.dataRows);
    const ScanOrderBytes order = toArray(block_.scanOrder);
    for (int preset = 0; preset < 4; ++preset)
        if (order == kScanOrderPresets[preset]) {
            c.scanOrder = preset;
            return;
        }
    // Only an order that matches no preset replaces custom_; a preset match has returned above and
    // keeps the earlier custom order.
    custom_ = order;
    c.scanOrder = kCustomScanOrder;
}

bool BasicPage::writeDisplay(const DisplayControls& c) {
    std::optional<int32_t> width = decimalOrError(exchange_, QStringLiteral("屏宽"), c.width);
    if (!width) return false;
    std::optional<int32_t> height = decimalOrError(exchange_, QStringLiteral("屏高"), c.height);
    if (!height) return false;
    // Cut to 16 bits before the limit is checked, so the check sees the numbers that are sent. 256
    // x 160 gives 32 * 160 = 5120 and passes; 256 x 161 gives 5152 and is refused.
    const auto w = uint16_t(*width), h = uint16_t(*height);
    if ((w / 8) * h > kMaxPanelBytes) {
        exchange_.inform(param_text::sizeTooLarge());
        return false;
    }
    std::optional<int32_t> blanking =
        decimalOrError(exchange_, QStringLiteral("消影时间"), c.blankingTime);
    if (!blanking) return false;

    // The block is touched only from here on, so a refused text or size leaves it unchanged.
    block_.width = w;
    block_.height = h;
    block_.panelType = listByte(c.panelType, 1);
    block_.dotOrder = listByte(c.dotOrder, 1);
    block_.dataPolarity = listByte(c.dataPolarity, 1);
    block_.oePolarity = listByte(c.oePolarity, 1);
    block_.decoderOutput = listByte(c.decoderOutput, 1);
    block_.blankingTime = uint8_t(*blanking);
    block_.scanMode = stepByte(c.scanMode);
    block_.dataRows = stepByte(c.dataRows);
    // With no scan order chosen the block keeps the order it holds.
    if (c.scanOrder >= 0 && c.scanOrder < kCustomScanOrder)
        std::copy(kScanOrderPresets[c.scanOrder].begin(), kScanOrderPresets[c.scanOrder].end(),
                  block_.scanOrder);
    else if (c.scanOrder == kCustomScanOrder)
        std::copy(custom_.begin(), custom_.end(), block_.scanOrder);
    // Bytes 20..27 go as the last read left them.

    if (!exchange_.write(cmd::kDisplay, block_, ParamExchange::Announce::Nothing)) return false;
    // The controller has the new block and the sign's areas follow the new
    // screen; a set.dat that cannot be written says so beside it.
    const QString unstored = exchange_.storeMessage();
    // The write announced nothing itself, so success and a store problem share one message box.
    exchange_.inform(unstored.isEmpty() ? param_text::writeDone()
                                        : param_text::writeDone() + '\n' + unstored);
    return true;
}

bool BasicPage::readControllerId(int& zone, int& crossing) {
    ControllerIdBlock id{};
    if (!exchange_.read(cmd::kControllerId, id)) return false;
    zone = id.zone;
    crossing = id.crossing;
    return true;
}

bool BasicPage::writeControllerId(int zone, int crossing) {
    // No offset here: index 3 goes out as 3, and no selection as 255.
    ControllerIdBlock id{listByte(zone), listByte(crossing)};
    return exchange_.write(cmd::kControllerId, id);
}

bool BasicPage::readFirmwareVersions(QString& iap, QString& app) {
    FirmwareVersions versions{};
    if (!exchange_.read(cmd::kFirmwareVersions, versions)) return false;
    iap = latin1(versions.iapText());
    app = latin1(versions.appText());
    return true;
}

}  // namespace glow
