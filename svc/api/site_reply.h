// What the site's routes share: the caller of a request, an operation run
// off the event loop and its outcome as a response (the status's HTTP code
// and error body with the desktop's message), and the operations that run
// as jobs with their progress.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QStringList>
#include <functional>

#include "http/router.h"
#include "ops/operations.h"
#include "ops/outcome.h"
#include "service/jobs.h"
#include "service/service.h"
#include "service/service_site.h"

namespace glow::svc {

// The error a failed outcome answers with: refused/invalid 422, not found
// 404, forbidden 403, busy and damaged 409, a failed exchange 502, a failed
// file 500, stopped 503; the message is the operation's, with the exchange's
// result where there was one.
HttpResponse outcomeError(const ops::Outcome& outcome);
// The outcome's error code ("refused", "link_failed", ...).
QByteArray outcomeCode(const ops::Outcome& outcome);

ops::Caller callerOf(const Call& call);

// The answer to a request that started a job (job_routes.cpp).
HttpResponse jobAccepted(qint64 id);

// Runs `op` on the site's pool; answers with `ok(result)` or the outcome's error.
template <class R>
void answer(Service& service, const Call& call,
            std::function<R(ops::Operations&, const ops::Caller&)> op,
            std::function<HttpResponse(const R&)> ok) {
    ServiceSite& site = service.site();
    const ops::Caller caller = callerOf(call);
    site.run<R>(
        &service, [&site, caller, op = std::move(op)] { return op(site.operations(), caller); },
        [call, ok = std::move(ok)](R result) {
            if (!result.ok()) {
                call.reply(outcomeError(result));
                return;
            }
            call.reply(ok(result));
        });
}

// A job's progress as the operations report it: the bar, the caption, and
// the report lines (each also the caption while it is the latest).
class JobProgressSink : public ops::Progress {
public:
    explicit JobProgressSink(JobContext& job) : job_(job) {}
    void setMaximum(int maximum) override;
    void setPosition(int position) override;
    void setCaption(const QString& caption) override;
    void addLine(const QString& line) override;
    QStringList lines() const;

private:
    void report();
    JobContext& job_;
    mutable QMutex mutex_;
    qint64 position_ = 0, maximum_ = 0;
    QString caption_;
    QStringList lines_;
};

// The job's end from an operation's result: succeeded when it is Ok; the
// message is the operation's final message; the result is the value's JSON
// with the status, the report lines and, when it failed, the error's code.
JobOutcome jobOutcome(const ops::Outcome& outcome, QJsonObject value, const QString& finalMessage,
                      const QStringList& lines);

// Starts a job of `kind` once the sign is known (404 at once otherwise)
// and, for a transfer to it, while no other transfer holds it (409 busy at
// once otherwise): `work` runs the operation on the job's thread with the
// request's caller.
enum class JobTarget { Transfer, Source };
void startSignJob(
    Service& service, const Call& call, const QString& kind, const QString& sign, JobTarget target,
    std::function<JobOutcome(ops::Operations&, const ops::Caller&, JobContext&)> work);

}  // namespace glow::svc
