// glowd's site over real HTTP, in process, with glowsim's controllers on
// loopback: signs going online and offline on the event stream, composing
// coloured text and sending it with a read-back (the controller holds it,
// the log names the user and program "service"), fetching, a group send
// with a sign that fails and one that recovers, the previews, and the
// refusals (the editor's, unknown signs, roles, a busy controller, bad bodies).
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDate>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <chrono>

#include "core/common/gbk.h"
#include "eventually.h"
#include "ops/operations.h"
#include "ops/site.h"
#include "qt_main.h"
#include "service_thread.h"
#include "simulator.h"
#include "site_client.h"

namespace glow::svc {
namespace {

using namespace std::chrono_literals;
using glow::testing::eventually;
using glow::testing::HttpClient;
using glow::testing::HttpReply;
using glow::testing::ServiceThread;
using glow::testing::SiteClient;

// Percent-encodes the UTF-8 form, so "甲" becomes %E7%94%B2. A "/" or "&" inside a name is escaped
// too, which keeps the name within its path segment or query value.
QByteArray encoded(const QString& name) {
    return QUrl::toPercentEncoding(name);
}

QByteArray json(const QJsonObject& o) {
    return glow::testing::compactJson(o);
}

// Fixture that gives a test a service of its own, two simulated controllers and the two signs
// registered on them: north is 甲 and south is 乙. Test bodies act through the inherited SiteClient
// calls over HTTP, and turn to `simulator`, `north` or `south` to cause a fault or to see what a
// controller really holds. GoogleTest builds a new fixture per test, so the data folder, ports and
// tokens are not carried from one test to the next.
class Site : public ::testing::Test, protected SiteClient {
protected:
    // Evaluated as the argument of `service`, so ensureApplication() has returned before
    // ServiceThread's constructor calls ensureCoreApplication(). Keep it here rather than in
    // SetUp(), which runs after the service has already started.
    static ServiceOptions options() {
        glow::testing::ensureApplication();  // text is drawn with Qt's fonts
        ServiceOptions o;
        // Both intervals are kept far below the 5 to 10 s that the tests wait, so a change of
        // state is noticed well within those limits.
        o.events.heartbeat = 300ms;
        o.onlineRecheck = 200ms;
        return o;
    }

    // The order matters: the port is valid once the service has started, connect() fetches the
    // tokens that the admin calls send, and zone 1 exists before addSign() registers signs in it
    // by its default argument. A fatal failure here makes GoogleTest skip the test body.
    void SetUp() override {
        ASSERT_TRUE(service.ok()) << service.error().toStdString();
        connect(service.port());
        // The pairs repeat the zone and crossing that the signs are registered with below: {1, 1}
        // for 甲 and {1, 2} for 乙. Keep both sides in step when adding a controller.
        north = simulator.addController({1, 1});
        south = simulator.addController({1, 2});
        // The ports are known once serve() has returned, which is why the signs are registered
        // after it and take their port from its result.
        const auto northEnd = simulator.serve(north, sim::Transport::Tcp);
        const auto southEnd = simulator.serve(south, sim::Transport::Tcp);
        ASSERT_TRUE(northEnd && southEnd);
        ASSERT_EQ(call("POST", "/api/v1/zones", "admin", R"({"number":1,"name":"东区"})").status,
                  201);
        addSign("甲", 1, northEnd->port);
        addSign("乙", 2, southEnd->port);
    }

    // Members are destroyed in reverse order, so `service` stops its thread while the controllers
    // and the simulator still exist. Moving `simulator` below `service` would take the controllers
    // away from a running service.
    sim::Simulator simulator;
    std::shared_ptr<sim::Controller> north, south;
    ServiceThread service{options()};
};

// ---------------------------------------------------------------- signs and online state

TEST_F(Site, SignsComeOnlineAndAStoppedControllerTurnsOfflineOnTheEventStream) {
    // Opened before the wait for the signs, so the stream is already listening when the
    // controllers are closed. Whatever arrives in between stays unread in the stream until the
    // loop below goes through it.
    auto stream = std::make_unique<HttpClient>(service.port());
    ASSERT_TRUE(stream->send(HttpClient::request("GET", "/api/v1/events", tokens["viewer"])));
    ASSERT_TRUE(stream->lineStartingWith("HTTP/1.1 200"));
    // Both signs are registered and come online without anyone asking.
    ASSERT_TRUE(eventually([&] { return online("甲") && online("乙"); }, 10s));
    // The values come from different steps of SetUp(): the zone's name from the zone created
    // there, the crossing from addSign(). The program count is 0 because nothing has been
    // composed.
    const QJsonObject listed = signListed("甲");
    EXPECT_EQ(listed.value("zoneName").toString(), "东区");
    EXPECT_EQ(listed.value("crossing").toInt(), 1);
    // Stricter than online(), which accepts any state other than 0.
    EXPECT_EQ(listed.value("state").toInt(), 1);
    EXPECT_TRUE(listed.value("changed").isString());
    EXPECT_GT(listed.value("width").toInt(), 0);
    EXPECT_EQ(listed.value("programs").toInt(), 0);

    // The controllers' process ends: the re-check finds the signs gone.
    simulator.closeEndpoints();
    // A set, because the events of the two signs may come in either order and one sign may be
    // reported more than once.
    QSet<QString> offline;
    ASSERT_TRUE(eventually(
        [&] {
            // Takes at most one data line per round and waits briefly for it, so `eventually` can
            // check its own limit between rounds. Further lines are left for the next round.
            std::optional<QByteArray> line = stream->lineStartingWith("data: ", 100ms);
            if (line) {
                // mid(6) cuts off the six characters of "data: " and leaves the JSON.
                const QJsonObject data = QJsonDocument::fromJson(line->mid(6)).object();
                // A missing "state" also reads as 0 through toInt(), so the state alone would let
                // unrelated events pass. Requiring "sign" keeps out those that name no sign.
                if (data.value("state").toInt() == 0 && data.contains("sign"))
                    offline << data.value("sign").toString();
            }
            return offline.contains("甲") && offline.contains("乙");
        },
        10s));
    // The sign list has to agree with what the stream reported.
    EXPECT_FALSE(online("甲"));

    // The monitor's view went into the day's availability too.
    const QByteArray day = QDate::currentDate().toString(Qt::ISODate).toUtf8();
    // Polled, since the availability figures need not be stored yet when the offline event
    // arrives.
    EXPECT_TRUE(eventually(
        [&] {
            const QJsonArray signs =
                call("GET", "/api/v1/availability?day=" + day + "&sign=" + encoded("甲"), "viewer")
                    .json()
                    .value("signs")
                    .toArray();
            // The emptiness test comes first because signs[0] must not be read from an empty
            // array. An onlineMs above 0 shows that the time before the controllers closed was
            // counted.
            return !signs.isEmpty() && signs[0].toObject().value("onlineMs").toDouble() > 0;
        },
        10s));
}

// compose() makes one program with one area, so the count in the "sign" object and the length of
// the "programs" array must both be 1.
TEST_F(Site, ASignShowsItsProgramsAndAreas) {
    compose("甲");
    const QJsonObject sign = call("GET", signPath("甲"), "viewer").json();
    EXPECT_EQ(sign.value("sign").toObject().value("name").toString(), "甲");
    EXPECT_EQ(sign.value("sign").toObject().value("programs").toInt(), 1);
    const QJsonArray programs = sign.value("programs").toArray();
    ASSERT_EQ(programs.size(), 1);
    EXPECT_EQ(programs[0].toObject().value("areas").toArray().size(), 1);

    // The zeros in the path are the positions of the program and the area. The markup must contain
    // the second line that compose() stored there.
    const QJsonObject area = call("GET", signPath("甲") + "/programs/0/areas/0", "viewer").json();
    EXPECT_EQ(area.value("type").toInt(), 1);
    EXPECT_TRUE(area.value("markup").toString().contains("减速慢行"));
}

// ---------------------------------------------------------------- transfers

TEST_F(Site, ComposedTextIsSentWithVerifyHeldByTheControllerAndLoggedWithTheUser) {
    ASSERT_TRUE(eventually([&] { return online("甲"); }, 10s));
    compose("甲");
    // The POST is answered with 202 and a Location header. finished() polls that address as the
    // viewer until the state is "succeeded" or "failed", for up to 20 s, and returns the last job
    // it read.
    const QJsonObject job =
        finished(call("POST", signPath("甲") + "/send", "operator", R"({"verify":true})"));
    EXPECT_EQ(job.value("state").toString(), "succeeded")
        << job.value("message").toString().toStdString();
    EXPECT_EQ(job.value("kind").toString(), "send");
    EXPECT_EQ(job.value("user").toString(), "operator");
    EXPECT_FALSE(job.value("message").toString().isEmpty());
    // "verified" is a separate result from "sent": the first needs the read-back that the request
    // asked for. One program was composed, so programsSent is 1.
    const QJsonObject result = job.value("result").toObject();
    EXPECT_TRUE(result.value("sent").toBool());
    EXPECT_TRUE(result.value("verified").toBool());
    EXPECT_EQ(result.value("programsSent").toInt(), 1);
    EXPECT_GT(job.value("progress").toObject().value("maximum").toInt(), 0);

    // The controller holds the two lines, colours and all.
    const std::map<uint8_t, sim::Bytes> held = north->programs();
    // Fatal, because held.begin() is dereferenced next and that is undefined on an empty map.
    ASSERT_EQ(held.size(), 1u);
    // Built with an explicit length, so zero bytes in the program's data do not cut the search
    // short.
    const QByteArray image(reinterpret_cast<const char*>(held.begin()->second.data()),
                           qsizetype(held.begin()->second.size()));
    // The controller holds the text in GBK, so the search must use the converted bytes; the UTF-8
    // literal would not match.
    EXPECT_TRUE(image.contains(toGbk("减速慢行")));
    // The C++ literal stands for the three characters \C3. They belong to the {yellow} that
    // compose() puts before 拥堵 in the first line.
    EXPECT_TRUE(image.contains("\\C3"));  // yellow

    // The send is in the log under the account and program "service".
    QJsonObject entry;
    ASSERT_TRUE(eventually(
        [&] {
            // The filter asks for the verify operation, and this test makes one verified send on a
            // fresh data folder, so the first entry is the one wanted.
            const QJsonArray entries = call("GET", "/api/v1/log?operation=verify", "viewer")
                                           .json()
                                           .value("entries")
                                           .toArray();
            if (entries.isEmpty()) return false;
            // Copied out of the lambda, so the fields can be checked one by one after the wait
            // instead of being polled.
            entry = entries[0].toObject();
            return true;
        },
        10s));
    EXPECT_EQ(entry.value("user").toString(), "operator");
    EXPECT_EQ(entry.value("program").toString(), "service");
    EXPECT_EQ(entry.value("host").toString(), "127.0.0.1");
    EXPECT_EQ(entry.value("sign").toString(), "甲");
}

TEST_F(Site, FetchReadsTheControllersProgramsIntoTheStore) {
    ASSERT_TRUE(eventually([&] { return online("甲"); }, 10s));
    compose("甲");
    ASSERT_EQ(finished(call("POST", signPath("甲") + "/send", "operator", "{}"))
                  .value("state")
                  .toString(),
              "succeeded");
    // The store loses its program; the fetch brings it back from the controller.
    ASSERT_EQ(call("DELETE", signPath("甲") + "/programs/0", "operator").status, 204);
    // Proves that the store is empty before the fetch. Without this, the count of 1 further down
    // could be the program that was composed and not one read back.
    ASSERT_EQ(signListed("甲").value("programs").toInt(), 0);
    const QJsonObject job = finished(call("POST", signPath("甲") + "/fetch", "operator"));
    EXPECT_EQ(job.value("state").toString(), "succeeded")
        << job.value("message").toString().toStdString();
    EXPECT_EQ(job.value("result").toObject().value("programsRead").toInt(), 1);
    EXPECT_EQ(signListed("甲").value("programs").toInt(), 1);
    // The store's copy was deleted, so this text has come back from the controller and been turned
    // into markup again. It is part of the first line from compose().
    const QJsonObject area = call("GET", signPath("甲") + "/programs/0/areas/0", "viewer").json();
    EXPECT_TRUE(area.value("markup").toString().contains("前方"))
        << QJsonDocument(area).toJson().toStdString();
}

TEST_F(Site, AGroupSendRepeatsForAFlappingSignAndNamesTheSignThatFailed) {
    // A third sign is needed so that the group has one target that fails and one that succeeds,
    // with 甲 as the source of both.
    auto east = simulator.addController({1, 3});
    const auto eastEnd = simulator.serve(east, sim::Transport::Tcp);
    ASSERT_TRUE(eastEnd);
    addSign("丙", 3, eastEnd->port);
    ASSERT_TRUE(eventually([&] { return online("甲") && online("乙") && online("丙"); }, 10s));
    compose("甲");
    // 乙 drops the program's data every time: each cycle fails it again.
    const int number = call("GET", signPath("甲"), "viewer")
                           .json()
                           .value("programs")
                           .toArray()[0]
                           .toObject()
                           .value("number")
                           .toInt();
    // The fault is set by the program's own number as the API reports it, not by its position 0 in
    // the paths, since the number is what the controller knows the program by.
    south->faults().setRefuseProgram(number);
    // Three cycles are one first pass and two repeats, hence "cycles" 3 but two entries in
    // "repeats". 乙 fails in every cycle yet is listed once, and that one failure makes the whole
    // job "failed" although 丙 received its program.
    const QJsonObject job = finished(
        call("POST", "/api/v1/group-send", "operator",
             json({{"source", "甲"}, {"targets", QJsonArray{"乙", "丙"}}, {"cycles", 3}})));
    const QByteArray shown = QJsonDocument(job).toJson();
    EXPECT_EQ(job.value("kind").toString(), "group-send");
    EXPECT_EQ(job.value("state").toString(), "failed");
    const QJsonObject result = job.value("result").toObject();
    EXPECT_EQ(result.value("failed").toArray(), QJsonArray{"乙"}) << shown.toStdString();
    EXPECT_EQ(result.value("sent").toArray(), QJsonArray{"丙"}) << shown.toStdString();
    EXPECT_EQ(result.value("cycles").toInt(), 3);
    EXPECT_EQ(result.value("repeats").toArray().size(), 2);
    EXPECT_TRUE(result.value("repeats").toArray()[0].toString().startsWith("循环群发"));
    EXPECT_TRUE(job.value("message").toString().contains("乙")) << shown.toStdString();
    EXPECT_FALSE(job.value("message").toString().contains("丙")) << shown.toStdString();
    // Checked on the controllers themselves and not just in the job's report: 丙 holds the one
    // program, and 乙 holds nothing under the refused number. The cast matches the uint8_t key of
    // the map.
    EXPECT_EQ(east->programs().size(), 1u);
    EXPECT_EQ(south->programs().count(uint8_t(number)), 0u);
}

// ---------------------------------------------------------------- previews

TEST_F(Site, PreviewsArePicturesOfTheRightKind) {
    compose("甲");
    struct Case {
        QByteArray method, path, body, type, format;
    };
    // Path shared by the cases and by the final read, so the area compared at the end is the one
    // that the text preview was posted to.
    const QByteArray area = signPath("甲") + "/programs/0/areas/0";
    const Case cases[] = {
        {"GET", area + "/preview.png", {}, "image/png", "PNG"},
        {"GET", signPath("甲") + "/programs/0/preview.png?at=500", {}, "image/png", "PNG"},
        {"GET", signPath("甲") + "/programs/0/preview.gif?duration=1000", {}, "image/gif", "GIF"},
        {"POST", area + "/text-preview", R"({"lines":["{green}畅通"]})", "image/png", "PNG"},
    };
    for (const Case& c : cases) {
        // Adds the path to any failure in this round; without it the four cases could not be told
        // apart in the output.
        SCOPED_TRACE(c.path.toStdString());
        const HttpReply r = call(c.method, c.path, "operator", c.body);
        // Fatal, as decoding an error body would only add misleading failures. The body is cut to
        // 300 bytes for the output because it may be picture data.
        ASSERT_EQ(r.status, 200) << r.body.left(300).toStdString();
        EXPECT_EQ(r.header("content-type"), c.type);
        QImage image;
        // Decoding shows that the body is a real picture and not just labelled as one. For the GIF
        // a QImage holds a single frame, so this does not check the animation.
        ASSERT_TRUE(image.loadFromData(r.body, c.format.constData()));
        EXPECT_GT(image.width(), 0);
    }
    // The text preview stores nothing.
    const QJsonObject after = call("GET", area, "viewer").json();
    // 畅通 was the text of the preview request, while 减速慢行 is what compose() stored. Both checks
    // together show that the preview neither replaced the area nor added to it.
    EXPECT_FALSE(after.value("markup").toString().contains("畅通"));
    EXPECT_TRUE(after.value("markup").toString().contains("减速慢行"));
}

// ---------------------------------------------------------------- refusals

TEST_F(Site, RefusalsCarryTheirStatusCodeAndMessage) {
    compose("甲");
    struct Case {
        const char* who;
        QByteArray method, path, body;
        int status;
        QString code, message;  // message: a part of it, when it matters
    };
    const QByteArray area = signPath("甲") + "/programs/0/areas/0";
    // The statuses follow a pattern: 400 for a body whose form is wrong (broken JSON, an unknown
    // field, a wrong type), 404 for something that does not exist, 422 for a well-formed request
    // that is turned down. A width of 12 is a proper number but not a multiple of 8, so it gets
    // 422; zone 1 was created in SetUp(), so adding it again gets 422 as well.
    const Case cases[] = {
        // The editor's refusal, with its message.
        {"operator", "PUT", area + "/text", R"({"lines":["前方"],"width":12})", 422, "refused",
         "8的倍数"},
        {"operator", "POST", area + "/text-preview", R"({"lines":["前方"],"width":12})", 422,
         "refused", "8的倍数"},
        // Unknown sign, program, area.
        {"viewer", "GET", signPath("无此屏"), {}, 404, "not_found", {}},
        {"operator",
         "PUT",
         signPath("无此屏") + "/programs/0/areas/0/text",
         R"({"lines":["a"]})",
         404,
         "not_found",
         {}},
        {"operator", "POST", signPath("无此屏") + "/send", "{}", 404, "not_found", {}},
        {"viewer", "GET", signPath("甲") + "/programs/5/areas/0", {}, 404, "not_found", {}},
        {"operator", "DELETE", signPath("甲") + "/programs/300", {}, 404, "not_found", {}},
        {"operator", "DELETE", signPath("甲") + "/programs/4", {}, 404, "not_found", {}},
        // Bad bodies change nothing.
        {"operator", "PUT", area + "/text", R"({"lines":"前方"})", 400, "invalid_field", {}},
        {"operator", "PUT", area + "/text", R"({"lines":[1]})", 400, "invalid_field", {}},
        {"operator",
         "PUT",
         area + "/text",
         R"({"lines":["a"],"colour":7})",
         400,
         "invalid_field",
         {}},
        {"operator", "PUT", area + "/text", R"({"text":"a"})", 400, "unknown_field", {}},
        {"operator", "PUT", area + "/text", R"({"lines":["a"])", 400, "invalid_json", {}},
        {"operator", "PUT", area + "/picture", R"({"bmp":"***"})", 400, "invalid_field", {}},
        {"operator", "PUT", area + "/picture", R"({"bmp":"AAAA"})", 422, "refused", {}},
        {"operator",
         "POST",
         signPath("甲") + "/programs/0/move",
         R"({"step":0})",
         400,
         "invalid_field",
         {}},
        {"operator",
         "POST",
         "/api/v1/group-send",
         R"({"source":"甲","targets":[]})",
         400,
         "invalid_field",
         {}},
        {"admin",
         "PUT",
         signPath("甲") + "/blocks/display",
         R"({"fields":[1]})",
         400,
         "invalid_field",
         {}},
        {"admin", "POST", "/api/v1/zones", R"({"number":1,"name":"又一区"})", 422, "refused", {}},
    };
    // The cases run one after the other against the same sign. A new case must be one that is
    // refused, or it would change what the later ones and the final check find.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method.toStdString() + ' ' + c.path.toStdString() + ' ' +
                     c.body.toStdString());
        const HttpReply r = call(c.method, c.path, c.who, c.body);
        // Not fatal, so one wrong status does not hide the results of the remaining cases.
        EXPECT_EQ(r.status, c.status) << r.body.toStdString();
        const QJsonObject error = r.json().value("error").toObject();
        EXPECT_EQ(error.value("code").toString(), c.code);
        // Holds for every case, including those whose expected message is left empty and so is not
        // compared.
        EXPECT_FALSE(error.value("message").toString().isEmpty());
        if (!c.message.isEmpty()) {
            EXPECT_TRUE(error.value("message").toString().contains(c.message));
        }
    }
    // Nothing of it reached the area.
    EXPECT_TRUE(call("GET", area, "viewer").json().value("markup").toString().contains("减速慢行"));
}

// Every route that changes something refuses a viewer, and each route of
// the controller and the registry refuses an operator, before anything runs.
TEST_F(Site, EachRoleIsRefusedEveryRouteAboveIt) {
    // Method and pattern of the routes that need more than the viewer's role. Routes without a
    // role are left out, as there is nobody they could refuse.
    std::vector<std::pair<QByteArray, QString>> routes;
    // The router is read on the service's own thread. onThread() blocks until the lambda is done,
    // so filling local variables by reference is sound.
    service.onThread([&](Service& s) {
        for (const Router::Route& route : s.router().routes())
            if (route.spec.role && *route.spec.role != Role::Viewer)
                routes.emplace_back(route.spec.method, route.spec.pattern);
    });
    // Keyed by method and pattern with a space between, and looked up below with the same key. Its
    // filter is wider than that of `routes`, so each lookup finds an entry and operator[] adds no
    // default role.
    std::map<QString, Role> needed;
    service.onThread([&](Service& s) {
        for (const Router::Route& route : s.router().routes())
            if (route.spec.role)
                needed[route.spec.method + ' ' + route.spec.pattern] = *route.spec.role;
    });
    // Guards against an empty or nearly empty route table, with which the loop below would pass
    // without testing much.
    ASSERT_GT(routes.size(), 20u);
    int refused = 0;
    for (const auto& [method, pattern] : routes) {
        QString path = pattern;
        // Fills the placeholders with plausible values. 甲 has no programs in this test, so program
        // 0 does not exist: a 404 instead of the 403 would mean that the path was looked up before
        // the role was checked.
        path.replace("{sign}", encoded("甲"))
            .replace("{program}", "0")
            .replace("{area}", "0")
            .replace("{block}", "display")
            .replace("{name}", encoded("甲"))
            .replace("{number}", "1")
            .replace("{id}", "1");
        const Role role = needed[method + ' ' + pattern];
        for (const char* who : {"viewer", "operator"}) {
            // An operator route is tried by the viewer alone and adds 1 to `refused`; a route
            // above the operator is tried by both and adds 2.
            const bool allowed = std::string(who) == "operator" && role == Role::Operator;
            if (allowed) continue;
            SCOPED_TRACE(std::string(who) + ' ' + method.toStdString() + ' ' + path.toStdString());
            const HttpReply r =
                call(method, path.toUtf8(), who, method == "GET" ? QByteArray() : "{}");
            EXPECT_EQ(r.status, 403) << r.body.toStdString();
            ++refused;
        }
    }
    // The viewer alone gives one refusal per route, so 21 routes would give 21. Passing 30 takes
    // operator refusals too, unless there are more than 30 routes.
    EXPECT_GT(refused, 30);
    // Nothing was added meanwhile.
    EXPECT_EQ(signListed("甲").value("programs").toInt(), 0);
}

// While a send holds the sign's transfer lock, another transfer to it is
// refused at once as busy, with the desktop's message, and sends nothing.
TEST_F(Site, TheSignIsBusyWhileATransferHoldsIt) {
    ASSERT_TRUE(eventually([&] { return online("甲"); }, 10s));
    compose("甲");
    // With the program from compose() this makes four, which together with the delayed replies
    // keeps the send going long enough for the two attempts below.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(call("POST", signPath("甲") + "/programs", "operator").status, 201);
    north->faults().setReplyDelay(200);
    // The reply is kept because its Location is needed twice: to watch the progress now and to
    // wait for the end later.
    const HttpReply accepted = call("POST", signPath("甲") + "/send", "operator", "{}");
    ASSERT_EQ(accepted.status, 202);
    // The send holds the lock once its bar has a range.
    ASSERT_TRUE(eventually(
        [&] {
            // The 202 says just that the job was taken. Trying a second transfer before the lock
            // is held could find the sign free.
            return call("GET", accepted.header("location"), "viewer")
                       .json()
                       .value("progress")
                       .toObject()
                       .value("maximum")
                       .toInt() > 0;
        },
        10s));
    // Both directions are tried, since a fetch needs the same lock as a send. The refusal must be
    // an immediate 409, not a 202 with a job that fails later.
    for (const QByteArray& path : {QByteArray("/send"), QByteArray("/fetch")}) {
        SCOPED_TRACE(path.toStdString());
        const HttpReply second =
            call("POST", signPath("甲") + path, "operator", path == "/send" ? "{}" : "");
        EXPECT_EQ(second.status, 409) << second.body.toStdString();
        const QJsonObject error = second.json().value("error").toObject();
        EXPECT_EQ(error.value("code").toString(), "busy");
        EXPECT_TRUE(error.value("message").toString().contains("正在传输中"))
            << error.value("message").toString().toStdString();
    }
    // Lifted before the wait, so that the rest of the first send fits into the 20 s that
    // finished() allows.
    north->faults().setReplyDelay(0);
    EXPECT_EQ(finished(accepted).value("state").toString(), "succeeded");
    // Free again: a send is taken.
    EXPECT_EQ(finished(call("POST", signPath("甲") + "/send", "operator", "{}"))
                  .value("state")
                  .toString(),
              "succeeded");
}

// ---------------------------------------------------------------- the registry

// Another program (glowctl, glowdesk) changes the data folder: the service
// takes the new registry and the sign's new programs without being told.
TEST_F(Site, ChangesOfAnotherProgramAreTakenUp) {
    // A second Site opened on the same data folder inside the test process. It goes past the HTTP
    // API, so the service can learn of its changes only from the stored data.
    ops::Site::Options options;
    options.dataDir = service.dataDir();
    options.program = "glowctl";
    ops::Site other(options);
    ops::Operations ops(other);
    // There is no login on this way in, so the caller states its own access. Administer is given
    // because a device is added below.
    ops::Caller caller;
    caller.program = "glowctl";
    caller.access = ops::roleAccess(ops::Access::Administer);
    // Zone 1 exists from SetUp(), and crossing 4 differs from the 1 and 2 in use. No controller is
    // served for this sign: the test waits for it to be listed, not for it to come online.
    ops::DeviceFields device;
    device.name = QStringLiteral("丁");
    device.zone = 1;
    device.crossing = 4;
    device.transport = 0;
    device.linkMode = 0;
    device.ip = QStringLiteral("127.0.0.1");
    device.port = QStringLiteral("9");
    ASSERT_TRUE(ops.addDevice(caller, device)) << "";
    EXPECT_TRUE(eventually([&] { return !signListed("丁").isEmpty(); }, 5s));

    // The service reads 甲's programs first, then glowctl adds one.
    ASSERT_EQ(signListed("甲").value("programs").toInt(), 0);
    // The count of 0 read just before matters: had the service first looked at 甲 after this
    // change, it would have found one program without having to notice that anything changed.
    ASSERT_TRUE(ops.addProgram(caller, "甲"));
    // This wait must come before the next request. glowctl's program has position 0, so the
    // service's own must be answered with 1; adding to an outdated copy would give 0.
    EXPECT_TRUE(eventually([&] { return signListed("甲").value("programs").toInt() == 1; }, 5s));
    // And the service's own change builds on it.
    EXPECT_EQ(
        call("POST", signPath("甲") + "/programs", "operator").json().value("program").toInt(), 1);
}

TEST_F(Site, RegistryChangesReachTheSignList) {
    // Changes made through the service itself show in the very next call, so this test reads the
    // list directly instead of polling as the test before it does.
    ASSERT_EQ(call("PUT", "/api/v1/zones/1", "admin", R"({"name":"西区"})").status, 200);
    EXPECT_EQ(signListed("甲").value("zoneName").toString(), "西区");
    const HttpReply device = call("GET", "/api/v1/devices/" + encoded("乙"), "viewer");
    ASSERT_EQ(device.status, 200);
    EXPECT_EQ(device.json().value("crossing").toInt(), 2);
    // Answers 200, unlike the deletion of a program, which answers 204.
    ASSERT_EQ(call("DELETE", "/api/v1/devices/" + encoded("乙"), "admin").status, 200);
    EXPECT_TRUE(signListed("乙").isEmpty());
    EXPECT_EQ(call("GET", "/api/v1/devices/" + encoded("乙"), "viewer").status, 404);
    // Deleting the same device again is a 404 and not a silent success, so a client can tell that
    // nothing was removed.
    EXPECT_EQ(call("DELETE", "/api/v1/devices/" + encoded("乙"), "admin").status, 404);
}

}  // namespace
}  // namespace glow::svc
