// One blocking library call (2.5 s and more) on a thread of its own, so that
// the dialog that made it keeps repainting; its outcome is handed back on the
// user-interface thread, in the order of the dialog's own steps.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <atomic>
#include <thread>
#include <utility>

namespace glow {

class BackgroundCall {
public:
    BackgroundCall() = default;
    BackgroundCall(const BackgroundCall&) = delete;
    BackgroundCall& operator=(const BackgroundCall&) = delete;
    // Waits for a call still running; its outcome is dropped with `context`.
    ~BackgroundCall() { join(); }

    bool running() const { return running_; }

    // Runs work() on a new thread (born in the caller's network namespace),
    // then done(result) on `context`'s thread.
    template <typename Work, typename Done>
    void start(QObject* context, Work work, Done done) {
        join();
        running_ = true;
        thread_ =
            std::thread([this, context, work = std::move(work), done = std::move(done)]() mutable {
                auto result = work();
                QMetaObject::invokeMethod(
                    context,
                    [this, done = std::move(done), result]() mutable {
                        join();
                        running_ = false;
                        done(result);
                    },
                    Qt::QueuedConnection);
            });
    }

private:
    void join() {
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace glow
