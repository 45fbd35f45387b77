#include "service/db_pool.h"

#include "core/oplog/log_query.h"

namespace glow::svc {

DatabasePool::DatabasePool(oplog::DatabaseSetting setting, int threads)
    : setting_(std::move(setting)) {
    for (int i = 0; i < std::max(1, threads); ++i) threads_.emplace_back([this] { loop(); });
}

DatabasePool::~DatabasePool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void DatabasePool::post(std::function<void(Worker&)> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

size_t DatabasePool::queued() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

void DatabasePool::loop() {
    std::unique_ptr<oplog::LogReader> reader;
    Worker worker;
    // A database that cannot be reached is tried again at most once a
    // second: the tasks in between fail at once instead of waiting.
    std::chrono::steady_clock::time_point lastTry;
    for (;;) {
        std::function<void(Worker&)> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) break;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        const auto now = std::chrono::steady_clock::now();
        if ((!reader || !reader->database().isOpen()) &&
            (!reader || now - lastTry >= std::chrono::seconds(1))) {
            lastTry = now;
            worker = Worker();
            reader.reset();
            reader = std::make_unique<oplog::LogReader>(setting_);
            worker.open = reader->database().open();
            worker.error = reader->error();
            worker.log = reader.get();
            worker.db = &reader->database();
        }
        const QString before = reader->database().error();
        task(worker);
        // A task that failed may have lost the connection (a database
        // server that restarted): a connection that cannot even answer
        // SELECT 1 is dropped, and the next task connects again.
        if (worker.open && reader->database().error() != before &&
            !reader->database().exec(QStringLiteral("SELECT 1"))) {
            worker = Worker();
            reader.reset();
            lastTry = {};
        }
    }
    // The connection belongs to this thread: it closes here.
    worker = Worker();
    reader.reset();
}

}  // namespace glow::svc
