/*
 * Turns the outcome of an operation into what a client sees, either an HTTP error or the end of a
 * job, and starts the jobs that work on a sign. Both forms take their error codes from the same
 * mapping, so a client meets the same words in each, apart from one case for jobs. A job begins
 * with a quick check whose failure is answered at once; only then is the work submitted and its id
 * returned. While it runs, its progress is gathered under a lock and passed on to the job.
 */
#include "api/site_reply.h"

#include <QJsonArray>

#include "core/oplog/logged_operation.h"

namespace glow::svc {

// Failed is the one status with two codes: a link result means that the exchange went wrong, its
// absence that a file did. The switch has no default, so a compiler can warn when a new status is
// missing here; until then it would answer "internal".
QByteArray outcomeCode(const ops::Outcome& outcome) {
    switch (outcome.status) {
        case ops::Status::Ok:
            return "ok";
        case ops::Status::Invalid:
            return "invalid";
        case ops::Status::Refused:
            return "refused";
        case ops::Status::NotFound:
            return "not_found";
        case ops::Status::Forbidden:
            return "forbidden";
        case ops::Status::Busy:
            return "busy";
        case ops::Status::Damaged:
            return "damaged";
        case ops::Status::Failed:
            return outcome.linkResult ? "link_failed" : "file_failed";
        case ops::Status::Stopped:
            return "stopped";
    }
    return "internal";
}

// Meant for outcomes that are not ok, which callers check first: an Ok one would be answered with
// 422 too.
HttpResponse outcomeError(const ops::Outcome& outcome) {
    int status = 500;
    switch (outcome.status) {
        case ops::Status::Ok:
        case ops::Status::Invalid:
        case ops::Status::Refused:
            status = 422;
            break;
        case ops::Status::NotFound:
            status = 404;
            break;
        case ops::Status::Forbidden:
            status = 403;
            break;
        case ops::Status::Busy:
        case ops::Status::Damaged:
            status = 409;
            break;
        case ops::Status::Failed:
            // Has to split in the same way as outcomeCode, so that 502 goes with "link_failed" and
            // 500 with "file_failed".
            status = outcome.linkResult ? 502 : 500;
            break;
        case ops::Status::Stopped:
            status = 503;
            break;
    }
    QJsonObject error{{QStringLiteral("code"), QString::fromLatin1(outcomeCode(outcome))},
                      {QStringLiteral("message"), outcome.message}};
    if (outcome.linkResult) {
        error.insert(QStringLiteral("result"), *outcome.linkResult);
        error.insert(QStringLiteral("resultText"),
                     LoggedOperation::resultText(*outcome.linkResult));
    }
    if (!outcome.warnings.isEmpty())
        error.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(outcome.warnings));
    return HttpResponse::json(status, QJsonObject{{QStringLiteral("error"), error}});
}

// Without a session, or with an account that has no role, the caller counts as a Viewer, so
// missing information never grants more than that.
ops::Caller callerOf(const Call& call) {
    const std::optional<Session>& session = call.session();
    const Role role = session && session->account.role ? *session->account.role : Role::Viewer;
    return ServiceSite::caller(call.userName(), role, call.callerHost());
}

// The inner block ends the lock before report() is called. report() takes the same mutex, which is
// not recursive, so calling it within the block would deadlock. The other setters keep to this as
// well.
void JobProgressSink::setMaximum(int maximum) {
    {
        QMutexLocker lock(&mutex_);
        maximum_ = maximum;
    }
    report();
}

void JobProgressSink::setPosition(int position) {
    {
        QMutexLocker lock(&mutex_);
        position_ = position;
    }
    report();
}

void JobProgressSink::setCaption(const QString& caption) {
    {
        QMutexLocker lock(&mutex_);
        caption_ = caption;
    }
    report();
}

void JobProgressSink::addLine(const QString& line) {
    {
        QMutexLocker lock(&mutex_);
        // The line and the caption change under one lock, so no report shows the one without the
        // other.
        lines_ << line;
        caption_ = line;
    }
    report();
}

QStringList JobProgressSink::lines() const {
    QMutexLocker lock(&mutex_);
    return lines_;
}

// Copies the three values under one lock so that they belong together, then calls the job without
// holding it, so nothing the job does there can wait on this mutex.
void JobProgressSink::report() {
    qint64 position, maximum;
    QString caption;
    {
        QMutexLocker lock(&mutex_);
        position = position_;
        maximum = maximum_;
        caption = caption_;
    }
    job_.progress(position, maximum, caption);
}

JobOutcome jobOutcome(const ops::Outcome& outcome, QJsonObject value, const QString& finalMessage,
                      const QStringList& lines) {
    // These inserts replace keys of the same name, so an operation's value should not use status,
    // error, result, resultText, lines or warnings for its own data.
    value.insert(QStringLiteral("status"), QString::fromLatin1(ops::statusKey(outcome.status)));
    // A job's failure is its exchanges' or its signs': no file is meant.
    if (!outcome.ok())
        value.insert(QStringLiteral("error"),
                     outcome.status == ops::Status::Failed && !outcome.linkResult
                         ? QStringLiteral("failed")
                         : QString::fromLatin1(outcomeCode(outcome)));
    if (outcome.linkResult) {
        value.insert(QStringLiteral("result"), *outcome.linkResult);
        value.insert(QStringLiteral("resultText"),
                     LoggedOperation::resultText(*outcome.linkResult));
    }
    if (!lines.isEmpty()) value.insert(QStringLiteral("lines"), QJsonArray::fromStringList(lines));
    if (!outcome.warnings.isEmpty())
        value.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(outcome.warnings));
    QString message = finalMessage.isEmpty() ? outcome.message : finalMessage;
    // A failure's own message wins over the final one. With the final message "3 sent" and a
    // failure saying "no answer", the job ends with "no answer"; if the failure has no text, "3
    // sent" stays.
    if (!outcome.ok() && !outcome.message.isEmpty()) message = outcome.message;
    return {outcome.ok(), message, value};
}

void startSignJob(
    Service& service, const Call& call, const QString& kind, const QString& sign, JobTarget target,
    std::function<JobOutcome(ops::Operations&, const ops::Caller&, JobContext&)> work) {
    ServiceSite& site = service.site();
    const ops::Caller caller = callerOf(call);
    // The check runs as an operation of its own through the site, and the job is submitted only
    // from its callback. That is how a refusal gets its proper HTTP status instead of turning up
    // later as a failed job.
    site.run<ops::Result<ops::Nothing>>(
        &service,
        [&site, caller, sign, target]() -> ops::Result<ops::Nothing> {
            ops::Operations& ops = site.operations();
            if (target == JobTarget::Transfer) return ops.transferFree(caller, sign);
            // A source is only read: it must be there.
            ops::Result<ops::Nothing> known;
            // Only the outcome of the read is kept, and the programs are dropped: the question is
            // just whether the sign can be read.
            static_cast<ops::Outcome&>(known) = ops.programs(caller, sign);
            return known;
        },
        [&service, &site, call, caller, kind,
         work = std::move(work)](ops::Result<ops::Nothing> free) {
            if (!free.ok()) {
                call.reply(outcomeError(free));
                return;
            }
            const qint64 id = service.jobs().submit(
                kind, call.userName(), [&service, &site, caller, work](JobContext& job) {
                    // Runs later, on the job's thread, with the caller copied from the request.
                    // The list is marked as changed whatever the outcome, since a job that failed
                    // halfway may already have changed something.
                    JobOutcome outcome = work(site.operations(), caller, job);
                    // A fetch or a send's refresh may have changed what the list shows.
                    service.signsChanged();
                    return outcome;
                });
            call.reply(jobAccepted(id));
        });
}

}  // namespace glow::svc
