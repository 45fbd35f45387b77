/*
 * Turns the clock dialog's choices into the controller's markup, reads that markup back into
 * choices, and builds the text a preview shows. composeClockMarkup writes the header, the prefix
 * and then the coded date, time and weekday; storeClockMarkup puts the bytes into an area, and
 * clockMarkupOf followed by loadClockFormat leads back to the controls. The Gregorian preview puts
 * real values where the markup has codes and shares composeRow, so both place separators alike.
 * Choices travel as list indexes, and the writing and reading sides spell out the same indexes and
 * codes separately, so they have to change together.
 */
#include "core/content/clock_format.h"

#include <algorithm>
#include <cstring>

#include "core/common/gbk.h"
#include "core/content/lunar_calendar.h"
#include "core/content/markup.h"
#include "core/programs/sign_record.h"

namespace glow {

namespace clock_items {
QStringList calendars() {
    return {QStringLiteral("公历时间"), QStringLiteral("农历时间")};
}
QStringList colours() {
    return {QStringLiteral("红"), QStringLiteral("绿"), QStringLiteral("黄")};
}
// ClockControls holds indexes into these lists, and composeRow, the transition functions and
// loadClockFormat test them as plain numbers, so items can be moved or inserted only together with
// that code.
QStringList dateSeparators() {
    return {QString(), QStringLiteral("年月日"), QStringLiteral("-"), QStringLiteral("/")};
}
QStringList timeSeparators() {
    return {QString(), QStringLiteral("时分"), QStringLiteral(":"), QStringLiteral("/")};
}
QStringList transitions() {
    return {QString(), QStringLiteral("空格"), QStringLiteral("换行"), QStringLiteral("/"),
            QStringLiteral("-")};
}
QStringList weekdayWords() {
    return {QStringLiteral("星期"), QStringLiteral("周")};
}
}  // namespace clock_items

const char16_t kLunarOutOfRange[] = u"农历仅支持1901至2100年";

namespace {

enum SeparatorItem { kNoSeparator = 0, kUnitWords = 1 };
enum TransitionItem { kNoTransition = 0, kSpace = 1, kNewLine = 2 };

// An index outside the list, such as the -1 for no selection, gives an empty string, so callers
// can append the result unchecked.
QString itemText(const QStringList& items, int index) {
    return index >= 0 && index < items.size() ? items[index] : QString();
}

// One row of three elements (year, month, day or hour, minute, second): each
// ticked element as its code or value, followed by its unit word when the
// separator is the unit-word item, else by the separator text when a later
// element of the row is ticked. The last element never takes a separator.
struct RowElement {
    bool ticked;
    QString text;  // code or value
    QString unit;  // "年" ...
};
// Example: hour and second ticked with ":" give "\DH:\DS", while hour alone gives just "\DH". With
// the unit words, hour alone still gives "\DH时".
QString composeRow(const RowElement (&row)[3], int separator, const QString& separatorText) {
    QString out;
    for (int i = 0; i < 3; ++i) {
        if (!row[i].ticked) continue;
        out += row[i].text;
        if (separator == kUnitWords) {
            out += row[i].unit;
        } else if (i < 2 && !separatorText.isEmpty()) {
            bool laterTicked = false;
            for (int j = i + 1; j < 3; ++j) laterTicked = laterTicked || row[j].ticked;
            if (laterTicked) out += separatorText;
        }
    }
    return out;
}

// These codes must match the ones loadClockFormat searches for. The leading "\DG" keeps a
// transition apart from a separator: "\DD\DG-" does not contain "\DD-".
QString transitionCode(int index) {
    switch (index) {
        case 1:
            return QStringLiteral("\\DG ");
        case 2:
            return QStringLiteral("\\DGn");
        case 3:
            return QStringLiteral("\\DG/");
        case 4:
            return QStringLiteral("\\DG-");
        default:
            return {};
    }
}

// The space and the line break need text of their own because their list items are words that name
// them; items 3 and 4 are shown as they stand. The CR LF is what clockPreviewLines splits on.
QString transitionText(int index) {
    switch (index) {
        case kSpace:
            return QStringLiteral(" ");
        case kNewLine:
            return QStringLiteral("\r\n");
        case 3:
        case 4:
            return itemText(clock_items::transitions(), index);
        default:
            return {};
    }
}

QString twoDigits(int value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

}  // namespace

// Prefix, colour and the year, month and day ticks are left alone. The weekday word of -1 for
// lunar becomes an empty string in itemText.
void changeCalendar(ClockControls& format, int calendar) {
    format.calendar = calendar;
    const bool lunar = calendar == ClockControls::kLunar;
    format.dateSeparator = lunar ? kUnitWords : kNoSeparator;
    format.timeSeparator = kNoSeparator;
    format.dateTransition = kNoTransition;
    format.timeTransition = kNoTransition;
    format.weekdayWord = lunar ? -1 : 0;
    format.hour = format.minute = format.second = format.weekday = !lunar;
}

int clockFontSize(const QString& sizeText) {
    // Leading digits of the first two characters ("16*16" -> 16, "8*8" -> 8).
    int value = 0;
    // Reading stops at the first character that is not a digit; text without a leading digit gives
    // 0.
    for (QChar c : sizeText.left(2)) {
        if (!c.isDigit()) break;
        value = value * 10 + c.digitValue();
    }
    return value;
}

// The length shown is the full size that broke the limit, not the excess over it. A markup that
// was not refused gives an empty string.
QString clockRefusalText(const ClockMarkup& markup) {
    switch (markup.refusal) {
        case ClockMarkup::kMarkupTooLong:
            return QStringLiteral("前缀过长：时间格式最多%1字节，现为%2字节")
                .arg(kMaxClockMarkup)
                .arg(markup.length);
        case ClockMarkup::kLunarYearTooLong:
            return QStringLiteral(
                       "前缀过长：农历年份一行（前缀、年份和“年”）最多%1字节，现为%2字节")
                .arg(kMaxLunarYearLine)
                .arg(markup.length);
        case ClockMarkup::kNone:
            break;
    }
    return {};
}

ClockMarkup composeClockMarkup(const ClockControls& format, const ClockFont& font) {
    ClockMarkup result;
    // The result still converts to true here, since nothing was refused; only its empty bytes tell
    // the caller that no markup was made.
    if (format.calendar < 0 || format.calendar > 1 || format.colour < 0 || format.colour > 2)
        return result;

    // Converted before anything else because the lunar limit and the length after "\Z" both count
    // GBK bytes, not characters: "北京" counts as 4.
    const QByteArray prefix = toGbk(format.prefix);
    if (format.calendar == ClockControls::kLunar) {
        // Prefix, the two-character year name and "年", two bytes each.
        const int yearLine = int(prefix.size()) + 6;
        // With a limit of 29, a prefix of 23 bytes passes (23 + 6 = 29) and one of 24 is refused
        // with length 30. The check applies whether or not the year is ticked.
        if (yearLine > kMaxLunarYearLine) {
            result.refusal = ClockMarkup::kLunarYearTooLong;
            result.length = yearLine;
            return result;
        }
    }

    QByteArray bytes;
    // The size is padded to at least two digits, so 8 is written as "08"; toInt reads it back as
    // 8.
    bytes += "\\F" + font.name + "\\S" + QByteArray::number(font.size).rightJustified(2, '0');
    // Colour items count from 0 but the codes from 1, so red, item 0, is written as "\C1".
    bytes += "\\C" + QByteArray::number(format.colour + 1);
    // The length is padded to three digits because loadClockFormat skips exactly three characters
    // after "\Z". "北京" gives "\Z004北京".
    bytes += "\\Z" + QByteArray::number(prefix.size()).rightJustified(3, '0') + prefix;

    const QString dateSep = itemText(clock_items::dateSeparators(), format.dateSeparator);
    const RowElement date[3] = {{format.year, QStringLiteral("\\DY"), QStringLiteral("年")},
                                {format.month, QStringLiteral("\\DL"), QStringLiteral("月")},
                                {format.day, QStringLiteral("\\DD"), QStringLiteral("日")}};
    QString clock = composeRow(date, format.dateSeparator, dateSep);
    clock += transitionCode(format.dateTransition);

    const QString timeSep = itemText(clock_items::timeSeparators(), format.timeSeparator);
    const RowElement time[3] = {{format.hour, QStringLiteral("\\DH"), QStringLiteral("时")},
                                {format.minute, QStringLiteral("\\DM"), QStringLiteral("分")},
                                {format.second, QStringLiteral("\\DS"), QStringLiteral("秒")}};
    clock += composeRow(time, format.timeSeparator, timeSep);
    clock += transitionCode(format.timeTransition);

    if (format.weekday)
        clock += QStringLiteral("\\DW") + itemText(clock_items::weekdayWords(), format.weekdayWord);
    bytes += toGbk(clock);

    // Measured on the whole markup, header and prefix included. 1023 bytes pass; at 1024 the bytes
    // stay empty and length reports 1024.
    if (bytes.size() > kMaxClockMarkup) {
        result.refusal = ClockMarkup::kMarkupTooLong;
        result.length = int(bytes.size());
        return result;
    }
    result.bytes = bytes;
    return result;
}

void storeClockMarkup(AreaRecord& area, int areaIndex, int calendar, const QByteArray& markup) {
    const size_t length = std::min<size_t>(size_t(markup.size()), kMaxContent - 1);
    area.contentType = clockContentType(calendar);
    area.number = uint8_t(areaIndex + 1);
    // Cleared before the copy so that nothing of a longer earlier markup remains behind the new
    // one; clockMarkupOf reads up to the first zero byte.
    std::fill(std::begin(area.content), std::end(area.content), uint8_t(0));
    std::memcpy(area.content, markup.constData(), length);
    area.contentLength = uint16_t(length);
    // The parameter does not hide the namespace of the same name, because lookup before "::"
    // ignores variables.
    area.colourMode = markup::colourMode(markup);
}

// qstrnlen stops at the first zero byte or at the end of the used content, so a terminator is not
// required. The returned array owns a copy and does not depend on the area's lifetime.
QByteArray clockMarkupOf(const AreaRecord& area) {
    auto content = usedContent(area);
    const auto* begin = reinterpret_cast<const char*>(content.data());
    return QByteArray(begin, int(qstrnlen(begin, content.size())));
}

std::optional<ClockFont> clockMarkupFont(const QByteArray& markup) {
    const QString text = fromGbk(markup);
    const qsizetype f = text.indexOf(QStringLiteral("\\F"));
    const qsizetype s = text.indexOf(QStringLiteral("\\S"));
    // A missing "\S" gives -1, which is below any valid f, so the second test covers both an
    // absent and a misplaced size code.
    if (f < 0 || s < f) return std::nullopt;
    const qsizetype c = text.indexOf(QStringLiteral("\\C"), s);
    ClockFont font;
    // Example: in "\F宋体\S16\C1" f is 0, s is 4 and c is 8, so the name is the 2 characters from 2
    // and the size the 2 characters from 6.
    font.name = toGbk(text.mid(f + 2, s - f - 2));
    bool ok = false;
    const int size = text.mid(s + 2, c < 0 ? -1 : c - s - 2).toInt(&ok);
    font.size = ok ? size : 0;
    return font;
}

LoadedClock loadClockFormat(uint8_t contentType, const QByteArray& markup) {
    LoadedClock loaded;
    ClockControls& f = loaded.controls;
    // Has to come first: it overwrites ticks, separators and transitions, so calling it after the
    // parsing below would undo what was read.
    changeCalendar(f,
                   contentType == kClockOther ? ClockControls::kLunar : ClockControls::kGregorian);
    if (markup.isEmpty() || contentType < kClock) return loaded;

    // Searched as text, so that a trail byte of a Chinese character never
    // reads as a letter of a code.
    const QString text = fromGbk(markup);
    auto has = [&text](const char16_t* needle) {
        return text.contains(QString::fromUtf16(needle));
    };
    auto hasAny = [&has](std::initializer_list<const char16_t*> needles) {
        return std::any_of(needles.begin(), needles.end(), has);
    };

    const qsizetype s = text.indexOf(QStringLiteral("\\S"));
    if (s >= 0) {
        const qsizetype c = text.indexOf(QStringLiteral("\\C"), s);
        bool ok = false;
        const int size = text.mid(s + 2, c < 0 ? -1 : c - s - 2).toInt(&ok);
        // Without a readable number fontSize stays empty, whereas clockMarkupFont reports 0.
        if (ok) loaded.fontSize = size;
    }

    // The first match in this order wins, and a markup with none of the three loads as red.
    f.colour = has(u"C1")   ? ClockControls::kRedItem
               : has(u"C2") ? ClockControls::kGreenItem
               : has(u"C3") ? ClockControls::kYellowItem
                            : ClockControls::kRedItem;

    f.year = has(u"\\DY");
    f.month = has(u"\\DL");
    f.day = has(u"\\DD");
    f.hour = has(u"\\DH");
    f.minute = has(u"\\DM");
    f.second = has(u"\\DS");
    f.weekday = has(u"\\DW");

    // One element directly followed by a separator is enough. A date with a single ticked element
    // carries no "-" or "/", so it reads back as item 0.
    if (hasAny({u"\\DY年", u"\\DL月", u"\\DD日"}))
        f.dateSeparator = 1;
    else if (hasAny({u"\\DY-", u"\\DL-", u"\\DD-"}))
        f.dateSeparator = 2;
    else if (hasAny({u"\\DY/", u"\\DL/", u"\\DD/"}))
        f.dateSeparator = 3;
    else
        f.dateSeparator = 0;

    if (hasAny({u"\\DH时", u"\\DM分", u"\\DS秒"}))
        f.timeSeparator = 1;
    else if (hasAny({u"\\DH:", u"\\DM:", u"\\DS:"}))
        f.timeSeparator = 2;
    else if (hasAny({u"\\DH/", u"\\DM/", u"\\DS/"}))
        f.timeSeparator = 3;
    else
        f.timeSeparator = 0;

    // Both transitions come from one search: the first kind found.
    int transition = 0;
    // Example: with "\DGn" after the date and "\DG " after the time, the space is tested first and
    // both rows load as item 1.
    if (has(u"\\DG "))
        transition = 1;
    else if (has(u"\\DGn"))
        transition = 2;
    else if (has(u"\\DG/"))
        transition = 3;
    else if (has(u"\\DG-"))
        transition = 4;
    // A row with no ticked element gets item 0 even when the text holds a transition code.
    f.dateTransition = (f.year || f.month || f.day) ? transition : 0;
    f.timeTransition = (f.hour || f.minute || f.second) ? transition : 0;

    // Falls back to item 0 when neither word occurs, which also replaces the -1 set for the lunar
    // calendar.
    f.weekdayWord = has(u"星期") ? 0 : has(u"周") ? 1 : 0;

    // The prefix: after "\Z" and its three length digits, up to the first
    // clock code.
    f.prefix.clear();
    const qsizetype z = text.indexOf(QStringLiteral("\\Z"));
    if (z >= 0) {
        // The three digits are skipped, not evaluated. For "\Z004北京\DY年" the rest is "北京\DY年" and
        // d is 2, giving "北京"; with no clock code after it the prefix stays empty.
        const QString rest = text.mid(z + 2 + 3);
        const qsizetype d = rest.indexOf(QStringLiteral("\\D"));
        if (d >= 0) f.prefix = rest.left(d);
    }
    return loaded;
}

QString gregorianPreviewText(const ClockControls& format, const QDateTime& local) {
    const QDate date = local.date();
    const QTime time = local.time();
    QString out = format.prefix;

    const QString dateSep = itemText(clock_items::dateSeparators(), format.dateSeparator);
    const RowElement dateRow[3] = {
        {format.year, QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0')),
         QStringLiteral("年")},
        {format.month, twoDigits(date.month()), QStringLiteral("月")},
        {format.day, twoDigits(date.day()), QStringLiteral("日")}};
    out += composeRow(dateRow, format.dateSeparator, dateSep);
    out += transitionText(format.dateTransition);

    // Seconds are never previewed, but a ticked second still gives the
    // minute its separator.
    const QString timeSep = itemText(clock_items::timeSeparators(), format.timeSeparator);
    // Example: at 09:05 with all three ticked, ":" gives "09:05:" and the unit words give
    // "09时05分".
    const RowElement timeRow[3] = {{format.hour, twoDigits(time.hour()), QStringLiteral("时")},
                                   {format.minute, twoDigits(time.minute()), QStringLiteral("分")},
                                   {format.second, QString(), QString()}};
    QString timeText = composeRow(timeRow, format.timeSeparator, timeSep);
    out += timeText;
    out += transitionText(format.timeTransition);

    if (format.weekday) {
        static const char16_t days[] = u"日一二三四五六";
        out += itemText(clock_items::weekdayWords(), format.weekdayWord);
        out += QChar(days[date.dayOfWeek() % 7]);  // Qt: Monday 1 .. Sunday 7
    }
    return out;
}

std::optional<QString> lunarPreviewText(const ClockControls& format, const QDate& date) {
    const std::optional<LunarDate> lunar = toLunar(date.year(), date.month(), date.day());
    if (!lunar) return std::nullopt;
    QString out;
    // The prefix belongs to the year and is not shown without it. Separators and transitions are
    // not consulted: year and month bring fixed units, and the day name stands alone.
    if (format.year) out += format.prefix + lunarYearName(lunar->year) + QStringLiteral("年");
    if (format.month) out += lunarMonthName(lunar->month, lunar->leap) + QStringLiteral("月");
    if (format.day) out += lunarDayName(lunar->day);
    return out;
}

QString clockPreviewText(const ClockControls& format, const QDateTime& local) {
    if (format.calendar == ClockControls::kLunar)
        return lunarPreviewText(format, local.date())
            .value_or(QString::fromUtf16(kLunarOutOfRange));
    return gregorianPreviewText(format, local);
}

}  // namespace glow
