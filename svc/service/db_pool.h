// Threads with a database connection each, so that no query (and no
// password hash) runs on the event loop. A task runs on any free thread with
// that thread's connection; its result comes back to the event loop as a
// queued call on a context object (dropped when the object is gone).
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/oplog/log_database.h"

namespace glow::oplog {
class LogReader;
}

namespace glow::svc {

class DatabasePool {
public:
    // `threads` threads, each opening `setting` when its first task comes
    // (and again after a task failed on a connection that no longer
    // answers).
    DatabasePool(oplog::DatabaseSetting setting, int threads);
    // Runs what is queued, then ends the threads.
    ~DatabasePool();
    DatabasePool(const DatabasePool&) = delete;
    DatabasePool& operator=(const DatabasePool&) = delete;

    // A thread's connection: the log reader (which owns it) and, for other
    // tables, its database. `open` is false when it could not be opened;
    // `error` says why.
    struct Worker {
        oplog::LogReader* log = nullptr;
        oplog::Database* db = nullptr;
        bool open = false;
        QString error;
    };

    // Runs `task` on a pool thread.
    void post(std::function<void(Worker&)> task);
    // Runs `work` on a pool thread, then `done` with its result on the
    // thread of `context`.
    template <class T>
    void run(QObject* context, std::function<T(Worker&)> work, std::function<void(T)> done) {
        QPointer<QObject> guard(context);
        post([guard, work = std::move(work), done = std::move(done)](Worker& worker) mutable {
            auto result = std::make_shared<T>(work(worker));
            if (!guard) return;
            QMetaObject::invokeMethod(
                guard.data(), [done = std::move(done), result] { done(std::move(*result)); },
                Qt::QueuedConnection);
        });
    }

    // Tasks queued and not yet started.
    size_t queued() const;

private:
    void loop();

    const oplog::DatabaseSetting setting_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void(Worker&)>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace glow::svc
