// The lunar conversion: named dates, leap months, the ends of the table, and
// every day of the table against an independent calculation (the fixture
// lunar/lunar_months.txt, see its header and make_lunar_fixture.mjs).
#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QTextStream>

#include "core/content/clock_format.h"
#include "core/content/lunar_calendar.h"

namespace glow {
namespace {

// Switching the calendar supplies the unit words and leaves the date boxes as they are, so these
// are ticked here to make the text show year, month and day.
ClockControls lunarDate() {
    ClockControls format;
    changeCalendar(format, ClockControls::kLunar);
    format.year = format.month = format.day = true;
    return format;
}

// The numbers are the Gregorian date that goes in, the text the lunar date expected out.
struct NamedDate {
    int year, month, day;
    const char16_t* text;
};

TEST(LunarCalendar, NamedDatesReadAsTheirLunarText) {
    // The year name follows the lunar year: 28 January 2101 still belongs to 庚申, the year 2100.
    // The two days of January 2020 lie on either side of a new year, where year, month and day all
    // change at once.
    const NamedDate cases[] = {
        {2000, 10, 1, u"庚辰年九月初四"},
        {2001, 5, 23, u"辛巳年闰四月初一"},
        {1921, 2, 8, u"辛酉年正月初一"},
        {2026, 12, 15, u"丙午年冬月初七"},
        {2023, 3, 22, u"癸卯年闰二月初一"},
        {2033, 12, 22, u"癸丑年闰冬月初一"},  // the leap eleventh month of 2033
        {2025, 7, 25, u"乙巳年闰六月初一"},
        {1901, 2, 19, u"辛丑年正月初一"},  // first day of the table
        {2100, 12, 31, u"庚申年腊月初一"},
        {2101, 1, 28, u"庚申年腊月廿九"},  // last day of the table
        {2020, 1, 24, u"己亥年腊月三十"},
        {2020, 1, 25, u"庚子年正月初一"},
    };
    for (const NamedDate& c : cases) {
        SCOPED_TRACE(QDate(c.year, c.month, c.day).toString(Qt::ISODate).toStdString());
        auto text = lunarPreviewText(lunarDate(), QDate(c.year, c.month, c.day));
        // The optional is dereferenced next, so a date without a result has to end the test here.
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, QString::fromUtf16(c.text));
    }
}

TEST(LunarCalendar, DatesOutsideTheTableHaveNoLunarDate) {
    // This and 29 January 2101 are the direct neighbours of the table's first and last day, where
    // a bound that is off by one would show.
    EXPECT_FALSE(toLunar(1901, 2, 18).has_value());
    EXPECT_FALSE(toLunar(1900, 6, 1).has_value());
    EXPECT_FALSE(toLunar(2101, 1, 29).has_value());
    EXPECT_FALSE(toLunar(2300, 1, 1).has_value());
    EXPECT_FALSE(toLunar(2023, 2, 29).has_value());  // no such day
    // Impossible dates give no result; they are not carried over into the next month or year.
    EXPECT_FALSE(toLunar(2024, 13, 1).has_value());

    QDateTime outside(QDate(2101, 6, 1), QTime(12, 0));
    // The preview puts a fixed text in place of the whole date when the conversion has no answer,
    // so the user doesn't see an empty box.
    EXPECT_EQ(clockPreviewText(lunarDate(), outside), QString::fromUtf16(kLunarOutOfRange));
}

TEST(LunarCalendar, NamesOfYearsMonthsAndDays) {
    // The names repeat every sixty years. 1984 starts a cycle and 2043, which is 1984 + 59, ends
    // it; 1901 lies before that start, so it checks years on the other side of it.
    EXPECT_EQ(lunarYearName(1984), QStringLiteral("甲子"));
    EXPECT_EQ(lunarYearName(2043), QStringLiteral("癸亥"));
    EXPECT_EQ(lunarYearName(1901), QStringLiteral("辛丑"));
    EXPECT_EQ(lunarMonthName(1), QStringLiteral("正"));
    EXPECT_EQ(lunarMonthName(11), QStringLiteral("冬"));
    EXPECT_EQ(lunarMonthName(12, true), QStringLiteral("闰腊"));
    // Numbers outside the range give an empty name instead of reading past the list of names. Days
    // 0 and 31 below check the same.
    EXPECT_EQ(lunarMonthName(13), QString());
    // The tens are the irregular places: 10 is 初十, 20 is 二十 and 30 is 三十, while 21 to 29 begin
    // with 廿.
    const std::pair<int, const char16_t*> days[] = {
        {1, u"初一"},  {9, u"初九"},  {10, u"初十"}, {11, u"十一"}, {19, u"十九"}, {20, u"二十"},
        {21, u"廿一"}, {29, u"廿九"}, {30, u"三十"}, {0, u""},      {31, u""},
    };
    for (auto [day, name] : days) EXPECT_EQ(lunarDayName(day), QString::fromUtf16(name)) << day;
}

TEST(LunarCalendar, TableEntriesKeepTheirLayout) {
    auto table = lunarYearTable();
    // The size must be right before the entries below are indexed, as an entry's place is its year
    // minus the first year.
    ASSERT_EQ(table.size(), size_t(kLastLunarYear - kFirstLunarYear + 1));
    // The entries of 1921, 1922 and 2020 as the layout has always had them.
    EXPECT_EQ(table[1921 - kFirstLunarYear], 0x000A4Bu);
    // Comparing raw values catches a changed layout even when table and decoder were changed
    // together and every conversion still came out right.
    EXPECT_EQ(table[1922 - kFirstLunarYear], 0x05164Bu);
    EXPECT_EQ(table[2020 - kFirstLunarYear], 0x040E95u);
}

struct MonthStart {
    QDate date;
    LunarDate lunar;  // day 1
};

std::vector<MonthStart> readFixture() {
    std::vector<MonthStart> starts;
    // The path comes from a macro that must expand to a string literal, since QStringLiteral
    // accepts nothing else.
    QFile file(QStringLiteral(LUNAR_FIXTURE));
    // A file that can't be opened yields an empty list, which the size check in the test below
    // reports together with the path.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return starts;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QStringList parts = line.split(' ');
        // One malformed row discards the whole list. Skipping it would join two months into one
        // and hide the cause.
        if (parts.size() != 4) return {};
        // The columns are the ISO date, the lunar year, the month and the leap flag. A date that
        // doesn't parse becomes an invalid QDate; daysTo then returns 0 and the check of the
        // month's length fails.
        starts.push_back({QDate::fromString(parts[0], Qt::ISODate),
                          {parts[1].toInt(), parts[2].toInt(), parts[3] == "1", 1}});
    }
    return starts;
}

// Every day from lunar new year 1901 to the day before lunar new year 2101.
TEST(LunarCalendar, EveryDayOfTheTableMatchesTheReference) {
    const std::vector<MonthStart> starts = readFixture();
    ASSERT_GT(starts.size(), 2400u) << "fixture " << LUNAR_FIXTURE;
    ASSERT_EQ(starts.front().date, QDate(1901, 2, 19));
    // The last row is the new year just after the table. It serves only to give the final month
    // its length and is never converted itself.
    ASSERT_EQ(starts.back().date, QDate(2101, 1, 29));

    int days = 0, leapMonths = 0;
    // Writing the bound as i + 1 avoids subtracting from an unsigned size and stops before the
    // closing row.
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        const MonthStart& month = starts[i];
        const qint64 length = month.date.daysTo(starts[i + 1].date);
        ASSERT_TRUE(length == 29 || length == 30) << month.date.toString().toStdString();
        leapMonths += month.lunar.leap;
        for (int d = 0; d < length; ++d) {
            const QDate date = month.date.addDays(d);
            LunarDate expected = month.lunar;
            expected.day = d + 1;
            const auto actual = toLunar(date.year(), date.month(), date.day());
            ASSERT_TRUE(actual.has_value()) << date.toString(Qt::ISODate).toStdString();
            ASSERT_EQ(*actual, expected)
                << date.toString(Qt::ISODate).toStdString() << ": " << actual->year << "-"
                << (actual->leap ? "L" : "") << actual->month << "-" << actual->day;
            ++days;
        }
    }
    // The month lengths add up to the distance between the first and last row, 73028 days, so an
    // equal count means that the loops left out no day.
    EXPECT_EQ(days, QDate(1901, 2, 19).daysTo(QDate(2101, 1, 29)));
    // 200 * 12 + 73 = 2473 months, plus the closing row.
    EXPECT_EQ(leapMonths, 73);  // 200 lunar years, 73 of them with 13 months
}

}  // namespace
}  // namespace glow
