// A sign's availability over a period (a day): its online, offline and
// unknown segments and the share of the known time it was online. A
// sign's state is known only while a monitor runs: from a monitor's start
// until it reports the sign, and after it stops (or, when it ended without
// a word, after its last heartbeat), the state is unknown, never online or
// offline. When several monitors run at once the latest report wins.
#pragma once

#include <QDate>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <optional>
#include <vector>

#include "core/oplog/log_database.h"

namespace glow::oplog {

enum class SignState { Unknown, Online, Offline };

struct Segment {
    qint64 fromMs = 0;
    qint64 toMs = 0;
    SignState state = SignState::Unknown;
    friend bool operator==(const Segment&, const Segment&) = default;
};

struct Timeline {
    QString sign;
    qint64 fromMs = 0;
    qint64 toMs = 0;  // the period's end, or now when that comes first
    std::vector<Segment> segments;
    qint64 onlineMs = 0, offlineMs = 0, unknownMs = 0;
    // Online time as a percentage of the known time; nothing when no time is known.
    std::optional<double> percent() const;
};

// A monitor's run as far as it counts: from its start to its stop, to its
// last heartbeat plus the grace below when it ended without a word, or to
// now while it still runs.
struct MonitorSpan {
    QString session;
    qint64 startMs = 0;
    qint64 endMs = 0;
};

struct TransitionRecord {
    QString session;
    qint64 atMs = 0;
    bool online = false;
};

// How long after its last heartbeat a monitor that never said it stopped
// still counts as running (the heartbeat comes every minute).
inline constexpr qint64 kHeartbeatGraceMs = 3 * 60 * 1000;

// The timeline of one sign over [fromMs, toMs), clipped at nowMs. `spans`
// are the monitor runs; `transitions` that sign's reports, those before
// fromMs included for the state at the start (the latest per session is
// enough).
Timeline computeTimeline(const QString& sign, qint64 fromMs, qint64 toMs, qint64 nowMs,
                         const std::vector<MonitorSpan>& spans,
                         std::vector<TransitionRecord> transitions);

// [start, end) of a calendar day in a time zone, in UTC milliseconds (23
// or 25 hours on the days the clocks change).
std::pair<qint64, qint64> dayRange(QDate day, const QTimeZone& zone = QTimeZone::systemTimeZone());

class AvailabilityReader {
public:
    explicit AvailabilityReader(Database& db) : db_(db) {}

    std::optional<Timeline> timeline(const QString& sign, qint64 fromMs, qint64 toMs, qint64 nowMs);
    // The signs with a report in [fromMs, toMs), sorted.
    std::optional<QStringList> signsReported(qint64 fromMs, qint64 toMs);
    QString error() const { return db_.error(); }

private:
    std::optional<std::vector<MonitorSpan>> spans(qint64 fromMs, qint64 toMs, qint64 nowMs);

    Database& db_;
};

// "在线" "离线" "未知".
QString stateName(SignState state);
// "online" "offline" "unknown".
QString stateKey(SignState state);

// A sign's day as JSON (glowctl --json, the service): the sign, the day,
// the percentage (null when no time is known), the three totals and the
// segments with their local ISO 8601 times and UTC milliseconds.
QJsonObject toJson(const Timeline& timeline, QDate day);

}  // namespace glow::oplog
