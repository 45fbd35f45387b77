// glowd's service in this process on its own thread, over real loopback
// sockets: the event stream (an online change within 100 ms, a hundred
// subscribers, resuming, the end of a login), the connection's handling
// (pipelined requests in order, slow and idle callers, a refused body read
// off, the connection limit, a handler that never answers), the jobs'
// reports, and the routes against the API's document.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "eventually.h"
#include "http_client.h"
#include "service_thread.h"
#include "site_client.h"

namespace glow::svc {
namespace {

using namespace std::chrono_literals;
using glow::testing::HttpClient;
using glow::testing::HttpReply;
using glow::testing::ServiceThread;

using glow::testing::login;

// A subscriber: the stream's head and its first line (the retry hint), so
// that it is known to be subscribed when this returns.
std::unique_ptr<HttpClient> subscribe(quint16 port, const QByteArray& token,
                                      const QByteArray& extra = {}) {
    auto client = std::make_unique<HttpClient>(port);
    // EXPECT and not ASSERT, which needs a function that returns void. If a step fails, the client
    // is still returned and the test is marked as failed.
    EXPECT_TRUE(client->send(HttpClient::request("GET", "/api/v1/events", token, {}, extra)));
    EXPECT_TRUE(client->lineStartingWith("HTTP/1.1 200"));
    EXPECT_TRUE(client->lineStartingWith("retry:"));
    return client;
}

QJsonObject eventData(HttpClient& client, const QByteArray& type,
                      std::chrono::milliseconds limit = 5s) {
    // The event's type comes before its data, so finding the type first makes the next data line
    // belong to it. Each of the two waits may take the whole limit. Running out of time gives an
    // empty object, which the callers' comparisons then fail on.
    if (!client.lineStartingWith("event: " + type, limit)) return {};
    std::optional<QByteArray> data = client.lineStartingWith("data: ", limit);
    // Drops the 6 characters of "data: " and leaves the JSON.
    return data ? QJsonDocument::fromJson(data->mid(6)).object() : QJsonObject();
}

class Events : public ::testing::Test {
protected:
    // Static, because it is called while the member below is being initialised, before the fixture
    // is complete.
    static svc::ServiceOptions options() {
        svc::ServiceOptions o;
        // Short enough that the test of the heartbeat sees one well within the 2 s it waits.
        o.events.heartbeat = 300ms;
        return o;
    }
    // A failed ASSERT in SetUp keeps the test's body from running against a service that did not
    // start. The fixture is built anew for each test, so no subscriber or login carries over.
    void SetUp() override { ASSERT_TRUE(service.ok()) << service.error().toStdString(); }
    ServiceThread service{options()};
};

TEST_F(Events, AnOnlineChangeReachesASubscriberWithin100ms) {
    const QByteArray token = login(service.port(), "viewer");
    std::unique_ptr<HttpClient> client = subscribe(service.port(), token);
    std::chrono::nanoseconds slowest{0};
    for (int i = 0; i < 20; ++i) {
        // The clock runs from before the publishing until the data is read and parsed, so the 100
        // ms cover the hop between threads, the socket and this client.
        const auto sent = std::chrono::steady_clock::now();
        // From this thread, as the monitor's would.
        service.service().publishOnlineChange({"北口", 1, 7, i % 2, 0});
        const QJsonObject data = eventData(*client, "online");
        // The slowest of the 20 counts, not the mean, so a single late delivery fails the test.
        slowest = std::max(slowest, std::chrono::steady_clock::now() - sent);
        ASSERT_EQ(data.value("sign").toString(), QStringLiteral("北口"));
        EXPECT_EQ(data.value("online").toBool(), i % 2 == 1);
        EXPECT_EQ(data.value("crossing").toInt(), 7);
    }
    EXPECT_LT(slowest, 100ms);
}

TEST_F(Events, AHundredSubscribersEachGetEveryEventAndAHeartbeat) {
    const QByteArray token = login(service.port(), "viewer");
    std::vector<std::unique_ptr<HttpClient>> clients;
    for (int i = 0; i < 100; ++i) clients.push_back(subscribe(service.port(), token));
    int subscribers = 0;
    // The count is read on the service's own thread, where the streams are handled. onThread has
    // to be done when it returns, since the lambda writes to a local that is read right after.
    service.onThread([&](Service& s) { subscribers = s.events().subscriberCount(); });
    EXPECT_EQ(subscribers, 100);
    // Published once for all. The clients are read one after another, and what reaches the later
    // ones waits in their sockets until then.
    service.service().publishOnlineChange({"甲", 2, 3, 1, 0});
    for (auto& c : clients) EXPECT_EQ(eventData(*c, "online").value("sign").toString(), "甲");
    // Idle streams get a comment now and then.
    for (auto& c : clients) EXPECT_TRUE(c->lineStartingWith(": keep-alive", 2s));
}

TEST_F(Events, AReconnectingSubscriberGetsWhatItMissed) {
    const QByteArray token = login(service.port(), "viewer");
    std::unique_ptr<HttpClient> first = subscribe(service.port(), token);
    for (const char* sign : {"a", "b", "c"})
        service.service().publishOnlineChange({sign, 1, 1, 1, 0});
    // Read before the event itself, as the id line comes first within an event. It is the first id
    // on the stream and so belongs to "a"; "b" and "c" may have arrived as well but are not read.
    std::optional<QByteArray> id = first->lineStartingWith("id: ");
    ASSERT_TRUE(id);
    ASSERT_EQ(eventData(*first, "online").value("sign").toString(), "a");
    first.reset();
    // Sends back the id without its "id: ", 4 characters. The service must resume right after that
    // event: if it repeated "a", the first comparison below would fail.
    std::unique_ptr<HttpClient> again =
        subscribe(service.port(), token, "Last-Event-ID: " + id->mid(4) + "\r\n");
    EXPECT_EQ(eventData(*again, "online").value("sign").toString(), "b");
    EXPECT_EQ(eventData(*again, "online").value("sign").toString(), "c");
}

TEST_F(Events, TheStreamEndsWithItsLogin) {
    const QByteArray token = login(service.port(), "viewer");
    std::unique_ptr<HttpClient> client = subscribe(service.port(), token);
    HttpClient other(service.port());
    // The logout goes over a second connection, as the first is taken up by its stream. Both use
    // the same token, and that is what ties the stream to the login.
    ASSERT_EQ(other.call("POST", "/api/v1/logout", token)->status, 204);
    EXPECT_TRUE(client->closedWithin(2s));
    // And a stream needs a login to begin with.
    HttpClient anonymous(service.port());
    EXPECT_EQ(anonymous.call("GET", "/api/v1/events")->status, 401);
}

TEST_F(Events, JobsReportTheirProgressAndOutcome) {
    const QByteArray viewer = login(service.port(), "viewer");
    // Starting the job and watching it are done by two users, so the viewer's stream must also
    // carry jobs that others started.
    const QByteArray operatorToken = login(service.port(), "operator");
    std::unique_ptr<HttpClient> stream = subscribe(service.port(), viewer);
    HttpClient client(service.port());
    std::optional<HttpReply> started =
        client.call("POST", "/api/v1/jobs/self-test", operatorToken, R"({"steps":3,"stepMs":150})");
    ASSERT_TRUE(started);
    // 202, because the job has only been accepted; its outcome comes through the stream or from
    // the address in the Location header.
    ASSERT_EQ(started->status, 202);
    const QByteArray location = started->header("location");
    EXPECT_EQ(location, "/api/v1/jobs/" + QByteArray::number(started->json().value("job").toInt()));
    QStringList states, captions;
    // Ends with the job's outcome, or through the ASSERT when no job event comes within 5 s.
    for (;;) {
        const QJsonObject job = eventData(*stream, "job");
        ASSERT_FALSE(job.isEmpty());
        states << job.value("state").toString();
        captions << job.value("progress").toObject().value("caption").toString();
        if (states.back() == "succeeded" || states.back() == "failed") break;
    }
    EXPECT_EQ(states.front(), "queued");
    EXPECT_EQ(states.back(), "succeeded");
    // Only one caption is asked for, because reports that follow each other closely may be merged
    // and not every step is sure to be seen.
    EXPECT_TRUE(captions.contains("自检第2步")) << captions.join(',').toStdString();
    // The job can still be asked for after it has ended, with its message, its result and its last
    // progress.
    std::optional<HttpReply> done = client.call("GET", location, viewer);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->json().value("message").toString(), QStringLiteral("自检完成，共3步"));
    EXPECT_EQ(done->json().value("result").toObject().value("steps").toInt(), 3);
    EXPECT_EQ(done->json().value("progress").toObject().value("position").toInt(), 3);
}

// ---------------------------------------------------------------- connections

class Connections : public ::testing::Test {
protected:
    static svc::ServiceOptions options() {
        svc::ServiceOptions o;
        // Timeouts this short let the tests wait for them, and every test of this fixture has to
        // get its requests through within them. Six connections are few enough to use up by hand.
        o.limits.requestTimeout = 400ms;
        o.limits.idleTimeout = 400ms;
        o.limits.maxConnections = 6;
        return o;
    }
    void SetUp() override { ASSERT_TRUE(service.ok()) << service.error().toStdString(); }
    ServiceThread service{options()};
};

TEST_F(Connections, PipelinedRequestsAreAnsweredInOrder) {
    const QByteArray token = login(service.port(), "viewer");
    HttpClient client(service.port());
    // The first waits for the database, the second does not: the answers
    // still come in the order asked.
    ASSERT_TRUE(client.send(HttpClient::request("GET", "/api/v1/me", token) +
                            HttpClient::request("GET", "/api/v1/openapi.json") +
                            HttpClient::request("GET", "/api/v1/nowhere")));
    // The three reads run from left to right, as declarations in one statement do, so each
    // variable gets the answer in its place.
    std::optional<HttpReply> me = client.read(), document = client.read(), missing = client.read();
    ASSERT_TRUE(me && document && missing);
    EXPECT_EQ(me->json().value("user").toObject().value("name").toString(), "viewer");
    EXPECT_EQ(document->json().value("openapi").toString(), "3.1.0");
    EXPECT_EQ(missing->status, 404);
}

TEST_F(Connections, SlowRequestsAndIdleConnectionsEnd) {
    HttpClient slow(service.port());
    // No blank line follows, so the request stays unfinished and its time keeps running.
    ASSERT_TRUE(slow.send("GET /api/v1/me HTTP/1.1\r\nHost: x\r\n"));
    // A byte now and then does not buy more time.
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(slow.send("X"));
    std::optional<HttpReply> reply = slow.read(2s);
    ASSERT_TRUE(reply);
    // The 400 ms count from the start of the request: if the byte sent after 200 ms restarted
    // them, a caller could hold its connection for as long as it liked.
    EXPECT_EQ(reply->status, 408);
    EXPECT_EQ(reply->json().value("error").toObject().value("code").toString(), "request_timeout");
    HttpClient idle(service.port());
    // A connection that never began a request is simply expected to close.
    EXPECT_TRUE(idle.closedWithin(2s));
}

TEST_F(Connections, ARefusedBodyIsReadOffSoThatTheCallerReadsTheAnswer) {
    HttpClient client(service.port());
    const QByteArray body(3 * 1024 * 1024, 'x');
    // A caller that sends everything before it reads (as most do without
    // Expect: 100-continue).
    ASSERT_TRUE(
        client.send("POST /api/v1/login HTTP/1.1\r\nHost: x\r\nContent-Type: "
                    "application/json\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\n\r\n" + body));
    // Closing a socket with unread bytes makes TCP reset the connection, which can destroy an
    // answer the caller has not read yet. The service therefore has to take in the 3 MB before it
    // closes.
    std::optional<HttpReply> reply = client.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413);
    // After a refusal the connection cannot be used again, since the framer takes no further
    // requests on it.
    EXPECT_EQ(reply->header("connection").toLower(), "close");
    EXPECT_TRUE(client.closedWithin(3s));
}

TEST_F(Connections, BeyondTheLimitCallersAreToldToComeBack) {
    std::vector<std::unique_ptr<HttpClient>> held;
    for (int i = 0; i < 6; ++i) {
        held.push_back(std::make_unique<HttpClient>(service.port()));
        // A whole call on each connection makes sure that the service has accepted it and counts
        // it before the extra one comes. They stay open only for the idle timeout of 400 ms.
        ASSERT_EQ(held.back()->call("GET", "/api/v1/openapi.json")->status, 200);
    }
    HttpClient extra(service.port());
    // Nothing was sent on this connection: the 503 comes without a request.
    std::optional<HttpReply> reply = extra.read(2s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503);
    held.pop_back();
    // The service learns of the closed connection a little later, so this is tried repeatedly,
    // each time on a new connection, as one that was turned away is of no further use.
    EXPECT_TRUE(glow::testing::eventually(
        [&] {
            HttpClient again(service.port());
            std::optional<HttpReply> r = again.call("GET", "/api/v1/openapi.json");
            return r && r->status == 200;
        },
        3s));
}

TEST_F(Connections, ARequestNoHandlerAnswersGetsAnError) {
    // Added on the service's thread, which is the one that uses the router while the service runs.
    service.onThread([](Service& s) {
        // It returns without a reply and keeps no copy of the call, so nothing could answer later.
        s.router().add(RouteSpec("GET", "/test/forgotten"), [](const Call&) {});
    });
    HttpClient client(service.port());
    std::optional<HttpReply> reply = client.call("GET", "/test/forgotten");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
}

// ---------------------------------------------------------------- the document

TEST(Document, EveryRouteIsDescribedWithItsRoleAndNothingElseIs) {
    ServiceThread service;
    ASSERT_TRUE(service.ok()) << service.error().toStdString();
    QFile file(":/glowd/openapi.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject paths = document.value("paths").toObject();
    // Holds entries such as "GET /api/v1/users". Every key under a path is taken for a method, so
    // a path in the document may hold nothing but methods, or the comparison at the end fails.
    QSet<QString> described;
    for (auto p = paths.begin(); p != paths.end(); ++p)
        for (const QString& method : p.value().toObject().keys())
            described << method.toUpper() + ' ' + p.key();
    QSet<QString> routed;
    service.onThread([&](Service& s) {
        // The trace below has to be set inside this lambda, as gtest keeps traces for each thread.
        for (const Router::Route& route : s.router().routes()) {
            const QString key = QString::fromLatin1(route.spec.method) + ' ' + route.spec.pattern;
            SCOPED_TRACE(key.toStdString());
            // The web console's files are no part of the API: read only, open
            // to anyone (the console logs in through the API).
            if (!route.spec.pattern.startsWith(QStringLiteral("/api/"))) {
                EXPECT_TRUE(route.spec.pattern == u"/" ||
                            route.spec.pattern.startsWith(QStringLiteral("/assets/")));
                EXPECT_EQ(QByteArray(route.spec.method), "GET");
                EXPECT_FALSE(route.spec.role.has_value());
                // Left out of the set, or the comparison with the document would ask for these to
                // be described too.
                continue;
            }
            routed << key;
            const QJsonObject operation =
                paths.value(route.spec.pattern)
                    .toObject()
                    .value(QString::fromLatin1(route.spec.method).toLower())
                    .toObject();
            // Ends only the lambda. The routes not yet visited are then missing from the set as
            // well, so the last comparison reports more than the one at fault.
            ASSERT_FALSE(operation.isEmpty());
            // A route open to anyone has no role, which matches an x-role that is absent, as that
            // reads as an empty string.
            EXPECT_EQ(operation.value("x-role").toString(),
                      route.spec.role ? roleKey(*route.spec.role) : QString());
            EXPECT_EQ(operation.contains("requestBody"), route.spec.body.has_value());
            const QJsonObject responses = operation.value("responses").toObject();
            if (route.spec.role) {
                EXPECT_TRUE(responses.contains("401"));
                EXPECT_TRUE(responses.contains("403"));
                EXPECT_EQ(operation.value("security").toArray().size(), 1);
            } else {
                EXPECT_TRUE(operation.value("security").toArray().isEmpty());
            }
            // Each query parameter and each body field is described.
            QSet<QString> parameters;
            for (const QJsonValue& p : operation.value("parameters").toArray())
                parameters << p.toObject().value("name").toString();
            for (const FieldSpec& f : route.spec.query)
                EXPECT_TRUE(parameters.contains(f.name)) << f.name.toStdString();
            for (const FieldSpec& f : route.spec.path)
                EXPECT_TRUE(parameters.contains(f.name)) << f.name.toStdString();
        }
    });
    // Equal both ways: a route without a description fails, and so does a description without a
    // route.
    EXPECT_EQ(routed, described);
}

// ---------------------------------------------------------------- jobs

// What a job uses goes when the service stops: stopping must not return
// while a job is still in its last exchange, however long that takes.
TEST(Jobs, StopWaitsForAJobPastTheLimitToEnd) {
    glow::testing::ensureCoreApplication();
    // Declared outside the block, so they outlive the registry whose job writes to them from
    // another thread.
    std::atomic<bool> started{false}, ended{false};
    {
        JobRegistry jobs(1);
        jobs.submit("slow", "alice", [&](JobContext& job) {
            started = true;
            while (!job.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The exchange under way when the stop came.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ended = true;
            return JobOutcome{false, "停止", {}};
        });
        // Stopping before the job has begun would test a job still in the queue and not one in the
        // middle of its work.
        ASSERT_TRUE(glow::testing::eventually([&] { return started.load(); }));
        // The limit is 20 ms, but the job needs 300 ms more once it sees the stop, so stop has to
        // stay well past its limit.
        jobs.stop(20);
        // Read at once and without waiting, so it holds only if stop returned after the job's last
        // step.
        EXPECT_TRUE(ended);
    }
}

TEST(Jobs, ReportProgressOnTheEventLoopAndEndWithTheirOutcome) {
    glow::testing::ensureCoreApplication();
    JobRegistry jobs(2);
    std::vector<QJsonObject> changes;
    // Set before the first job is submitted, or its "queued" would be missed. The vector has no
    // lock, so this relies on being called on this thread, through its event loop.
    jobs.onChange = [&](const QJsonObject& job) { changes.push_back(job); };
    const qint64 ok = jobs.submit("count", "alice", [](JobContext& job) {
        for (int i = 0; i < 1000; ++i) job.progress(i, 1000, QStringLiteral("第%1步").arg(i));
        return JobOutcome{true, "数完了", QJsonObject{{"counted", 1000}}};
    });
    // An exception must not leave the job's thread: it becomes the outcome "failed" with the
    // exception's text as the message.
    const qint64 broken = jobs.submit(
        "count", "bob", [](JobContext&) -> JobOutcome { throw std::runtime_error("boom"); });
    auto finished = [&](qint64 id) {
        const std::optional<QJsonObject> job = jobs.describe(id);
        return job && (job->value("state") == "succeeded" || job->value("state") == "failed");
    };
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (finished(ok) && finished(broken)) loop.quit();
    });
    poll.start(5);
    // A way out if a job never ends, so that the checks below fail instead of the test hanging.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // The reports reach this thread only while its event loop runs, so waiting with a sleep would
    // leave them undelivered.
    loop.exec();
    // Let the last reports in.
    QCoreApplication::processEvents();

    const QJsonObject done = *jobs.describe(ok);
    EXPECT_EQ(done.value("state"), "succeeded");
    EXPECT_EQ(done.value("message"), "数完了");
    EXPECT_EQ(done.value("result").toObject().value("counted").toInt(), 1000);
    EXPECT_EQ(done.value("user"), "alice");
    EXPECT_FALSE(done.value("finished").isNull());
    const QJsonObject failed = *jobs.describe(broken);
    EXPECT_EQ(failed.value("state"), "failed");
    EXPECT_TRUE(failed.value("message").toString().contains("boom"));

    // A thousand reports arrive as a few changes, each job's in order and
    // ending with its outcome.
    std::vector<QString> okStates;
    for (const QJsonObject& c : changes)
        if (c.value("id").toInteger() == ok) okStates.push_back(c.value("state").toString());
    ASSERT_FALSE(okStates.empty());
    EXPECT_EQ(okStates.front(), "queued");
    EXPECT_EQ(okStates.back(), "succeeded");
    // Counts the changes of both jobs together. The reports of the first are merged on the way, or
    // there would be at least a thousand.
    EXPECT_LT(changes.size(), 100u);
    EXPECT_FALSE(jobs.describe(999));
    // The job of bob was submitted last and so stands first, whichever of the two ended first.
    EXPECT_EQ(jobs.list(10).first().toObject().value("id").toInteger(), broken) << "newest first";
}

}  // namespace
}  // namespace glow::svc
