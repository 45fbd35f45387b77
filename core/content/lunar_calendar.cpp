/*
 * Converts Gregorian dates to Chinese lunar dates and gives the Chinese names of lunar years,
 * months and days. toLunar counts the days since the start of the first lunar year and walks a
 * table of month lengths until the count falls within a month. The numbers it returns are meant
 * for the three name functions, which add no unit words themselves. The code keeps no changing
 * state, and the table's layout is checked at compile time.
 */
#include "core/content/lunar_calendar.h"

#include <array>
#include <chrono>

namespace glow {

namespace {

// Lunar years 1901-2100. 1921-2020 are the table's original entries; the
// others are the published 1901-2100 month table (Hong Kong Observatory data)
// in this layout, except 2097, whose seventh month
// begins on 7 August as two astronomical calculations give it (the new moon
// falls within minutes of midnight; the published table has 8 August). The
// test checks every day against an independent calculation.
// clang-format off
constexpr std::array<uint32_t, kLastLunarYear - kFirstLunarYear + 1> kTable = {
    0x0004AE, 0x000A57, 0x050A4D, 0x000D26, 0x000D95, 0x040D55, 0x00056A, 0x0009AD, 0x02095D, 0x0004AE,  // 1901-1910
    0x06149B, 0x000A4D, 0x000D25, 0x051AA5, 0x000B54, 0x000D6A, 0x0212DA, 0x00095B, 0x070937, 0x000497,  // 1911-1920
    0x000A4B, 0x05164B, 0x0006A5, 0x0006D4, 0x0415B5, 0x0002B6, 0x000957, 0x02092F, 0x000497, 0x060C96,  // 1921-1930
    0x000D4A, 0x000EA5, 0x050DA9, 0x0005AD, 0x0002B6, 0x03126E, 0x00092E, 0x07192D, 0x000C95, 0x000D4A,  // 1931-1940
    0x061B4A, 0x000B55, 0x00056A, 0x04155B, 0x00025D, 0x00092D, 0x02192B, 0x000A95, 0x071695, 0x0006CA,  // 1941-1950
    0x000B55, 0x050AB5, 0x0004DA, 0x000A5B, 0x030A57, 0x00052B, 0x08152A, 0x000E95, 0x0006AA, 0x0615AA,  // 1951-1960
    0x000AB5, 0x0004B6, 0x0414AE, 0x000A57, 0x000526, 0x031D26, 0x000D95, 0x070B55, 0x00056A, 0x00096D,  // 1961-1970
    0x05095D, 0x0004AD, 0x000A4D, 0x041A4D, 0x000D25, 0x081AA5, 0x000B54, 0x000B6A, 0x0612DA, 0x00095B,  // 1971-1980
    0x00049B, 0x041497, 0x000A4B, 0x0A164B, 0x0006A5, 0x0006D4, 0x0615B4, 0x000AB6, 0x000957, 0x05092F,  // 1981-1990
    0x000497, 0x00064B, 0x030D4A, 0x000EA5, 0x080D65, 0x0005AC, 0x000AB6, 0x05126D, 0x00092E, 0x000C96,  // 1991-2000
    0x041A95, 0x000D4A, 0x000DA5, 0x020B55, 0x00056A, 0x07155B, 0x00025D, 0x00092D, 0x05192B, 0x000A95,  // 2001-2010
    0x000B4A, 0x0416AA, 0x000AD5, 0x090AB5, 0x0004BA, 0x000A5B, 0x060A57, 0x00052B, 0x000A93, 0x040E95,  // 2011-2020
    0x0006AA, 0x000AD5, 0x0209B5, 0x0004B6, 0x0614AE, 0x000A4E, 0x000D26, 0x051D26, 0x000D53, 0x0005AA,  // 2021-2030
    0x030D6A, 0x00096D, 0x0B095D, 0x0004AD, 0x000A4D, 0x061A4B, 0x000D25, 0x000D52, 0x051B54, 0x000B5A,  // 2031-2040
    0x00056D, 0x02095B, 0x00049B, 0x071497, 0x000A4B, 0x000AA5, 0x0516A5, 0x0006D2, 0x000ADA, 0x030AB6,  // 2041-2050
    0x000937, 0x08092F, 0x000497, 0x00064B, 0x060D4A, 0x000EA5, 0x0006B2, 0x04156C, 0x000AAE, 0x00092E,  // 2051-2060
    0x03192E, 0x000C96, 0x071A95, 0x000D4A, 0x000DA5, 0x050B55, 0x00056A, 0x000A6D, 0x040A5D, 0x00052D,  // 2061-2070
    0x08152B, 0x000A95, 0x000B4A, 0x0616AA, 0x000AD5, 0x00055A, 0x0414BA, 0x000A5B, 0x00052B, 0x031527,  // 2071-2080
    0x000693, 0x070E53, 0x0006AA, 0x000AD5, 0x0509B5, 0x0004B6, 0x000A57, 0x040A4E, 0x000D16, 0x081D26,  // 2081-2090
    0x000D52, 0x000DAA, 0x060D6A, 0x00056D, 0x0004AE, 0x04149D, 0x000A2D, 0x000D15, 0x021B25, 0x000D52,  // 2091-2100
};
// clang-format on

// A year of 13 months has a leap field; a 12-month entry stays below 4095.
constexpr bool hasLeapMonth(uint32_t entry) {
    // A leap month number sits above bit 15, so an entry with one is at least 65536. An entry of
    // exactly 0xFFF would count as leap here, and tableIsConsistent would reject it for lacking
    // the number.
    return entry >= 4095;
}

constexpr bool tableIsConsistent() {
    for (uint32_t entry : kTable) {
        uint32_t leap = entry >> 16;
        if (hasLeapMonth(entry) != (leap != 0)) return false;
        if (leap > 12) return false;
        if (!hasLeapMonth(entry) && entry > 0xFFF) return false;
        // Thirteen months use bits 0 to 12 for their lengths, so bits 13 to 15 must be clear.
        if (hasLeapMonth(entry) && (entry & 0xE000) != 0) return false;
    }
    return true;
}
static_assert(tableIsConsistent());

// Day 1 of lunar year 1901.
constexpr std::chrono::sys_days kFirstDay{std::chrono::year{1901} / 2 / 19};

}  // namespace

// The span refers to the constant table, which lives as long as the program.
std::span<const uint32_t> lunarYearTable() {
    return kTable;
}

std::optional<LunarDate> toLunar(int year, int month, int day) {
    using namespace std::chrono;
    const year_month_day date{std::chrono::year{year}, std::chrono::month{unsigned(month)},
                              std::chrono::day{unsigned(day)}};
    // Rejects dates that do not exist, such as 30 February, before they are turned into a day
    // count.
    if (!date.ok()) return std::nullopt;
    // Day number counted from the first day of the table's first year (1).
    long n = (sys_days{date} - kFirstDay).count() + 1;
    // 19 February 1901 is day 1, so anything earlier falls below 1 and is outside the table.
    if (n < 1) return std::nullopt;

    for (size_t index = 0; index < kTable.size(); ++index) {
        const uint32_t entry = kTable[index];
        const int k = hasLeapMonth(entry) ? 12 : 11;
        // The first month is the highest length bit, 11 or 12, and the last month is bit 0; a set
        // bit means 30 days, a clear one 29. Example: 20 March 1901 has n = 30, the first month
        // takes 29, and the remaining 1 falls in bit 10, so the result is month 2, day 1.
        for (int bit = k; bit >= 0; --bit) {
            const int length = (entry >> bit) & 1 ? 30 : 29;
            if (n <= length) {
                LunarDate result;
                result.year = kFirstLunarYear + int(index);
                result.day = int(n);
                int m = k - bit + 1;
                if (k == 12) {
                    // The leap month follows the month whose number it repeats. For 1903, entry
                    // 0x050A4D, leapAt is 6: position 6 is leap month 5, and position 7 becomes
                    // month 6.
                    const int leapAt = int(entry >> 16) + 1;
                    if (m == leapAt) {
                        result.leap = true;
                        m = leapAt - 1;
                    } else if (m > leapAt) {
                        m -= 1;
                    }
                }
                result.month = m;
                return result;
            }
            n -= length;
        }
    }
    // Reached when the date lies after the last lunar year in the table.
    return std::nullopt;
}

QString lunarYearName(int year) {
    static const char16_t stems[] = u"甲乙丙丁戊己庚辛壬癸";
    static const char16_t branches[] = u"子丑寅卯辰巳午未申酉戌亥";
    // Floored modulo: year 4 is 甲子.
    const int cycle = ((year - 4) % 60 + 60) % 60;
    return QString(QChar(stems[cycle % 10])) + QChar(branches[cycle % 12]);
}

QString lunarMonthName(int month, bool leap) {
    static const char16_t names[] = u"正二三四五六七八九十冬腊";
    // A month outside 1 to 12 gives an empty string rather than an index past the names.
    if (month < 1 || month > 12) return {};
    QString name{QChar(names[month - 1])};
    return leap ? QStringLiteral("闰") + name : name;
}

QString lunarDayName(int day) {
    static const char16_t digits[] = u"一二三四五六七八九十";
    if (day < 1 || day > 30) return {};
    // The round tens are handled before the general case, where day % 10 - 1 would be -1. Day 21
    // takes tens[2] and digits[0], "廿一".
    if (day == 10) return QStringLiteral("初十");
    if (day == 20) return QStringLiteral("二十");
    if (day == 30) return QStringLiteral("三十");
    static const char16_t tens[] = u"初十廿";
    return QString(QChar(tens[day / 10])) + QChar(digits[day % 10 - 1]);
}

}  // namespace glow
