// What the "操作日志" window shows, without the window: the filter, one page
// of entries at a time (newest first) with the pages before it remembered
// for "上一页", the number of entries the filter selects, the CSV export,
// and the availability of the signs on a day. The form only reads its
// controls into a filter and shows what this holds.
#pragma once

#include <QAbstractTableModel>
#include <QDate>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/oplog/availability.h"
#include "core/oplog/log_query.h"

namespace glow {

class LogBrowser {
public:
    explicit LogBrowser(oplog::DatabaseSetting setting, int pageSize = 100);

    // Connects (again, after a failure). False with error().
    bool open();
    QString error() const { return error_; }

    // Sets the filter and loads its first page and count.
    bool query(const oplog::LogFilter& filter);
    const oplog::LogFilter& filter() const { return filter_; }
    bool next();
    bool previous();
    bool hasNext() const { return next_.has_value(); }
    bool hasPrevious() const { return !starts_.empty(); }
    int pageNumber() const { return int(starts_.size()) + 1; }
    int pageSize() const { return pageSize_; }
    qint64 total() const { return total_; }
    const std::vector<oplog::LogEntry>& entries() const { return entries_; }

    // Every entry the filter selects, as CSV with the byte order mark.
    bool exportCsv(const QString& path);
    // The users that logged in the last 90 days.
    QStringList recentUsers(qint64 nowMs);

    // The timelines of `signs` (and of every other sign reported that day)
    // on `day` in this PC's time zone, in that order.
    std::optional<std::vector<oplog::Timeline>> availability(QDate day, const QStringList& signs,
                                                             qint64 nowMs);

private:
    bool load(std::optional<oplog::LogCursor> after);
    bool failed();

    oplog::LogReader reader_;
    int pageSize_;
    bool opened_ = false;
    QString error_;
    oplog::LogFilter filter_;
    std::vector<oplog::LogEntry> entries_;
    std::optional<oplog::LogCursor> current_;              // where this page started
    std::vector<std::optional<oplog::LogCursor>> starts_;  // where earlier pages started
    std::optional<oplog::LogCursor> next_;
    qint64 total_ = 0;
};

// The entries of a page as the window's table shows them; the summary's
// first line in its cell, the whole summary as the cell's tool tip.
class LogTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        kTime,
        kSign,
        kZone,
        kCrossing,
        kOperation,
        kResult,
        kUser,
        kProgram,
        kHost,
        kDuration,
        kSummary,
        kMessage,
        kColumnCount
    };
    using QAbstractTableModel::QAbstractTableModel;

    void setEntries(std::vector<oplog::LogEntry> entries);
    const oplog::LogEntry& entry(int row) const { return entries_[size_t(row)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    std::vector<oplog::LogEntry> entries_;
};

}  // namespace glow
