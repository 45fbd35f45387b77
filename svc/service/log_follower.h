// New entries of the operation log for the event stream, whoever wrote them
// (this service, glowctl, glowdesk): the log is read for ids above the last
// one seen, every second while someone subscribes. On PostgreSQL ids are
// handed out when a row is written but become visible when its transaction
// commits, so a smaller id can appear after a larger one: ids skipped over
// are asked for again for a while (LogTail), so that no entry is missed
// and none is sent twice.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <map>
#include <vector>

#include "core/oplog/log_entry.h"

namespace glow::svc {

class DatabasePool;
class EventHub;

class LogTail {
public:
    // How long a skipped id is waited for.
    static constexpr qint64 kGapWaitMs = 30000;
    static constexpr size_t kMaxGaps = 200;

    void start(qint64 lastId);
    bool started() const { return started_; }
    void reset() { started_ = false; }
    qint64 after() const { return lastId_; }
    std::vector<qint64> gaps() const;
    // Entries read (ids above after() or in gaps(), in id order); returns
    // those not given before, in id order.
    std::vector<oplog::LogEntry> take(std::vector<oplog::LogEntry> entries, qint64 nowMs);

private:
    bool started_ = false;
    qint64 lastId_ = 0;
    std::map<qint64, qint64> gaps_;  // id -> since when it is missing
};

class LogFollower : public QObject {
public:
    LogFollower(DatabasePool& pool, EventHub& hub, std::chrono::milliseconds interval,
                QObject* parent = nullptr);

    // Reads the log now (the first subscriber came: what is logged from
    // now on is its news).
    void poll();

private:
    DatabasePool& pool_;
    EventHub& hub_;
    QTimer timer_;
    LogTail tail_;
    bool polling_ = false;
};

}  // namespace glow::svc
