// The Chinese lunar calendar of the clock preview: a Gregorian date to its
// lunar year, month (with the leap month) and day, and the names that the
// preview prints ("庚辰年九月初四").
//
// The conversion walks a table of lunar years, one 32-bit entry a year in the
// controller's layout: bits 12..0 the month lengths in order (first month in
// the highest used bit, 1 = 30 days, 0 = 29), bits 16 and up the month after
// which the leap month falls (0: a year of 12 months). The table covers the
// lunar years 1901 to 2100, i.e. Gregorian 1901-02-19 to 2101-01-28.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <span>

namespace glow {

struct LunarDate {
    int year = 0;       // Gregorian number of the lunar year
    int month = 0;      // 1..12; for the leap month the month it follows
    bool leap = false;  // the leap month ("闰")
    int day = 0;        // 1..30
    bool operator==(const LunarDate&) const = default;
};

// First and last lunar year of the table.
inline constexpr int kFirstLunarYear = 1901;
inline constexpr int kLastLunarYear = 2100;

// The table, entry i for lunar year kFirstLunarYear + i.
std::span<const uint32_t> lunarYearTable();

// The lunar date of a Gregorian date; nullopt outside the table (before
// 1901-02-19 or after 2101-01-28) or for a date that does not exist.
std::optional<LunarDate> toLunar(int year, int month, int day);

// Sexagenary name of a lunar year: stem and branch ("庚辰").
QString lunarYearName(int year);
// "正" "二" ... "十" "冬" "腊" for 1..12, with "闰" before a leap month;
// empty for a number outside 1..12.
QString lunarMonthName(int month, bool leap = false);
// "初一" .. "初十", "十一" .. "十九", "二十", "廿一" .. "廿九", "三十";
// empty outside 1..30.
QString lunarDayName(int day);

}  // namespace glow
