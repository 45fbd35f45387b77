// Reading the operation log: entries by time range, sign, zone, operation,
// result and user, newest first, a page at a time (a page continues after
// the last row of the one before, so a page deep in a large log costs what
// the first one does), their count, and the whole selection as CSV or JSON.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/oplog/log_database.h"
#include "core/oplog/log_entry.h"

class QIODevice;

namespace glow::oplog {

struct LogFilter {
    std::optional<qint64> sinceMs;  // from, inclusive (UTC ms)
    std::optional<qint64> untilMs;  // to, exclusive
    QString sign;                   // device name; empty: every sign
    std::optional<int> zone;
    QString operation;  // a key; empty: every operation
    enum class Result { Any, Succeeded, Failed } result = Result::Any;
    QString user;  // empty: every user
};

// Where a page ended: the next page starts after this row.
struct LogCursor {
    qint64 timeMs = 0;
    qint64 id = 0;
};

struct LogPage {
    std::vector<LogEntry> entries;
    std::optional<LogCursor> next;  // none: this was the last page
};

class LogReader {
public:
    explicit LogReader(DatabaseSetting setting);
    ~LogReader();

    // Connects and brings the schema up to date. False, with error(), when
    // the database cannot be reached or is newer than this program.
    bool open();
    QString error() const;
    Database& database() { return *db_; }

    // Up to `limit` entries newest first, after `after` when given.
    std::optional<LogPage> page(const LogFilter& filter, int limit,
                                std::optional<LogCursor> after = {});
    std::optional<qint64> count(const LogFilter& filter);
    // Every selected entry, newest first, handed to `visit` in turn.
    bool forEach(const LogFilter& filter, const std::function<void(const LogEntry&)>& visit);
    // The users that logged at or after `sinceMs`, for the window's list.
    std::optional<QStringList> users(qint64 sinceMs);
    // Up to `limit` entries with an id above `afterId` or in `alsoIds`, by
    // id: what a follower of the log has not seen yet (`alsoIds` are ids
    // it skipped that a slower writer may still commit).
    std::optional<std::vector<LogEntry>> newEntries(qint64 afterId,
                                                    const std::vector<qint64>& alsoIds, int limit);
    // The highest id so far (0 for an empty log).
    std::optional<qint64> lastId();

private:
    std::unique_ptr<Database> db_;
};

// ---------------------------------------------------------------- output

// The columns of the CSV export, in order.
QStringList csvHeader();
// One line of CSV (RFC 4180 quoting, CR LF at its end); times in the local
// time of this PC with milliseconds.
QByteArray csvLine(const QStringList& cells);
QStringList csvCells(const LogEntry& entry);
// The whole selection as CSV in UTF-8; with `bom` it starts with the byte
// order mark that spreadsheet programs need to read UTF-8.
bool writeCsv(LogReader& reader, const LogFilter& filter, QIODevice& out, bool bom,
              QString* error = nullptr);

// An entry as JSON: the time as ISO 8601 UTC with milliseconds, and every field.
QJsonObject toJson(const LogEntry& entry);
// The local time of a UTC millisecond value, "yyyy-MM-dd HH:mm:ss.zzz".
QString localTimeText(qint64 utcMs);

}  // namespace glow::oplog
