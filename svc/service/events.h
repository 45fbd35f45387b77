// The live event stream (Server-Sent Events at /api/v1/events): online
// changes of the signs, job progress and outcomes, and new entries of the
// operation log, to every subscriber at once. An event is formatted once
// and written to each stream; a subscriber that falls too far behind is
// dropped (it reconnects and resumes from the last id it got, as far as
// the recent events reach). Comments go out on idle streams as a heartbeat;
// at each heartbeat the streams of sessions that expired or were revoked
// end.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/accounts/account_store.h"

namespace glow::svc {

class ResponseStream;

// A sign that went online or offline, as the monitor saw it.
struct OnlineChange {
    QString sign;  // the device name
    int zone = -1, crossing = -1;
    // 0 offline, 1 online, 2 online with its blocks fetched through a server.
    int state = 0;
    qint64 atMs = 0;  // UTC; 0: now
};

class EventHub : public QObject {
public:
    struct Options {
        std::chrono::milliseconds heartbeat{15000};
        // Recent events kept for subscribers that reconnect.
        int replay = 256;
        // Bytes a subscriber may have unsent before it is dropped.
        qint64 maxBacklog = 1024 * 1024;
    };
    explicit EventHub(Options options, QObject* parent = nullptr);
    ~EventHub() override;

    // Adds a stream whose head is written already. `lastEventId`: the last
    // event the caller got on an earlier stream.
    void subscribe(std::shared_ptr<ResponseStream> stream, const Session& session,
                   std::optional<qint64> lastEventId);
    int subscriberCount() const;

    // An event to every subscriber; its id.
    qint64 publish(const QString& type, const QJsonObject& data);
    // From any thread: the change goes to the subscribers from the event
    // loop as soon as it runs.
    void publishOnlineChange(const OnlineChange& change);

    // Ends the streams of a token or of every token of a user.
    void endToken(const QString& tokenHash);
    void endUser(qint64 userId);
    // Asks which of the tokens held open are still valid (the database may
    // have revoked some on another node); `done` gets the valid ones.
    std::function<void(const QStringList& tokenHashes,
                       std::function<void(const QSet<QString>& live)> done)>
        checkTokens;

    // Called when a stream is added to none.
    std::function<void()> onFirstSubscriber;

    // A node of a fleet: its name goes into its online events ("node").
    QString nodeName;
    // The data of an online event.
    static QJsonObject onlineData(const OnlineChange& change, const QString& node);

    // The text of one event as it goes on the wire.
    static QByteArray frame(qint64 id, const QString& type, const QJsonObject& data);

private:
    struct Subscriber {
        std::shared_ptr<ResponseStream> stream;
        Session session;
        // Closed; removed from the list by sweep(), never while it is walked
        // (closing a stream can call back at once).
        bool gone = false;
    };
    void heartbeat();
    void drop(const std::function<bool(const Subscriber&)>& which);
    void write(Subscriber& s, const QByteArray& bytes);
    void gone(Subscriber& s);
    void sweep();

    Options options_;
    std::vector<std::unique_ptr<Subscriber>> subscribers_;
    std::deque<std::pair<qint64, QByteArray>> recent_;
    qint64 lastId_ = 0;
    bool sweepQueued_ = false;
    QTimer heartbeat_;
};

}  // namespace glow::svc
