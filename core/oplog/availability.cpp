/*
 * Turns the monitor runs and sign reports in the log database into gapless online, offline and
 * unknown segments for one sign, and adds up the time in each state. AvailabilityReader fetches
 * the runs first, then the sign's reports within the period, then the last earlier report of each
 * run that began before it; computeTimeline does the rest without touching the database. Times are
 * UTC milliseconds and ranges are half open, with local time used only for the JSON text. A failed
 * query comes back as an empty optional, so that it can't be mistaken for a period without
 * reports.
 */
#include "core/oplog/availability.h"

#include <QDateTime>
#include <QJsonArray>
#include <QSqlQuery>
#include <algorithm>
#include <map>

namespace glow::oplog {

// Unknown time stays out of the divisor: 6 h online, 2 h offline and 16 h unknown give 75, not 25.
// The early return also keeps a wholly unknown period from dividing by zero.
std::optional<double> Timeline::percent() const {
    const qint64 known = onlineMs + offlineMs;
    if (known <= 0) return std::nullopt;
    return 100.0 * double(onlineMs) / double(known);
}

QString stateName(SignState state) {
    switch (state) {
        case SignState::Online:
            return QStringLiteral("在线");
        case SignState::Offline:
            return QStringLiteral("离线");
        case SignState::Unknown:
            break;
    }
    return QStringLiteral("未知");
}

QString stateKey(SignState state) {
    switch (state) {
        case SignState::Online:
            return QStringLiteral("online");
        case SignState::Offline:
            return QStringLiteral("offline");
        case SignState::Unknown:
            break;
    }
    return QStringLiteral("unknown");
}

namespace {

// A local time with its offset, "2024-05-01T08:00:00.000+08:00".
QString localIso(qint64 ms) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    // Qt's ISO format writes no offset for a plain local time; converting to a fixed offset first
    // puts it into the text.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

}  // namespace

QJsonObject toJson(const Timeline& t, QDate day) {
    QJsonArray segments;
    for (const Segment& s : t.segments)
        segments << QJsonObject{{QStringLiteral("from"), localIso(s.fromMs)},
                                {QStringLiteral("to"), localIso(s.toMs)},
                                {QStringLiteral("fromMs"), s.fromMs},
                                {QStringLiteral("toMs"), s.toMs},
                                {QStringLiteral("state"), stateKey(s.state)}};
    const std::optional<double> percent = t.percent();
    return QJsonObject{{QStringLiteral("sign"), t.sign},
                       {QStringLiteral("day"), day.toString(Qt::ISODate)},
                       {QStringLiteral("percent"), percent ? QJsonValue(*percent) : QJsonValue()},
                       {QStringLiteral("onlineMs"), t.onlineMs},
                       {QStringLiteral("offlineMs"), t.offlineMs},
                       {QStringLiteral("unknownMs"), t.unknownMs},
                       {QStringLiteral("segments"), segments}};
}

Timeline computeTimeline(const QString& sign, qint64 fromMs, qint64 toMs, qint64 nowMs,
                         const std::vector<MonitorSpan>& spans,
                         std::vector<TransitionRecord> transitions) {
    Timeline t;
    t.sign = sign;
    t.fromMs = fromMs;
    // The end is cut at now but never falls before fromMs: a period wholly in the future gets toMs
    // equal to fromMs, no segments and zero totals.
    t.toMs = std::max(fromMs, std::min(toMs, nowMs));
    const qint64 end = t.toMs;
    if (end <= fromMs) return t;

    // Each session's reports in time order.
    std::stable_sort(
        transitions.begin(), transitions.end(),
        [](const TransitionRecord& a, const TransitionRecord& b) { return a.atMs < b.atMs; });
    // Holds pointers into `transitions`, which must not be resized or reordered from here on.
    // Filling it in sorted order leaves each session's list sorted too, as the binary search below
    // needs.
    std::map<QString, std::vector<const TransitionRecord*>> bySession;
    for (const TransitionRecord& r : transitions) bySession[r.session].push_back(&r);

    // The state can change only where a monitor starts or ends or a report comes.
    std::vector<qint64> cuts{fromMs, end};
    for (const MonitorSpan& s : spans)
        for (qint64 at : {s.startMs, s.endMs})
            if (at > fromMs && at < end) cuts.push_back(at);
    for (const TransitionRecord& r : transitions)
        if (r.atMs > fromMs && r.atMs < end) cuts.push_back(r.atMs);
    std::sort(cuts.begin(), cuts.end());
    // One run may stop in the very millisecond another starts; the doubled cut would give a
    // segment of zero length.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    // The state from `at` to the next cut. Each run covering `at` offers its session's last report
    // and the newest wins: if A reported online at 1000 and B offline at 2000, the state at 2500
    // is Offline. Once B ends, A's report counts again and the state is Online.
    auto stateAt = [&](qint64 at) {
        const TransitionRecord* latest = nullptr;
        for (const MonitorSpan& s : spans) {
            // A run covers its start but not its end, so its reports stop counting at the very
            // moment it stops.
            if (s.startMs > at || at >= s.endMs) continue;
            auto found = bySession.find(s.session);
            if (found == bySession.end()) continue;
            const auto& reports = found->second;
            // The session's last report at or before `at`, made while it ran.
            auto after = std::upper_bound(
                reports.begin(), reports.end(), at,
                [](qint64 value, const TransitionRecord* r) { return value < r->atMs; });
            // The search gives the first report later than `at`. When that is the first of all,
            // the session has said nothing yet and there is no element for std::prev to step back
            // to.
            if (after == reports.begin()) continue;
            const TransitionRecord* r = *std::prev(after);
            if (r->atMs < s.startMs) continue;
            // On equal times the run that comes later in `spans` wins.
            if (!latest || r->atMs >= latest->atMs) latest = r;
        }
        if (!latest) return SignState::Unknown;
        return latest->online ? SignState::Online : SignState::Offline;
    };

    // Neighbouring cuts bound each piece, so the segments touch. A piece in the same state as the
    // one before only lengthens it: online reports at 1000 and 2000 from one run give a single
    // segment.
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        const SignState state = stateAt(cuts[i]);
        if (!t.segments.empty() && t.segments.back().state == state)
            t.segments.back().toMs = cuts[i + 1];
        else
            t.segments.push_back({cuts[i], cuts[i + 1], state});
    }
    for (const Segment& s : t.segments) {
        // The conditional yields the total itself, not a copy, so += changes the field. The three
        // totals add up to toMs - fromMs.
        const qint64 length = s.toMs - s.fromMs;
        (s.state == SignState::Online    ? t.onlineMs
         : s.state == SignState::Offline ? t.offlineMs
                                         : t.unknownMs) += length;
    }
    return t;
}

// Each midnight is converted by itself instead of adding 24 hours to the first, which would miss
// the next midnight when the clocks change.
std::pair<qint64, qint64> dayRange(QDate day, const QTimeZone& zone) {
    const QDateTime start(day, QTime(0, 0), zone);
    const QDateTime next(day.addDays(1), QTime(0, 0), zone);
    return {start.toMSecsSinceEpoch(), next.toMSecsSinceEpoch()};
}

// The query bounds only a run's start. Whether it reaches into the period is tested afterwards,
// because the end may first have to be worked out from the last heartbeat.
std::optional<std::vector<MonitorSpan>> AvailabilityReader::spans(qint64 fromMs, qint64 toMs,
                                                                  qint64 nowMs) {
    QSqlQuery q = db_.query();
    q.setForwardOnly(true);
    q.prepare(
        QStringLiteral("SELECT id, started_ms, last_seen_ms, stopped_ms FROM "
                       "monitor_sessions WHERE started_ms < ?"));
    q.addBindValue(toMs);
    if (!q.exec()) {
        db_.fail(q, QStringLiteral("reading the monitor sessions"));
        return std::nullopt;
    }
    std::vector<MonitorSpan> found;
    while (q.next()) {
        MonitorSpan s;
        s.session = q.value(0).toString();
        s.startMs = q.value(1).toLongLong();
        // Without a stop time the end is the last heartbeat plus the grace, but not later than
        // now. Last seen at 10:00, a run ends at 10:01 when now is 10:01, and at 10:03 when now is
        // 12:00.
        s.endMs = q.value(3).isNull() ? std::min(q.value(2).toLongLong() + kHeartbeatGraceMs, nowMs)
                                      : q.value(3).toLongLong();
        if (s.endMs > fromMs && s.endMs > s.startMs) found.push_back(s);
    }
    return found;
}

std::optional<Timeline> AvailabilityReader::timeline(const QString& sign, qint64 fromMs,
                                                     qint64 toMs, qint64 nowMs) {
    std::optional<std::vector<MonitorSpan>> runs = spans(fromMs, toMs, nowMs);
    if (!runs) return std::nullopt;
    std::vector<TransitionRecord> reports;
    QSqlQuery q = db_.query();
    q.setForwardOnly(true);
    q.prepare(
        QStringLiteral("SELECT session_id, at_ms, online FROM sign_transitions WHERE sign = "
                       "? AND at_ms >= ? AND at_ms < ? ORDER BY at_ms, id"));
    for (const QVariant& v : {QVariant(sign), QVariant(fromMs), QVariant(std::min(toMs, nowMs))})
        q.addBindValue(v);
    if (!q.exec()) {
        db_.fail(q, QStringLiteral("reading the transitions"));
        return std::nullopt;
    }
    while (q.next())
        reports.push_back(
            {q.value(0).toString(), q.value(1).toLongLong(), q.value(2).toInt() != 0});
    // What the monitors running at the start had reported before it.
    for (const MonitorSpan& s : *runs) {
        // A run that started at 22:00 and reported the sign online at 23:00 may add no row after
        // midnight. Without this lookup the next day would begin as unknown. Runs that start
        // within the period have no earlier report to fetch.
        if (s.startMs >= fromMs) continue;
        QSqlQuery before = db_.query();
        before.prepare(QStringLiteral(
            "SELECT at_ms, online FROM sign_transitions WHERE session_id = ? AND sign = ? AND "
            "at_ms < ? ORDER BY at_ms DESC LIMIT 1"));
        for (const QVariant& v : {QVariant(s.session), QVariant(sign), QVariant(fromMs)})
            before.addBindValue(v);
        if (!before.exec()) {
            db_.fail(before, QStringLiteral("reading the transitions"));
            return std::nullopt;
        }
        // No row means that this run had not yet reported the sign, which stays unknown for it.
        // Rows found are appended behind later ones; computeTimeline sorts them into place.
        if (before.next())
            reports.push_back(
                {s.session, before.value(0).toLongLong(), before.value(1).toInt() != 0});
    }
    return computeTimeline(sign, fromMs, toMs, nowMs, *runs, std::move(reports));
}

// A sign that kept its state through the whole period may have no row in it and then is missing
// here, so callers that want such signs must add them themselves.
std::optional<QStringList> AvailabilityReader::signsReported(qint64 fromMs, qint64 toMs) {
    QSqlQuery q = db_.query();
    q.prepare(
        QStringLiteral("SELECT DISTINCT sign FROM sign_transitions WHERE at_ms >= ? AND "
                       "at_ms < ? ORDER BY sign"));
    q.addBindValue(fromMs);
    q.addBindValue(toMs);
    if (!q.exec()) {
        db_.fail(q, QStringLiteral("reading the signs"));
        return std::nullopt;
    }
    QStringList signs;
    while (q.next()) signs << q.value(0).toString();
    return signs;
}

}  // namespace glow::oplog
