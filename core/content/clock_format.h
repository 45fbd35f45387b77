// The clock format of a clock area ("时间形式"): the state of the clock
// dialog's controls, the clock markup composed from it, the markup read back
// into it, and the preview text that the area editor draws.
//
// The controller fills in the date and time itself; the area stores only a
// markup with clock codes, after the font and colour header of every markup:
//   \F<font>\S<size>\C<colour>\Z<prefix length><prefix><date><transition>
//   <time><transition><weekday>
// with the codes \DY year, \DL month, \DD day, \DH hour, \DM minute,
// \DS second, \DW weekday and \DG transition (followed by " ", "n", "/" or
// "-"). The markup is GBK text; lengths count GBK bytes.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace glow {

struct AreaRecord;

// Items of the dialog's lists, in order.
namespace clock_items {
QStringList calendars();       // "公历时间", "农历时间"
QStringList colours();         // "红", "绿", "黄"
QStringList dateSeparators();  // "", "年月日", "-", "/"
QStringList timeSeparators();  // "", "时分", ":", "/"
QStringList transitions();     // "", "空格", "换行", "/", "-"
QStringList weekdayWords();    // "星期", "周"
}  // namespace clock_items

// The dialog's controls. List choices are item indexes, -1 for no selection.
struct ClockControls {
    enum Calendar { kGregorian = 0, kLunar = 1 };
    enum Colour { kRedItem = 0, kGreenItem = 1, kYellowItem = 2 };

    int calendar = kGregorian;
    QString prefix;
    int colour = kRedItem;
    bool year = false, month = false, day = false;
    bool hour = false, minute = false, second = false;  // "秒" is never shown
    bool weekday = false;
    int dateSeparator = 0;
    int dateTransition = 0;
    int timeSeparator = 0;
    int timeTransition = 0;
    int weekdayWord = 0;

    // The lunar calendar fixes the separators and transitions and has no
    // time or weekday: those controls are disabled.
    bool timeControlsEnabled() const { return calendar != kLunar; }

    bool operator==(const ClockControls&) const = default;
};

// Changing the calendar list: "农历时间" sets the date separator to "年月日",
// the time separator and both transitions to their empty item, the weekday
// word to no selection, and unticks time and weekday; "公历时间" sets the
// separators and transitions to their empty item, the weekday word to "星期",
// and ticks time and weekday (the hidden "秒" too). The date boxes stay.
void changeCalendar(ClockControls& format, int calendar);

// The font part of the header: the font chosen in the area editor and its
// size in pixels, "the first two characters of the size text as a number"
// (a size item reads "16*16").
struct ClockFont {
    QByteArray name;  // GBK, as the controller reports it
    int size = 0;
};
int clockFontSize(const QString& sizeText);

// Longest clock markup, and longest lunar year line (prefix, year name, "年")
// the controller takes.
inline constexpr int kMaxClockMarkup = 1023;
inline constexpr int kMaxLunarYearLine = 29;

struct ClockMarkup {
    enum Refusal { kNone, kMarkupTooLong, kLunarYearTooLong };
    QByteArray bytes;  // GBK, without terminator; empty when refused
    Refusal refusal = kNone;
    int length = 0;  // the byte length that was refused
    explicit operator bool() const { return refusal == kNone; }
};

// The message that names the limit a refused markup passed.
QString clockRefusalText(const ClockMarkup& markup);

// Composes the markup. Needs a calendar and a colour (returns an empty,
// unrefused markup otherwise: the apply step then does nothing).
ClockMarkup composeClockMarkup(const ClockControls& format, const ClockFont& font);

// The area's content type for a calendar: 4 Gregorian, 5 lunar.
inline uint8_t clockContentType(int calendar) {
    return uint8_t(4 + calendar);
}

// Stores an accepted markup into a clock area: content type, area number,
// content (the rest zero), length and colour mode (the markup rule: "C3",
// or both "C1" and "C2", give 3; "C1" 1; "C2" 2; else 0).
void storeClockMarkup(AreaRecord& area, int areaIndex, int calendar, const QByteArray& markup);

// The load step: the controls for an area's content type and markup.
// contentType 5 selects the lunar calendar, anything else the Gregorian one;
// an empty markup or a type below 4 leaves the rest as the calendar change
// set it.
struct LoadedClock {
    ClockControls controls;
    std::optional<int> fontSize;  // the number between "\S" and "\C"
};
LoadedClock loadClockFormat(uint8_t contentType, const QByteArray& markup);

// The font name and size of a markup's header ("\F<name>\S<size>\C"); the
// size is 0 when it is not a number.
std::optional<ClockFont> clockMarkupFont(const QByteArray& markup);

// The markup of a clock area (up to its terminator or its length).
QByteArray clockMarkupOf(const AreaRecord& area);

// The text the preview shows for a local date and time: Gregorian with the
// chosen elements and separators (seconds never), or the lunar date in
// Chinese ("庚辰年九月初四"). Lines are separated by CR LF. A lunar date
// outside the table gives kLunarOutOfRange.
QString clockPreviewText(const ClockControls& format, const QDateTime& local);
QString gregorianPreviewText(const ClockControls& format, const QDateTime& local);
std::optional<QString> lunarPreviewText(const ClockControls& format, const QDate& date);
extern const char16_t kLunarOutOfRange[];

}  // namespace glow
