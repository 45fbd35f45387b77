// The clock format: control states to markup bytes, the markup read back
// into the controls, the calendar switch, the limits and the preview text.
#include <gtest/gtest.h>

#include <QDateTime>

#include "core/common/gbk.h"
#include "core/content/clock_format.h"
#include "core/programs/sign_record.h"

namespace glow {
namespace {

// The name is held as GBK bytes, as composing puts it into the markup unchanged: 宋体 is four bytes
// after "\F", and 16 becomes "\S16".
const ClockFont kSong16{toGbk(QStringLiteral("宋体")), 16};

// Gregorian, red, nothing ticked, every list on its empty item.
ClockControls blank() {
    // The weekday word is preset to item 0 while the weekday box stays clear, so a case that only
    // ticks the box gets 星期. The separators and transitions keep the struct's own defaults, which
    // the cases below rely on being the empty item.
    ClockControls f;
    f.calendar = ClockControls::kGregorian;
    f.colour = ClockControls::kRedItem;
    f.weekdayWord = 0;
    return f;
}

// Decodes the bytes so that a mismatch prints as readable characters. The check is an EXPECT
// because the ASSERT macros return without a value and don't compile in a function that returns
// one; after a refusal the empty bytes make the caller's comparison fail too.
QString markupText(const ClockControls& format, const ClockFont& font = kSong16) {
    ClockMarkup markup = composeClockMarkup(format, font);
    EXPECT_TRUE(markup) << clockRefusalText(markup).toStdString();
    return fromGbk(markup.bytes);
}

// The name becomes part of the test's name, so it must be unique and hold only letters and digits.
// The function edits a blank set of controls, so a case states just what it changes.
struct ComposeCase {
    const char* name;
    std::function<void(ClockControls&)> set;
    const char16_t* markup;  // after the header "\F宋体\S16\C1\Z000" unless it starts with "\F"
};
// GoogleTest finds this overload by argument lookup. Without it a failing case would be printed as
// the raw bytes of the struct.
void PrintTo(const ComposeCase& c, std::ostream* os) {
    *os << c.name;
}

// List items are given by index. For the date separator 1 is unit words, 2 a dash and 3 a slash;
// for the time separator 1 is unit words, 2 a colon and 3 a slash; for both transitions 1 is a
// space, 2 a new line, 3 a slash and 4 a dash.
const ComposeCase kComposeCases[] = {
    {"YearAndDayWithSlash",
     [](ClockControls& f) {
         // The month is left out on purpose: the slash belongs between the codes that are ticked,
         // so the year takes it although its usual neighbour is missing.
         f.year = f.day = true;
         f.dateSeparator = 3;
     },
     u"\\DY/\\DD"},
    {"YearMonthDayWithUnitWords",
     [](ClockControls& f) {
         f.year = f.month = f.day = true;
         // Unit words act as suffixes, not separators: the last code gets its 日 too, whereas a
         // dash or slash is left off after the last code.
         f.dateSeparator = 1;
     },
     u"\\DY年\\DL月\\DD日"},
    {"MonthAndDayWithDash",
     [](ClockControls& f) {
         f.month = f.day = true;
         f.dateSeparator = 2;
     },
     u"\\DL-\\DD"},
    {"YearAloneTakesNoSeparator",
     [](ClockControls& f) {
         f.year = true;
         f.dateSeparator = 2;
     },
     u"\\DY"},
    {"NoSeparatorGivesCodesAlone", [](ClockControls& f) { f.year = f.month = f.day = true; },
     u"\\DY\\DL\\DD"},
    {"EmptyPrefixIsZ000", [](ClockControls&) {}, u"\\F宋体\\S16\\C1\\Z000"},
    {"YellowIsC3", [](ClockControls& f) { f.colour = ClockControls::kYellowItem; },
     u"\\F宋体\\S16\\C3\\Z000"},
    {"GreenIsC2", [](ClockControls& f) { f.colour = ClockControls::kGreenItem; },
     u"\\F宋体\\S16\\C2\\Z000"},
    {"PrefixLengthCountsGbkBytes", [](ClockControls& f) { f.prefix = QStringLiteral("时间ab"); },
     u"\\F宋体\\S16\\C1\\Z006时间ab"},
    {"TheExample",
     [](ClockControls& f) {
         // 时间 is two characters but four GBK bytes, hence "\Z004". Date item 2 gives a dash while
         // time item 2 gives a colon, and the transition "\DG " lands between the last date code
         // and the hour. With no time transition, "\DW" follows the minute directly.
         f.prefix = QStringLiteral("时间");
         f.year = f.month = f.day = true;
         f.dateSeparator = 2;
         f.dateTransition = 1;
         f.hour = f.minute = true;
         f.timeSeparator = 2;
         f.weekday = true;
         f.weekdayWord = 0;
     },
     u"\\F宋体\\S16\\C1\\Z004时间\\DY-\\DL-\\DD\\DG \\DH:\\DM\\DW星期"},
    {"TransitionNewLineEvenWithoutDate", [](ClockControls& f) { f.dateTransition = 2; }, u"\\DGn"},
    {"TransitionSlashAndDash",
     [](ClockControls& f) {
         // Both transitions write the same "\DG" code and differ only in the character after it,
         // so their order in the markup is all that tells them apart. Loading can't fully undo
         // this; see BothTransitionsTakeTheFirstKindFound.
         f.dateTransition = 3;
         f.timeTransition = 4;
     },
     u"\\DG/\\DG-"},
    {"TimeWithUnitWordsAndSecond",
     [](ClockControls& f) {
         f.hour = f.minute = f.second = true;
         f.timeSeparator = 1;
     },
     u"\\DH时\\DM分\\DS秒"},
    {"MinuteTakesColonWhenSecondTicked",
     [](ClockControls& f) {
         // The colon after the minute depends on the second being ticked. The preview keeps that
         // colon although it shows no seconds.
         f.hour = f.minute = f.second = true;
         f.timeSeparator = 2;
     },
     u"\\DH:\\DM:\\DS"},
    {"HourTakesSeparatorForSecondAlone",
     [](ClockControls& f) {
         // As with the date, the hour looks past the unticked minute to the next ticked code, so
         // the slash stands between hour and second.
         f.hour = f.second = true;
         f.timeSeparator = 3;
     },
     u"\\DH/\\DS"},
    {"WeekdayWithZhou",
     [](ClockControls& f) {
         f.weekday = true;
         f.weekdayWord = 1;
     },
     u"\\DW周"},
    {"WeekdayWithoutWord",
     [](ClockControls& f) {
         // Item -1 means that nothing is selected in the list: the weekday code is still written,
         // but no word after it.
         f.weekday = true;
         f.weekdayWord = -1;
     },
     u"\\DW"},
    {"LunarDate",
     [](ClockControls& f) {
         // The switch to the lunar calendar picks the unit words itself, which is why this case
         // expects 年, 月 and 日 without setting a date separator.
         changeCalendar(f, ClockControls::kLunar);
         f.year = f.month = f.day = true;
     },
     u"\\DY年\\DL月\\DD日"},
};

// The fixture carries only the parameter, so each case runs as a test of its own and a failure
// names the case.
class ComposeMarkup : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(ComposeMarkup, ControlStatesGiveTheseBytes) {
    const ComposeCase& c = GetParam();
    ClockControls format = blank();
    c.set(format);
    QString expected = QString::fromUtf16(c.markup);
    // Cases about colour, prefix or the whole format spell out their header, since the default one
    // fixes "\C1" and "\Z000". The others start with "\D", so the test on "\F" can't mistake one
    // kind for the other.
    if (!expected.startsWith(QStringLiteral("\\F")))
        expected = QStringLiteral("\\F宋体\\S16\\C1\\Z000") + expected;
    EXPECT_EQ(markupText(format), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ComposeMarkup, ::testing::ValuesIn(kComposeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClockMarkup, BytesAreGbkAndTheFontSizeHasTwoDigits) {
    ClockControls format = blank();
    // The prefix length is padded to three digits, the font size to two: four bytes give "004" and
    // size 8 gives "08". The literal is written in bytes so that this check doesn't depend on
    // toGbk for its expected value.
    format.prefix = QStringLiteral("时间");
    ClockMarkup markup = composeClockMarkup(format, {toGbk(QStringLiteral("黑体")), 8});
    ASSERT_TRUE(markup);
    // 黑体 = BA DA CC E5, 时间 = CA B1 BC E4 in GBK.
    EXPECT_EQ(markup.bytes, QByteArray("\\F\xBA\xDA\xCC\xE5\\S08\\C1\\Z004\xCA\xB1\xBC\xE4"));
    // The size is the number before the "*", or the whole text when there is none.
    EXPECT_EQ(clockFontSize(QStringLiteral("16*16")), 16);
    EXPECT_EQ(clockFontSize(QStringLiteral("8*8")), 8);
    EXPECT_EQ(clockFontSize(QStringLiteral("24")), 24);
}

TEST(ClockMarkup, NoCalendarOrNoColourComposesNothing) {
    ClockControls format = blank();
    // An unselected calendar leaves nothing to compose, so the result has no bytes at all rather
    // than a header alone.
    format.calendar = -1;
    EXPECT_TRUE(composeClockMarkup(format, kSong16).bytes.isEmpty());
    // Starting again from blank restores the calendar, so the second check can fail only because
    // of the missing colour.
    format = blank();
    format.colour = -1;
    EXPECT_TRUE(composeClockMarkup(format, kSong16).bytes.isEmpty());
}

TEST(ClockMarkup, LongPrefixesAreRefusedAtTheLimits) {
    // Header "\F宋体\S16\C1\Z" is 16 bytes, the length 3: 19 + prefix.
    ClockControls format = blank();
    format.prefix = QString(kMaxClockMarkup - 19, QChar('a'));
    ClockMarkup fits = composeClockMarkup(format, kSong16);
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits.bytes.size(), kMaxClockMarkup);

    // One more ASCII letter is one more GBK byte, which is enough to cross the limit.
    format.prefix += QChar('a');
    ClockMarkup refused = composeClockMarkup(format, kSong16);
    EXPECT_FALSE(refused);
    // A refused markup carries no bytes, so a caller can't store a shortened one by mistake.
    EXPECT_TRUE(refused.bytes.isEmpty());
    EXPECT_TRUE(clockRefusalText(refused).contains(QStringLiteral("1023")));

    // Lunar: prefix, year name (4 bytes) and "年" (2) at most 29 bytes.
    ClockControls lunar = blank();
    // The year box stays unticked here, yet the lunar limit is still applied: it depends on the
    // calendar and the prefix, not on whether the year is shown.
    changeCalendar(lunar, ClockControls::kLunar);
    // 23 + 4 + 2 = 29, exactly the most allowed.
    lunar.prefix = QString(23, QChar('a'));
    EXPECT_TRUE(composeClockMarkup(lunar, kSong16));
    lunar.prefix = QString(11, QChar(u'农')) + QChar('a');  // 23 bytes
    EXPECT_TRUE(composeClockMarkup(lunar, kSong16));
    // This prefix has 12 characters, just as the accepted one before it, but 24 bytes instead of
    // 23: 24 + 4 + 2 = 30. The limit therefore counts GBK bytes, not characters.
    lunar.prefix = QString(12, QChar(u'农'));  // 24 bytes
    ClockMarkup tooLong = composeClockMarkup(lunar, kSong16);
    EXPECT_EQ(tooLong.refusal, ClockMarkup::kLunarYearTooLong);
    EXPECT_TRUE(clockRefusalText(tooLong).contains(QStringLiteral("29")));
}

TEST(ClockMarkup, StoringSetsTypeNumberContentLengthAndMode) {
    auto area = std::make_unique<AreaRecord>();
    // Filling the field with a nonzero byte makes leftovers visible. Without it the later check
    // that the rest of the content is zero could pass on memory that was zero from the start.
    std::fill(std::begin(area->content), std::end(area->content), uint8_t(0xEE));
    const QByteArray markup("\\F\\S16\\C2\\Z000\\DY");
    // The area index counts from zero while the stored number counts from one, so index 2 is
    // stored as 3. The calendar isn't part of the markup; it is kept only in the content type, 5
    // for lunar and 4 for Gregorian.
    storeClockMarkup(*area, 2, ClockControls::kLunar, markup);
    EXPECT_EQ(area->contentType, 5);
    EXPECT_EQ(area->number, 3);
    EXPECT_EQ(area->contentLength, markup.size());
    EXPECT_EQ(area->colourMode, kGreen);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(area->content), int(markup.size())), markup);
    EXPECT_TRUE(std::all_of(area->content + markup.size(), std::end(area->content),
                            [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(clockMarkupOf(*area), markup);

    storeClockMarkup(*area, 0, ClockControls::kGregorian, markup);
    EXPECT_EQ(area->contentType, 4);
    // The colour mode is a plain search: a prefix naming another colour counts.
    storeClockMarkup(*area, 0, ClockControls::kGregorian, "\\F\\S16\\C1\\Z002C2\\DY");
    // The red comes from the code "\C1" and the green from the two letters "C2" of the prefix,
    // which have no backslash before them.
    EXPECT_EQ(area->colourMode, kRedGreen);
    storeClockMarkup(*area, 0, ClockControls::kGregorian, "\\F\\S16\\C3\\Z000\\DY");
    EXPECT_EQ(area->colourMode, kRedGreen);
    storeClockMarkup(*area, 0, ClockControls::kGregorian, "\\F\\S16\\C1\\Z000\\DY");
    // The same record held red and green a moment ago, so this also shows that the mode is worked
    // out afresh on each store and not added to the old one.
    EXPECT_EQ(area->colourMode, kRed);
}

TEST(ClockCalendar, LunarFixesTheListsAndGregorianRestoresThem) {
    ClockControls f = blank();
    // The uneven pattern of ticked, clear, ticked tells boxes that are kept from boxes that are
    // all set or all cleared. The transition and separator start away from zero so that their
    // reset shows.
    f.year = true;
    f.month = false;
    f.day = true;
    f.dateTransition = 2;
    f.timeSeparator = 2;
    changeCalendar(f, ClockControls::kLunar);
    EXPECT_EQ(f.calendar, ClockControls::kLunar);
    // Item 1 is the unit words, the form in which a lunar date is written.
    EXPECT_EQ(f.dateSeparator, 1);
    EXPECT_EQ(f.timeSeparator, 0);
    EXPECT_EQ(f.dateTransition, 0);
    EXPECT_EQ(f.timeTransition, 0);
    EXPECT_EQ(f.weekdayWord, -1);
    EXPECT_FALSE(f.hour || f.minute || f.second || f.weekday);
    EXPECT_FALSE(f.timeControlsEnabled());
    EXPECT_TRUE(f.year && !f.month && f.day);  // date boxes kept

    // Going back sets fixed defaults and doesn't bring back the earlier choices: the time
    // separator was 2 before the switch and is now 0, and all four time boxes are ticked although
    // none was at the start.
    changeCalendar(f, ClockControls::kGregorian);
    EXPECT_EQ(f.dateSeparator, 0);
    EXPECT_EQ(f.timeSeparator, 0);
    EXPECT_EQ(f.weekdayWord, 0);
    EXPECT_TRUE(f.hour && f.minute && f.second && f.weekday);
    EXPECT_TRUE(f.timeControlsEnabled());
    EXPECT_TRUE(f.year && !f.month && f.day);
}

// Formats whose every control the markup can tell.
ClockControls roundTripCase(int i) {
    // A case belongs here only if loading can recover it. Loading gives both transitions the same
    // kind, so cases 1 and 2 use equal ones and case 0 sets none. An index without a case returns
    // the blank controls.
    ClockControls f = blank();
    switch (i) {
        case 0:  // the example
            f.prefix = QStringLiteral("时间");
            f.year = f.month = f.day = true;
            f.dateSeparator = 2;
            f.hour = f.minute = true;
            f.timeSeparator = 2;
            f.weekday = true;
            break;
        case 1:
            f.colour = ClockControls::kYellowItem;
            f.year = f.month = f.day = true;
            f.dateSeparator = 1;
            f.dateTransition = 2;
            f.hour = f.minute = f.second = true;
            f.timeSeparator = 1;
            f.timeTransition = 2;
            f.weekday = true;
            f.weekdayWord = 1;
            break;
        case 2:
            f.colour = ClockControls::kGreenItem;
            f.prefix = QStringLiteral("Now ");
            f.month = f.day = true;
            f.dateSeparator = 3;
            f.dateTransition = 4;
            f.hour = f.second = true;
            f.timeSeparator = 3;
            f.timeTransition = 4;
            break;
        case 3:
            // The switch comes first because it overwrites the separators and the weekday word;
            // the word set at the end of this case would otherwise be lost.
            changeCalendar(f, ClockControls::kLunar);
            f.prefix = QStringLiteral("农历");
            f.year = f.month = f.day = true;
            f.weekdayWord = 0;  // loading always names a weekday word
            break;
    }
    return f;
}

TEST(ClockLoad, ComposedMarkupsReadBackIntoTheSameControls) {
    // The bound must grow with the switch in roundTripCase, or a new case there would not be run
    // here.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const ClockControls format = roundTripCase(i);
        const QByteArray markup = composeClockMarkup(format, kSong16).bytes;
        // The calendar reaches the loader through the content type, since no code in the markup
        // names it.
        LoadedClock loaded = loadClockFormat(clockContentType(format.calendar), markup);
        // The comparison covers the controls as a whole, so a field added to them must survive the
        // round trip as well. The markup is printed because the structs alone say little.
        EXPECT_EQ(loaded.controls, format) << fromGbk(markup).toStdString();
        EXPECT_EQ(loaded.fontSize, 16);
        auto font = clockMarkupFont(markup);
        // An ASSERT is needed here, as the lines after it dereference the optional.
        ASSERT_TRUE(font.has_value());
        EXPECT_EQ(font->name, kSong16.name);
        EXPECT_EQ(font->size, 16);
    }
}

TEST(ClockLoad, BothTransitionsTakeTheFirstKindFound) {
    // The markup holds a space transition and then a new line one. The first kind found is the
    // space, item 1, and both controls take it although the second code differs.
    const QByteArray markup = toGbk(QStringLiteral("\\F宋体\\S16\\C1\\Z000\\DY\\DG \\DH\\DGn"));
    LoadedClock loaded = loadClockFormat(kClock, markup);
    EXPECT_EQ(loaded.controls.dateTransition, 1);
    EXPECT_EQ(loaded.controls.timeTransition, 1);

    // Without date boxes the date transition is the empty item.
    loaded = loadClockFormat(kClock, toGbk(QStringLiteral("\\F宋体\\S16\\C1\\Z000\\DG-\\DM")));
    // The only "\DG" is followed by a dash, item 4. Only the time transition receives it, because
    // the markup has no date code for a date transition to follow.
    EXPECT_EQ(loaded.controls.dateTransition, 0);
    EXPECT_EQ(loaded.controls.timeTransition, 4);
}

TEST(ClockLoad, ReadsSeparatorsColourWeekdayAndPrefix) {
    struct Case {
        // The fields after the markup are list indexes. The colour item is one less than the
        // code's digit, so "\C2" gives 1.
        const char16_t* markup;
        int colour, dateSep, timeSep, weekdayWord;
        const char16_t* prefix;
    };
    // The first case has no weekday code and still yields word 0, and an unknown colour such as
    // "\C9" falls back to the red item. A separator is recognised even after a lone or last code,
    // as in "\DM:", although composing would not write a colon there.
    const Case cases[] = {
        {u"\\F宋体\\S16\\C2\\Z004前缀\\DD日\\DM:", 1, 1, 2, 0, u"前缀"},
        {u"\\F宋体\\S16\\C3\\Z000\\DL/\\DD\\DS秒\\DW周", 2, 3, 1, 1, u""},
        {u"\\F宋体\\S16\\C9\\Z002ab\\DY-\\DH/", 0, 2, 3, 0, u"ab"},
        // No clock code: no prefix.
        {u"\\F宋体\\S16\\C1\\Z003abc", 0, 0, 0, 0, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.markup).toStdString());
        LoadedClock loaded = loadClockFormat(kClock, toGbk(QString::fromUtf16(c.markup)));
        EXPECT_EQ(loaded.controls.colour, c.colour);
        EXPECT_EQ(loaded.controls.dateSeparator, c.dateSep);
        EXPECT_EQ(loaded.controls.timeSeparator, c.timeSep);
        EXPECT_EQ(loaded.controls.weekdayWord, c.weekdayWord);
        EXPECT_EQ(loaded.controls.prefix, QString::fromUtf16(c.prefix));
    }
}

TEST(ClockLoad, EmptyOrNonClockContentStopsAfterTheCalendar) {
    const QByteArray markup("\\F\\S16\\C2\\Z000\\DY");
    // The markup is a readable clock format, but the content type is that of text. It must be
    // ignored entirely: neither its green colour nor its size 16 may show up in the result.
    LoadedClock text = loadClockFormat(kFontText, markup);
    ClockControls gregorian;
    changeCalendar(gregorian, ClockControls::kGregorian);
    EXPECT_EQ(text.controls, gregorian);
    EXPECT_FALSE(text.fontSize.has_value());

    // Without any bytes the content type alone still selects the calendar, so the controls are
    // those of a fresh switch to lunar.
    LoadedClock empty = loadClockFormat(kClockOther, {});
    ClockControls lunar;
    changeCalendar(lunar, ClockControls::kLunar);
    EXPECT_EQ(empty.controls, lunar);
}

// Hour and minute have one digit, so missing zero padding would show in the texts. The second is
// 42, a number no expected text contains.
const QDateTime kTuesday(QDate(2026, 12, 15), QTime(9, 5, 42));

TEST(ClockPreview, GregorianTextFollowsTheControls) {
    struct Case {
        const char* name;
        std::function<void(ClockControls&)> set;
        const char16_t* text;
    };
    const Case cases[] = {
        {"Example",
         [](ClockControls& f) {
             // Case 0 leaves the date transition empty for the sake of loading; setting it to the
             // space here completes the example.
             f = roundTripCase(0);
             f.dateTransition = 1;
         },
         u"时间2026-12-15 09:05星期二"},
        {"UnitWords",
         [](ClockControls& f) {
             f.year = f.month = f.day = f.hour = f.minute = true;
             f.dateSeparator = f.timeSeparator = 1;
         },
         u"2026年12月15日09时05分"},
        {"NewLineIsCrLf",
         [](ClockControls& f) {
             // The preview shows a new line as CR LF, where the markup writes "\DGn". The time
             // transition appears although no weekday follows it.
             f.day = f.hour = true;
             f.dateTransition = 2;
             f.timeTransition = 3;
         },
         u"15\r\n09/"},
        {"SecondsAreNotShownButKeepTheColon",
         [](ClockControls& f) {
             // 9:05:42 reads "09:05:", ending in the colon: the minute gets its separator because
             // the second is ticked, just as in the markup, but 42 itself is left out.
             f.hour = f.minute = f.second = true;
             f.timeSeparator = 2;
         },
         u"09:05:"},
        {"WeekdayWithZhou",
         [](ClockControls& f) {
             f.weekday = true;
             f.weekdayWord = 1;
         },
         u"周二"},
        {"WeekdayWithoutWord",
         [](ClockControls& f) {
             f.weekday = true;
             f.weekdayWord = -1;
         },
         u"二"},
    };
    for (const Case& c : cases) {
        ClockControls f = blank();
        c.set(f);
        EXPECT_EQ(clockPreviewText(f, kTuesday), QString::fromUtf16(c.text)) << c.name;
    }
    ClockControls sunday = blank();
    // Sunday needs its own check because its name ends in 日, while the other days end in a number.
    sunday.weekday = true;
    EXPECT_EQ(clockPreviewText(sunday, QDateTime(QDate(2026, 12, 13), QTime(0, 0))),
              QStringLiteral("星期日"));
}

TEST(ClockPreview, LunarTextShowsThePrefixOnlyWithTheYear) {
    ClockControls f = blank();
    changeCalendar(f, ClockControls::kLunar);
    f.prefix = QStringLiteral("农历");
    f.year = f.month = f.day = true;
    EXPECT_EQ(clockPreviewText(f, kTuesday), QStringLiteral("农历丙午年冬月初七"));
    // The prefix disappears together with 丙午年, though it is still set in the controls. The steps
    // build on each other: the next one clears the month as well and leaves the day alone.
    f.year = false;
    EXPECT_EQ(clockPreviewText(f, kTuesday), QStringLiteral("冬月初七"));
    f.month = false;
    EXPECT_EQ(clockPreviewText(f, kTuesday), QStringLiteral("初七"));
}

}  // namespace
}  // namespace glow
