/*
 * Queues log entries and monitor events in memory and writes them from one background thread, so
 * that append() returns without waiting for the database. The public calls build Items for
 * enqueue(); writer() takes them in batches, writes each batch in one transaction, and on failure
 * puts it back and retries after a growing pause. What exceeds the memory limit, or is left at
 * close(), goes to a spool file of JSON lines that importSpool() reads back on a later connection.
 * mutex_ guards the queue, the counters, the open sessions and the last error. A log built on a
 * parent has no thread and passes its items to the parent.
 */
#include "core/oplog/operation_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QUuid>

namespace glow::oplog {

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kBatch = 500;
constexpr size_t kPruneBatch = 5000;
// The pause after a failed write doubles from here: 250, 500, 1000 and so on to 16000 ms, then
// 30000, since 32000 is over the cap. A successful write starts it at 250 again.
constexpr milliseconds kFirstRetry{250};
constexpr milliseconds kLongestRetry{30000};
constexpr std::chrono::hours kPruneEvery{6};
constexpr qint64 kDayMs = 24LL * 3600 * 1000;

// Any negative value becomes a typed NULL; 0 is stored as 0.
QVariant nullableInt(int value) {
    return value < 0 ? QVariant(QMetaType::fromType<int>()) : QVariant(value);
}

// A null QString binds as SQL NULL: the text columns take '' instead.
QVariant text(const QString& value) {
    // The text columns are NOT NULL, so a single NULL would fail its insert and roll back the
    // whole batch with it.
    return QVariant(value.isNull() ? QStringLiteral("") : value);
}

// ---------------------------------------------------------------- spool lines

const char* kindName(OperationLog::Item::Kind kind) {
    // These names are part of the spool format. fromLine() compares against the same strings, so
    // after a rename the lines already on disk would be unknown and skipped.
    switch (kind) {
        case OperationLog::Item::Entry:
            return "entry";
        case OperationLog::Item::SessionStart:
            return "start";
        case OperationLog::Item::SessionBeat:
            return "beat";
        case OperationLog::Item::SessionStop:
            return "stop";
        case OperationLog::Item::Transition:
            return "transition";
    }
    return "";
}

// A field added here needs its counterpart in fromLine(), or it is lost for items that pass
// through the spool. The summary head is not written, so complete() has to run first.
QByteArray toLine(const OperationLog::Item& item) {
    const LogEntry& e = item.entry;
    QJsonObject o{{"kind", kindName(item.kind)}};
    if (item.kind == OperationLog::Item::Entry) {
        o.insert("time", e.timeMs);
        o.insert("duration", e.durationMs);
        o.insert("sign", e.sign);
        o.insert("zone", e.zone);
        o.insert("crossing", e.crossing);
        o.insert("operation", e.operation);
        o.insert("summary", e.summary);
        o.insert("result", e.result);
        o.insert("resultText", e.resultText);
        o.insert("message", e.message);
    } else {
        o.insert("session", item.session);
        o.insert("time", item.atMs);
    }
    if (item.kind == OperationLog::Item::Entry || item.kind == OperationLog::Item::SessionStart) {
        o.insert("program", e.program);
        o.insert("user", e.user);
        o.insert("host", e.host);
    }
    if (item.kind == OperationLog::Item::Transition) {
        o.insert("sign", item.sign.name);
        o.insert("zone", item.sign.zone);
        o.insert("crossing", item.sign.crossing);
        o.insert("online", item.online);
    }
    // Compact JSON escapes line breaks inside strings, so a summary of several lines still takes
    // one line of the file, which importSpool() relies on when it reads by line.
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<OperationLog::Item> fromLine(const QByteArray& line) {
    // Text that is not valid JSON gives an empty object, hence an empty kind that matches none of
    // the names below, and the line is rejected.
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    const QString kind = o.value("kind").toString();
    OperationLog::Item item;
    bool known = false;
    for (auto k : {OperationLog::Item::Entry, OperationLog::Item::SessionStart,
                   OperationLog::Item::SessionBeat, OperationLog::Item::SessionStop,
                   OperationLog::Item::Transition})
        if (kind == QLatin1String(kindName(k))) {
            item.kind = k;
            known = true;
        }
    if (!known) return std::nullopt;
    LogEntry& e = item.entry;
    e.program = o.value("program").toString();
    e.user = o.value("user").toString();
    e.host = o.value("host").toString();
    if (item.kind == OperationLog::Item::Entry) {
        e.timeMs = qint64(o.value("time").toDouble());
        e.durationMs = qint64(o.value("duration").toDouble());
        e.sign = o.value("sign").toString();
        // A missing zone or crossing reads as -1, which nullableInt() later turns into NULL.
        e.zone = o.value("zone").toInt(-1);
        e.crossing = o.value("crossing").toInt(-1);
        e.operation = o.value("operation").toString();
        e.summary = o.value("summary").toString();
        e.result = o.value("result").toInt();
        e.resultText = o.value("resultText").toString();
        e.message = o.value("message").toString();
        return item;
    }
    item.session = o.value("session").toString();
    item.atMs = qint64(o.value("time").toDouble());
    // The other kinds all refer to a session by its id, so without one the item could not be
    // attached to anything.
    if (item.session.isEmpty()) return std::nullopt;
    if (item.kind == OperationLog::Item::Transition) {
        item.sign = {o.value("sign").toString(), o.value("zone").toInt(-1),
                     o.value("crossing").toInt(-1)};
        item.online = o.value("online").toBool();
    }
    return item;
}

// The spool file, opened and locked; -1 when it cannot be. An importer
// removes the file under the lock, so a writer that got the lock on a file
// no longer at the path opens it anew.
int lockedSpool(const QString& path, int flags) {
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 0; attempt < 4; ++attempt) {
        // O_NOFOLLOW makes the open fail when the path's last component is a symbolic link.
        const int fd = ::open(name.constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0664);
        if (fd < 0) return -1;
        struct stat opened {
        }, named{};
        // flock() may have waited while an importer unlinked the file. Comparing device and inode
        // of the descriptor with those of the path shows whether the locked file is still the one
        // others will open; lines appended to an unlinked file would vanish on close.
        if (flock(fd, LOCK_EX) == 0 && fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::stat(name.constData(), &named) == 0 && opened.st_ino == named.st_ino &&
            opened.st_dev == named.st_dev)
            return fd;
        ::close(fd);
        // Without O_CREAT the caller only wants an existing file, so one mismatch ends the search.
        // A writer tries up to four times.
        if (!(flags & O_CREAT)) return -1;
    }
    return -1;
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        // An interrupted write is repeated, and a short one continues from the bytes already done.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- the log

OperationLog::OperationLog(DatabaseSetting setting, LogIdentity identity, Options options)
    : setting_(std::move(setting)), identity_(std::move(identity)), options_(std::move(options)) {
    // Started in the body, when setting_, identity_ and options_ are filled, because writer()
    // reads options_ at once.
    thread_ = std::thread([this] { writer(); });
}

OperationLog::OperationLog(DatabaseSetting setting, LogIdentity identity)
    : OperationLog(std::move(setting), std::move(identity), Options{}) {}

namespace {
LogIdentity filledFrom(LogIdentity identity, const LogIdentity& parent) {
    if (identity.program.isEmpty()) identity.program = parent.program;
    if (identity.user.isEmpty()) identity.user = parent.user;
    if (identity.host.isEmpty()) identity.host = parent.host;
    return identity;
}
}  // namespace

// Only the identity is its own, with empty parts taken from the parent. The parent is held by
// plain pointer and must outlive this log.
OperationLog::OperationLog(OperationLog& parent, LogIdentity identity)
    : setting_(parent.setting_),
      identity_(filledFrom(std::move(identity), parent.identity_)),
      parent_(&parent) {}

OperationLog::~OperationLog() {
    // An owner that wants the counts of spooled and lost items calls close() itself beforehand;
    // this second call then finds no thread and returns at once.
    close(milliseconds(2000));
}

qint64 OperationLog::now() const {
    if (parent_) return parent_->now();
    // writer() calls this with mutex_ held when it makes heartbeats, so a supplied clock must not
    // call methods of this log that take the lock.
    return options_.now ? options_.now() : QDateTime::currentMSecsSinceEpoch();
}

void OperationLog::enqueue(Item item) {
    if (parent_) return parent_->enqueue(std::move(item));
    {
        std::lock_guard lock(mutex_);
        // Once the thread has been joined nobody would take the item from the queue, so it is
        // counted as lost instead.
        if (!thread_.joinable()) {
            ++lost_;
            return;
        }
        queue_.push_back(std::move(item));
    }
    wake_.notify_one();
}

void OperationLog::append(LogEntry entry, std::function<QString()> summaryHead) {
    // Filled before enqueue() passes the item to a parent, so that an entry made through a child
    // log carries the child's identity.
    if (entry.program.isEmpty()) entry.program = identity_.program;
    if (entry.user.isEmpty()) entry.user = identity_.user;
    if (entry.host.isEmpty()) entry.host = identity_.host;
    // 0 stands for a time not given.
    if (entry.timeMs == 0) entry.timeMs = now();
    Item item;
    item.kind = Item::Entry;
    item.entry = std::move(entry);
    item.summaryHead = std::move(summaryHead);
    enqueue(std::move(item));
}

void OperationLog::complete(Item& item) {
    if (!item.summaryHead) return;
    QString head = item.summaryHead();
    // Cleared once used, so an item that is written again after a failure, or spooled later, does
    // not get its head twice. Head "A" and summary "B" become "A", a line break and "B".
    item.summaryHead = nullptr;
    QString& summary = item.entry.summary;
    if (head.isEmpty()) return;
    summary = summary.isEmpty() ? head : head + QLatin1Char('\n') + summary;
}

QString OperationLog::beginMonitorSession() {
    // Forwarded whole, so the session is recorded under the parent's identity and kept among the
    // parent's sessions, where the writer finds it for heartbeats.
    if (parent_) return parent_->beginMonitorSession();
    Item item;
    item.kind = Item::SessionStart;
    item.session = QUuid::createUuid().toString(QUuid::WithoutBraces);
    item.atMs = now();
    item.entry.program = identity_.program;
    item.entry.user = identity_.user;
    item.entry.host = identity_.host;
    const QString id = item.session;
    {
        // From here on writer() makes heartbeats for this session. One queued ahead of the start
        // item updates no row, and the start item brings its own last_seen_ms.
        std::lock_guard lock(mutex_);
        sessions_.insert(id);
    }
    enqueue(std::move(item));
    return id;
}

// Needs no forwarding of its own: now() and enqueue() both go to the parent.
void OperationLog::recordTransition(const QString& session, const SignRef& sign, bool online) {
    Item item;
    item.kind = Item::Transition;
    item.session = session;
    item.atMs = now();
    item.sign = sign;
    item.online = online;
    enqueue(std::move(item));
}

void OperationLog::endMonitorSession(const QString& session) {
    if (parent_) return parent_->endMonitorSession(session);
    {
        std::lock_guard lock(mutex_);
        // An unknown or already ended session queues no stop item. Removing the id under the lock
        // also ends its heartbeats, so none is queued behind the stop.
        if (sessions_.erase(session) == 0) return;
    }
    Item item;
    item.kind = Item::SessionStop;
    item.session = session;
    item.atMs = now();
    enqueue(std::move(item));
}

bool OperationLog::flush(milliseconds limit) {
    if (parent_) return parent_->flush(limit);
    std::unique_lock lock(mutex_);
    // Both conditions are needed: while a batch is being written the queue can be empty though its
    // items may still come back. True means that nothing waits in memory; items moved to the spool
    // do not count.
    return drained_.wait_for(lock, limit, [&] { return queue_.empty() && inFlight_ == 0; });
}

size_t OperationLog::pending() const {
    if (parent_) return parent_->pending();
    std::lock_guard lock(mutex_);
    return queue_.size() + inFlight_;
}

QString OperationLog::lastError() const {
    if (parent_) return parent_->lastError();
    std::lock_guard lock(mutex_);
    return error_;
}

bool OperationLog::warned() const {
    if (parent_) return parent_->warned();
    std::lock_guard lock(mutex_);
    return warned_;
}

OperationLog::Closed OperationLog::close(milliseconds limit) {
    {
        std::lock_guard lock(mutex_);
        // Covers a log already closed and a child log, which has no thread.
        if (!thread_.joinable()) return {0, 0};
        closing_ = true;
        // Bounds the retries, not a database call already running: join() waits until that call
        // returns.
        closeBy_ = Steady::now() + limit;
    }
    wake_.notify_all();
    thread_.join();
    std::deque<Item> rest;
    Closed closed;
    {
        std::lock_guard lock(mutex_);
        // Taken after the join, because a batch that failed last has been put back in the queue by
        // then.
        rest.swap(queue_);
        sessions_.clear();
        closed.lost = lost_;
        lost_ = 0;
    }
    if (!rest.empty()) {
        // Summary heads not yet made run here, on the thread that calls close().
        if (spool(rest))
            closed.spooled = rest.size();
        else
            closed.lost += rest.size();
    }
    drained_.notify_all();
    return closed;
}

// ---------------------------------------------------------------- writer

void OperationLog::writer() {
    // Local to the thread, since Qt allows a database connection to be used only from the thread
    // that created it. It is opened with the first batch, not at start.
    std::unique_ptr<Database> db;
    Steady::time_point retryAt{};
    milliseconds backoff = kFirstRetry;
    Steady::time_point nextBeat = Steady::now() + options_.heartbeat;
    Steady::time_point nextPrune{};
    bool lastChance = false;  // one more try once closing, whatever the back-off
    for (;;) {
        std::deque<Item> batch;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                const Steady::time_point at = Steady::now();
                if (at >= nextBeat) {
                    // Pushed straight into the queue because enqueue() would lock mutex_ a second
                    // time.
                    for (const QString& session : sessions_) {
                        Item beat;
                        beat.kind = Item::SessionBeat;
                        beat.session = session;
                        beat.atMs = now();
                        queue_.push_back(std::move(beat));
                    }
                    nextBeat = at + options_.heartbeat;
                }
                // Done once: cancelling the pause gives waiting items a try at closing even in the
                // middle of a 30 second back-off. If that fails, the normal pauses apply again
                // until closeBy_.
                if (closing_ && !lastChance) {
                    lastChance = true;
                    retryAt = at;
                }
                // Items still queued at the deadline stay there for close() to spool.
                if (closing_ && (queue_.empty() || at >= closeBy_)) return;
                if (!queue_.empty() && at >= retryAt) break;
                // Sleeps until the earliest event that matters: the next heartbeat, the retry if
                // items wait, the deadline if closing. A new item wakes the thread too, but during
                // a back-off the loop just goes back to sleep.
                Steady::time_point until = nextBeat;
                if (!queue_.empty()) until = std::min(until, retryAt);
                if (closing_) until = std::min(until, closeBy_);
                wake_.wait_until(lock, until);
            }
            while (!queue_.empty() && batch.size() < kBatch) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            // Set under the same lock that emptied the queue, so flush() and pending() see no
            // moment at which the batch is missing.
            inFlight_ = batch.size();
        }
        // Runs without the lock, since a head may be slow and other threads must still be able to
        // queue.
        for (Item& item : batch) complete(item);

        bool written = ensureOpen(db) && writeBatch(*db, batch);
        // nextPrune starts at the clock's epoch, so the first successful write prunes. inFlight_
        // is still set meanwhile, so flush() waits for the pruning as well.
        if (written && Steady::now() >= nextPrune) {
            prune(*db);
            nextPrune = Steady::now() + kPruneEvery;
        }
        // Read before the reset below, which destroys the object that holds the text. ensureOpen()
        // leaves db non-null even when it fails.
        const QString failure = written ? QString() : db->error();
        if (!written) db.reset();  // the next try connects anew

        QString warnWith;
        std::deque<Item> overflow;
        {
            std::lock_guard lock(mutex_);
            inFlight_ = 0;
            if (written) {
                error_.clear();
                backoff = kFirstRetry;
                retryAt = {};
            } else {
                // Walks backwards to keep the order: batch A, B, C before a queued D becomes A, B,
                // C, D again. A session's start must stay ahead of its heartbeats and stop, which
                // only update the row it inserts.
                for (auto it = batch.rbegin(); it != batch.rend(); ++it)
                    queue_.push_front(std::move(*it));
                error_ = failure;
                retryAt = Steady::now() + backoff;
                backoff = std::min(backoff * 2, kLongestRetry);
                // A later success does not clear warned_, so the callback below runs once however
                // often the database drops out.
                if (!warned_) {
                    warned_ = true;
                    warnWith = failure;
                }
                // Memory is not the place for a long outage: the oldest half
                // goes to the spool file.
                if (queue_.size() > options_.maxPending) {
                    // With a limit of 1000, a queue of 1001 keeps the newest 500 and spools 501.
                    // Halving it avoids opening the spool file again for each further item.
                    const size_t keep = options_.maxPending / 2;
                    while (queue_.size() > keep) {
                        overflow.push_back(std::move(queue_.front()));
                        queue_.pop_front();
                    }
                }
            }
        }
        // File work is done outside the lock. The connection was dropped above, so the next
        // attempt opens a new one and imports these older items before it writes the queue.
        if (!overflow.empty() && !spool(overflow)) {
            std::lock_guard lock(mutex_);
            lost_ += overflow.size();
        }
        drained_.notify_all();
        // Called on the writer thread without the lock, so the callback can ask lastError().
        if (!warnWith.isEmpty() && options_.warning) options_.warning(warnWith);
    }
}

bool OperationLog::ensureOpen(std::unique_ptr<Database>& db) {
    if (db && db->isOpen()) return true;
    db = std::make_unique<Database>(setting_);
    if (!db->openCurrent()) return false;
    // Comes before the current batch, so spooled session starts precede later updates to them. Its
    // outcome is not checked: if the import fails, the batch is still tried.
    importSpool(*db);
    return true;
}

bool OperationLog::writeBatch(Database& db, const std::deque<Item>& batch) {
    // One transaction for the whole batch: after a failure none of its rows remain, so the caller
    // can write all of it again without duplicates.
    if (!db.begin()) return false;
    // The statements end before the commit.
    if (!insertItems(db, batch)) {
        db.rollback();
        return false;
    }
    if (!db.commit()) {
        db.rollback();
        return false;
    }
    return true;
}

bool OperationLog::insertItems(Database& db, const std::deque<Item>& batch) {
    // Prepared once and reused for each item of the batch. They are local, so they are gone before
    // writeBatch() commits.
    QSqlQuery entry = db.query(), start = db.query(), beat = db.query(), stop = db.query(),
              transition = db.query();
    bool prepared = entry.prepare(QStringLiteral(
                        "INSERT INTO operation_log (at_ms, duration_ms, program, user_name, host, "
                        "sign, zone, crossing, operation, summary, result, result_text, message) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")) &&
                    start.prepare(QStringLiteral(
                        "INSERT INTO monitor_sessions (id, program, user_name, host, started_ms, "
                        "last_seen_ms) VALUES (?, ?, ?, ?, ?, ?)")) &&
                    beat.prepare(QStringLiteral("UPDATE monitor_sessions SET last_seen_ms = ? "
                                                "WHERE id = ? AND last_seen_ms < ?")) &&
                    stop.prepare(QStringLiteral("UPDATE monitor_sessions SET stopped_ms = ?, "
                                                "last_seen_ms = ? WHERE id = ?")) &&
                    transition.prepare(QStringLiteral(
                        "INSERT INTO sign_transitions (at_ms, session_id, sign, zone, crossing, "
                        "online) VALUES (?, ?, ?, ?, ?, ?)"));
    if (!prepared) return db.fail(entry, QStringLiteral("preparing the log statements"));
    for (const Item& item : batch) {
        const LogEntry& e = item.entry;
        QSqlQuery* q = nullptr;
        switch (item.kind) {
            case Item::Entry:
                q = &entry;
                // Values bind by position, so this list must keep the column order of the INSERT
                // above; the other cases depend on the same rule.
                for (const QVariant& v :
                     {QVariant(e.timeMs), QVariant(e.durationMs), text(e.program), text(e.user),
                      text(e.host), text(e.sign), nullableInt(e.zone), nullableInt(e.crossing),
                      text(e.operation), text(e.summary), QVariant(e.result), text(e.resultText),
                      text(e.message)})
                    q->addBindValue(v);
                break;
            case Item::SessionStart:
                q = &start;
                // The time is bound twice: a new session was last seen when it started.
                for (const QVariant& v : {text(item.session), text(e.program), text(e.user),
                                          text(e.host), QVariant(item.atMs), QVariant(item.atMs)})
                    q->addBindValue(v);
                break;
            case Item::SessionBeat:
                q = &beat;
                // The third value guards the row: a heartbeat with an older time than the one
                // stored leaves last_seen_ms alone.
                for (const QVariant& v :
                     {QVariant(item.atMs), text(item.session), QVariant(item.atMs)})
                    q->addBindValue(v);
                break;
            case Item::SessionStop:
                q = &stop;
                for (const QVariant& v :
                     {QVariant(item.atMs), QVariant(item.atMs), text(item.session)})
                    q->addBindValue(v);
                break;
            case Item::Transition:
                q = &transition;
                for (const QVariant& v :
                     {QVariant(item.atMs), text(item.session), text(item.sign.name),
                      nullableInt(item.sign.zone), nullableInt(item.sign.crossing),
                      QVariant(item.online ? 1 : 0)})
                    q->addBindValue(v);
                break;
        }
        // The first failure ends the batch, and writeBatch() rolls back the rows already inserted.
        if (!q->exec()) return db.fail(*q, QStringLiteral("writing the log"));
    }
    return true;
}

void OperationLog::prune(Database& db) {
    // 0 keeps everything.
    if (options_.retentionDays <= 0) return;
    // With 365 days the cutoff lies 31,536,000,000 ms back, more than 32 bits can hold.
    const qint64 cutoff = now() - qint64(options_.retentionDays) * kDayMs;
    // In small steps, so that other writers never wait long for the lock.
    const QString statements[] = {
        QStringLiteral("DELETE FROM operation_log WHERE id IN (SELECT id FROM operation_log "
                       "WHERE at_ms < ? ORDER BY at_ms LIMIT %1)")
            .arg(kPruneBatch),
        QStringLiteral("DELETE FROM sign_transitions WHERE id IN (SELECT id FROM "
                       "sign_transitions WHERE at_ms < ? LIMIT %1)")
            .arg(kPruneBatch),
        QStringLiteral("DELETE FROM monitor_sessions WHERE last_seen_ms < ?"),
    };
    for (const QString& sql : statements) {
        for (;;) {
            QSqlQuery q = db.query();
            q.prepare(sql);
            q.addBindValue(cutoff);
            if (!q.exec()) break;
            // A pass below the limit was the last: 12000 old rows go in passes of 5000, 5000 and
            // 2000. A failed statement also ends its loop, and its rows wait for the next pruning.
            if (q.numRowsAffected() < qsizetype(kPruneBatch)) break;
        }
    }
}

bool OperationLog::spool(std::deque<Item>& items) {
    if (options_.spoolPath.isEmpty()) return false;
    // A summary head is a function and cannot be put in a file, so its text is made now, before
    // the lock is taken.
    for (Item& item : items) complete(item);
    const int fd = lockedSpool(options_.spoolPath, O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0) return false;
    QByteArray bytes;
    for (const Item& item : items) bytes += toLine(item);
    // fsync() belongs to success: the items count as spooled only when the system reports them on
    // disk.
    const bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void OperationLog::importSpool(Database& db) {
    if (options_.spoolPath.isEmpty() || !QFile::exists(options_.spoolPath)) return;
    // No O_CREAT: if another process has removed the file since the check, there is nothing to
    // import.
    const int fd = lockedSpool(options_.spoolPath, O_RDWR);
    if (fd < 0) return;
    QFile file;
    std::deque<Item> items;
    // DontCloseHandle keeps the descriptor, and with it the lock, beyond file.close(). The lock
    // has to last until the file is removed, or another process could append lines that are then
    // deleted.
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (line.isEmpty()) continue;
            // A line cut short by a crash is left out; the rest still counts.
            if (auto item = fromLine(line)) items.push_back(std::move(*item));
        }
        file.close();
    }
    // Items read are committed before the file goes. If the write fails, the file stays for the
    // next connection.
    if (items.empty() || writeBatch(db, items))
        ::unlink(QFile::encodeName(options_.spoolPath).constData());
    ::close(fd);
}

}  // namespace glow::oplog
