// glowd: the service on one event loop. It opens the shared database
// (bringing its schema up to date), starts the operation log's writer, the
// database threads, the job pool, the event stream and the site (its online
// monitor publishing to the stream), declares the routes of the API and
// listens.
#pragma once

#include <QHostAddress>
#include <QJsonArray>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "core/accounts/accounts.h"
#include "fleet/fleet_options.h"
#include "http/http_server.h"
#include "http/router.h"
#include "core/oplog/log_database.h"
#include "service/events.h"
#include "service/jobs.h"

namespace glow::oplog {
class OperationLog;
}

namespace glow::svc {

class DatabasePool;
class Fleet;
class LogFollower;
class ServiceSite;

struct ServiceOptions {
    QString dataDir;
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8080;
    std::optional<QSslConfiguration> tls;
    // The database (glowctl's --database); empty: as glowctl finds it.
    QString database;
    SessionPolicy sessions;
    ServerLimits limits;
    EventHub::Options events;
    std::chrono::milliseconds logPoll{1000};
    int databaseThreads = 2;
    // Threads for password hashes (logins, new passwords): they are slow on
    // purpose and must not hold up the queries.
    int passwordThreads = 2;
    int jobThreads = 4;
    int passwordIterations = PasswordStore::kIterations;
    // Between two checks of an online sign; nothing: the site's setting (set.ini).
    std::optional<std::chrono::milliseconds> onlineRecheck;
    // Threads for the site's operations outside jobs.
    int siteThreads = 4;
    // Logins waiting for a password thread beyond this are told to retry.
    int maxQueuedLogins = 32;
    // A node of a fleet on a shared PostgreSQL database (--node-name).
    std::optional<FleetOptions> fleet;
};

class Service;
// The site's signs as GET /api/v1/signs lists them, kept between changes.
QJsonArray siteSigns(Service& service);

class Service : public QObject {
public:
    explicit Service(ServiceOptions options, QObject* parent = nullptr);
    ~Service() override;

    // Opens the database and the log and listens. False, with the reason in
    // *error, when any of it fails.
    bool start(QString* error);
    // Stops listening and waits for running jobs and the log's writer.
    void stop();

    quint16 port() const;
    // "http://127.0.0.1:8080" or "https://..."
    QString url() const;

    // The monitor's side: an online change for the event stream (any thread).
    void publishOnlineChange(const OnlineChange& change);

    // ---- fleet hooks: the site's part tells the fleet about its signs.
    // The node's own signs as GET /api/v1/signs lists them (set before
    // start(); called on the event loop and on database threads).
    void setLocalSigns(std::function<QJsonArray()> list) { localSigns_ = std::move(list); }
    // This node's signs as GET /api/v1/signs lists them (the site's, unless
    // a test gave its own list).
    QJsonArray localSigns() { return localSigns_ ? localSigns_() : siteSigns(*this); }
    // The signs' list or programs changed (any thread).
    void localSignsChanged();
    // A sign was added, removed or changed (its programs, size or name):
    // the kept list is made anew at the next request and the fleet is told.
    // Any thread.
    void signsChanged();
    // The local list as GET /api/v1/signs shows it, kept between changes
    // (nothing when it must be made anew). Any thread.
    std::optional<QJsonArray> keptSigns() const;
    void keepSigns(const QJsonArray& signs, quint64 generation);
    quint64 signsGeneration() const { return signsGeneration_.load(); }
    // The body of GET /api/v1/signs on a single node, written once per kept
    // list (nothing in a fleet, whose list changes with the other nodes,
    // or when the list must be made anew). Any thread.
    std::optional<QByteArray> keptSignListBody();
    // What GET /api/v1/signs answers: `local` alone on a single node, every
    // node's signs (each with its "node") in a fleet.
    QJsonArray signList(const QJsonArray& local) const;
    // The fleet, or none (a single node).
    Fleet* fleet() const { return fleet_; }

    // What the routes work with.
    const ServiceOptions& options() const { return options_; }
    Router& router() { return router_; }
    EventHub& events() { return *events_; }
    JobRegistry& jobs() { return *jobs_; }
    DatabasePool& queries() { return *queries_; }
    DatabasePool& passwords() { return *passwords_; }
    oplog::OperationLog* log() { return log_.get(); }
    const oplog::DatabaseSetting& database() const { return database_; }
    HttpServer& http() { return *http_; }
    ServiceSite& site() { return *site_; }

private:
    void declareRoutes();

    ServiceOptions options_;
    oplog::DatabaseSetting database_;
    Router router_;
    std::unique_ptr<oplog::OperationLog> log_;
    std::unique_ptr<DatabasePool> queries_;
    std::unique_ptr<DatabasePool> passwords_;
    EventHub* events_ = nullptr;
    JobRegistry* jobs_ = nullptr;
    LogFollower* follower_ = nullptr;
    ServiceSite* site_ = nullptr;
    HttpServer* http_ = nullptr;
    Fleet* fleet_ = nullptr;
    std::function<QJsonArray()> localSigns_;
    void forgetKeptSigns();
    mutable std::mutex keptMutex_;
    std::optional<QJsonArray> keptSigns_;
    QByteArray keptBody_;
    std::atomic<quint64> signsGeneration_{0};
};

// The routes, by area (one file each); step by step the API grows here.
void addSessionRoutes(Service& service);
void addUserRoutes(Service& service);
void addLogRoutes(Service& service);
void addJobRoutes(Service& service);
void addEventRoutes(Service& service);
void addDocumentRoutes(Service& service);
void addSignRoutes(Service& service);
void addTransferRoutes(Service& service);
void addControllerRoutes(Service& service);
void addRegistryRoutes(Service& service);
void addFleetRoutes(Service& service);
// The web console's files, served at "/" and "/assets/...".
void addWebRoutes(Service& service);

}  // namespace glow::svc
