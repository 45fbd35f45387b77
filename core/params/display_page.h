// The page "基本参数": display parameters (0x01) with the scan order, the
// controller id (0x04) and the firmware versions (0x07). The page's controls
// are handed in and out as plain values, so tests drive it without widgets.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

#include "core/params/param_exchange.h"

namespace glow {

class SignTable;

using ScanOrderBytes = std::array<uint8_t, 8>;

// Item texts of the page's lists, in item order.
namespace display_items {
QStringList panelType();      // "单色", "双色"
QStringList dotOrder();       // "R+G", "G+R"
QStringList dataPolarity();   // "正极性", "负极性"
QStringList oePolarity();     // "高有效", "低有效"
QStringList decoderOutput();  // "有译码输出", "无译码输出"
QStringList scanMode();       // "静态", "1/2扫", "1/4扫", "1/8扫", "1/16扫"
QStringList dataRows();       // "1", "2", "4", "8", "16"
QStringList scanOrder();      // four presets, then "自定义"
}  // namespace display_items

// The group "基本参数" as the operator sees it: edit texts and list item
// indexes (-1: nothing selected).
struct DisplayControls {
    QString width, height, blankingTime;
    int panelType = -1, dotOrder = -1, dataPolarity = -1, oePolarity = -1, decoderOutput = -1;
    int scanMode = -1, dataRows = -1, scanOrder = -1;
};

class BasicPage {
public:
    static constexpr int kCustomScanOrder = 4;  // item "自定义"
    static constexpr ScanOrderBytes kScanOrderPresets[4] = {
        {0, 1, 4, 5, 2, 3, 6, 7},  // "04-P16-08-08-16"
        {0, 1, 2, 3, 4, 5, 6, 7},  // "04-P16-08"
        {3, 2, 7, 6, 1, 0, 5, 4},  // "04-P08-08"
        {2, 3, 6, 7, 0, 1, 4, 5},  // "04-P08-08-04"
    };
    static constexpr uint8_t kScanSteps[5] = {1, 2, 4, 8, 16};  // scan mode and data rows
    static constexpr int kMaxPanelBytes = 5120;                 // (width / 8) x height

    BasicPage(ParamExchange& exchange, SignTable& signs) : exchange_(exchange), signs_(signs) {}

    // The dialog's display block and custom scan order: zero at start, kept
    // for the whole run and for every device; only reads replace the block.
    const DisplayParameters& block() const { return block_; }
    const ScanOrderBytes& customScanOrder() const { return custom_; }

    // "获取" of "基本参数": on success the block is also the current device's
    // in its sign record, and `controls` show it.
    bool readDisplay(DisplayControls& controls);
    // "设置" of "基本参数". After the controller took it, a new screen size
    // resets the sign's areas and set.dat is written; "设置成功" only when it was.
    bool writeDisplay(const DisplayControls& controls);
    // What a read shows: lists at their values (a scan mode or row count not
    // in the table leaves its list as it was), the scan order as the first
    // preset that matches, else as the custom order with "自定义".
    void show(DisplayControls& controls);

    // The operator chose "自定义": `edit` gets the custom order (taken from
    // the block) to change, or to leave alone when cancelled; its result
    // becomes bytes 12..19 of the block.
    template <typename Edit>
    void chooseCustomScanOrder(Edit&& edit) {
        custom_ = toArray(block_.scanOrder);
        edit(custom_);
        std::copy(custom_.begin(), custom_.end(), block_.scanOrder);
    }

    // The group "控制卡ID": list indexes of zone and crossing.
    bool readControllerId(int& zone, int& crossing);
    bool writeControllerId(int zone, int crossing);
    // The group "固件版本".
    bool readFirmwareVersions(QString& iap, QString& app);

private:
    static ScanOrderBytes toArray(const uint8_t (&bytes)[8]) {
        ScanOrderBytes out;
        std::copy(std::begin(bytes), std::end(bytes), out.begin());
        return out;
    }

    ParamExchange& exchange_;
    SignTable& signs_;
    DisplayParameters block_{};
    ScanOrderBytes custom_{};
};

}  // namespace glow
