/*
 * Pages through the operation log by cursor, exports it, and shows entries in a table model.
 * `query` fixes the filter and loads the first page; `next` and `previous` move from there, with
 * `starts_` as a stack of the cursors of the pages passed, so going back needs no reversed query.
 * Calls that read open the reader first if needed, and a failed page, count or availability read
 * makes the next one connect again.
 */
#include "core/oplog/log_browser.h"

#include <QBrush>
#include <QColor>
#include <QSaveFile>
#include <algorithm>

namespace glow {

namespace {
// LL makes the product 64 bits wide: 7,776,000,000 does not fit in a 32-bit int.
constexpr qint64 kRecentUsersMs = 90LL * 24 * 3600 * 1000;
}

LogBrowser::LogBrowser(oplog::DatabaseSetting setting, int pageSize)
    : reader_(std::move(setting)), pageSize_(std::max(1, pageSize)) {}

bool LogBrowser::open() {
    opened_ = reader_.open();
    error_ = opened_ ? QString() : reader_.error();
    return opened_;
}

// Returns false so that bool methods can end with `return failed()`; availability calls it for its
// effect and returns an empty optional.
bool LogBrowser::failed() {
    error_ = reader_.error();
    // A lost connection is made anew at the next query.
    opened_ = false;
    return false;
}

bool LogBrowser::load(std::optional<oplog::LogCursor> after) {
    if (!opened_ && !open()) return false;
    std::optional<oplog::LogPage> page = reader_.page(filter_, pageSize_, after);
    if (!page) return failed();
    // Nothing is changed until the page has arrived, so after a failed move the old entries and
    // both cursors still belong together.
    current_ = after;
    entries_ = std::move(page->entries);
    next_ = page->next;
    error_.clear();
    return true;
}

bool LogBrowser::query(const oplog::LogFilter& filter) {
    filter_ = filter;
    // Cleared before loading, so a failed query leaves an empty page instead of entries that don't
    // belong to the new filter.
    starts_.clear();
    entries_.clear();
    next_.reset();
    total_ = 0;
    if (!load(std::nullopt)) return false;
    std::optional<qint64> count = reader_.count(filter_);
    if (!count) return failed();
    total_ = *count;
    return true;
}

bool LogBrowser::next() {
    if (!next_) return false;
    // Taken before `load` overwrites it and pushed only after success. On page 3 the stack holds
    // the empty cursor of page 1 and the cursor of page 2.
    const std::optional<oplog::LogCursor> here = current_;
    if (!load(next_)) return false;
    starts_.push_back(here);
    return true;
}

bool LogBrowser::previous() {
    if (starts_.empty()) return false;
    // The cursor is popped only once its page has loaded, so a failed step back can be tried
    // again.
    if (!load(starts_.back())) return false;
    starts_.pop_back();
    return true;
}

bool LogBrowser::exportCsv(const QString& path) {
    if (!opened_ && !open()) return false;
    // The old file stays until the new one is whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error_ = file.errorString();
        return false;
    }
    QString why;
    if (!oplog::writeCsv(reader_, filter_, file, true, &why)) {
        file.cancelWriting();
        error_ = why;
        return false;
    }
    // Only commit puts the new file in place of the old one, and earlier write errors also come
    // out here.
    if (!file.commit()) {
        error_ = file.errorString();
        return false;
    }
    return true;
}

QStringList LogBrowser::recentUsers(qint64 nowMs) {
    if (!opened_ && !open()) return {};
    return reader_.users(nowMs - kRecentUsersMs).value_or(QStringList());
}

std::optional<std::vector<oplog::Timeline>> LogBrowser::availability(QDate day,
                                                                     const QStringList& signs,
                                                                     qint64 nowMs) {
    if (!opened_ && !open()) return std::nullopt;
    const auto [from, to] = oplog::dayRange(day);
    oplog::AvailabilityReader availability(reader_.database());
    std::optional<QStringList> reported = availability.signsReported(from, to);
    if (!reported) {
        failed();
        return std::nullopt;
    }
    // The caller's signs come first, in their order, then those only the log knows. A sign without
    // a report that day still gets a timeline, and a reported one missing from the caller's list
    // is not lost.
    QStringList all = signs;
    for (const QString& s : *reported)
        if (!all.contains(s)) all << s;
    std::vector<oplog::Timeline> timelines;
    for (const QString& sign : all) {
        std::optional<oplog::Timeline> t = availability.timeline(sign, from, to, nowMs);
        // One failed sign fails the whole call, so a caller never takes a partial list for the
        // full one.
        if (!t) {
            failed();
            return std::nullopt;
        }
        timelines.push_back(std::move(*t));
    }
    return timelines;
}

// ---------------------------------------------------------------- table

void LogTableModel::setEntries(std::vector<oplog::LogEntry> entries) {
    // Attached views drop their indexes on a reset, so the swap must lie between the two calls.
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
}

int LogTableModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children in a table, so a valid parent gets 0.
    return parent.isValid() ? 0 : int(entries_.size());
}

int LogTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant LogTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(entries_.size())) return {};
    const oplog::LogEntry& e = entries_[size_t(index.row())];
    if (role == Qt::ForegroundRole && e.failed() && index.column() == kResult)
        return QBrush(QColor(0xc0, 0x00, 0x00));
    // The tooltip gives the full text of cells that show it shortened or on one line.
    if (role == Qt::ToolTipRole) {
        if (index.column() == kSummary) return e.summary;
        if (index.column() == kResult) return e.resultText;
        if (index.column() == kMessage) return e.message;
        return {};
    }
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case kTime:
            return oplog::localTimeText(e.timeMs);
        case kSign:
            return e.sign;
        case kZone:
            // A negative number stands for none and leaves the cell empty; 0 is shown.
            return e.zone < 0 ? QVariant() : QVariant(e.zone);
        case kCrossing:
            return e.crossing < 0 ? QVariant() : QVariant(e.crossing);
        case kOperation:
            return oplog::operationLabel(e.operation);
        case kResult:
            return e.result == 0 ? e.resultText
                                 : QStringLiteral("%1 %2").arg(e.result).arg(e.resultText);
        case kUser:
            return e.user;
        case kProgram:
            return e.program;
        case kHost:
            return e.host;
        case kDuration:
            return QStringLiteral("%1 ms").arg(e.durationMs);
        case kSummary:
            // A summary may run to several lines, such as one per program; the row shows the
            // first.
            return e.summary.section(QLatin1Char('\n'), 0, 0);
        case kMessage:
            return QString(e.message).replace(QLatin1Char('\n'), QLatin1Char(' '));
    }
    return {};
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The names must follow the order of the column constants that `data` switches on, or headers
    // and cells would no longer match.
    static const char* const kNames[kColumnCount] = {"时间", "大屏", "区域号",   "路口号",
                                                     "操作", "结果", "用户",     "程序",
                                                     "主机", "耗时", "内容摘要", "提示信息"};
    return section >= 0 && section < kColumnCount ? QString::fromUtf8(kNames[section]) : QVariant();
}

}  // namespace glow
