// glowd's site: the data folder's registry, sign table and program store
// loaded once and shared by every request; the online monitor running with
// its periodic re-check (set.ini's interval unless told otherwise); the
// signs' availability recorded in the operation log; every online change
// handed to the event stream as the monitor sees it; and the operations
// over all of it, run on a pool of their own so that a slow controller or a
// sign's lock never holds up the event loop. Changes that glowdesk or
// glowctl make to the registry or to a sign's programs are picked up as
// glowdesk picks them up (a watch on the data folder).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/accounts/roles.h"
#include "ops/access.h"
#include "service/events.h"

namespace glow {
class AvailabilityRecorder;
class Ccust;
class ContentPreviewRenderer;
class CPro;
class DataWatcher;
class DeviceRoutes;
class Link;
class OnlineMonitor;
class SignTable;
class SignTableStates;
namespace oplog {
class OperationLog;
}
namespace ops {
class Operations;
class Site;
}  // namespace ops
}  // namespace glow

namespace glow::svc {

class ServiceSite : public QObject {
public:
    struct Options {
        QString dataDir;
        // Between two checks of an online sign; nothing: set.ini's setting.
        std::optional<std::chrono::milliseconds> recheck;
        int threads = 4;
    };
    // `publish` gets every online change, on the monitor's threads.
    ServiceSite(Options options, oplog::OperationLog* log,
                std::function<void(const OnlineChange&)> publish, QObject* parent = nullptr);
    ~ServiceSite() override;  // stop()

    // Loads the registry and starts the monitor and the watch. False, with
    // the reason, when the registry cannot be read.
    bool start(QString* error);
    // Stops the monitor (its links close), then waits for running operations.
    void stop();

    ops::Operations& operations() { return *operations_; }
    // Told (on a pool thread) when the registry or a sign's record was
    // taken up anew from the data folder. Set before start().
    std::function<void()> onSignsChanged;
    // The caller of a request: program "service", the account, the client's
    // address; the role's access level.
    static ops::Caller caller(const QString& user, Role role, const QString& host);

    // When sign `device` last changed its online state (UTC ms); 0: not since the start.
    qint64 changedAt(int device) const;

    // The registry changed through the operations: new slots, new watched
    // signs, states anew (what glowdesk does when it builds its tree again).
    // Runs on the calling thread (an operation's).
    void registryChanged();

    // Runs `work` on the site's pool, then `done` with its result on the
    // thread of `context` (unless `context` is gone by then).
    template <class T>
    void run(QObject* context, std::function<T()> work, std::function<void(T)> done) {
        QPointer<QObject> guard(context);
        pool_.start([guard, work = std::move(work), done = std::move(done)]() mutable {
            auto result = std::make_shared<T>(work());
            if (!guard) return;
            QMetaObject::invokeMethod(
                guard.data(), [done = std::move(done), result] { done(std::move(*result)); },
                Qt::QueuedConnection);
        });
    }

private:
    class View;
    // Re-reads the registry when another program wrote it, then rebuilds.
    void reloadRegistry();
    void rebuild();
    void refreshSign(int device);

    Options options_;
    oplog::OperationLog* log_;
    std::atomic<uint8_t> exitFlag_{0};
    std::unique_ptr<Ccust> registry_;
    std::unique_ptr<SignTable> signs_;
    std::unique_ptr<ContentPreviewRenderer> previews_;
    std::unique_ptr<CPro> store_;
    std::unique_ptr<SignTableStates> states_;
    std::unique_ptr<View> view_;
    std::unique_ptr<AvailabilityRecorder> recorder_;
    std::unique_ptr<Link> link_;
    std::unique_ptr<DeviceRoutes> routes_;
    std::unique_ptr<OnlineMonitor> monitor_;
    std::unique_ptr<ops::Site> site_;
    std::unique_ptr<ops::Operations> operations_;
    DataWatcher* watcher_ = nullptr;
    QString registryFailure_;  // said once until the files load again
    bool started_ = false;
    QThreadPool pool_;
};

}  // namespace glow::svc
