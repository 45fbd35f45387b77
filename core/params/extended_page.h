// The page "扩展参数": brightness (0x06), screen on/off schedule (0x08) and
// timed restart (0x11), with the page's controls as plain values.
#pragma once

#include <QStringList>
#include <array>

#include "core/params/param_exchange.h"

namespace glow {

namespace extended_items {
QStringList adjustMode();                        // "强制亮度调节", "定时亮度调节"
QStringList powerMode();                         // "手动开关屏", "定时开关屏"
QStringList powerCommand();                      // "开屏", "关屏"
QStringList offPeriod();                         // "01" .. "04"
QStringList numbers(int count, bool twoDigits);  // "0".."n-1" or "00".."n-1"
}  // namespace extended_items

// Item indexes; -1: nothing selected.
struct BrightnessControls {
    struct Slot {
        int hour = -1, minute = -1, level = -1;
    };
    int adjustMode = -1, level = -1;
    std::array<Slot, 4> timeSlots;
};

struct ScreenPowerControls {
    int mode = -1, command = -1;
    int period = -1;  // "开关组"
    int startHour = -1, startMinute = -1, endHour = -1, endMinute = -1;
};

struct RestartControls {
    bool enabled = false;
    int hour = -1, minute = -1;
};

class ExtendedPage {
public:
    explicit ExtendedPage(ParamExchange& exchange) : exchange_(exchange) {}

    // The brightness and restart blocks are built anew for each exchange.
    bool readBrightness(BrightnessControls& controls);
    bool writeBrightness(const BrightnessControls& controls);

    // The working copy of the screen schedule, kept for the whole run.
    const ScreenPowerParameters& screenPower() const { return power_; }
    // Showing the page leaves the four shared time lists without a selection.
    static void pageShown(ScreenPowerControls& controls);
    // "开关组": the four lists show that period from the working copy; what
    // they showed before is not kept.
    void choosePeriod(int period, ScreenPowerControls& controls) const;
    // "获取": mode, command, period "01" and its four values.
    bool readScreenPower(ScreenPowerControls& controls);
    // "设置": the four lists become the chosen period of the working copy,
    // mode, command and the period count 4 with it; then all 19 bytes go.
    // With no period chosen the four lists belong to none: refused with a
    // message, nothing stored or sent.
    bool writeScreenPower(const ScreenPowerControls& controls);

    // Ticked unless the controller says 2 (disabled).
    bool readRestart(RestartControls& controls);
    bool writeRestart(const RestartControls& controls);

private:
    ParamExchange& exchange_;
    ScreenPowerParameters power_{};
};

}  // namespace glow
