// Two glowd nodes on one PostgreSQL schema of the test cluster, each with a
// data folder of its own whose registry names signs on its own glowsim
// controllers: node A lists B's signs with their live state, an operator
// on A composes and sends to B's sign (it lands on B's controller and is
// logged once, for that operator), the refusals through A (roles, a group
// across nodes), a group of B's signs run on B, and B killed, restarted
// and stopped as A sees it.
//
// A runs in process; B is the glowd program. The link to the controllers
// is one table of connection slots per process (as one node is one
// process), so two sites in one process would share slots.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <map>
#include <set>

#include "core/common/gbk.h"
#include "eventually.h"
#include "fleet/fleet.h"
#include "fleet_nodes.h"
#include "http_client.h"
#include "qt_main.h"
#include "scratch_database.h"
#include "service_thread.h"
#include "simulator.h"
#include "site_client.h"

namespace glow::svc {
namespace {

using namespace std::chrono_literals;
using glow::testing::BackendKind;
using glow::testing::compactJson;
using glow::testing::eventually;
using glow::testing::HttpClient;
using glow::testing::HttpReply;
using glow::testing::ScratchDatabase;
using glow::testing::ServiceThread;
using glow::testing::SiteClient;

// Both nodes judge a heartbeat by this limit (glowd takes whole seconds, 2 at least).
constexpr std::chrono::milliseconds kOfflineAfter = 2s;

// What a controller holds, as one run of bytes.
QByteArray heldText(const sim::Controller& controller) {
    QByteArray all;
    for (const auto& [number, bytes] : controller.programs())
        all += QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    return all;
}

class FleetSite : public ::testing::Test {
protected:
    // A node's signs: its controllers (glowsim, in this process) and its API.
    struct Node {
        sim::Simulator simulator;
        std::map<QString, std::shared_ptr<sim::Controller>> controllers;
        SiteClient api;
        quint16 port() const { return api.port(); }
    };

    // Zone `zone` of `node`'s registry with `signs`, each on a controller
    // of its own at the crossing of its place in the list.
    static void addSigns(Node& node, int zone, const QString& zoneName, const QStringList& signs) {
        ASSERT_EQ(node.api
                      .call("POST", "/api/v1/zones", "admin",
                            compactJson({{"number", zone}, {"name", zoneName}}))
                      .status,
                  201);
        for (int i = 0; i < signs.size(); ++i) {
            auto controller = node.simulator.addController({uint8_t(zone), uint8_t(i + 1)});
            const auto end = node.simulator.serve(controller, sim::Transport::Tcp);
            ASSERT_TRUE(end);
            node.controllers[signs[i]] = controller;
            node.api.addSign(signs[i], i + 1, end->port, zone);
        }
    }

    ServiceOptions optionsOfA() const {
        glow::testing::ensureApplication();  // text is drawn with Qt's fonts
        ServiceOptions o;
        o.database = db.url();
        o.fleet = glow::testing::testFleetOptions("A");
        o.fleet->offlineAfter = kOfflineAfter;
        o.events.heartbeat = 300ms;
        o.onlineRecheck = 200ms;
        return o;
    }

    // Starts the glowd program as node B on its data folder; its port, or 0.
    quint16 startB() {
        b.process = std::make_unique<QProcess>();
        b.process->setStandardErrorFile(b.data.filePath("stderr.txt"), QIODevice::Append);
        b.process->start(GLOWD,
                         {"--data-dir", b.data.filePath("site"), "--database", db.url(), "--listen",
                          "127.0.0.1:0", "--node-name", "B", "--node-secret-file",
                          b.data.filePath("secret"), "--node-offline-after", "2s"});
        // "glowd: listening on http://127.0.0.1:PORT"
        if (!b.process->waitForReadyRead(20000)) return 0;
        const QByteArray line = b.process->readLine().trimmed();
        const quint16 port = quint16(line.mid(line.lastIndexOf(':') + 1).toUInt());
        if (port) b.api.connect(port);
        return port;
    }
    QString stderrOfB() const {
        QFile file(b.data.filePath("stderr.txt"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    void SetUp() override {
        a.service = std::make_unique<ServiceThread>(optionsOfA());
        ASSERT_TRUE(a.service->ok()) << a.service->error().toStdString();
        a.api.connect(a.service->port());
        ASSERT_NO_FATAL_FAILURE(addSigns(a, 1, "东区", {"甲"}));

        // B's folder: the fleet's secret, and a re-check of online signs
        // every second (set.ini) so that a lost controller shows soon.
        ASSERT_TRUE(b.data.isValid() && QDir(b.data.path()).mkpath("site"));
        QFile secret(b.data.filePath("secret"));
        ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
        secret.write(glow::testing::kFleetSecret);
        secret.close();
        secret.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        QFile settings(b.data.filePath("site/set.ini"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(toGbk("[系统参数]\r\n在线检查间隔=1\r\n"));
        settings.close();
        ASSERT_GT(startB(), 0) << stderrOfB().toStdString();
        ASSERT_NO_FATAL_FAILURE(addSigns(b, 2, "西区", {"乙", "丙"}));

        // Both nodes' signs online as A lists them.
        ASSERT_TRUE(eventually(
            [&] { return state(a, "甲") == 1 && state(a, "乙") == 1 && state(a, "丙") == 1; }, 15s))
            << QJsonDocument(a.api.call("GET", "/api/v1/signs", "viewer").json())
                   .toJson()
                   .toStdString();
    }

    void TearDown() override {
        if (b.process && b.process->state() != QProcess::NotRunning) {
            b.process->terminate();
            if (!b.process->waitForFinished(10000)) b.process->kill();
            b.process->waitForFinished(5000);
        }
    }

    // The sign's state as `on` lists it; -1 when it is not listed.
    static int state(Node& on, const QString& sign) {
        const QJsonObject listed = on.api.signListed(sign);
        return listed.isEmpty() ? -1 : listed.value("state").toInt();
    }

    // The shared log's entries of `sign` (newest first), read through `on`.
    static QJsonArray logOf(Node& on, const QString& sign) {
        return on.api
            .call("GET", "/api/v1/log?sign=" + QUrl::toPercentEncoding(sign) + "&limit=100",
                  "viewer")
            .json()
            .value("entries")
            .toArray();
    }

    ScratchDatabase db{BackendKind::Postgres};
    struct : Node {
        std::unique_ptr<ServiceThread> service;
    } a;
    struct : Node {
        QTemporaryDir data;
        std::unique_ptr<QProcess> process;
    } b;
};

// ---------------------------------------------------------------- the fleet's list

TEST_F(FleetSite, EachNodeListsBothNodesSignsLiveAndAControllerLostOnBReachesA) {
    const QJsonObject mine = a.api.signListed("甲");
    EXPECT_EQ(mine.value("node").toString(), "A");
    EXPECT_EQ(mine.value("zoneName").toString(), "东区");
    for (const QString& name : {QString("乙"), QString("丙")}) {
        SCOPED_TRACE(name.toStdString());
        const QJsonObject listed = a.api.signListed(name);
        EXPECT_EQ(listed.value("node").toString(), "B");
        EXPECT_FALSE(listed.value("nodeOffline").toBool(true));
        EXPECT_TRUE(listed.value("changed").isString());
        // The rest as B lists it: B's registry, B's zone, the size B's
        // controller reported.
        const QJsonObject own = b.api.signListed(name);
        for (const char* key : {"zone", "zoneName", "crossing", "width", "height", "programs"})
            EXPECT_EQ(listed.value(key), own.value(key)) << key;
        EXPECT_EQ(listed.value("zoneName").toString(), "西区");
    }
    // And B lists A's sign.
    EXPECT_TRUE(eventually([&] { return state(b, "甲") == 1; }, 5s));
    EXPECT_EQ(b.api.signListed("甲").value("node").toString(), "A");

    // B's controllers' process ends: B's monitor sees its signs go, and A's
    // subscriber hears it from B.
    std::unique_ptr<HttpClient> events = glow::testing::subscribe(a.port(), a.api.tokens["viewer"]);
    b.simulator.closeEndpoints();
    std::set<QString> offline;
    while (offline.size() < 2) {
        const std::optional<QJsonObject> e = glow::testing::nextEvent(*events, "online", 10s);
        ASSERT_TRUE(e) << "seen offline: " << offline.size();
        EXPECT_EQ(e->value("node").toString(), "B");
        if (e->value("state").toInt() == 0) offline.insert(e->value("sign").toString());
    }
    EXPECT_EQ(offline, (std::set<QString>{"乙", "丙"}));
    // A lists them offline: their own state, not their node's.
    EXPECT_TRUE(eventually([&] { return state(a, "乙") == 0 && state(a, "丙") == 0; }, 5s));
    EXPECT_FALSE(a.api.signListed("乙").value("nodeOffline").toBool(true));
    EXPECT_EQ(state(a, "甲"), 1);
}

// ---------------------------------------------------------------- through A to B

TEST_F(FleetSite, TextComposedAndSentThroughAIsHeldByBsControllerAndLoggedOnceForTheCaller) {
    // The operator's requests come from an address of their own, to tell
    // the caller's address in the log from A's.
    a.api.from = "127.0.0.2";
    a.api.compose("乙");
    // B stored it: its own API shows the area.
    const QJsonObject area =
        b.api.call("GET", SiteClient::signPath("乙") + "/programs/0/areas/0", "viewer").json();
    EXPECT_TRUE(area.value("markup").toString().contains("减速慢行"))
        << QJsonDocument(area).toJson().toStdString();
    // Nothing of it on A's own sign.
    EXPECT_EQ(a.api.signListed("甲").value("programs").toInt(), 0);

    const HttpReply accepted =
        a.api.call("POST", SiteClient::signPath("乙") + "/send", "operator", R"({"verify":true})");
    ASSERT_EQ(accepted.status, 202) << accepted.body.toStdString();
    EXPECT_EQ(accepted.header("x-glow-answered-by"), "B");
    const qint64 id = qint64(accepted.json().value("job").toDouble());
    EXPECT_EQ(accepted.json().value("node").toString(), "B");
    EXPECT_EQ(accepted.header("location"), "/api/v1/nodes/B/jobs/" + QByteArray::number(id));
    const QJsonObject job = a.api.finished(accepted);
    EXPECT_EQ(job.value("state").toString(), "succeeded")
        << job.value("message").toString().toStdString();
    EXPECT_EQ(job.value("user").toString(), "operator");
    EXPECT_TRUE(job.value("result").toObject().value("verified").toBool());

    // B's controller holds the lines; A's holds nothing.
    const QByteArray held = heldText(*b.controllers.at("乙"));
    EXPECT_TRUE(held.contains(toGbk("减速慢行")));
    EXPECT_TRUE(held.contains("\\C3"));  // yellow
    EXPECT_TRUE(a.controllers.at("甲")->programs().empty());
    EXPECT_TRUE(b.controllers.at("丙")->programs().empty());

    // The shared log: the send once (with its read-back once), by the
    // operator through the service, from the operator's address (not A's).
    QJsonArray entries;
    ASSERT_TRUE(eventually(
        [&] {
            entries = logOf(a, "乙");
            for (const QJsonValue& e : entries)
                if (e.toObject().value("operation").toString() == "verify") return true;
            return false;
        },
        10s));
    std::map<QString, int> operations;
    for (const QJsonValue& value : entries) {
        const QJsonObject e = value.toObject();
        ++operations[e.value("operation").toString()];
        if (e.value("operation").toString() == "registry") continue;  // the sign's setup
        SCOPED_TRACE(QJsonDocument(e).toJson().toStdString());
        EXPECT_EQ(e.value("user").toString(), "operator");
        EXPECT_EQ(e.value("program").toString(), "service");
        EXPECT_EQ(e.value("host").toString(), "127.0.0.2");
        EXPECT_EQ(e.value("zone").toInt(), 2);
    }
    // Each step once: the program, its area and its text; the send and its read-back.
    EXPECT_EQ(operations["programs"], 3);
    EXPECT_EQ(operations["download"], 1);
    EXPECT_EQ(operations["verify"], 1);
    // B's own reading of the log is the same log.
    EXPECT_EQ(logOf(b, "乙").size(), entries.size());
}

// Refusals for B's sign through A: the caller's role is checked on A,
// anything else is B's answer as if it were A's; none of it changes B.
TEST_F(FleetSite, RefusalsThroughAForBsSignsChangeNothingOnB) {
    a.api.compose("乙");
    const QByteArray sign = SiteClient::signPath("乙");
    const QByteArray area = sign + "/programs/0/areas/0";
    struct Case {
        const char* who;
        QByteArray method, path, body;
        int status;
        QByteArray code;
        QByteArray answeredBy;  // empty: A answered itself
    };
    const Case cases[] = {
        {"viewer", "POST", sign + "/send", R"({"verify":true})", 403, "forbidden", {}},
        {"viewer", "PUT", area + "/text", R"({"lines":["畅通"]})", 403, "forbidden", {}},
        {"viewer", "POST", sign + "/programs", {}, 403, "forbidden", {}},
        {"operator", "PUT", sign + "/blocks/display", R"({"fields":[1]})", 403, "forbidden", {}},
        {"viewer",
         "POST",
         "/api/v1/group-send",
         R"({"source":"乙","targets":["丙"]})",
         403,
         "forbidden",
         {}},
        // Across the nodes: refused, naming each node's signs.
        {"operator",
         "POST",
         "/api/v1/group-send",
         R"({"source":"甲","targets":["乙"]})",
         409,
         "mixed_nodes",
         {}},
        {"operator",
         "POST",
         "/api/v1/group-send",
         R"({"source":"乙","targets":["丙","甲"]})",
         409,
         "mixed_nodes",
         {}},
        // B's own refusals.
        {"operator", "PUT", area + "/text", R"({"lines":"畅通"})", 400, "invalid_field", "B"},
        {"operator", "PUT", area + "/text", R"({"lines":["畅通"],"width":12})", 422, "refused",
         "B"},
        {"viewer", "GET", sign + "/programs/5/areas/0", {}, 404, "not_found", "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.who) + ' ' + c.method.toStdString() + ' ' +
                     c.path.toStdString() + ' ' + c.body.toStdString());
        const HttpReply r = a.api.call(c.method, c.path, c.who, c.body);
        EXPECT_EQ(r.status, c.status) << r.body.toStdString();
        const QJsonObject error = r.json().value("error").toObject();
        EXPECT_EQ(error.value("code").toString().toUtf8(), c.code);
        EXPECT_FALSE(error.value("message").toString().isEmpty());
        EXPECT_EQ(r.header("x-glow-answered-by"), c.answeredBy);
        if (c.code == "mixed_nodes") {
            EXPECT_TRUE(error.value("message").toString().contains("A：甲"));
            EXPECT_TRUE(error.value("message").toString().contains("B："));
        }
    }
    // B's sign kept its one program and text; no controller got anything.
    EXPECT_EQ(b.api.signListed("乙").value("programs").toInt(), 1);
    EXPECT_TRUE(
        b.api.call("GET", area, "viewer").json().value("markup").toString().contains("减速慢行"));
    for (const Node* node : {static_cast<Node*>(&a), static_cast<Node*>(&b)})
        for (const auto& [name, controller] : node->controllers)
            EXPECT_TRUE(controller->programs().empty()) << name.toStdString();
    // The log has the sign's setup and the compose's changes only.
    for (const QJsonValue& e : logOf(a, "乙")) {
        const QString operation = e.toObject().value("operation").toString();
        EXPECT_TRUE(operation == "registry" || operation == "programs")
            << QJsonDocument(e.toObject()).toJson().toStdString();
    }
}

TEST_F(FleetSite, AGroupOfBsSignsSentThroughARunsOnB) {
    a.api.compose("乙");
    const HttpReply accepted =
        a.api.call("POST", "/api/v1/group-send", "operator",
                   compactJson({{"source", "乙"}, {"targets", QJsonArray{"丙"}}}));
    ASSERT_EQ(accepted.status, 202) << accepted.body.toStdString();
    EXPECT_EQ(accepted.header("x-glow-answered-by"), "B");
    EXPECT_EQ(accepted.json().value("node").toString(), "B");
    EXPECT_TRUE(accepted.header("location").startsWith("/api/v1/nodes/B/jobs/"));
    const QJsonObject job = a.api.finished(accepted);
    EXPECT_EQ(job.value("kind").toString(), "group-send");
    EXPECT_EQ(job.value("state").toString(), "succeeded")
        << job.value("message").toString().toStdString();
    EXPECT_EQ(job.value("result").toObject().value("sent").toArray(), QJsonArray{"丙"});
    EXPECT_TRUE(heldText(*b.controllers.at("丙")).contains(toGbk("减速慢行")));
    EXPECT_TRUE(a.controllers.at("甲")->programs().empty());

    // Logged once, for the operator.
    QJsonArray entries;
    ASSERT_TRUE(eventually(
        [&] {
            entries = a.api.call("GET", "/api/v1/log?operation=group-send", "viewer")
                          .json()
                          .value("entries")
                          .toArray();
            return !entries.isEmpty();
        },
        10s));
    ASSERT_EQ(entries.size(), 1) << QJsonDocument(entries).toJson().toStdString();
    const QJsonObject entry = entries[0].toObject();
    EXPECT_EQ(entry.value("user").toString(), "operator");
    EXPECT_EQ(entry.value("program").toString(), "service");
    EXPECT_EQ(entry.value("zone").toInt(), 2);
}

// ---------------------------------------------------------------- B stops and returns

// B's process dies without a word: A shows its signs as 节点离线 once its
// heartbeat is older than the limit, refuses their requests, and shows
// their states again when B is back; B stopped in order shows at once.
TEST_F(FleetSite, BKilledShowsItsSignsNodeOfflineOnAUntilItIsBackAndStoppedAtOnce) {
    std::unique_ptr<HttpClient> events = glow::testing::subscribe(a.port(), a.api.tokens["viewer"]);
    const auto killed = std::chrono::steady_clock::now();
    b.process->kill();
    ASSERT_TRUE(b.process->waitForFinished(10000));
    // Within the limit and the heartbeat that may have been just missed.
    const std::chrono::milliseconds within = kOfflineAfter + kOfflineAfter / 5 + 1s;
    ASSERT_TRUE(eventually(
        [&] { return state(a, "乙") == kNodeOffline && state(a, "丙") == kNodeOffline; }, within));
    EXPECT_LT(std::chrono::steady_clock::now() - killed, within);
    EXPECT_TRUE(a.api.signListed("乙").value("nodeOffline").toBool());
    EXPECT_EQ(state(a, "甲"), 1);
    const std::optional<QJsonObject> gone = glow::testing::nextEvent(*events, "node");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->value("node").toString(), "B");
    EXPECT_FALSE(gone->value("online").toBool(true));
    // Its signs' requests are refused at once, saying why.
    const HttpReply refused =
        a.api.call("POST", SiteClient::signPath("乙") + "/send", "operator", "{}");
    EXPECT_EQ(refused.status, 503);
    EXPECT_TRUE(refused.json().value("error").toObject().value("message").toString().contains(
        kNodeOfflineText))
        << refused.body.toStdString();

    // B again on its data folder, once its name is free (its last heartbeat
    // older than the limit by the database's clock).
    ASSERT_TRUE(eventually(
        [&] {
            for (const QJsonValue& n :
                 a.api.call("GET", "/api/v1/nodes", "viewer").json().value("nodes").toArray())
                if (n.toObject().value("name").toString() == "B")
                    return n.toObject().value("heartbeatAgeMs").toDouble() >
                           double(kOfflineAfter.count() + 200);
            return false;
        },
        5s));
    ASSERT_GT(startB(), 0) << stderrOfB().toStdString();
    EXPECT_TRUE(eventually(
        [&] {
            return state(a, "乙") == 1 && state(a, "丙") == 1 &&
                   !a.api.signListed("乙").value("nodeOffline").toBool(true);
        },
        10s))
        << QJsonDocument(a.api.call("GET", "/api/v1/signs", "viewer").json())
               .toJson()
               .toStdString();
    const std::optional<QJsonObject> back = glow::testing::nextEvent(*events, "node");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->value("online").toBool());
    // A reaches it at its new address.
    EXPECT_EQ(a.api.call("GET", SiteClient::signPath("乙") + "/node", "viewer")
                  .json()
                  .value("url")
                  .toString(),
              QString("http://127.0.0.1:%1").arg(b.port()));

    // Stopped in order, B says so: no wait for the limit.
    b.process->terminate();
    ASSERT_TRUE(b.process->waitForFinished(10000));
    EXPECT_EQ(b.process->exitCode(), 0) << stderrOfB().toStdString();
    EXPECT_TRUE(eventually([&] { return state(a, "乙") == kNodeOffline; }, 1s));
}

}  // namespace
}  // namespace glow::svc
