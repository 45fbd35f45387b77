/*
 * Gives each event a rising id, formats it as Server-Sent Events text and writes it to the open
 * streams, keeping the newest ones for callers that reconnect. The subscriber list, recent events
 * and last id have no lock: they belong to the hub's thread, and publishOnlineChange() is the way
 * in from another one. A stream that closes, fails or falls behind is only marked at first; a
 * queued sweep frees it later, so loops over the list stay valid. The heartbeat timer ends expired
 * sessions, writes to the remaining streams and has their tokens checked.
 */
#include "service/events.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <algorithm>

#include "http/http_server.h"

namespace glow::svc {

EventHub::EventHub(Options options, QObject* parent) : QObject(parent), options_(options) {
    connect(&heartbeat_, &QTimer::timeout, this, &EventHub::heartbeat);
    heartbeat_.start(options_.heartbeat);
}

EventHub::~EventHub() {
    // Streams are shared and may outlive the hub, while their callbacks hold plain pointers to the
    // hub and a subscriber.
    for (auto& s : subscribers_) s->stream->onClosed = nullptr;
}

int EventHub::subscriberCount() const {
    return int(std::count_if(subscribers_.begin(), subscribers_.end(),
                             [](const auto& s) { return !s->gone; }));
}

void EventHub::gone(Subscriber& s) {
    s.gone = true;
    s.stream->onClosed = nullptr;
    // However many subscribers go in one pass, one queued sweep removes them all.
    if (sweepQueued_) return;
    sweepQueued_ = true;
    QMetaObject::invokeMethod(this, &EventHub::sweep, Qt::QueuedConnection);
}

void EventHub::sweep() {
    sweepQueued_ = false;
    std::erase_if(subscribers_, [](const auto& s) { return s->gone; });
}

QByteArray EventHub::frame(qint64 id, const QString& type, const QJsonObject& data) {
    // Compact JSON has no line breaks: one data line per event.
    return "id: " + QByteArray::number(id) + "\nevent: " + type.toUtf8() +
           "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n";
}

void EventHub::subscribe(std::shared_ptr<ResponseStream> stream, const Session& session,
                         std::optional<qint64> lastEventId) {
    if (!stream || !stream->isOpen()) return;
    // Taken before the new one joins. Subscribers marked gone do not count, so the callback runs
    // again once everyone has left.
    const bool first = subscriberCount() == 0;
    auto subscriber = std::make_unique<Subscriber>();
    subscriber->stream = stream;
    subscriber->session = session;
    Subscriber* raw = subscriber.get();
    // How long a browser waits before it reconnects, then what it missed.
    QByteArray opening = "retry: 3000\n\n";
    // With recent ids 5 to 9 and a last id of 7, the opening carries 8 and 9.
    if (lastEventId)
        for (const auto& [id, bytes] : recent_)
            if (id > *lastEventId) opening += bytes;
    subscribers_.push_back(std::move(subscriber));
    stream->onClosed = [this, raw] { gone(*raw); };
    write(*raw, opening);
    if (first && onFirstSubscriber) onFirstSubscriber();
}

void EventHub::write(Subscriber& s, const QByteArray& bytes) {
    if (s.gone) return;
    // The backlog is measured after the write, so this event counts towards it. Marking comes
    // before close(), which would otherwise call back into gone().
    if (!s.stream->write(bytes) || s.stream->backlog() > options_.maxBacklog) {
        gone(s);
        s.stream->close();
    }
}

qint64 EventHub::publish(const QString& type, const QJsonObject& data) {
    const qint64 id = ++lastId_;
    QByteArray bytes = frame(id, type, data);
    // With a replay of 256, event 257 pushes out event 1; zero or less keeps none.
    recent_.emplace_back(id, bytes);
    while (recent_.size() > size_t(std::max(0, options_.replay))) recent_.pop_front();
    for (auto& s : subscribers_) write(*s, bytes);
    return id;
}

QJsonObject EventHub::onlineData(const OnlineChange& change, const QString& node) {
    // Built on the calling thread, so a change without a time gets that of the call, even if the
    // event loop publishes it later.
    const qint64 at = change.atMs > 0 ? change.atMs : QDateTime::currentMSecsSinceEpoch();
    QJsonObject data{
        {QStringLiteral("sign"), change.sign},
        {QStringLiteral("zone"), change.zone < 0 ? QJsonValue() : QJsonValue(change.zone)},
        {QStringLiteral("crossing"),
         change.crossing < 0 ? QJsonValue() : QJsonValue(change.crossing)},
        {QStringLiteral("state"), change.state},
        {QStringLiteral("online"), change.state != 0},
        {QStringLiteral("time"),
         QDateTime::fromMSecsSinceEpoch(at, Qt::UTC).toString(Qt::ISODateWithMs)},
    };
    if (!node.isEmpty()) data.insert(QStringLiteral("node"), node);
    return data;
}

void EventHub::publishOnlineChange(const OnlineChange& change) {
    const QJsonObject data = onlineData(change, nodeName);
    if (thread() == QThread::currentThread()) {
        publish(QStringLiteral("online"), data);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, data] { publish(QStringLiteral("online"), data); }, Qt::QueuedConnection);
}

void EventHub::drop(const std::function<bool(const Subscriber&)>& which) {
    for (auto& s : subscribers_)
        if (!s->gone && which(*s)) {
            gone(*s);
            s->stream->close();
        }
}

void EventHub::endToken(const QString& tokenHash) {
    drop([&](const Subscriber& s) { return s.session.tokenHash == tokenHash; });
}

void EventHub::endUser(qint64 userId) {
    drop([&](const Subscriber& s) { return s.session.account.id == userId; });
}

void EventHub::heartbeat() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Expired sessions go first, so they get no keep-alive and their tokens are not asked about.
    drop([now](const Subscriber& s) { return s.session.expiresMs <= now; });
    for (auto& s : subscribers_) write(*s, QByteArrayLiteral(": keep-alive\n\n"));
    if (!checkTokens || subscriberCount() == 0) return;
    QStringList hashes;
    for (auto& s : subscribers_)
        if (!s->gone && !hashes.contains(s->session.tokenHash)) hashes << s->session.tokenHash;
    // The answer may come after the hub is gone or after new streams joined. Only the hashes asked
    // about are judged, so a token that came later is not ended for missing from the answer.
    checkTokens(hashes, [hub = QPointer<EventHub>(this), hashes](const QSet<QString>& live) {
        if (!hub) return;
        for (const QString& hash : hashes)
            if (!live.contains(hash)) hub->endToken(hash);
    });
}

}  // namespace glow::svc
