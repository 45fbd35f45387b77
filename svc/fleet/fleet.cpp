/*
 * Makes several service nodes that share one database act as one: each node writes its heartbeat,
 * signs and state there, and reads those of the others into maps in memory. Timers and database
 * notifications start the reads and writes, which run on pool threads, while their results are
 * applied in callbacks on this object. Reads and online notifications draw numbers from one
 * counter, so that a late answer does not undo newer state. The maps then serve the lists of signs
 * and nodes, and decide whether a request runs here or is signed and forwarded to the node that
 * has the sign. start() must succeed before the rest is of use, and after stop() the timers and
 * publishing methods do nothing.
 */
#include "fleet/fleet.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSqlQuery>
#include <QSslConfiguration>
#include <QTextStream>
#include <QUrl>
#include <QUuid>

#include "http/api_error.h"
#include "service/db_pool.h"
#include "service/events.h"

namespace glow::svc {

namespace {

// Called from the event loop and from database threads alike, so each call makes a stream of its
// own and shares none.
void warn(const QString& text) {
    QTextStream(stderr) << "glowd: fleet: " << text << Qt::endl;
}

// Always in UTC, so that times from different nodes compare directly: 0 gives
// "1970-01-01T00:00:00.000Z".
QString isoTime(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// Nodes of one fleet know each other's requests by this header on the way
// back, so that a caller sees which node answered.
constexpr char kAnsweredBy[] = "X-Glow-Answered-By";

}  // namespace

// Rewrites both the body and the Location header, which must agree. For job 7 on node "b" both
// name /api/v1/nodes/b/jobs/7, and the body also gets "node": "b".
void pointJobsAt(const Fleet::Peer& node, HttpResponse& response) {
    // A job started on another node lives there: its id is that node's, and
    // this node passes questions about it on.
    if (response.status != 202) return;
    QJsonObject job = QJsonDocument::fromJson(response.body).object();
    // A 202 whose body is not an object with a numeric job is passed on unchanged.
    if (!job.value(QStringLiteral("job")).isDouble()) return;
    // JSON numbers are doubles here, so the id is turned back into an integer before it is
    // printed.
    const QByteArray location =
        "/api/v1/nodes/" + QUrl::toPercentEncoding(node.name) + "/jobs/" +
        QByteArray::number(qint64(job.value(QStringLiteral("job")).toDouble()));
    job.insert(QStringLiteral("node"), node.name);
    job.insert(QStringLiteral("location"), QString::fromLatin1(location));
    response.body = QJsonDocument(job).toJson(QJsonDocument::Compact);
    // Header names have no fixed case, hence the lowered comparison. A response without a Location
    // does not get one here.
    for (auto& [name, value] : response.headers)
        if (name.toLower() == "location") value = location;
}

// The parameters are moved into members, so the later initialisers read options_ and database_ and
// these must be declared before writes_ and auth_. Writes get a pool of size one, apart from the
// shared one, so that this node's changes reach the database in the order they were queued.
Fleet::Fleet(FleetOptions options, oplog::DatabaseSetting database, DatabasePool& pool,
             EventHub& events, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      database_(std::move(database)),
      pool_(pool),
      writes_(std::make_unique<DatabasePool>(database_, 1)),
      events_(events),
      instance_(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      auth_(options_.secret, options_.requestWindow.count()) {
    connect(&heartbeat_, &QTimer::timeout, this, &Fleet::beat);
    connect(&reconcile_, &QTimer::timeout, this, &Fleet::reconcile);
    // Each start() sets the countdown back, so a burst of changes ends in one publication 200 ms
    // after the last of them.
    publishSoon_.setSingleShot(true);
    publishSoon_.setInterval(200);
    connect(&publishSoon_, &QTimer::timeout, this, &Fleet::publishSigns);
}

Fleet::~Fleet() {
    stop();
}

// Enters the node's row, subscribes, and only then reads. When subscribing fails the row is
// already there; url_ is set, so stop() still takes the node out again.
bool Fleet::start(const QString& url, QString* error) {
    url_ = options_.advertise.isEmpty() ? url : options_.advertise;
    while (url_.endsWith(QLatin1Char('/'))) url_.chop(1);
    {
        // The block closes this connection before listen() opens the lasting one.
        oplog::Database db(database_);
        FleetStore store(db);
        if (!db.open() ||
            !store.enter(options_.nodeName, url_, instance_, oplog::latestSchemaVersion(),
                         options_.offlineAfter.count())) {
            // The store has something to report only if the database opened, so the error is taken
            // from whichever of the two failed.
            if (error) *error = db.isOpen() ? store.error() : db.error();
            return false;
        }
    }
    // Subscribing comes before the first reads: a change between the two is then perhaps seen
    // twice, but not missed.
    if (!listen(error)) return false;
    publishSigns();
    readNodes();
    readSigns({});
    heartbeat_.start(options_.heartbeat);
    reconcile_.start(options_.reconcile);
    return true;
}

// May be called more than once, as the destructor calls it again; the flag makes later calls
// return.
void Fleet::stop() {
    if (stopped_) return;
    // Set before anything is taken down. writes_ is null from the reset below on, and the methods
    // that use it check this flag first.
    stopped_ = true;
    heartbeat_.stop();
    reconcile_.stop();
    publishSoon_.stop();
    listener_.reset();
    // What the node had to say is written before it says that it stopped
    // (and while the site its list comes from is still there).
    writes_.reset();
    if (url_.isEmpty()) return;  // never entered
    // Said at once, on a connection of its own: the other nodes show this
    // node's signs as offline now rather than after the heartbeat limit.
    oplog::Database db(database_);
    FleetStore store(db);
    // A failure is only warned about, since the other nodes still find out once the heartbeat is
    // too old.
    if (!db.open() || !store.leave(options_.nodeName, instance_))
        warn(QStringLiteral("could not say that the node stopped: %1")
                 .arg(db.isOpen() ? store.error() : db.error()));
}

// ---------------------------------------------------------------- the database

bool Fleet::listen(QString* error) {
    // Built in a local and handed to listener_ only at the end, so a listener_ that is set is a
    // connection that was subscribed. beat() and checkListener() rely on this.
    auto db = std::make_unique<oplog::Database>(database_);
    if (!db->open()) {
        if (error) *error = db->error();
        return false;
    }
    QSqlDriver* driver = db->connection().driver();
    // Qt's drivers return false here when they do not support notifications, so such a database
    // makes start() fail.
    if (!driver || !driver->subscribeToNotification(QString::fromLatin1(kFleetChannel))) {
        if (error)
            *error = QStringLiteral("cannot listen for the fleet's notifications on %1")
                         .arg(database_.describe());
        return false;
    }
    connect(driver, &QSqlDriver::notification, this, &Fleet::notified);
    listener_ = std::move(db);
    return true;
}

// Tests the connection with a small query and replaces it if that fails. With no connection at all
// it goes straight to the new attempt.
void Fleet::checkListener() {
    if (listener_) {
        QSqlQuery q = listener_->query();
        if (q.exec(QStringLiteral("SELECT 1"))) return;
        // The query is let go before its connection is destroyed, as Qt wants no query to outlive
        // the connection it was made on.
        q = QSqlQuery();
        listener_.reset();
        warn(QStringLiteral("the connection for notifications was lost; connecting again"));
    }
    QString why;
    if (!listen(&why)) return;  // tried again at the next heartbeat
    // Notifications sent meanwhile are lost: read everything again.
    readNodes();
    // An empty name stands for all nodes.
    readSigns({});
}

// Writes the heartbeat in the background and, without waiting for it, looks after the listener and
// the nodes. The callback therefore runs after the lines at the end of this method.
void Fleet::beat() {
    if (stopped_) return;
    // Copied for the database thread, which must not read this object's members.
    const QString name = options_.nodeName, instance = instance_;
    pool_.run<QString>(
        this,
        [name, instance](DatabasePool::Worker& w) -> QString {
            // An empty string means success below, so a worker without an error text still has to
            // return some words.
            if (!w.open) return w.error.isEmpty() ? QStringLiteral("no database") : w.error;
            FleetStore store(*w.db);
            return store.beat(name, instance) ? QString() : store.error();
        },
        [this](QString failure) {
            if (!failure.isEmpty()) {
                // Only the first of a row of failures is warned about, so a long outage gives one
                // line and not one for each beat.
                if (!beatFailed_) warn(QStringLiteral("heartbeat failed: %1").arg(failure));
                beatFailed_ = true;
                return;
            }
            if (beatFailed_) {
                // Back after the database (or the row) was lost: enter again.
                beatFailed_ = false;
                warn(QStringLiteral("heartbeat works again"));
                // The old subscription may have died with the database. Dropping it makes the next
                // heartbeat subscribe and read everything anew, and publishing enters a lost row
                // again.
                listener_.reset();
                publishSigns();
            }
        });
    // Only a missing connection is dealt with here; testing one that exists is left to
    // reconcile().
    if (!listener_) checkListener();
    // Read at each beat, not only when notified: a node that died sends nothing, and readNodes()
    // is where its age is compared with the limit.
    readNodes();
}

// Sets right whatever a lost notification left out of date, in both directions: this node's signs
// are written again and the others' are read again. The nodes are left to beat().
void Fleet::reconcile() {
    if (stopped_) return;
    checkListener();
    publishSigns();
    readSigns({});
}

// Always queued, even from this object's own thread, because a QTimer may be started only on the
// thread it lives on.
void Fleet::localSignsChanged() {
    // From any thread: the site tells of changes on its operations' threads.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Checked when the queued call runs and not when it was made, as stop() may have come
            // in between.
            if (!stopped_) publishSoon_.start();
        },
        Qt::QueuedConnection);
}

// Writes the complete list of this node's signs and keeps their names for isLocal() and the
// counts. Because the list replaces the stored one, running this twice does no harm.
void Fleet::publishSigns() {
    if (stopped_) return;
    const QString name = options_.nodeName, instance = instance_, url = url_;
    const qint64 live = options_.offlineAfter.count();
    // The list is made on a database thread too: the site's operations may
    // wait for a sign's lock, the event loop must not.
    writes_->run<QSet<QString>>(
        this,
        [list = localSigns, name, instance, url, live](DatabasePool::Worker& w) {
            // Without a localSigns function the list is empty, and the node's stored signs are
            // replaced by none.
            const QJsonArray signs = list ? list() : QJsonArray();
            QSet<QString> names;
            for (const QJsonValue& sign : signs) names.insert(signName(sign.toObject()));
            // The names are collected before this check and returned even without a database, so
            // this node goes on knowing its own signs during an outage.
            if (!w.open) return names;
            FleetStore store(*w.db);
            // A row lost meanwhile (the database restored, the row removed
            // by hand) is entered again.
            if (!store.beat(name, instance) &&
                !store.enter(name, url, instance, oplog::latestSchemaVersion(), live))
                warn(store.error());
            if (!store.replaceSigns(name, signs)) warn(store.error());
            return names;
        },
        [this](QSet<QString> names) { localNames_ = std::move(names); });
}

void Fleet::localOnlineChange(const OnlineChange& change) {
    if (stopped_) return;
    // The event is made here, while the change and the node's name are at hand; the database
    // thread only stores and sends it.
    const QJsonObject event = EventHub::onlineData(change, options_.nodeName);
    // A change without a time of its own, 0 or less, is dated now.
    const qint64 at = change.atMs > 0 ? change.atMs : QDateTime::currentMSecsSinceEpoch();
    const QString node = options_.nodeName;
    // Goes through the same pool as the list of signs, so a state queued after a list is also
    // written after it.
    writes_->post([node, change, at, event](DatabasePool::Worker& w) {
        if (!w.open) return;
        FleetStore store(*w.db);
        if (!store.setState(node, change.sign, change.state, at, event)) warn(store.error());
    });
}

// The keys node, type and data are what notified() reads on the receiving nodes; change them on
// both sides together.
void Fleet::localJobChange(const QJsonObject& event) {
    if (stopped_) return;
    const QString node = options_.nodeName;
    writes_->post([node, event](DatabasePool::Worker& w) {
        if (!w.open) return;
        FleetStore store(*w.db);
        if (!store.notify(QJsonObject{{"node", node}, {"type", "job"}, {"data", event}}))
            warn(store.error());
    });
}

// Builds a new map from the rows, so nodes whose row is gone disappear, and then compares each
// node's state with the one last announced.
void Fleet::readNodes() {
    pool_.run<std::optional<std::vector<NodeRow>>>(
        this,
        [](DatabasePool::Worker& w) -> std::optional<std::vector<NodeRow>> {
            if (!w.open) return std::nullopt;
            return FleetStore(*w.db).nodes();
        },
        [this](std::optional<std::vector<NodeRow>> rows) {
            if (!rows) return;  // the database is away: what is known stays and ages
            std::map<QString, NodeView> fresh;
            for (NodeRow& row : *rows) {
                NodeView view;
                view.row = std::move(row);
                // Starts counting when the row arrives here. offline() and nodes() add this time
                // to the age the row came with.
                view.readAt.start();
                const auto before = nodes_.find(view.row.name);
                // A node not seen before counts as having been online: if it is found offline that
                // is announced, if it is online nothing is sent.
                view.wasOffline = before != nodes_.end() ? before->second.wasOffline : false;
                fresh.emplace(view.row.name, std::move(view));
            }
            nodes_ = std::move(fresh);
            for (auto& [name, view] : nodes_) {
                // This node does not judge itself by its heartbeat; nodes() reports it as online
                // too.
                if (name == options_.nodeName) continue;
                const bool now = offline(view);
                // Only a change is announced, so subscribers get one event for each crossing and
                // not one for each read.
                if (now == view.wasOffline) continue;
                view.wasOffline = now;
                events_.publish(
                    QStringLiteral("node"),
                    QJsonObject{{"node", name}, {"online", !now}, {"url", view.row.url}});
                // A node that comes back has written its signs; read them.
                if (!now) readSigns(name);
            }
        });
}

// An empty name reads all nodes, otherwise one node. Each read takes a number when it is asked,
// and answers may come in another order: if a read of node "b" has number 5 and a read of all
// nodes with number 6 was applied first, the answer to 5 is dropped.
void Fleet::readSigns(const QString& only) {
    const qint64 ticket = ++nextRead_;
    asked_[only] = ticket;
    const QString self = options_.nodeName;
    pool_.run<std::optional<std::vector<SignRow>>>(
        this,
        [self, only](DatabasePool::Worker& w) -> std::optional<std::vector<SignRow>> {
            if (!w.open) return std::nullopt;
            return FleetStore(*w.db).signs(self, only);
        },
        [this, only, ticket](std::optional<std::vector<SignRow>> rows) {
            // A read asked later (or a notification since) has been applied
            // already: this one is older.
            if (!rows || applied_[only] > ticket || (!only.isEmpty() && applied_[{}] > ticket))
                return;
            // Lower numbers returned above, so the mark kept for a name does not go back.
            applied_[only] = ticket;
            applySigns(only, std::move(*rows), ticket);
        });
}

// The stored detail comes first and the row's own columns are inserted over it, so they win when
// both hold the same key. A sign with no recorded change gets a null "changed".
QJsonObject Fleet::remoteSign(const SignRow& row) const {
    QJsonObject sign = row.detail;
    sign.insert(QStringLiteral("name"), row.sign);
    sign.insert(QStringLiteral("node"), row.node);
    sign.insert(QStringLiteral("state"), row.state);
    sign.insert(QStringLiteral("changed"),
                row.changedMs ? QJsonValue(isoTime(*row.changedMs)) : QJsonValue());
    return sign;
}

// Replaces what is known of one node, or of all when the name is empty. Clearing first is what
// makes signs disappear that a node no longer has.
void Fleet::applySigns(const QString& only, std::vector<SignRow> rows, qint64 ticket) {
    if (only.isEmpty())
        remote_.clear();
    else
        remote_.erase(only);
    for (const SignRow& row : rows) {
        // This node's signs stay out of remote_, or signs() would list them twice and owners()
        // would offer this node as another one.
        if (row.node == options_.nodeName) continue;
        QJsonObject sign = remoteSign(row);
        // An online change notified after this read was asked is newer.
        const auto newer = notified_.find({row.node, row.sign});
        // For a read numbered 8, a notification numbered 9 overrides the row's state and time; one
        // numbered 7 does not, as the row is already newer.
        if (newer != notified_.end() && newer->second.first > ticket) {
            sign.insert(QStringLiteral("state"),
                        newer->second.second.value(QStringLiteral("state")));
            sign.insert(QStringLiteral("changed"),
                        newer->second.second.value(QStringLiteral("time")));
        }
        remote_[row.node].push_back(std::move(sign));
    }
    // Notifications older than this read are now covered by its rows and are dropped, but only for
    // the nodes it read. Newer ones stay for reads that are still under way.
    std::erase_if(notified_, [&](const auto& entry) {
        return entry.second.first < ticket && (only.isEmpty() || entry.first.first == only);
    });
    // Rebuilt in full, with one entry for each node and sign, so a name found on two nodes has two
    // owners and can be reported as ambiguous.
    ownerIndex_.clear();
    for (const auto& [node, signs] : remote_)
        for (const QJsonObject& sign : signs) ownerIndex_.insert(signName(sign), node);
}

void Fleet::notified(const QString& channel, QSqlDriver::NotificationSource,
                     const QVariant& payload) {
    if (channel != QLatin1String(kFleetChannel)) return;
    // A payload that is not a JSON object leaves an empty message, whose missing node makes the
    // check below drop it.
    const QJsonObject message = QJsonDocument::fromJson(payload.toString().toUtf8()).object();
    const QString node = message.value(QStringLiteral("node")).toString();
    // This node's own events went to its subscribers when they happened.
    if (node.isEmpty() || node == options_.nodeName) return;
    const QString type = message.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("online")) {
        QJsonObject data = message.value(QStringLiteral("data")).toObject();
        data.insert(QStringLiteral("node"), node);
        const QString sign = data.value(QStringLiteral("sign")).toString();
        // A read of the node's signs under way may be older than this.
        notified_[{node, sign}] = {++nextRead_, data};
        // Known signs are changed in place, so the lists are right without another read. A sign
        // not known yet has its state kept in notified_ until a read brings the sign itself.
        const auto signs = remote_.find(node);
        if (signs != remote_.end())
            for (QJsonObject& known : signs->second)
                if (signName(known) == sign) {
                    known.insert(QStringLiteral("state"), data.value(QStringLiteral("state")));
                    known.insert(QStringLiteral("changed"), data.value(QStringLiteral("time")));
                }
        events_.publish(QStringLiteral("online"), data);
    } else if (type == QLatin1String("job")) {
        QJsonObject data = message.value(QStringLiteral("data")).toObject();
        data.insert(QStringLiteral("node"), node);
        events_.publish(QStringLiteral("job"), data);
    } else if (type == QLatin1String("signs")) {
        // The message only tells that the list changed, so the list is fetched, for that node
        // alone.
        readSigns(node);
    } else if (type == QLatin1String("node")) {
        readNodes();
    }
}

// ---------------------------------------------------------------- the view

bool Fleet::offline(const NodeView& node) const {
    // A node that said it stopped is offline at once, whatever its age. Otherwise the ages add up:
    // read at 4000 ms and held for 3000 ms makes 7000, which is offline under a limit of 6000. An
    // age exactly at the limit is still online.
    if (node.row.stoppedMs) return true;
    // Its age when read, plus the time since: the view can only think a
    // node older than it is, never younger.
    return node.row.ageMs + node.readAt.elapsed() > options_.offlineAfter.count();
}

// The local signs come first, as the caller passes them in, and this node is not offline to
// itself. The other nodes' signs follow from memory, without a database read.
QJsonArray Fleet::signs(const QJsonArray& local) const {
    QJsonArray all;
    for (const QJsonValue& value : local) {
        QJsonObject sign = value.toObject();
        sign.insert(QStringLiteral("node"), options_.nodeName);
        sign.insert(QStringLiteral("nodeOffline"), false);
        all.append(sign);
    }
    for (const auto& [node, signs] : remote_) {
        const auto view = nodes_.find(node);
        // Signs whose node has no row known here count as offline, since nothing shows that it is
        // alive.
        const bool away = view == nodes_.end() || offline(view->second);
        // A copy on purpose: the offline state is put into the answer only, so the last known
        // state shows again as soon as the node is back.
        for (QJsonObject sign : signs) {
            sign.insert(QStringLiteral("nodeOffline"), away);
            if (away) sign.insert(QStringLiteral("state"), kNodeOffline);
            all.append(sign);
        }
    }
    return all;
}

// Ages and online flags are worked out at the moment of the call, so they may be ahead of the last
// "node" event, which waits for a read. This node's sign count comes from localNames_ and is 0
// until the first publication has finished.
QJsonArray Fleet::nodes() const {
    QJsonArray list;
    for (const auto& [name, view] : nodes_) {
        const bool self = name == options_.nodeName;
        const auto signs = remote_.find(name);
        list.append(QJsonObject{
            {"name", name},
            {"url", view.row.url},
            {"self", self},
            {"online", self || !offline(view)},
            {"started", isoTime(view.row.startedMs)},
            {"heartbeat", isoTime(view.row.heartbeatMs)},
            {"heartbeatAgeMs", view.row.ageMs + view.readAt.elapsed()},
            {"schemaVersion", view.row.schemaVersion},
            {"signs", self ? localNames_.size()
                           : (signs == remote_.end() ? 0 : qsizetype(signs->second.size()))},
        });
    }
    return list;
}

// Offline owners are included, so that forwarding can say the node is offline instead of treating
// the sign as unknown. Owners without a known row are left out.
std::vector<Fleet::Peer> Fleet::owners(const QString& sign) const {
    std::vector<Peer> found;
    for (const QString& node : ownerIndex_.values(sign))
        if (std::optional<Peer> p = peer(node)) found.push_back(*p);
    return found;
}

// Gives nothing for this node itself, so a peer is a node that can be forwarded to. The offline
// flag is a snapshot and does not change afterwards.
std::optional<Fleet::Peer> Fleet::peer(const QString& name) const {
    const auto view = nodes_.find(name);
    if (view == nodes_.end() || name == options_.nodeName) return std::nullopt;
    return Peer{name, view->second.row.url, offline(view->second)};
}

// Finds the one node that can do a job with all these signs. Without an error and without
// "elsewhere" the job runs here, which is also the result for an empty list. With "a" here and "b"
// on another node there are two groups, and the answer is mixed_nodes.
Fleet::Placement Fleet::place(const QStringList& signs) const {
    Placement placement;
    std::map<QString, QStringList> byNode;
    for (const QString& sign : signs) {
        // A sign this node has is taken as its own even if another node has one of the same name,
        // so only names held by several other nodes are ambiguous.
        const std::vector<Peer> found = isLocal(sign) ? std::vector<Peer>() : owners(sign);
        if (found.size() > 1) {
            placement.error = ApiError{
                409, "ambiguous_sign", QStringLiteral("标志“%1”在多个节点上").arg(sign), {}};
            return placement;
        }
        // A sign nobody has is counted as this node's. Together with a sign of another node it
        // therefore makes a mixed list.
        byNode[found.empty() ? options_.nodeName : found.front().name] << sign;
    }
    if (byNode.size() > 1) {
        QStringList parts;
        for (const auto& [node, names] : byNode)
            parts << QStringLiteral("%1：%2").arg(node, names.join(QStringLiteral("、")));
        placement.error = ApiError{409,
                                   "mixed_nodes",
                                   QStringLiteral("这些标志分属多个节点（%1），请按节点分别发送")
                                       .arg(parts.join(QStringLiteral("；"))),
                                   {}};
        return placement;
    }
    if (byNode.size() == 1 && byNode.begin()->first != options_.nodeName)
        placement.elsewhere = peer(byNode.begin()->first);
    return placement;
}

// ---------------------------------------------------------------- forwarding

Router::FleetHooks Fleet::routerHooks() {
    // The hooks keep a pointer to this object, so it must exist for as long as the router may call
    // them.
    Router::FleetHooks hooks;
    // Three results are possible: an unsigned request comes back with isSigned false and nothing
    // else, a signed one that fails gets an error, and a good one gets the session and the
    // original caller's host.
    hooks.authenticateNode = [this](const HttpRequest& request) {
        Router::NodeCaller caller;
        caller.isSigned = NodeAuth::isSigned(request);
        if (!caller.isSigned) return caller;
        QString why;
        caller.session =
            auth_.verify(request, QDateTime::currentMSecsSinceEpoch(), &why, &caller.callerHost);
        if (!caller.session) {
            warn(QStringLiteral("refused a node request from %1: %2")
                     .arg(request.peer.toString(), why));
            caller.error = ApiError{
                401, "node_refused", QStringLiteral("节点请求未通过验证：%1").arg(why), {}};
        }
        return caller;
    };
    // True tells the router that the call is or will be answered here; false lets the route run on
    // this node.
    hooks.forward = [this](const Router::Route& route, const Call& call) {
        // Dereferenced without a check, so this hook may be called only for routes that have a
        // sign parameter.
        const QString sign = call.params().value(*Router::signParameter(route)).toString();
        if (isLocal(sign)) return false;
        const std::vector<Peer> found = owners(sign);
        if (found.empty()) return false;  // unknown here too: the route says so
        if (found.size() > 1) {
            QStringList names;
            for (const Peer& p : found) names << p.name;
            call.fail({409,
                       "ambiguous_sign",
                       QStringLiteral("标志“%1”在多个节点上：%2").arg(sign, names.join(", ")),
                       {}});
            return true;
        }
        // Copied because the answer comes after this lambda and its list of owners are gone.
        const Peer to = found.front();
        forward(call, to, call.request().method, NodeAuth::targetOf(call.request()),
                call.request().body, [to](HttpResponse& response) { pointJobsAt(to, response); });
        return true;
    };
    return hooks;
}

// Returns before the answer is there. Each path ends the call exactly once: either a check below
// fails it, or the finished reply answers it.
void Fleet::forward(const Call& call, const Peer& to, const QByteArray& method,
                    const QByteArray& target, const QByteArray& body,
                    std::function<void(HttpResponse&)> adjust) {
    // Fails at once instead of letting the caller wait for the transfer timeout.
    if (to.offline) {
        call.fail(
            {503,
             "node_offline",
             QStringLiteral("节点“%1”离线（%2），无法处理此请求").arg(to.name, kNodeOfflineText),
             {}});
        return;
    }
    // Strict mode refuses a malformed address where the tolerant mode would repair it, which could
    // make the target sent differ from the one signed.
    const QUrl url = QUrl::fromEncoded(to.url.toUtf8() + target, QUrl::StrictMode);
    if (!url.isValid() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        call.fail({502,
                   "node_unreachable",
                   QStringLiteral("节点“%1”的地址无效：%2").arg(to.name, to.url),
                   {}});
        return;
    }
    // Signed with the same method, target and body that are sent further down. Changing one of
    // them after this point would break the match the other node checks for.
    NodeRequest signing;
    signing.node = options_.nodeName;
    signing.method = method;
    signing.target = target;
    signing.body = body;
    if (call.session()) signing.caller = call.session()->account;
    // The original caller's host is passed on, so the other node sees who asked and not just which
    // node forwarded it.
    signing.callerHost = call.callerHost();
    signing.timeMs = QDateTime::currentMSecsSinceEpoch();
    QNetworkRequest request(url);
    for (const auto& [name, value] : auth_.sign(signing)) request.setRawHeader(name, value);
    // Of the caller's own headers only Content-Type and Accept are copied; who the caller is
    // travels in the signed headers.
    const QByteArray type = call.request().header("content-type");
    if (!type.isEmpty()) request.setRawHeader("Content-Type", type);
    const QByteArray accept = call.request().header("accept");
    if (!accept.isEmpty()) request.setRawHeader("Accept", accept);
    request.setTransferTimeout(int(options_.forwardTimeout.count()));
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (url.scheme() == QLatin1String("https")) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // This list replaces the system's authorities instead of adding to them, so with it set
        // only certificates issued under it are accepted.
        if (!options_.caCertificates.isEmpty()) tls.setCaCertificates(options_.caCertificates);
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        request.setSslConfiguration(tls);
    }
    // A GET or DELETE without content goes out with no body at all, while a POST or PUT sends one
    // even when it is empty.
    QNetworkReply* reply = body.isEmpty() && method != "POST" && method != "PUT"
                               ? network_.sendCustomRequest(request, method)
                               : network_.sendCustomRequest(request, method, body);
    // The call, the peer and the adjustment are captured by value, as forward() has returned by
    // then. With this object as the context, the lambda is not run once the fleet is destroyed.
    connect(reply, &QNetworkReply::finished, this, [this, reply, call, to, adjust] {
        reply->deleteLater();
        // Qt also reports an error for 4xx and 5xx answers, so the status is looked at instead: if
        // there is one, the node did answer and its reply is passed on, errors included.
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            call.fail({502,
                       "node_unreachable",
                       QStringLiteral("节点“%1”无法连接：%2").arg(to.name, reply->errorString()),
                       {}});
            return;
        }
        answerForward(call, to, status.toInt(), reply->rawHeader("Content-Type"), reply->readAll(),
                      reply->rawHeader("Location"), adjust);
    });
}

void Fleet::answerForward(const Call& call, const Peer& to, int status, const QByteArray& type,
                          const QByteArray& body, const QByteArray& location,
                          const std::function<void(HttpResponse&)>& adjust) {
    // The text matches the code that authenticateNode gives on the refusing node. It becomes a 502
    // because a 401 would make the client think its own login had failed; any other 401 is passed
    // on as it is.
    if (status == 401 && body.contains("\"node_refused\"")) {
        // The caller's login was good here; the other node did not take
        // this node's signature.
        call.fail(
            {502,
             "node_refused",
             QStringLiteral("节点“%1”拒绝了本节点的请求（各节点的节点密钥须相同，时钟须一致）")
                 .arg(to.name),
             {}});
        return;
    }
    // An answer without a content type, such as a 204, is passed on with its status and no body.
    HttpResponse response =
        type.isEmpty() ? HttpResponse::empty(status) : HttpResponse::bytes(status, type, body);
    if (!location.isEmpty()) response.header("Location", location);
    // Encoded because a node's name may hold characters that a header cannot carry.
    response.header(kAnsweredBy, QUrl::toPercentEncoding(to.name));
    // Comes last because pointJobsAt() rewrites only a Location that is already in the response.
    if (adjust) adjust(response);
    call.reply(response);
}

}  // namespace glow::svc
