// The writer of the operation log. An operation hands its entry over and
// goes on: a thread with its own connection writes the entries in batches.
// Logging never blocks or fails an operation: an entry that cannot be
// written stays queued and is tried again (backing off up to 30 s), the
// program is warned once, and what is still unwritten when the program
// ends goes to a spool file next to the data, which the next writer that
// reaches the database takes in. The same thread keeps the monitor
// sessions alive (a heartbeat) and prunes what is older than the
// retention.
#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "core/oplog/log_database.h"
#include "core/oplog/log_entry.h"

namespace glow::oplog {

class OperationLog {
public:
    struct Options {
        // Where unwritten records go when the log closes; empty: nowhere.
        QString spoolPath;
        // Records older than this many days are pruned; 0 keeps everything.
        int retentionDays = 365;
        // How often a running monitor session says it is still running.
        std::chrono::milliseconds heartbeat{60000};
        // Queued records beyond this go to the spool file while the database
        // cannot be written.
        size_t maxPending = 100000;
        // UTC milliseconds since 1970; the system clock when not given.
        std::function<qint64()> now;
        // Called once, from the writer thread, at the first failure to write,
        // with the reason.
        std::function<void(const QString& error)> warning;
    };

    OperationLog(DatabaseSetting setting, LogIdentity identity, Options options);
    OperationLog(DatabaseSetting setting, LogIdentity identity);
    // A view of `parent` for one caller (a user of the service, say): what
    // is appended through it carries `identity` (its empty fields are the
    // parent's) and goes to the parent's writer. It starts no thread and
    // closes nothing; the parent must outlive it.
    OperationLog(OperationLog& parent, LogIdentity identity);
    ~OperationLog();  // close(2 s)
    OperationLog(const OperationLog&) = delete;
    OperationLog& operator=(const OperationLog&) = delete;

    const LogIdentity& identity() const { return identity_; }
    const DatabaseSetting& setting() const { return setting_; }
    qint64 now() const;

    // Queues an entry; program, user and host are this log's when empty.
    // `summaryHead`, when given, is called once on the writer's thread and
    // its text put before the entry's summary: what is costly to describe
    // (a hash over megabytes, files to read) costs the operation nothing.
    void append(LogEntry entry, std::function<QString()> summaryHead = {});

    // A monitor's run: begin at its start, transitions while it runs, end
    // at its stop. Until it ends, the writer records a heartbeat.
    QString beginMonitorSession();
    void recordTransition(const QString& session, const SignRef& sign, bool online);
    void endMonitorSession(const QString& session);

    // Waits until everything queued so far is written, or `limit` passes.
    bool flush(std::chrono::milliseconds limit);
    // Stops the writer after it tried for up to `limit` to write what is
    // queued; the rest goes to the spool file.
    struct Closed {
        size_t spooled = 0;
        size_t lost = 0;  // neither written nor spooled
    };
    Closed close(std::chrono::milliseconds limit);

    size_t pending() const;
    // The last failure to write; empty once a write succeeded after it.
    QString lastError() const;
    bool warned() const;

    // One queued record, as the writer and the spool file know it.
    struct Item {
        enum Kind { Entry, SessionStart, SessionBeat, SessionStop, Transition } kind = Entry;
        LogEntry entry;                        // Entry; program, user and host of SessionStart
        std::function<QString()> summaryHead;  // Entry, until the writer made it
        QString session;                       // all but Entry
        qint64 atMs = 0;                       // all but Entry
        SignRef sign;                          // Transition
        bool online = false;
    };

private:
    void enqueue(Item item);
    // Puts the summary's head (if still to be made) into the entry.
    static void complete(Item& item);
    void writer();
    bool ensureOpen(std::unique_ptr<Database>& db);
    bool writeBatch(Database& db, const std::deque<Item>& batch);
    bool insertItems(Database& db, const std::deque<Item>& batch);
    void prune(Database& db);
    void importSpool(Database& db);
    bool spool(std::deque<Item>& items);

    const DatabaseSetting setting_;
    const LogIdentity identity_;
    const Options options_;
    OperationLog* const parent_ = nullptr;  // a caller's view: everything goes there

    mutable std::mutex mutex_;
    std::condition_variable wake_;     // the writer
    std::condition_variable drained_;  // flush()
    std::deque<Item> queue_;
    size_t inFlight_ = 0;
    std::set<QString> sessions_;  // open monitor sessions of this log
    bool closing_ = false;
    std::chrono::steady_clock::time_point closeBy_;
    QString error_;
    bool warned_ = false;
    size_t lost_ = 0;
    std::thread thread_;
};

}  // namespace glow::oplog
