/*
 * Assembles the service and takes it apart again. start() settles the database, then builds the
 * log, thread pools, event hub, jobs, optional fleet, site, router and HTTP server in an order
 * where each part finds what it needs. Queries run on pool threads and their answers return to
 * this object. The sign list is cached under keptMutex_ with a generation counter, and every
 * change to the signs drops it. stop() undoes the set-up so that no callback reaches a part that
 * has gone.
 */
#include "service/service.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QThread>

#include "fleet/fleet.h"
#include "core/oplog/log_settings.h"
#include "core/oplog/operation_log.h"
#include "service/db_pool.h"
#include "service/log_follower.h"
#include "service/service_site.h"

namespace glow::svc {

Service::Service(ServiceOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

Service::~Service() {
    // Harmless after an explicit stop(): the parts deleted there are null by now and are skipped.
    stop();
}

// Returns at the first failure and leaves what is already built in place; stop() or the destructor
// clears it.
bool Service::start(QString* error) {
    auto refuse = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    QString why;
    std::optional<LogSettings> settings = logSettings(options_.dataDir, options_.database, &why);
    if (!settings) return refuse(why);
    database_ = settings->database;
    if (options_.fleet && database_.backend != oplog::Backend::Postgres)
        return refuse(QStringLiteral("a fleet node (--node-name) needs the shared PostgreSQL "
                                     "database (--database postgresql://...), not %1")
                          .arg(database_.describe()));
    {
        // Brought up to date once, here: the threads only connect.
        oplog::Database db(database_);
        if (!db.openCurrent()) return refuse(db.error());
    }
    log_ = openOperationLog(*settings, QStringLiteral("service"), [](const QString& problem) {
        QTextStream(stderr) << "glowd: the operation log cannot be written (entries are kept and "
                               "tried again): "
                            << problem << Qt::endl;
    });
    // Separate pools, so that queued password work does not take the threads that queries and
    // token checks need.
    queries_ = std::make_unique<DatabasePool>(database_, options_.databaseThreads);
    passwords_ = std::make_unique<DatabasePool>(database_, options_.passwordThreads);

    events_ = new EventHub(options_.events, this);
    const SessionPolicy policy = options_.sessions;
    // Asks which of the streams' token hashes are still live. The policy is not needed here, only
    // the time the question was asked.
    events_->checkTokens = [this](const QStringList& hashes,
                                  std::function<void(const QSet<QString>&)> done) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        queries_->run<std::optional<QSet<QString>>>(
            this,
            [hashes, now](DatabasePool::Worker& w) -> std::optional<QSet<QString>> {
                if (!w.open) return std::nullopt;
                return AccountStore(*w.db).liveTokens(hashes, now);
            },
            [done = std::move(done)](std::optional<QSet<QString>> live) {
                // A database that cannot be asked ends nobody's stream.
                if (live) done(*live);
            });
    };
    jobs_ = new JobRegistry(options_.jobThreads, 3600 * 1000, 1000, this);
    // Looks at fleet_ when called, not now, because the fleet is created further down.
    jobs_->onChange = [this](const QJsonObject& job) {
        if (!fleet_) {
            events_->publish(QStringLiteral("job"), job);
            return;
        }
        // In a fleet a job's id is its node's: the event says which node.
        QJsonObject event = job;
        // Two nodes may both have a job 1, so the id alone would be ambiguous to a subscriber.
        event.insert(QStringLiteral("node"), fleet_->nodeName());
        events_->publish(QStringLiteral("job"), event);
        fleet_->localJobChange(event);
    };
    follower_ = new LogFollower(*queries_, *events_, options_.logPoll, this);
    // Polls at once instead of waiting for the timer, so the log's baseline is taken as soon as
    // someone listens. The check covers the time after stop(), when follower_ is null.
    events_->onFirstSubscriber = [this] {
        if (follower_) follower_->poll();
    };
    // Made before anything that publishes online changes (the site's
    // monitor): those reach the other nodes through it.
    if (options_.fleet) {
        fleet_ = new Fleet(*options_.fleet, database_, *queries_, *events_, this);
        fleet_->localSigns = [this] { return localSigns(); };
        events_->nodeName = options_.fleet->nodeName;
        router_.setFleet(fleet_->routerHooks());
    }

    ServiceSite::Options siteOptions;
    siteOptions.dataDir = options_.dataDir;
    siteOptions.recheck = options_.onlineRecheck;
    siteOptions.threads = options_.siteThreads;
    site_ = new ServiceSite(
        siteOptions, log_.get(),
        [this](const OnlineChange& change) { publishOnlineChange(change); }, this);
    site_->onSignsChanged = [this] { signsChanged(); };
    if (!site_->start(&why)) return refuse(why);

    // Three results are kept apart: Valid, Unknown for a token with no session, and Failed when
    // the database could not answer. A database outage is thus not mistaken for a bad token.
    router_.setAuthenticator(
        [this, policy](const QString& token, std::function<void(const AuthOutcome&)> done) {
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            queries_->run<AuthOutcome>(
                this,
                [token, now, policy](DatabasePool::Worker& w) {
                    AuthOutcome outcome;
                    if (!w.open) {
                        outcome.status = AuthOutcome::Status::Failed;
                        return outcome;
                    }
                    bool failed = false;
                    std::optional<Session> session =
                        Sessions(*w.db, policy).authenticate(token, now, &failed);
                    // A session wins; failed only matters when there is none.
                    outcome.status = session  ? AuthOutcome::Status::Valid
                                     : failed ? AuthOutcome::Status::Failed
                                              : AuthOutcome::Status::Unknown;
                    if (session) outcome.session = *session;
                    return outcome;
                },
                std::move(done));
        });
    // Routes are declared before the server listens, so the first request already finds them.
    declareRoutes();

    http_ = new HttpServer(
        options_.limits,
        [this](const HttpRequest& request, const Responder& responder) {
            router_.dispatch(request, responder);
        },
        [this](QByteArrayView method, QByteArrayView target) {
            return router_.bodyLimit(method, target);
        },
        this);
    if (!http_->listen(options_.address, options_.port, options_.tls, &why))
        return refuse(QStringLiteral("cannot listen on %1:%2: %3")
                          .arg(options_.address.toString())
                          .arg(options_.port)
                          .arg(why));
    // Other nodes are told this node's address: it listens first.
    if (fleet_ && !fleet_->start(url(), &why)) return refuse(why);
    return true;
}

// The kept list is dropped before the event goes out, so a client that reloads on the event is not
// given the old one. This may run on a thread other than the fleet's; the call is then queued to
// the fleet's thread, with the change copied. Since fleet_ is the receiver, Qt discards a queued
// call if the fleet is deleted first.
void Service::publishOnlineChange(const OnlineChange& change) {
    forgetKeptSigns();
    events_->publishOnlineChange(change);
    if (fleet_) {
        if (fleet_->thread() == QThread::currentThread())
            fleet_->localOnlineChange(change);
        else
            QMetaObject::invokeMethod(
                fleet_, [fleet = fleet_, change] { fleet->localOnlineChange(change); },
                Qt::QueuedConnection);
    }
}

void Service::localSignsChanged() {
    if (fleet_) fleet_->localSignsChanged();
}

// The counter covers lists still being made: one begun at generation 7 is refused by keepSigns
// once a change has made it 8. Clearing the cache alone would let that stale list be stored
// afterwards.
void Service::forgetKeptSigns() {
    std::lock_guard lock(keptMutex_);
    ++signsGeneration_;
    keptSigns_.reset();
    keptBody_.clear();
}

void Service::signsChanged() {
    forgetKeptSigns();
    localSignsChanged();
}

std::optional<QJsonArray> Service::keptSigns() const {
    std::lock_guard lock(keptMutex_);
    return keptSigns_;
}

void Service::keepSigns(const QJsonArray& signs, quint64 generation) {
    std::lock_guard lock(keptMutex_);
    // A change since the list was made: it is already out of date.
    if (generation != signsGeneration_.load()) return;
    keptSigns_ = signs;
    // The body was made from the previous list; keptSignListBody builds it again on demand.
    keptBody_.clear();
}

std::optional<QByteArray> Service::keptSignListBody() {
    // In a fleet the answer also includes other nodes' signs, whose changes do not clear this
    // cache.
    if (fleet_) return std::nullopt;
    std::lock_guard lock(keptMutex_);
    if (!keptSigns_) return std::nullopt;
    // Serialized once per kept list and reused. Empty can stand for "not made yet" because even an
    // empty list gives {"signs":[]}.
    if (keptBody_.isEmpty())
        keptBody_ =
            QJsonDocument(QJsonObject{{"signs", *keptSigns_}}).toJson(QJsonDocument::Compact);
    return keptBody_;
}

QJsonArray Service::signList(const QJsonArray& local) const {
    return fleet_ ? fleet_->signs(local) : local;
}

void Service::declareRoutes() {
    addSessionRoutes(*this);
    addUserRoutes(*this);
    addLogRoutes(*this);
    addJobRoutes(*this);
    addEventRoutes(*this);
    addDocumentRoutes(*this);
    addSignRoutes(*this);
    addTransferRoutes(*this);
    addControllerRoutes(*this);
    addRegistryRoutes(*this);
    addFleetRoutes(*this);
    addWebRoutes(*this);
}

void Service::stop() {
    // Stopped first but deleted near the end, because the site and pending answers may still call
    // it until they are gone.
    if (fleet_) fleet_->stop();
    router_.setFleet({});
    // Deleting the server ends the intake of requests before the parts that serve them are taken
    // down.
    if (http_) {
        delete http_;
        http_ = nullptr;
    }
    if (jobs_) jobs_->stop();
    // The monitor and the operations under way end before the log closes.
    if (site_) {
        delete site_;
        site_ = nullptr;
    }
    // This callback and the authenticator both use queries_, which is about to become null, so
    // they are removed first.
    if (events_) events_->checkTokens = nullptr;
    router_.setAuthenticator({});
    // The pools finish what is queued (their answers go nowhere now) before
    // the objects those answers would reach go.
    queries_.reset();
    passwords_.reset();
    delete follower_;
    follower_ = nullptr;
    delete fleet_;
    fleet_ = nullptr;
    if (log_) {
        // The log goes last, so that what the other parts wrote while ending can still be stored;
        // the wait for that is limited to two seconds.
        log_->close(std::chrono::milliseconds(2000));
        log_.reset();
    }
}

quint16 Service::port() const {
    return http_ ? http_->port() : 0;
}

QString Service::url() const {
    QString host = options_.address.toString();
    if (options_.address.protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + host + QLatin1Char(']');
    // Uses the server's actual port, not the option, so listening on port 0 still gives a usable
    // address. It is right only while the server exists, which is why start() calls url() after
    // listen().
    return QStringLiteral("%1://%2:%3")
        .arg(options_.tls ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(port());
}

}  // namespace glow::svc
