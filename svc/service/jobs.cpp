/*
 * Runs submitted work on a thread pool and keeps a record of each job, whose changes go out
 * through onChange. The job map belongs to the registry's thread. A pool thread writes only to its
 * own job, under that job's mutex, and then queues a call to changed(), which reads the latest
 * state, holds back frequent progress and passes the rest on. Old finished jobs are cleared when a
 * new one is submitted. stop() raises a flag shared with all jobs and waits for the pool to empty.
 */
#include "service/jobs.h"

#include <QJsonArray>
#include <QMetaObject>
#include <QTextStream>
#include <QTimer>
#include <exception>

namespace glow::svc {

namespace {

// Progress of one job reaches the event stream at most this often; state
// changes go at once.
constexpr qint64 kProgressIntervalMs = 100;

qint64 now() {
    return QDateTime::currentMSecsSinceEpoch();
}

QJsonValue isoTime(qint64 ms) {
    // A job that has not started or finished has 0 here and shows null.
    if (ms <= 0) return QJsonValue();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

}  // namespace

QString jobStateKey(JobState state) {
    switch (state) {
        case JobState::Queued:
            return QStringLiteral("queued");
        case JobState::Running:
            return QStringLiteral("running");
        case JobState::Succeeded:
            return QStringLiteral("succeeded");
        case JobState::Failed:
            return QStringLiteral("failed");
    }
    return {};
}

// The id, kind, user and creation time are set before the job's thread starts and stay as they
// are, so they can be read without the mutex.
struct JobRegistry::Job {
    qint64 id = 0;
    QString kind, user;
    qint64 createdMs = 0;

    // Shared with the job's thread.
    mutable std::mutex mutex;
    JobState state = JobState::Queued;
    qint64 startedMs = 0, finishedMs = 0;
    JobProgress progress;
    JobOutcome outcome;
    std::atomic<bool> reportQueued{false};

    // The event loop's own.
    std::optional<JobState> published;
    // When the last event went out; the delayed call in changed() sets it to 0 to lift the limit.
    qint64 publishedMs = 0;
    // A delayed call is already waiting, so further progress starts no second timer.
    bool publishLater = false;

    // Takes the mutex itself, which is not recursive: a caller must not hold it.
    bool finished() const {
        std::lock_guard lock(mutex);
        return state == JobState::Succeeded || state == JobState::Failed;
    }
};

// The job's side of the registry, on the job's thread.
class JobRegistry::Context : public JobContext {
public:
    // The plain registry pointer holds because the registry's destructor waits for the pool before
    // it returns.
    Context(JobRegistry* registry, std::shared_ptr<Job> job,
            std::shared_ptr<std::atomic<bool>> stopping)
        : registry_(registry), job_(std::move(job)), stopping_(std::move(stopping)) {}

    void progress(qint64 position, qint64 maximum, const QString& caption) override {
        {
            std::lock_guard lock(job_->mutex);
            job_->progress = {position, maximum, caption};
        }
        report();
    }
    bool stopping() const override { return *stopping_; }
    const std::atomic<bool>* stopFlag() const override { return stopping_.get(); }

    // Asks the event loop to look at the job, unless it was asked already
    // and has not looked yet: it reads the latest state when it does.
    void report() {
        if (job_->reportQueued.exchange(true)) return;
        QMetaObject::invokeMethod(
            registry_,
            [registry = registry_, job = job_] {
                // Cleared before the job is read: progress that arrives during the read then
                // queues another look. Cleared afterwards, that last update could go unannounced.
                job->reportQueued = false;
                registry->changed(job->id);
            },
            Qt::QueuedConnection);
    }

private:
    JobRegistry* registry_;
    std::shared_ptr<Job> job_;
    std::shared_ptr<std::atomic<bool>> stopping_;
};

JobRegistry::JobRegistry(int threads, qint64 keepFinishedMs, int keepFinished, QObject* parent)
    : QObject(parent),
      keepFinishedMs_(keepFinishedMs),
      keepFinished_(keepFinished),
      stopping_(std::make_shared<std::atomic<bool>>(false)) {
    pool_.setMaxThreadCount(std::max(1, threads));
}

JobRegistry::~JobRegistry() {
    stop();
}

// The flag stays raised, and the queue is not emptied: jobs still waiting do start, but find
// stopping() true from the beginning. A second call, as from the destructor, returns at once when
// no job is left.
void JobRegistry::stop(int limitMs) {
    *stopping_ = true;
    if (pool_.waitForDone(limitMs)) return;
    // A job ends after its current exchange, which its link's time-outs
    // bound; what it uses (the site, the log) must outlive it.
    QTextStream(stderr) << "glowd: waiting for " << pool_.activeThreadCount()
                        << " job(s) to end their current exchange" << Qt::endl;
    pool_.waitForDone();
}

qint64 JobRegistry::submit(const QString& kind, const QString& user, JobWork work) {
    forgetOld();
    auto job = std::make_shared<Job>();
    job->id = nextId_++;
    job->kind = kind;
    job->user = user;
    job->createdMs = now();
    jobs_[job->id] = job;
    // Announces the job as queued before the pool can start it, so that state goes out first.
    changed(job->id);
    auto context = std::make_shared<Context>(this, job, stopping_);
    pool_.start([job, context, work = std::move(work)] {
        {
            std::lock_guard lock(job->mutex);
            job->state = JobState::Running;
            job->startedMs = now();
        }
        context->report();
        JobOutcome outcome;
        try {
            outcome = work(*context);
        } catch (const std::exception& e) {
            outcome = {false, QStringLiteral("内部错误：%1").arg(QString::fromUtf8(e.what())), {}};
        }
        {
            // Outcome, state and end time change under one lock, so describe() cannot show a
            // finished job without its result.
            std::lock_guard lock(job->mutex);
            job->outcome = outcome;
            job->state = outcome.succeeded ? JobState::Succeeded : JobState::Failed;
            job->finishedMs = now();
        }
        context->report();
    });
    return job->id;
}

// Runs on the registry's thread. If an event went out at 1000 ms and progress comes at 1030, a
// timer is set for 70 ms; progress at 1060 adds nothing, and the timer's event carries whatever is
// latest by then.
void JobRegistry::changed(qint64 id) {
    auto found = jobs_.find(id);
    if (found == jobs_.end()) return;
    Job& job = *found->second;
    JobState state;
    {
        // The state is copied and the lock released, because describe() below takes the same
        // mutex.
        std::lock_guard lock(job.mutex);
        state = job.state;
    }
    // Progress alone goes out at most every kProgressIntervalMs; a change of
    // state goes at once.
    const qint64 t = now();
    // Before the first event nothing is published, which equals no state, so that event is not
    // held back.
    if (job.published == state && t - job.publishedMs < kProgressIntervalMs) {
        if (!job.publishLater) {
            job.publishLater = true;
            QTimer::singleShot(int(kProgressIntervalMs - (t - job.publishedMs)), this, [this, id] {
                auto again = jobs_.find(id);
                if (again == jobs_.end()) return;
                again->second->publishLater = false;
                // With 0 the interval counts as long past, so the call below sends even when the
                // timer fires slightly early.
                again->second->publishedMs = 0;
                changed(id);
            });
        }
        return;
    }
    job.published = state;
    job.publishedMs = t;
    if (onChange) onChange(describe(job));
}

std::optional<QJsonObject> JobRegistry::describe(qint64 id) const {
    auto found = jobs_.find(id);
    if (found == jobs_.end()) return std::nullopt;
    return describe(*found->second);
}

QJsonObject JobRegistry::describe(const Job& job) const {
    // One lock over the whole object keeps state, times, progress and outcome of the same moment.
    std::lock_guard lock(job.mutex);
    return QJsonObject{
        {QStringLiteral("id"), job.id},
        {QStringLiteral("kind"), job.kind},
        {QStringLiteral("user"), job.user},
        {QStringLiteral("state"), jobStateKey(job.state)},
        {QStringLiteral("created"), isoTime(job.createdMs)},
        {QStringLiteral("started"), isoTime(job.startedMs)},
        {QStringLiteral("finished"), isoTime(job.finishedMs)},
        {QStringLiteral("progress"),
         QJsonObject{{QStringLiteral("position"), job.progress.position},
                     {QStringLiteral("maximum"), job.progress.maximum},
                     {QStringLiteral("caption"), job.progress.caption}}},
        {QStringLiteral("message"), job.outcome.message},
        {QStringLiteral("result"),
         job.outcome.result.isUndefined() ? QJsonValue() : job.outcome.result},
    };
}

QJsonArray JobRegistry::list(int limit) const {
    QJsonArray list;
    // Ids rise with each submission, so walking backwards lists the newest jobs first; a limit of
    // zero or less gives an empty list.
    for (auto it = jobs_.rbegin(); it != jobs_.rend() && list.size() < limit; ++it)
        list << describe(*it->second);
    return list;
}

// Walks from newest to oldest and counts finished jobs; queued and running ones neither count nor
// go. With keepFinished_ at 2, jobs 9, 7 and 4 finished and 8 running, 9 and 7 stay unless too
// old, and 4 goes as the third.
void JobRegistry::forgetOld() {
    const qint64 t = now();
    int finished = 0;
    for (auto it = jobs_.rbegin(); it != jobs_.rend();) {
        const Job& job = *it->second;
        bool forget = false;
        if (job.finished()) {
            // finished() has released the mutex by now, so it can be taken again; a finished job
            // does not change state any more. The lock ends with this block, before the erase
            // below may destroy the job and its mutex.
            std::lock_guard lock(job.mutex);
            forget = ++finished > keepFinished_ || t - job.finishedMs > keepFinishedMs_;
        }
        // A reverse iterator's base lies one past its element, so the base of the next one points
        // at this job. erase() returns the newer neighbour, and the reverse iterator made from
        // that stands on the next older job.
        if (forget)
            it = std::make_reverse_iterator(jobs_.erase(std::next(it).base()));
        else
            ++it;
    }
}

}  // namespace glow::svc
