// glowd's Service on a thread of its own with its own event loop, on a data
// folder of its own (SQLite, or the database options.database names), so
// that a test or benchmark can talk to it over real sockets from its own
// thread; with users made beforehand.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>

#include "core/accounts/accounts.h"
#include "core_app.h"
#include "core/oplog/log_database.h"
#include "service/service.h"

namespace glow::testing {

class ServiceThread {
public:
    // Users "admin", "operator" and "viewer" with the password
    // "<name>-password", made with few rounds (their checks use what is kept).
    // `beforeStart` runs on the service's thread between its construction
    // and its start (hooks a test gives the service).
    explicit ServiceThread(svc::ServiceOptions options = {},
                           std::function<void(svc::Service&)> beforeStart = {}) {
        ensureCoreApplication();
        {
            std::optional<oplog::DatabaseSetting> setting =
                options.database.isEmpty()
                    ? oplog::DatabaseSetting::sqliteFile(data_.filePath("glow.db"))
                    : oplog::DatabaseSetting::parse(options.database, &error_);
            ok_ = bool(setting);
            if (setting) {
                oplog::Database db(*setting);
                ok_ = db.openCurrent();
                if (!ok_) error_ = db.error();
                svc::AccountAdmin admin(db, nullptr, 1000);
                // Nodes of one fleet share the users: the second finds them.
                for (auto [name, role] : {std::pair{"admin", svc::Role::Administrator},
                                          std::pair{"operator", svc::Role::Operator},
                                          std::pair{"viewer", svc::Role::Viewer}}) {
                    const auto made = admin.add(name, role, QString(name) + "-password", "setup");
                    ok_ = ok_ && (made.ok() || made.status == svc::AccountChange::Status::Exists);
                }
            }
        }
        options.dataDir = data_.path();
        options.port = 0;
        options.passwordIterations = 1000;
        thread_.start();
        home_.moveToThread(&thread_);
        QMetaObject::invokeMethod(
            &home_,
            [this, options, &beforeStart] {
                service_ = std::make_unique<svc::Service>(options);
                if (beforeStart) beforeStart(*service_);
                // Started even when the setup failed: its own refusal is
                // what a test wants to see then.
                const bool started = service_->start(&error_);
                ok_ = ok_ && started;
                port_ = service_->port();
            },
            Qt::BlockingQueuedConnection);
    }
    ~ServiceThread() { stop(); }
    // Stops the service (as glowd does at SIGTERM) and its thread.
    void stop() {
        if (!thread_.isRunning()) return;
        QMetaObject::invokeMethod(
            &home_, [this] { service_.reset(); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    bool ok() const { return ok_; }
    QString error() const { return error_; }
    quint16 port() const { return port_; }
    QString dataDir() const { return data_.path(); }
    // Runs `f` on the service's thread and waits for it.
    template <class F>
    void onThread(F f) {
        QMetaObject::invokeMethod(
            &home_, [this, &f] { f(*service_); }, Qt::BlockingQueuedConnection);
    }
    // Any thread may publish.
    svc::Service& service() { return *service_; }

private:
    QTemporaryDir data_;
    QThread thread_;
    QObject home_;
    std::unique_ptr<svc::Service> service_;
    bool ok_ = false;
    QString error_;
    quint16 port_ = 0;
};

}  // namespace glow::testing
