// A node's part in a fleet: several glowd nodes, each serving its own data
// folder and signs, share one PostgreSQL database.
//  - The node enters the node table and beats its heartbeat there; it writes
//    its signs to the fleet table (on every online change, when told that
//    its signs changed, and at every reconciliation).
//  - It keeps the other nodes and their signs in memory, read again when a
//    notification on the fleet's channel says they changed (and at every
//    reconciliation), so that the fleet-wide list needs no query.
//  - Online changes of other nodes arrive as notifications and go to this
//    node's event stream (a node's own events never come back to it).
//  - A node whose heartbeat is older than the limit, or that said it
//    stopped, is offline: its signs show the state kNodeOffline.
//  - Requests for another node's sign are passed on to that node, signed
//    with the shared secret for the caller (see node_auth.h).
// Everything here runs on the event loop's thread; queries run on the
// service's database threads, except the listening connection and the
// node's own writes (its list of signs, its online changes, its jobs),
// which run in order on a thread of their own: a list made before a sign
// changed is never written after that change.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSqlDriver>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "fleet/fleet_options.h"
#include "fleet/fleet_store.h"
#include "fleet/node_auth.h"
#include "http/router.h"
#include "core/oplog/log_database.h"

namespace glow::svc {

class DatabasePool;
class EventHub;
struct OnlineChange;

// The state of a sign whose node is offline: not the sign's own state.
inline constexpr int kNodeOffline = 3;
inline constexpr char kNodeOfflineText[] = "节点离线";

class Fleet : public QObject {
public:
    Fleet(FleetOptions options, oplog::DatabaseSetting database, DatabasePool& pool,
          EventHub& events, QObject* parent = nullptr);
    ~Fleet() override;

    // Enters the node table (refused when a live node has the name), listens
    // on the fleet's channel, writes the node's signs and reads the others'.
    // `url`: the node's own API address when none is advertised.
    bool start(const QString& url, QString* error);
    // Says in the node table that the node stopped; nothing more is written.
    void stop();

    const FleetOptions& options() const { return options_; }
    const QString& nodeName() const { return options_.nodeName; }
    const QString& url() const { return url_; }

    // The node's own signs as GET /api/v1/signs lists them; called on a
    // database thread (set before start()).
    std::function<QJsonArray()> localSigns;

    // The node's monitor saw a change (any thread).
    void localOnlineChange(const OnlineChange& change);
    // A job of this node changed (its event, with "node"): to the other
    // nodes' subscribers.
    void localJobChange(const QJsonObject& event);
    // The node's signs (their list, names, programs) changed: written again
    // soon (several changes in a row make one write). Any thread.
    void localSignsChanged();

    // The fleet-wide list: `local` (this node's signs) and every other
    // node's, each with its "node".
    QJsonArray signs(const QJsonArray& local) const;
    // The nodes with their state, this one included.
    QJsonArray nodes() const;

    struct Peer {
        QString name;
        QString url;
        bool offline = false;
    };
    // The other nodes that list `sign`.
    std::vector<Peer> owners(const QString& sign) const;
    std::optional<Peer> peer(const QString& name) const;
    // Whether this node listed `sign` the last time it wrote its signs.
    bool isLocal(const QString& sign) const { return localNames_.contains(sign); }

    // Where the signs of one request (a group send) are served: all here or
    // unknown here (neither set: the request goes on here), all on one
    // other node (`elsewhere`: pass the request on there), or on several
    // nodes (`error`: refused, the caller sends per node).
    struct Placement {
        std::optional<Peer> elsewhere;
        std::optional<ApiError> error;
    };
    Placement place(const QStringList& signs) const;

    // The router's hooks: requests signed by other nodes, and requests for
    // signs other nodes own.
    Router::FleetHooks routerHooks();
    // Passes the call on to `to` as `method` `target` with `body`, signed
    // for the call's caller; the answer goes back to the caller as it came
    // (after `adjust`).
    void forward(const Call& call, const Peer& to, const QByteArray& method,
                 const QByteArray& target, const QByteArray& body,
                 std::function<void(HttpResponse&)> adjust = {});

private:
    struct NodeView {
        NodeRow row;
        QElapsedTimer readAt;  // when `row` was read
        bool wasOffline = false;
    };
    bool offline(const NodeView& node) const;
    void beat();
    void reconcile();
    void publishSigns();
    void readNodes();
    void readSigns(const QString& only);
    void applySigns(const QString& only, std::vector<SignRow> rows, qint64 ticket);
    void notified(const QString& channel, QSqlDriver::NotificationSource source,
                  const QVariant& payload);
    bool listen(QString* error);
    void checkListener();
    QJsonObject remoteSign(const SignRow& row) const;
    void answerForward(const Call& call, const Peer& to, int status, const QByteArray& type,
                       const QByteArray& body, const QByteArray& location,
                       const std::function<void(HttpResponse&)>& adjust);

    FleetOptions options_;
    oplog::DatabaseSetting database_;
    DatabasePool& pool_;
    std::unique_ptr<DatabasePool> writes_;
    EventHub& events_;
    QString url_;
    QString instance_;
    NodeAuth auth_;
    std::unique_ptr<oplog::Database> listener_;
    QNetworkAccessManager network_;
    QTimer heartbeat_, reconcile_, publishSoon_;
    bool stopped_ = false;
    bool beatFailed_ = false;

    std::map<QString, NodeView> nodes_;
    // Other nodes' signs by node, as read (state and node filled in).
    std::map<QString, std::vector<QJsonObject>> remote_;
    // Which nodes list a sign.
    QMultiHash<QString, QString> ownerIndex_;
    QSet<QString> localNames_;
    // Reads of a node's signs are applied in the order they were asked
    // (a ticket each); online changes notified since a read was asked are
    // laid over it.
    std::map<QString, qint64> asked_, applied_;
    std::map<std::pair<QString, QString>, std::pair<qint64, QJsonObject>> notified_;
    qint64 nextRead_ = 0;
};

// Points the answer to a request that started a job on `node` (202 with
// the job's id) at this node's way to that job: /api/v1/nodes/{node}/jobs/{id}.
void pointJobsAt(const Fleet::Peer& node, HttpResponse& response);

}  // namespace glow::svc
