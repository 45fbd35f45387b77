/*
 * Moves the brightness, screen schedule and restart settings between list indexes and their
 * blocks. Brightness and restart start from a zeroed local block for each exchange, so a write
 * depends on the controls alone. The schedule differs: four time lists show one of four periods at
 * a time, so power_ keeps them all, choosePeriod shows one from it, and a write stores the shown
 * one before sending the whole block.
 */
#include "core/params/extended_page.h"

namespace glow {

namespace extended_items {
QStringList adjustMode() {
    return {"强制亮度调节", "定时亮度调节"};
}
QStringList powerMode() {
    return {"手动开关屏", "定时开关屏"};
}
QStringList powerCommand() {
    return {"开屏", "关屏"};
}
QStringList offPeriod() {
    return {"01", "02", "03", "04"};
}
// Counting from 0 makes each item's index equal its number, so hours and minutes need no offset in
// listIndex and listByte. With twoDigits, 7 becomes "07".
QStringList numbers(int count, bool twoDigits) {
    QStringList items;
    for (int n = 0; n < count; ++n)
        items << (twoDigits ? QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'))
                            : QString::number(n));
    return items;
}
}  // namespace extended_items

bool ExtendedPage::readBrightness(BrightnessControls& c) {
    BrightnessParameters block{};
    if (!exchange_.read(cmd::kBrightness, block)) return false;
    // The mode byte counts from 1, so 2 selects item 1, while the level counts from 0 and has
    // items 0 to 31.
    c.adjustMode = listIndex(block.adjustMode, 2, 1);
    c.level = listIndex(block.level, 32);
    for (int s = 0; s < 4; ++s) {
        c.timeSlots[s].hour = listIndex(block.timeSlots[s].startHour, 24);
        c.timeSlots[s].minute = listIndex(block.timeSlots[s].startMinute, 60);
        c.timeSlots[s].level = listIndex(block.timeSlots[s].level, 32);
    }
    return true;
}

bool ExtendedPage::writeBrightness(const BrightnessControls& c) {
    BrightnessParameters block{};
    block.adjustMode = listByte(c.adjustMode, 1);
    block.level = listByte(c.level);
    for (int s = 0; s < 4; ++s) {
        block.timeSlots[s].startHour = listByte(c.timeSlots[s].hour);
        block.timeSlots[s].startMinute = listByte(c.timeSlots[s].minute);
        block.timeSlots[s].level = listByte(c.timeSlots[s].level);
    }
    return exchange_.write(cmd::kBrightness, block);
}

void ExtendedPage::pageShown(ScreenPowerControls& c) {
    // Only the time lists are cleared; the chosen period, the mode and the working copy stay.
    c.startHour = c.startMinute = c.endHour = c.endMinute = -1;
}

void ExtendedPage::choosePeriod(int period, ScreenPowerControls& c) const {
    c.period = period;
    // An index outside 0..3 is still recorded in c.period, but the time lists keep what they show
    // and power_ is not indexed.
    if (period < 0 || period >= 4) return;
    const OffPeriod& p = power_.periods[period];
    c.startHour = listIndex(p.startHour, 24);
    c.startMinute = listIndex(p.startMinute, 60);
    c.endHour = listIndex(p.endHour, 24);
    c.endMinute = listIndex(p.endMinute, 60);
}

bool ExtendedPage::readScreenPower(ScreenPowerControls& c) {
    if (!exchange_.read(cmd::kScreenPower, power_)) return false;
    c.mode = listIndex(power_.mode, 2, 1);
    c.command = listIndex(power_.command, 2, 1);
    // The period count read back is not used: there are always four lists.
    choosePeriod(0, c);
    return true;
}

bool ExtendedPage::writeScreenPower(const ScreenPowerControls& c) {
    if (c.period < 0 || c.period >= 4) {
        exchange_.inform(param_text::noPeriodChosen());
        return false;
    }
    // Only the chosen period takes the lists' values; the other three go out as power_ holds them.
    // With item 1 chosen, periods[1] changes and periods 0, 2 and 3 stay.
    power_.mode = listByte(c.mode, 1);
    power_.command = listByte(c.command, 1);
    power_.periodCount = 4;
    OffPeriod& p = power_.periods[c.period];
    p.startHour = listByte(c.startHour);
    p.startMinute = listByte(c.startMinute);
    p.endHour = listByte(c.endHour);
    p.endMinute = listByte(c.endMinute);
    return exchange_.write(cmd::kScreenPower, power_);
}

bool ExtendedPage::readRestart(RestartControls& c) {
    RestartParameters block{};
    if (!exchange_.read(cmd::kTimedRestart, block)) return false;
    // Every byte except 2 ticks the box, 0 included; writeRestart sends only 1 or 2.
    c.enabled = block.enabled != 2;
    c.hour = listIndex(block.hour, 24);
    c.minute = listIndex(block.minute, 60);
    return true;
}

bool ExtendedPage::writeRestart(const RestartControls& c) {
    RestartParameters block{};
    block.enabled = c.enabled ? 1 : 2;
    block.hour = listByte(c.hour);
    block.minute = listByte(c.minute);
    return exchange_.write(cmd::kTimedRestart, block);
}

}  // namespace glow
