// Jobs: their state for every role, and the self-test job, a job that only
// counts its steps, to try the way jobs report (and a client's handling of
// them) without a controller.
#include <QJsonArray>
#include <QJsonObject>
#include <thread>

#include "service/service.h"

namespace glow::svc {

namespace {

// Progress is reported before each step, counting finished steps from 0 while the text numbers
// them from 1. With steps = 3 the reports are 0/3, 1/3, 2/3 and, after the loop, 3/3.
JobOutcome selfTest(JobContext& job, int steps, int stepMs, bool fail) {
    for (int i = 0; i < steps; ++i) {
        job.progress(i, steps, QStringLiteral("自检第%1步").arg(i + 1));
        // Sleeps in slices of at most 10 ms so that a stop is noticed quickly: stepMs = 25 sleeps
        // 10, 10 and 5. With stepMs = 0 this loop is skipped, and the stop check with it.
        for (int waited = 0; waited < stepMs; waited += 10) {
            if (job.stopping()) return {false, QStringLiteral("服务停止，自检中断"), {}};
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, stepMs - waited)));
        }
    }
    job.progress(steps, steps, QStringLiteral("自检完成"));
    // A requested failure comes after all the steps, so progress has already reached its end by
    // then.
    if (fail) return {false, QStringLiteral("自检失败（按请求）"), QJsonObject{{"steps", steps}}};
    return {true, QStringLiteral("自检完成，共%1步").arg(steps), QJsonObject{{"steps", steps}}};
}

}  // namespace

// The answer to a request that started a job.
HttpResponse jobAccepted(qint64 id) {
    // The path is given in both the body and the header; id 7 yields /api/v1/jobs/7.
    const QByteArray location = "/api/v1/jobs/" + QByteArray::number(id);
    return HttpResponse::json(202,
                              QJsonObject{{"job", id}, {"location", QString::fromLatin1(location)}})
        .header("Location", location);
}

void addJobRoutes(Service& service) {
    Router& router = service.router();

    router.add(RouteSpec("GET", "/api/v1/jobs")
                   .needs(Role::Viewer)
                   .withQuery(FieldSpecs{FieldSpec::integer("limit", false, 1, 1000)}),
               [&service](const Call& call) {
                   const int limit =
                       call.query().contains("limit") ? call.query().value("limit").toInt() : 100;
                   call.replyJson(200, QJsonObject{{"jobs", service.jobs().list(limit)}});
               });

    router.add(
        RouteSpec("GET", "/api/v1/jobs/{id}")
            .needs(Role::Viewer)
            .withPath(FieldSpecs{FieldSpec::integer("id", true, 1, 999999999999999)}),
        [&service](const Call& call) {
            // The id arrives as a JSON number and is read as a double. The upper limit in the
            // spec, 999999999999999, is below 2^53, so each accepted id converts exactly.
            const std::optional<QJsonObject> job =
                service.jobs().describe(qint64(call.params().value("id").toDouble()));
            if (!job) {
                call.fail({404, "not_found", QStringLiteral("没有这个任务（或已过期）"), {}});
                return;
            }
            call.replyJson(200, *job);
        });

    router.add(RouteSpec("POST", "/api/v1/jobs/self-test")
                   .needs(Role::Operator)
                   .withBody(FieldSpecs{FieldSpec::integer("steps", true, 1, 100),
                                        FieldSpec::integer("stepMs", false, 0, 1000),
                                        FieldSpec::flag("fail", false)}),
               [&service](const Call& call) {
                   const int steps = call.body().value("steps").toInt();
                   // Without "stepMs" the steps run without waiting. At the limits, 100 steps of
                   // 1000 ms, the job sleeps for at least 100 seconds.
                   const int stepMs = call.body().value("stepMs").toInt(0);
                   const bool fail = call.body().value("fail").toBool(false);
                   // The job captures its three settings by value, so it needs nothing from the
                   // call once the 202 has been sent.
                   const qint64 id = service.jobs().submit(
                       QStringLiteral("self-test"), call.userName(),
                       [=](JobContext& job) { return selfTest(job, steps, stepMs, fail); });
                   call.reply(jobAccepted(id));
               });
}

}  // namespace glow::svc
