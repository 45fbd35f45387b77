// glowd: the service on one event loop. It opens the shared database
// (bringing its schema up to date), starts the operation log's writer, the
// database threads, the job pool, the event stream and the site (its online
// monitor publishing to the stream), declares the routes of the API and
// listens.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "accounts/accounts.h"
#include "http/http_server.h"
#include "http/router.h"
#include "oplog/log_database.h"
#include "service/events.h"
#include "service/jobs.h"

namespace glow::oplog {
class OperationLog;
}

namespace glow::svc {

class DatabasePool;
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
};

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
    void publishOnlineChange(const OnlineChange& change) { events_->publishOnlineChange(change); }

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
// The web console's files, served at "/" and "/assets/...".
void addWebRoutes(Service& service);

}  // namespace glow::svc
