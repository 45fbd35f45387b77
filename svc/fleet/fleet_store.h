// The fleet's tables in the shared PostgreSQL database: the nodes with
// their heartbeat, and each node's signs. Plain SQL on one connection, used
// from the thread that opened it. Every change that other nodes should see
// at once also sends a notification on the fleet's channel, in the same
// transaction (it goes out when the change is committed).
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

namespace glow::oplog {
class Database;
}

namespace glow::svc {

// The channel of LISTEN/NOTIFY the nodes talk on.
inline constexpr char kFleetChannel[] = "glow_fleet";

struct NodeRow {
    QString name;
    QString url;
    QString instance;
    int schemaVersion = 0;
    qint64 startedMs = 0;
    qint64 heartbeatMs = 0;
    // How long ago its last heartbeat was, by the database's clock.
    qint64 ageMs = 0;
    std::optional<qint64> stoppedMs;
};

// One sign as its node lists it (the JSON object of GET /api/v1/signs) with
// the state the fleet table holds.
struct SignRow {
    QString node;
    QString sign;
    int state = 0;
    std::optional<qint64> changedMs;
    QJsonObject detail;
};

class FleetStore {
public:
    explicit FleetStore(oplog::Database& db);
    QString error() const { return error_; }

    // Enters the node (a new run: new instance, start time, heartbeat now).
    // Refused (false, the reason in error()) when a node of that name with
    // another instance beat within `liveMs` and has not stopped.
    bool enter(const QString& name, const QString& url, const QString& instance, int schemaVersion,
               qint64 liveMs);
    // The heartbeat; false when the row is no longer this instance's.
    bool beat(const QString& name, const QString& instance);
    // A node that stops in order says so.
    bool leave(const QString& name, const QString& instance);

    // The node's whole list of signs, replacing what the table held.
    bool replaceSigns(const QString& node, const QJsonArray& signs);
    // One sign's online change, and its event for the other nodes.
    bool setState(const QString& node, const QString& sign, int state, qint64 changedMs,
                  const QJsonObject& event);

    std::optional<std::vector<NodeRow>> nodes();
    // The signs of every node but `except` (all when empty), or of `only`.
    std::optional<std::vector<SignRow>> signs(const QString& except, const QString& only = {});

    // A notification on the fleet's channel (within a transaction: on commit).
    bool notify(const QJsonObject& message);

private:
    bool fail(const QString& what);
    oplog::Database& db_;
    QString error_;
};

// The JSON fields of a sign the fleet reads: its name and numbers, its
// online state, its last change (ISO text or milliseconds) and how many
// programs it has.
QString signName(const QJsonObject& sign);

}  // namespace glow::svc
