/*
 * Turns a filter into SQL, reads rows of operation_log into entries and writes them out as CSV or
 * JSON. page() and count() build their condition with the same function, so the count covers the
 * selection the pages walk through. forEach() chains calls of page() by their cursors, and
 * writeCsv() takes its entries from forEach(), so an export is read in chunks. open() has to
 * succeed before the first query; after a failed one the result is empty or false and error() has
 * the reason.
 */
#include "core/oplog/log_query.h"

#include <QDateTime>
#include <QIODevice>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariantList>

namespace glow::oplog {

namespace {

// entryOf() reads these by position, so a column added or moved here has to change there too.
const char* const kColumns =
    "id, at_ms, duration_ms, program, user_name, host, sign, zone, crossing, operation, summary, "
    "result, result_text, message";

// The WHERE clause of a filter (and a cursor) with its values in order.
struct Where {
    QString sql;
    QVariantList values;
};

// Each term is added together with its values, so the nth ? belongs to the nth value and callers
// must bind them in this order. What the user typed reaches the database only as bound values, not
// as SQL text. With nothing set, sql stays empty and the whole log is selected.
Where whereOf(const LogFilter& f, std::optional<LogCursor> after) {
    QStringList terms;
    Where w;
    auto add = [&](const char* term, std::initializer_list<QVariant> values) {
        terms << QString::fromLatin1(term);
        for (const QVariant& v : values) w.values << v;
    };
    if (f.sinceMs) add("at_ms >= ?", {*f.sinceMs});
    if (f.untilMs) add("at_ms < ?", {*f.untilMs});
    if (!f.sign.isEmpty()) add("sign = ?", {f.sign});
    if (f.zone) add("zone = ?", {*f.zone});
    if (!f.operation.isEmpty()) add("operation = ?", {f.operation});
    if (f.result == LogFilter::Result::Succeeded) add("result = 0", {});
    if (f.result == LogFilter::Result::Failed) add("result <> 0", {});
    if (!f.user.isEmpty()) add("user_name = ?", {f.user});
    // Compares the time first and the id only on equal times, just as page() sorts. After the
    // cursor (1000, 7) come (1000, 6) and (999, 50), but not (1000, 8), so entries of the same
    // millisecond are neither repeated nor lost between pages.
    if (after) add("(at_ms, id) < (?, ?)", {after->timeMs, after->id});
    if (!terms.isEmpty()) w.sql = QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
    return w;
}

LogEntry entryOf(const QSqlQuery& q) {
    LogEntry e;
    e.id = q.value(0).toLongLong();
    e.timeMs = q.value(1).toLongLong();
    e.durationMs = q.value(2).toLongLong();
    e.program = q.value(3).toString();
    e.user = q.value(4).toString();
    e.host = q.value(5).toString();
    e.sign = q.value(6).toString();
    // toInt() would turn NULL into 0, which reads as a real number, so NULL becomes the -1 that
    // stands for none.
    e.zone = q.value(7).isNull() ? -1 : q.value(7).toInt();
    e.crossing = q.value(8).isNull() ? -1 : q.value(8).toInt();
    e.operation = q.value(9).toString();
    e.summary = q.value(10).toString();
    e.result = q.value(11).toInt();
    e.resultText = q.value(12).toString();
    e.message = q.value(13).toString();
    return e;
}

}  // namespace

LogReader::LogReader(DatabaseSetting setting)
    : db_(std::make_unique<Database>(std::move(setting))) {}

LogReader::~LogReader() = default;

bool LogReader::open() {
    return db_->openCurrent();
}

QString LogReader::error() const {
    return db_->error();
}

std::optional<LogPage> LogReader::page(const LogFilter& filter, int limit,
                                       std::optional<LogCursor> after) {
    const Where where = whereOf(filter, after);
    QSqlQuery q = db_->query();
    q.setForwardOnly(true);
    // One row more than asked tells whether another page follows.
    q.prepare(QStringLiteral("SELECT %1 FROM operation_log%2 ORDER BY at_ms DESC, id DESC LIMIT %3")
                  .arg(QLatin1String(kColumns), where.sql)
                  .arg(limit + 1));
    for (const QVariant& v : where.values) q.addBindValue(v);
    if (!q.exec()) {
        db_->fail(q, QStringLiteral("reading the log"));
        return std::nullopt;
    }
    LogPage page;
    while (q.next()) {
        // True only at the extra row, which is left out of the page. With a limit of 100, row 101
        // makes row 100 the cursor, and the next page starts with row 101. If exactly 100 rows
        // remain, the loop ends first and `next` stays empty.
        if (int(page.entries.size()) == limit) {
            const LogEntry& last = page.entries.back();
            page.next = LogCursor{last.timeMs, last.id};
            break;
        }
        page.entries.push_back(entryOf(q));
    }
    return page;
}

std::optional<qint64> LogReader::count(const LogFilter& filter) {
    // Without a cursor, so the number is the same whichever page is being shown.
    const Where where = whereOf(filter, std::nullopt);
    QSqlQuery q = db_->query();
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM operation_log") + where.sql);
    for (const QVariant& v : where.values) q.addBindValue(v);
    if (!q.exec() || !q.next()) {
        db_->fail(q, QStringLiteral("counting the log"));
        return std::nullopt;
    }
    return q.value(0).toLongLong();
}

bool LogReader::forEach(const LogFilter& filter,
                        const std::function<void(const LogEntry&)>& visit) {
    std::optional<LogCursor> after;
    for (;;) {
        // 2500 entries arrive as 1000, 1000 and 500. When a later chunk fails, `visit` has already
        // had the entries of the earlier ones.
        std::optional<LogPage> chunk = page(filter, 1000, after);
        if (!chunk) return false;
        for (const LogEntry& e : chunk->entries) visit(e);
        if (!chunk->next) return true;
        after = chunk->next;
    }
}

std::optional<QStringList> LogReader::users(qint64 sinceMs) {
    QSqlQuery q = db_->query();
    q.prepare(QStringLiteral(
        "SELECT DISTINCT user_name FROM operation_log WHERE at_ms >= ? ORDER BY user_name"));
    q.addBindValue(sinceMs);
    if (!q.exec()) {
        db_->fail(q, QStringLiteral("reading the users"));
        return std::nullopt;
    }
    QStringList names;
    while (q.next()) names << q.value(0).toString();
    return names;
}

std::optional<std::vector<LogEntry>> LogReader::newEntries(qint64 afterId,
                                                           const std::vector<qint64>& alsoIds,
                                                           int limit) {
    QString where = QStringLiteral("id > ?");
    // The IN part is left out for an empty list, since PostgreSQL rejects "IN ()". Ids 7 and 9
    // give "id > ? OR id IN (?,?)".
    if (!alsoIds.empty()) {
        QStringList marks;
        for (size_t i = 0; i < alsoIds.size(); ++i) marks << QStringLiteral("?");
        where += QStringLiteral(" OR id IN (%1)").arg(marks.join(QLatin1Char(',')));
    }
    QSqlQuery q = db_->query();
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM operation_log WHERE %2 ORDER BY id LIMIT %3")
                  .arg(QLatin1String(kColumns), where)
                  .arg(limit));
    // Bound first because its ? stands first in the condition.
    q.addBindValue(afterId);
    for (qint64 id : alsoIds) q.addBindValue(id);
    if (!q.exec()) {
        db_->fail(q, QStringLiteral("reading the log"));
        return std::nullopt;
    }
    std::vector<LogEntry> entries;
    while (q.next()) entries.push_back(entryOf(q));
    return entries;
}

std::optional<qint64> LogReader::lastId() {
    QSqlQuery q = db_->query();
    // MAX() over an empty table is NULL; COALESCE makes it 0, which as `afterId` in newEntries()
    // selects every positive id.
    if (!q.exec(QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM operation_log")) || !q.next()) {
        db_->fail(q, QStringLiteral("reading the log"));
        return std::nullopt;
    }
    return q.value(0).toLongLong();
}

// ---------------------------------------------------------------- output

QString localTimeText(qint64 utcMs) {
    // Local time is the default of this conversion; toJson() asks for UTC explicitly.
    return QDateTime::fromMSecsSinceEpoch(utcMs).toString(
        QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QStringList csvHeader() {
    return {QStringLiteral("时间"),     QStringLiteral("耗时(毫秒)"), QStringLiteral("程序"),
            QStringLiteral("用户"),     QStringLiteral("主机"),       QStringLiteral("大屏"),
            QStringLiteral("区域号"),   QStringLiteral("路口号"),     QStringLiteral("操作"),
            QStringLiteral("内容摘要"), QStringLiteral("结果代码"),   QStringLiteral("结果说明"),
            QStringLiteral("提示信息")};
}

// The order must match csvHeader(), as nothing else ties a cell to its column. A negative zone or
// crossing becomes an empty cell rather than "-1".
QStringList csvCells(const LogEntry& e) {
    return {localTimeText(e.timeMs),
            QString::number(e.durationMs),
            e.program,
            e.user,
            e.host,
            e.sign,
            e.zone < 0 ? QString() : QString::number(e.zone),
            e.crossing < 0 ? QString() : QString::number(e.crossing),
            operationLabel(e.operation),
            e.summary,
            QString::number(e.result),
            e.resultText,
            e.message};
}

// Works on a copy of each cell. A minus followed by a digit is left alone, so a result code such
// as -100 remains a number, while "-abc" gets the apostrophe.
QByteArray csvLine(const QStringList& cells) {
    QStringList quoted;
    for (QString cell : cells) {
        // A cell that a spreadsheet would take for a formula stays text.
        if (!cell.isEmpty() && QStringLiteral("=+-@").contains(cell.front()) &&
            !(cell.front() == QLatin1Char('-') && cell.size() > 1 && cell.at(1).isDigit()))
            cell.prepend(QLatin1Char('\''));
        // Runs after the apostrophe is added, so that it ends up inside the quotes: =A1,"x"
        // becomes "'=A1,""x""".
        if (cell.contains(QLatin1Char('"')) || cell.contains(QLatin1Char(',')) ||
            cell.contains(QLatin1Char('\n')) || cell.contains(QLatin1Char('\r')))
            cell = QLatin1Char('"') + cell.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
                   QLatin1Char('"');
        quoted << cell;
    }
    return quoted.join(QLatin1Char(',')).toUtf8() + "\r\n";
}

bool writeCsv(LogReader& reader, const LogFilter& filter, QIODevice& out, bool bom,
              QString* error) {
    bool written = true;
    // The first short or failed write clears `written`, and nothing more is written after it, so
    // the output has no gap in its middle.
    auto put = [&](const QByteArray& bytes) {
        if (written && out.write(bytes) != bytes.size()) written = false;
    };
    if (bom) put(QByteArrayLiteral("\xEF\xBB\xBF"));
    put(csvLine(csvHeader()));
    const bool read = reader.forEach(filter, [&](const LogEntry& e) { put(csvLine(csvCells(e))); });
    // A read failure is reported ahead of a write failure; on success *error is emptied.
    if (error) *error = !read ? reader.error() : !written ? out.errorString() : QString();
    return read && written;
}

QJsonObject toJson(const LogEntry& e) {
    QJsonObject o{
        {"id", e.id},
        {"time", QDateTime::fromMSecsSinceEpoch(e.timeMs, Qt::UTC).toString(Qt::ISODateWithMs)},
        {"timeMs", e.timeMs},
        {"durationMs", e.durationMs},
        {"program", e.program},
        {"user", e.user},
        {"host", e.host},
        {"sign", e.sign},
        {"operation", e.operation},
        {"summary", e.summary},
        {"result", e.result},
        {"resultText", e.resultText},
        {"message", e.message},
    };
    // None is written as null, so both keys are present in every object and a reader need not know
    // about -1.
    o.insert("zone", e.zone < 0 ? QJsonValue() : QJsonValue(e.zone));
    o.insert("crossing", e.crossing < 0 ? QJsonValue() : QJsonValue(e.crossing));
    return o;
}

}  // namespace glow::oplog
