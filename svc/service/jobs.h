// Long operations as jobs: a request starts one and is answered 202 at
// once; the work runs on a thread of the job pool, reports its progress
// (position of maximum, and a caption) and ends with a message and a typed
// result; the state is read at /api/v1/jobs/{id} and every change goes to
// the event stream. Progress and the outcome are handed to the event loop
// (several reports in quick succession arrive as one), so that the
// registry itself is only ever touched there.
#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace glow::svc {

enum class JobState { Queued, Running, Succeeded, Failed };
QString jobStateKey(JobState state);

struct JobProgress {
    qint64 position = 0;
    qint64 maximum = 0;
    QString caption;
};

struct JobOutcome {
    bool succeeded = false;
    QString message;
    QJsonValue result;  // the kind's typed result (null when none)
};

// What the work of a job sees, on its thread.
class JobContext {
public:
    virtual ~JobContext() = default;
    virtual void progress(qint64 position, qint64 maximum, const QString& caption) = 0;
    // The service is stopping: the work should end soon.
    virtual bool stopping() const = 0;
    // The same as a flag, for work that takes one (set once, never cleared).
    virtual const std::atomic<bool>* stopFlag() const = 0;
};

using JobWork = std::function<JobOutcome(JobContext&)>;

class JobRegistry : public QObject {
public:
    // At most `threads` jobs run at once; finished jobs are kept for
    // `keepFinishedMs` (and at most `keepFinished` of them).
    explicit JobRegistry(int threads = 4, qint64 keepFinishedMs = 3600 * 1000,
                         int keepFinished = 1000, QObject* parent = nullptr);
    ~JobRegistry() override;  // stop()

    // Queues a job of `kind` for `user`; its id.
    qint64 submit(const QString& kind, const QString& user, JobWork work);
    // The job as the API shows it; nothing for an unknown (or forgotten) id.
    std::optional<QJsonObject> describe(qint64 id) const;
    // The newest jobs first, at most `limit`.
    QJsonArray list(int limit) const;

    // Called on the event loop with the job's description at every change.
    std::function<void(const QJsonObject& job)> onChange;

    // Tells running work to stop and waits for it to end; after `limitMs`
    // it says on the standard error that it is still waiting.
    void stop(int limitMs = 5000);

private:
    struct Job;
    class Context;
    void changed(qint64 id);
    void forgetOld();
    QJsonObject describe(const Job& job) const;

    QThreadPool pool_;
    std::map<qint64, std::shared_ptr<Job>> jobs_;
    qint64 nextId_ = 1;
    qint64 keepFinishedMs_;
    int keepFinished_;
    std::shared_ptr<std::atomic<bool>> stopping_;
};

}  // namespace glow::svc
