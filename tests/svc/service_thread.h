// glowd's Service on a thread of its own with its own event loop, on a data
// folder of its own (SQLite), so that a test or benchmark can talk to it
// over real sockets from its own thread; with users made beforehand.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include "accounts/accounts.h"
#include "core_app.h"
#include "oplog/log_database.h"
#include "service/service.h"

namespace glow::testing {

class ServiceThread {
public:
    // Users "admin", "operator" and "viewer" with the password
    // "<name>-password", made with few rounds (their checks use what is kept).
    explicit ServiceThread(svc::ServiceOptions options = {}) {
        ensureCoreApplication();
        {
            oplog::Database db(oplog::DatabaseSetting::sqliteFile(data_.filePath("glow.db")));
            ok_ = db.openCurrent();
            svc::AccountAdmin admin(db, nullptr, 1000);
            for (auto [name, role] : {std::pair{"admin", svc::Role::Administrator},
                                      std::pair{"operator", svc::Role::Operator},
                                      std::pair{"viewer", svc::Role::Viewer}})
                ok_ = ok_ && admin.add(name, role, QString(name) + "-password", "setup").ok();
        }
        options.dataDir = data_.path();
        options.port = 0;
        options.passwordIterations = 1000;
        thread_.start();
        home_.moveToThread(&thread_);
        QMetaObject::invokeMethod(
            &home_,
            [this, options] {
                service_ = std::make_unique<svc::Service>(options);
                ok_ = ok_ && service_->start(&error_);
                port_ = service_->port();
            },
            Qt::BlockingQueuedConnection);
    }
    ~ServiceThread() {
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
