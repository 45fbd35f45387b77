// The operation log and the signs' availability, for every role: the
// filters and pages of "glowctl log" (JSON, or CSV as the window exports
// it) and a day of each sign as "glowctl availability --json" gives it.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include "api/api_json.h"
#include "core/common/gbk.h"
#include "core/oplog/availability.h"
#include "core/oplog/log_query.h"
#include "service/db_pool.h"
#include "service/service.h"
#include "core/site/ccust.h"

namespace glow::svc {

namespace {

// Used when a JSON query names no "limit".
constexpr int kJsonPageDefault = 100;
// The route's own range for "limit" reaches up to the CSV maximum, so this lower bound is checked
// in the handler once the format is known: limit=5000 is refused for JSON and accepted for CSV.
constexpr int kJsonPageMax = 1000;
// Serves twice: as the upper bound of "limit" in the route's spec, and as the limit of a CSV
// export that names none.
constexpr int kCsvRowsMax = 100000;

// A time of the query: a day (local midnight; an end takes the next one),
// a local date and time, or an ISO 8601 time with its offset.
std::optional<qint64> timeParameter(const QString& text, bool end) {
    const QDate day = QDate::fromString(text, Qt::ISODate);
    // The length test matters because the date parse can accept a longer text by its leading date.
    // "2024-05-01T08:30" must go on to the parse below and keep its time. As an end, the day
    // 2024-05-01 becomes midnight of 2024-05-02, so the named day is covered whole.
    if (day.isValid() && text.size() == 10)
        return QDateTime(end ? day.addDays(1) : day, QTime(0, 0)).toMSecsSinceEpoch();
    // A text without an offset is read as local time, one with "Z" or "+08:00" by that offset. A
    // time is exact, so "end" does not move it.
    const QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid()) return std::nullopt;
    return at.toMSecsSinceEpoch();
}

// "<time ms>.<id>": where the next page starts.
QString cursorText(const oplog::LogCursor& cursor) {
    // The result must match the pattern in parseCursor, which reads it back from "after": time
    // 1714550400000 and id 42 give "1714550400000.42".
    return QStringLiteral("%1.%2").arg(cursor.timeMs).arg(cursor.id);
}

// The reverse of cursorText. A text of another form gives nullopt, which the handler answers with
// 400.
std::optional<oplog::LogCursor> parseCursor(const QString& text) {
    // The digit counts keep both numbers inside 64 bits, so the conversions below cannot overflow.
    // The time may be negative, the id may not.
    static const QRegularExpression form(QStringLiteral("^(-?[0-9]{1,15})\\.([0-9]{1,18})$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    return oplog::LogCursor{m.captured(1).toLongLong(), m.captured(2).toLongLong()};
}

// Called while the route is being added, so the accepted values of "operation" are settled then
// and not on each request.
QStringList operationKeys() {
    QStringList keys;
    for (const oplog::OperationInfo& info : oplog::operations())
        keys << QString::fromLatin1(info.key);
    return keys;
}

// The registry's sign names, in their order (none when there is no registry).
QStringList registeredSigns(const QString& dataDir) {
    QStringList names;
    try {
        // The tables are loaded afresh into a local object, so the worker that calls this shares
        // no tables with the service's own site.
        Ccust site(dataDir);
        site.loadTables();
        // Records not in use are skipped, and the GBK names are converted so that they can be
        // compared with the signs the log reports.
        for (const DeviceRecord& d : site.devices)
            if (d.inUse()) names << fromGbk(fieldBytes(d.name));
    } catch (...) {
        // A registry that cannot be read adds no names; the log's still count.
    }
    return names;
}

}  // namespace

// Both handlers check their parameters first and answer errors at once. The database work then
// goes to the query pool, and the second function given to run turns its result into the answer.
// The handlers hold the service by reference, so it must outlive them.
void addLogRoutes(Service& service) {
    Router& router = service.router();

    router.add(
        RouteSpec("GET", "/api/v1/log")
            .needs(Role::Viewer)
            .withQuery(FieldSpecs{
                FieldSpec::text("since", false, 1, 40), FieldSpec::text("until", false, 1, 40),
                FieldSpec::text("sign", false, 1, 64), FieldSpec::integer("zone", false, 0, 255),
                FieldSpec::choice("operation", false, operationKeys()),
                FieldSpec::flag("failed", false), FieldSpec::text("user", false, 1, 64),
                FieldSpec::integer("limit", false, 1, kCsvRowsMax),
                FieldSpec::text("after", false, 3, 40),
                FieldSpec::choice("format", false, {QStringLiteral("json"), QStringLiteral("csv")}),
                FieldSpec::flag("count", false)}),
        [&service](const Call& call) {
            const QJsonObject q = call.query();
            oplog::LogFilter filter;
            // The flag decides both how a plain day is rounded and which bound of the filter is
            // set. A bound that is not given stays unset.
            for (const auto& [key, end] : {std::pair{"since", false}, std::pair{"until", true}}) {
                if (!q.contains(key)) continue;
                const std::optional<qint64> at = timeParameter(q.value(key).toString(), end);
                if (!at) {
                    call.fail({400,
                               "invalid_parameter",
                               QStringLiteral("参数“%1”应为YYYY-MM-DD或ISO 8601时间").arg(key),
                               {}});
                    return;
                }
                (end ? filter.untilMs : filter.sinceMs) = *at;
            }
            // The bounds are compared after an end day has been moved on. since=2024-05-01 with
            // until=2024-05-01 spans that day and passes; until=2024-04-30 becomes midnight of
            // 2024-05-01, equals the start and is refused.
            if (filter.sinceMs && filter.untilMs && *filter.untilMs <= *filter.sinceMs) {
                call.fail({400, "invalid_parameter", QStringLiteral("“until”须晚于“since”"), {}});
                return;
            }
            // A missing sign gives an empty string here, as do a missing operation and user below.
            // Zone 0 is a valid number, so the zone is set by presence and not by value.
            filter.sign = q.value("sign").toString();
            if (q.contains("zone")) filter.zone = q.value("zone").toInt();
            filter.operation = q.value("operation").toString();
            // Three cases: true asks for failures, false for successes, and a missing parameter
            // leaves the filter's default.
            if (q.contains("failed"))
                filter.result = q.value("failed").toBool() ? oplog::LogFilter::Result::Failed
                                                           : oplog::LogFilter::Result::Succeeded;
            filter.user = q.value("user").toString();
            std::optional<oplog::LogCursor> after;
            if (q.contains("after")) {
                after = parseCursor(q.value("after").toString());
                if (!after) {
                    call.fail({400,
                               "invalid_parameter",
                               QStringLiteral("参数“after”不是有效的位置"),
                               {}});
                    return;
                }
            }
            // A given format wins over the Accept header: format=json answers JSON even to a
            // client that accepts text/csv.
            const bool csv =
                q.value("format").toString() == QLatin1String("csv") ||
                (!q.contains("format") && call.request().header("accept").contains("text/csv"));
            const int limit = q.contains("limit") ? q.value("limit").toInt()
                              : csv               ? kCsvRowsMax
                                                  : kJsonPageDefault;
            if (!csv && limit > kJsonPageMax) {
                call.fail({400,
                           "invalid_parameter",
                           QStringLiteral("参数“limit”应在1到%1之间").arg(kJsonPageMax),
                           {}});
                return;
            }
            const bool count = q.value("count").toBool();
            // "ok" turns true only at the end of the work, so every early return below reports a
            // failure.
            struct Read {
                bool ok = false;
                oplog::LogPage page;
                std::optional<qint64> total;
            };
            // The work takes copies of the filter, limit and cursor, because it may run after this
            // handler has returned.
            service.queries().run<Read>(
                &service,
                [=](DatabasePool::Worker& w) {
                    Read r;
                    if (!w.open) return r;
                    std::optional<oplog::LogPage> page = w.log->page(filter, limit, after);
                    if (!page) return r;
                    r.page = std::move(*page);
                    if (count) {
                        // The count gets neither limit nor cursor, so the total covers the whole
                        // filter and not just this page. If it fails, the call fails too, although
                        // the page was read.
                        r.total = w.log->count(filter);
                        if (!r.total) return r;
                    }
                    r.ok = true;
                    return r;
                },
                [call, csv](Read r) {
                    if (!r.ok) {
                        call.fail(api_errors::unavailable(QStringLiteral("无法读取操作日志")));
                        return;
                    }
                    // Empty when no page follows. CSV then leaves the header out, while JSON gives
                    // null.
                    const QByteArray next = r.page.next ? cursorText(*r.page.next).toUtf8() : "";
                    if (csv) {
                        // As the window exports it: UTF-8 with the byte order
                        // mark spreadsheet programs need.
                        QByteArray body = "\xEF\xBB\xBF" + oplog::csvLine(oplog::csvHeader());
                        for (const oplog::LogEntry& e : r.page.entries)
                            body += oplog::csvLine(oplog::csvCells(e));
                        // A CSV body has no place for the cursor and the total, so they travel as
                        // headers.
                        HttpResponse response =
                            HttpResponse::bytes(200, "text/csv; charset=utf-8", body);
                        response.header("Content-Disposition",
                                        "attachment; filename=\"operation-log.csv\"");
                        if (!next.isEmpty()) response.header("X-Next-Cursor", next);
                        if (r.total) response.header("X-Total-Count", QByteArray::number(*r.total));
                        call.reply(response);
                        return;
                    }
                    QJsonArray entries;
                    for (const oplog::LogEntry& e : r.page.entries) entries << oplog::toJson(e);
                    QJsonObject page{
                        {"entries", entries},
                        {"next", next.isEmpty() ? QJsonValue() : QString::fromUtf8(next)}};
                    // Present only when the query asked for a count.
                    if (r.total) page.insert("total", *r.total);
                    call.replyJson(200, page);
                });
        });

    router.add(
        RouteSpec("GET", "/api/v1/availability")
            .needs(Role::Viewer)
            .withQuery(FieldSpecs{FieldSpec::text("day", false, 10, 10),
                                  FieldSpec::text("sign", false, 1, 64)}),
        [&service](const Call& call) {
            QDate day = QDate::currentDate();
            if (call.query().contains("day")) {
                // The spec fixes the length at ten characters, but the calendar is checked here:
                // 2024-02-30 has the right length and is refused.
                day = QDate::fromString(call.query().value("day").toString(), Qt::ISODate);
                if (!day.isValid()) {
                    call.fail(
                        {400, "invalid_parameter", QStringLiteral("参数“day”应为YYYY-MM-DD"), {}});
                    return;
                }
            }
            const QString sign = call.query().value("sign").toString();
            const QString dataDir = service.options().dataDir;
            using Days = std::optional<QJsonArray>;
            // An empty array is a valid answer for a day without signs; nullopt stands for a
            // failed read.
            service.queries().run<Days>(
                &service,
                [=](DatabasePool::Worker& w) -> Days {
                    if (!w.open) return std::nullopt;
                    oplog::AvailabilityReader reader(*w.db);
                    const auto [from, to] = oplog::dayRange(day);
                    QStringList signs;
                    // A named sign goes straight to the timeline, without a look at the registry.
                    if (!sign.isEmpty()) {
                        signs << sign;
                    } else {
                        // Registered signs come first, then those found only in the log. A
                        // registry of A and B with B and C reported gives A, B, C, with no name
                        // added twice by the log.
                        signs = registeredSigns(dataDir);
                        std::optional<QStringList> reported = reader.signsReported(from, to);
                        if (!reported) return std::nullopt;
                        for (const QString& s : *reported)
                            if (!signs.contains(s)) signs << s;
                    }
                    // Taken once, so that the timelines of one answer share the same present
                    // moment.
                    const qint64 now = QDateTime::currentMSecsSinceEpoch();
                    QJsonArray list;
                    for (const QString& s : signs) {
                        // One failed timeline drops the whole list, so a partial answer is not
                        // sent as a full one.
                        std::optional<oplog::Timeline> t = reader.timeline(s, from, to, now);
                        if (!t) return std::nullopt;
                        list << oplog::toJson(*t, day);
                    }
                    return list;
                },
                [call, day](Days days) {
                    if (!days) {
                        call.fail(api_errors::unavailable(QStringLiteral("无法读取操作日志")));
                        return;
                    }
                    // The day is sent back because the query may have left it out, in which case
                    // it is the service's local date.
                    call.replyJson(
                        200, QJsonObject{{"day", day.toString(Qt::ISODate)}, {"signs", *days}});
                });
        });
}

}  // namespace glow::svc
