/*
 * Polls the operation log through the database pool and publishes new entries as "log" events. The
 * first poll with a subscriber only fetches the last id as a starting point. Later polls ask for
 * entries above it plus the ids still missing, and LogTail::take decides which of those are news.
 * When the last subscriber leaves, the tail is reset, so the next one starts from a new baseline.
 */
#include "service/log_follower.h"

#include <QDateTime>
#include <algorithm>

#include "core/oplog/log_query.h"
#include "service/db_pool.h"
#include "service/events.h"

namespace glow::svc {

namespace {

constexpr int kBatch = 500;

}  // namespace

void LogTail::start(qint64 lastId) {
    // Old gaps belong to ids below an earlier baseline, so they are dropped with it.
    started_ = true;
    lastId_ = lastId;
    gaps_.clear();
}

std::vector<qint64> LogTail::gaps() const {
    std::vector<qint64> ids;
    for (const auto& [id, since] : gaps_) ids.push_back(id);
    return ids;
}

std::vector<oplog::LogEntry> LogTail::take(std::vector<oplog::LogEntry> entries, qint64 nowMs) {
    // Gap detection below compares each id with the one before, so it needs ascending order.
    std::sort(entries.begin(), entries.end(),
              [](const oplog::LogEntry& a, const oplog::LogEntry& b) { return a.id < b.id; });
    std::vector<oplog::LogEntry> fresh;
    for (oplog::LogEntry& e : entries) {
        if (e.id <= lastId_) {
            // A late arrival that was waited for; anything else was given.
            if (gaps_.erase(e.id)) fresh.push_back(std::move(e));
            continue;
        }
        // With lastId_ 10 and entries 11 and 14, ids 12 and 13 become gaps and lastId_ ends at 14.
        // If 12 turns up later it is given once and erased; a second 12 is dropped. The cap bounds
        // the map when ids jump far.
        for (qint64 missing = lastId_ + 1; missing < e.id && gaps_.size() < kMaxGaps; ++missing)
            gaps_.emplace(missing, nowMs);
        lastId_ = e.id;
        fresh.push_back(std::move(e));
    }
    // Expiry comes after the loop, so an entry in this very read still counts even if its wait has
    // just run out.
    std::erase_if(gaps_, [&](const auto& gap) { return nowMs - gap.second > kGapWaitMs; });
    std::sort(fresh.begin(), fresh.end(),
              [](const oplog::LogEntry& a, const oplog::LogEntry& b) { return a.id < b.id; });
    return fresh;
}

LogFollower::LogFollower(DatabasePool& pool, EventHub& hub, std::chrono::milliseconds interval,
                         QObject* parent)
    : QObject(parent), pool_(pool), hub_(hub) {
    connect(&timer_, &QTimer::timeout, this, &LogFollower::poll);
    timer_.start(interval);
}

void LogFollower::poll() {
    // Held until the answer returns, so there is one read at a time and answers cannot overtake
    // each other.
    if (polling_) return;
    if (hub_.subscriberCount() == 0) {
        // Nobody listens: what is logged meanwhile is nobody's news.
        tail_.reset();
        return;
    }
    polling_ = true;
    if (!tail_.started()) {
        pool_.run<std::optional<qint64>>(
            this,
            [](DatabasePool::Worker& w) -> std::optional<qint64> {
                // No value leaves the tail unstarted, and the next poll tries again.
                return w.open ? w.log->lastId() : std::nullopt;
            },
            [this](std::optional<qint64> last) {
                polling_ = false;
                if (last) tail_.start(*last);
            });
        return;
    }
    // Copied here because the lambda runs on a pool thread, while tail_ belongs to this object's
    // thread.
    const qint64 after = tail_.after();
    const std::vector<qint64> gaps = tail_.gaps();
    pool_.run<std::optional<std::vector<oplog::LogEntry>>>(
        this,
        [after, gaps](DatabasePool::Worker& w) -> std::optional<std::vector<oplog::LogEntry>> {
            if (!w.open) return std::nullopt;
            return w.log->newEntries(after, gaps, kBatch);
        },
        [this](std::optional<std::vector<oplog::LogEntry>> entries) {
            polling_ = false;
            if (!entries || !tail_.started()) return;
            for (const oplog::LogEntry& e :
                 tail_.take(std::move(*entries), QDateTime::currentMSecsSinceEpoch()))
                hub_.publish(QStringLiteral("log"), oplog::toJson(e));
        });
}

}  // namespace glow::svc
