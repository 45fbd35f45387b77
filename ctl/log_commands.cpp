// The operation log from the command line: "log" lists the entries that
// glowdesk, glowctl and the service recorded (filtered, newest first, as a
// table, JSON or CSV) and "availability" a day of each sign's online and
// offline time. Both read the log that the other commands write.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include "cli.h"
#include "core/oplog/availability.h"
#include "core/oplog/log_query.h"

namespace glow::ctl {
namespace {

// Turns command line options into queries on the operation log and prints the answers. For a
// listing, filterOf builds a filter from the given options, with timeArgument converting the time
// limits, and listLog picks the number of entries and one of three output forms. For availability,
// one local day and an optional sign go to the service call, and the timelines that come back are
// shown as a table followed by their segments. Both handlers only read, and unset optionals mean
// that the user gave no such restriction.
struct LogArgs {
    std::optional<std::string> since, until, sign, operation, user;
    std::optional<int> zone, limit;
    bool failedOnly = false;
    bool csv = false;
};

// A local date, or date and time, or an ISO 8601 time with its offset, as
// UTC milliseconds. A date alone ends at its midnight when it is an end.
qint64 timeArgument(const char* option, const std::string& given, bool end) {
    // The qualified name is needed: the variable text already hides the function of that name
    // within its own initializer.
    const QString text = ctl::text(given).trimmed();
    const QDate day = QDate::fromString(text, Qt::ISODate);
    // For the 5th, --since gives 00:00 on the 5th and --until gives 00:00 on the 6th, so the whole
    // day is covered. Stepping by calendar day instead of adding 24 hours also keeps this right on
    // days when the clocks change.
    if (day.isValid())
        return QDateTime(end ? day.addDays(1) : day, QTime(0, 0)).toMSecsSinceEpoch();
    QString iso = text;
    iso.replace(QLatin1Char(' '), QLatin1Char('T'));
    QDateTime at = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!at.isValid())
        usageError(QString("%1: \"%2\" is neither YYYY-MM-DD nor YYYY-MM-DDTHH:MM[:SS]")
                       .arg(option, text));
    return at.toMSecsSinceEpoch();
}

// Options that were not given leave the defaults of LogFilter alone, so a missing name is not
// confused with an empty one. The zone is copied as an optional and needs no test of its own.
oplog::LogFilter filterOf(const LogArgs& o) {
    oplog::LogFilter f;
    if (o.since) f.sinceMs = timeArgument("--since", *o.since, false);
    if (o.until) f.untilMs = timeArgument("--until", *o.until, true);
    if (o.sign) f.sign = text(*o.sign);
    f.zone = o.zone;
    if (o.operation) f.operation = text(*o.operation);
    if (o.user) f.user = text(*o.user);
    if (o.failedOnly) f.result = oplog::LogFilter::Result::Failed;
    return f;
}

void listLog(Context& c, const LogArgs& o) {
    if (o.csv && c.json()) usageError("--json and --csv exclude each other");
    // The table is for reading: the newest 100 unless told; scripts get everything.
    const int limit = o.limit.value_or(o.csv || c.json() ? 0 : 100);
    // A limit of 0 means all entries. Without --limit the table therefore asks for 100, CSV and
    // JSON for everything.
    const ops::LogListing listing = c.value(c.ops().log(c.caller(), filterOf(o), limit));
    if (o.csv) {
        // The heading line comes first, even when no entry matches. The lines are collected as
        // UTF-8 bytes and decoded once for the text stream.
        QByteArray lines = oplog::csvLine(oplog::csvHeader());
        for (const oplog::LogEntry& e : listing.entries)
            lines += oplog::csvLine(oplog::csvCells(e));
        c.out() << QString::fromUtf8(lines);
        return;
    }
    if (c.json()) {
        QJsonArray list;
        for (const oplog::LogEntry& e : listing.entries) list << oplog::toJson(e);
        c.print(list);
        return;
    }
    QList<QStringList> rows = {
        {"TIME", "SIGN", "OPERATION", "RESULT", "USER", "PROGRAM", "SUMMARY", "MESSAGE"}};
    // Each entry has to fit one table row: only the first line of the summary is shown, and line
    // breaks in the message become spaces. A result of 0 stands alone, while another code is
    // followed by its text, as in "3 timeout".
    for (const oplog::LogEntry& e : listing.entries)
        rows << QStringList{
            oplog::localTimeText(e.timeMs),
            e.sign.isEmpty() ? QStringLiteral("-") : e.sign,
            e.operation,
            e.result == 0 ? QStringLiteral("0") : QString("%1 %2").arg(e.result).arg(e.resultText),
            e.user,
            e.program,
            e.summary.section('\n', 0, 0),
            QString(e.message).replace('\n', ' ')};
    c.printTable(rows);
    // Reached by the table only, since CSV and JSON returned earlier and must not have a remark
    // mixed into their data.
    if (listing.more) c.out() << QString("(the newest %1; --limit 0 lists all)\n").arg(limit);
}

struct AvailabilityArgs {
    std::optional<std::string> sign, day;
};

// Hours are not wrapped at a day and the rest below a second is dropped: 3725900 ms is 3725 s,
// which gives 01:02:05, and a full day gives 24:00:00.
QString duration(qint64 ms) {
    const qint64 s = ms / 1000;
    return QString("%1:%2:%3")
        .arg(s / 3600, 2, 10, QChar('0'))
        .arg(s / 60 % 60, 2, 10, QChar('0'))
        .arg(s % 60, 2, 10, QChar('0'));
}

void availability(Context& c, const AvailabilityArgs& o) {
    // Today by the local clock, unless --day replaces it.
    QDate day = QDate::currentDate();
    if (o.day) {
        day = QDate::fromString(text(*o.day), Qt::ISODate);
        if (!day.isValid())
            usageError(QString("--day: \"%1\" is not YYYY-MM-DD").arg(text(*o.day)));
    }
    std::optional<QString> sign;
    if (o.sign) sign = text(*o.sign);
    const std::vector<ops::DayAvailability> days =
        c.value(c.ops().availability(c.caller(), sign, day));
    if (c.json()) {
        c.print(ops::toJsonArray(days));
        return;
    }
    // The end of the day is needed below: a segment that reaches it would otherwise be printed as
    // ending at 00:00:00.
    const auto [from, to] = oplog::dayRange(day);
    QList<QStringList> rows = {{"SIGN", "AVAILABLE", "ONLINE", "OFFLINE", "UNKNOWN"}};
    QStringList details;
    for (const ops::DayAvailability& d : days) {
        const oplog::Timeline& t = d.timeline;
        // Without a value there is no share to show, and a dash keeps that apart from a real 0.0%.
        const std::optional<double> percent = t.percent();
        const QString shown = percent ? QString::number(*percent, 'f', 1) + '%' : "-";
        rows << QStringList{d.sign, shown, duration(t.onlineMs), duration(t.offlineMs),
                            duration(t.unknownMs)};
        // The sign's name heads its indented segments. They are gathered here and printed after
        // the loop, so that the table stays in one piece.
        details << d.sign;
        for (const oplog::Segment& s : t.segments)
            details << QString("  %1 - %2  %3")
                           .arg(QDateTime::fromMSecsSinceEpoch(s.fromMs).toString("HH:mm:ss"),
                                s.toMs >= to
                                    ? QString("24:00:00")
                                    : QDateTime::fromMSecsSinceEpoch(s.toMs).toString("HH:mm:ss"),
                                oplog::stateName(s.state));
    }
    c.printTable(rows);
    if (!details.isEmpty()) c.out() << '\n' << details.join('\n') << '\n';
}

}  // namespace

void addLogCommands(CLI::App& app, Context& context) {
    std::vector<std::string> keys;
    // Taking the keys from the operation table makes --operation accept exactly the operations
    // listed there. The lambda below copies the vector and so does not depend on this local one.
    for (const oplog::OperationInfo& info : oplog::operations()) keys.push_back(info.key);
    command<LogArgs>(
        app, context, "log",
        "List the operation log: who did what to which sign, when, with what result.",
        [keys](CLI::App& a, LogArgs& o) {
            textOption(a, "--since", o.since, "TIME",
                       "from this local time on: YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS]");
            textOption(a, "--until", o.until, "TIME",
                       "before this local time (a date alone: to the end of that day)");
            textOption(a, "--sign", o.sign, "NAME", "only this sign (device name)");
            numberOption(a, "--zone", o.zone, 0, 255, "N", "only the signs of zone N");
            // The callback runs while the command line is parsed, so the o it refers to must still
            // exist then. It leaves operation unset when the option is absent. The option_text is
            // what the help shows after the option name, in place of the full key list.
            a.add_option_function<std::string>(
                 "--operation", [&o](const std::string& v) { o.operation = v; },
                 "only this operation")
                ->check(CLI::IsMember(keys))
                ->option_text("download|verify|upload|group-send|block-write|...");
            a.add_flag("--failed", o.failedOnly, "only the operations that failed");
            textOption(a, "--user", o.user, "NAME", "only this user's operations");
            numberOption(a, "--limit", o.limit, 0, 100000000, "N",
                         "the newest N (default 100 for the table, all with --json or --csv; "
                         "0: all)");
            a.add_flag("--csv", o.csv,
                       "CSV in UTF-8, as the window exports it (no byte order mark)");
        },
        listLog)
        ->footer("Newest first. --json prints every field; times are UTC in JSON.");
    command<AvailabilityArgs>(
        app, context, "availability",
        "A day of each sign: online, offline and unknown time, and the availability.",
        [](CLI::App& a, AvailabilityArgs& o) {
            textOption(a, "--sign", o.sign, "NAME", "only this sign (device name)");
            textOption(a, "--day", o.day, "YYYY-MM-DD", "the local day (default today)");
        },
        availability)
        ->footer(
            "Availability is the online share of the time a monitor (glowdesk, the service) "
            "watched the sign; time without a monitor is unknown.");
}

}  // namespace glow::ctl
