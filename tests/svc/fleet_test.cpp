// Two glowd nodes in process, each with its own data folder and signs, on
// one PostgreSQL schema of the test cluster: the fleet-wide list, online
// changes relayed between the nodes, requests for the other node's sign
// passed on with the caller, signed node requests (forged, replayed), a
// node that stops beating or stops in order, the start-up refusals (an
// older node, a name in use, SQLite).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "eventually.h"
#include "fleet/fleet.h"
#include "fleet/fleet_store.h"
#include "fleet/node_auth.h"
#include "fleet_nodes.h"
#include "http_client.h"
#include "scratch_database.h"
#include "service/options.h"
#include "service_thread.h"
#include "site_client.h"

namespace glow::svc {
namespace {

using namespace std::chrono_literals;
using glow::testing::BackendKind;
using glow::testing::eventually;
using glow::testing::HttpClient;
using glow::testing::HttpReply;
using glow::testing::login;
using glow::testing::nextEvent;
using glow::testing::ScratchDatabase;
using glow::testing::ServiceThread;
using glow::testing::subscribe;

// Starts services in the test process through startNode() or node(), then acts as a client of one
// node and looks for the effect on another. What one node does reaches the others some time later,
// so the tests poll with signBecomes() or eventually(), or block in nextEvent(), before they
// assert. A LocalSigns is the state a test shares with its node: the test edits it under its mutex
// and the service reads it through a callback. The last test runs the glowd program as separate
// processes instead and reads its output and exit status.
const QByteArray kSecret = glow::testing::kFleetSecret;

// Builds one entry of a node's sign list. The fixed fields, such as width 64 and programs 2, are
// looked for on the other node to show that they travel along. `changed` starts as JSON null, so a
// non-empty value later shows that an online change reached the entry.
QJsonObject sign(const QString& name, int zone, int crossing, int state) {
    return QJsonObject{
        {"name", name},         {"zone", zone},   {"zoneName", "区" + QString::number(zone)},
        {"crossing", crossing}, {"state", state}, {"changed", QJsonValue()},
        {"width", 64},          {"height", 32},   {"sizePlanned", false},
        {"programs", 2}};
}

// What a node's site would list: changed by the test, read by the service.
struct LocalSigns {
    // Guards `signs`, which the test thread edits while the service may be copying it.
    std::mutex mutex;
    QJsonArray signs;
    // While set, a list is handed over this long after it was made (a
    // site's list that takes its time); such lists are counted.
    std::atomic<int> slowMs{0};
    // The first counts a slow list once its copy is taken, the second once its delay is over. A
    // test that sees the first at 1 knows the old state is already in the copy, so a change made
    // from then on is not in that list.
    std::atomic<int> slowListsMade{0}, slowListsDone{0};
    QJsonArray get() {
        // The copy is taken under the lock and the delay runs after the lock is released, so a
        // test can edit `signs` while an older copy is still on its way. Sleeping inside the lock
        // would hold that edit back until the delay had passed.
        QJsonArray made;
        {
            std::lock_guard lock(mutex);
            made = signs;
        }
        if (const int ms = slowMs.load(); ms > 0) {
            ++slowListsMade;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            ++slowListsDone;
        }
        return made;
    }
};

class FleetTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the service is gone before the node drops its
    // share of the list.
    struct Node {
        std::shared_ptr<LocalSigns> signs = std::make_shared<LocalSigns>();
        std::unique_ptr<ServiceThread> service;
        quint16 port() const { return service->port(); }
    };

    FleetOptions fleetOptions(const QString& name) const {
        return glow::testing::testFleetOptions(name);
    }

    // Starts node `name` listing `signs`; its start-up error in *error.
    std::unique_ptr<Node> startNode(const QString& name, QJsonArray signs, QString* error = nullptr,
                                    const std::function<void(ServiceOptions&)>& tune = {}) {
        auto node = std::make_unique<Node>();
        // Filled before the service exists, so this needs no lock, and the first list the service
        // asks for already has these signs.
        node->signs->signs = std::move(signs);
        ServiceOptions options;
        options.database = db_.url();
        options.fleet = fleetOptions(name);
        options.events.heartbeat = 60s;
        // Called after the defaults are set and before the service is built, so a test can
        // override any of them, such as the reconcile interval or the TLS setup.
        if (tune) tune(options);
        // The callback gets a share of the list of its own, not a pointer into the node, so the
        // list lives as long as the service may ask for it.
        std::shared_ptr<LocalSigns> local = node->signs;
        node->service = std::make_unique<ServiceThread>(options, [local](Service& service) {
            service.setLocalSigns([local] { return local->get(); });
        });
        // The node is returned even when its start failed; the caller tells by service->ok() and
        // finds the reason in *error.
        if (error) *error = node->service->error();
        return node;
    }

    // A node that must start.
    std::unique_ptr<Node> node(const QString& name, QJsonArray signs,
                               const std::function<void(ServiceOptions&)>& tune = {}) {
        QString error;
        std::unique_ptr<Node> n = startNode(name, std::move(signs), &error, tune);
        // EXPECT and not ASSERT, because an ASSERT can only be used in a function that returns
        // void. After a failed start the test goes on and fails again at its first request.
        EXPECT_TRUE(n->service->ok()) << error.toStdString();
        return n;
    }

    // GET /api/v1/fleet/signs on `port`, by sign name.
    std::map<QString, QJsonObject> fleetSigns(quint16 port, const QByteArray& token) {
        HttpClient client(port);
        // Keyed by name, so signs of the same name on two nodes collapse into one entry. A test
        // that needs both has to count the raw array.
        std::map<QString, QJsonObject> found;
        std::optional<HttpReply> reply = client.call("GET", "/api/v1/fleet/signs", token);
        // A failed call gives an empty map, which signBecomes() treats as "not there yet" and
        // tries again.
        if (!reply || reply->status != 200) return found;
        for (const QJsonValue& s : reply->json().value("signs").toArray())
            found[s.toObject().value("name").toString()] = s.toObject();
        return found;
    }

    // Waits until `sign` on `port`'s fleet list satisfies `want`.
    bool signBecomes(quint16 port, const QByteArray& token, const QString& name,
                     const std::function<bool(const QJsonObject&)>& want,
                     std::chrono::milliseconds limit = 5s) {
        // A sign missing from the list counts the same as one that does not satisfy `want`. False
        // therefore means that no poll within the limit found it, and a test that expects false
        // waits out the whole limit.
        return eventually(
            [&] {
                const auto signs = fleetSigns(port, token);
                const auto it = signs.find(name);
                return it != signs.end() && want(it->second);
            },
            limit);
    }

    // The nodes are locals of the test bodies, so they are destroyed before the fixture and with
    // it this database. A node kept as a member after this one would also go first; one declared
    // before it would outlive its schema.
    ScratchDatabase db_{BackendKind::Postgres};
};

TEST_F(FleetTest, EveryNodeListsEveryNodesSignsWithTheirNode) {
    auto a = node("A", {sign("a1", 1, 1, 1), sign("a2", 1, 2, 0)});
    auto b = node("B", {sign("北口", 2, 1, 2)});
    const QByteArray token = login(a->port(), "viewer");

    // A started before B existed, so its list has to catch up first. From here on it holds A's two
    // signs and B's one, which is the 3 asserted below.
    ASSERT_TRUE(signBecomes(a->port(), token, "北口", [](const QJsonObject&) { return true; }));
    const auto onA = fleetSigns(a->port(), token);
    ASSERT_EQ(onA.size(), 3u);
    EXPECT_EQ(onA.at("a1").value("node").toString(), "A");
    EXPECT_EQ(onA.at("a1").value("state").toInt(), 1);
    EXPECT_EQ(onA.at("a2").value("node").toString(), "A");
    const QJsonObject north = onA.at("北口");
    EXPECT_EQ(north.value("node").toString(), "B");
    EXPECT_EQ(north.value("state").toInt(), 2);
    // The default of true makes a missing field fail here; with a plain toBool() an absent
    // nodeOffline would pass as false.
    EXPECT_FALSE(north.value("nodeOffline").toBool(true));
    // The rest of the sign comes as its node lists it.
    EXPECT_EQ(north.value("zoneName").toString(), "区2");
    EXPECT_EQ(north.value("programs").toInt(), 2);
    EXPECT_EQ(north.value("width").toInt(), 64);

    // And the other way round, from B.
    const QByteArray onB = login(b->port(), "viewer");
    // Both nodes use the same schema, but each is asked with a token from its own login.
    ASSERT_TRUE(signBecomes(b->port(), onB, "a2", [](const QJsonObject& s) {
        return s.value("node").toString() == "A";
    }));

    // The node list: both, online, with their addresses and sign counts.
    HttpClient client(a->port());
    std::optional<HttpReply> nodes = client.call("GET", "/api/v1/nodes", token);
    ASSERT_TRUE(nodes && nodes->status == 200);
    std::map<QString, QJsonObject> byName;
    for (const QJsonValue& n : nodes->json().value("nodes").toArray())
        byName[n.toObject().value("name").toString()] = n.toObject();
    ASSERT_EQ(byName.size(), 2u);
    EXPECT_TRUE(byName["A"].value("self").toBool());
    EXPECT_TRUE(byName["B"].value("online").toBool());
    EXPECT_EQ(byName["B"].value("signs").toInt(), 1);
    EXPECT_EQ(byName["B"].value("url").toString(), QString("http://127.0.0.1:%1").arg(b->port()));
    // Each node reports the schema version its program knows, and both run the same code here.
    EXPECT_EQ(byName["B"].value("schemaVersion").toInt(), oplog::latestSchemaVersion());

    // A sign added on B shows on A once B says its signs changed.
    {
        // B is running and may be copying the list at this moment, so the edit takes the lock.
        std::lock_guard lock(b->signs->mutex);
        b->signs->signs.append(sign("南口", 2, 2, 0));
    }
    // Editing the list tells the service nothing by itself; this call on B's own thread is what
    // announces it.
    b->service->onThread([](Service& s) { s.localSignsChanged(); });
    EXPECT_TRUE(signBecomes(a->port(), token, "南口", [](const QJsonObject& s) {
        return s.value("node").toString() == "B";
    }));
}

TEST_F(FleetTest, OnlineChangesReachEveryNodesSubscribersOnce) {
    auto a = node("A", {sign("a1", 1, 1, 0)});
    auto b = node("B", {sign("b1", 2, 1, 0)});
    const QByteArray token = login(a->port(), "viewer");
    ASSERT_TRUE(signBecomes(a->port(), token, "b1", [](const QJsonObject&) { return true; }));
    // Both subscriptions are open before anything is published, so each event below has a listener
    // on both nodes.
    std::unique_ptr<HttpClient> onA = subscribe(a->port(), token);
    std::unique_ptr<HttpClient> onB = subscribe(b->port(), login(b->port(), "viewer"));

    // The values are the sign, its zone, its crossing, the new state and a time in milliseconds.
    // State 1 is what the subscribers see as online: true.
    b->service->service().publishOnlineChange({"b1", 2, 1, 1, 0});
    std::optional<QJsonObject> relayed = nextEvent(*onA, "online");
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->value("sign").toString(), "b1");
    EXPECT_EQ(relayed->value("node").toString(), "B");
    EXPECT_EQ(relayed->value("state").toInt(), 1);
    EXPECT_TRUE(relayed->value("online").toBool());
    // B's own subscriber has it from B, once.
    std::optional<QJsonObject> own = nextEvent(*onB, "online");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->value("node").toString(), "B");

    // A's own change: on A once (not again through the database), on B once.
    a->service->service().publishOnlineChange({"a1", 1, 1, 2, 0});
    // A's change is published first and goes straight to A's own subscriber, while b1 has to come
    // over from B. That fixes the order asserted on A: a1, then b1.
    b->service->service().publishOnlineChange({"b1", 2, 1, 0, 0});
    std::optional<QJsonObject> first = nextEvent(*onA, "online");
    std::optional<QJsonObject> second = nextEvent(*onA, "online");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->value("sign").toString(), "a1");
    EXPECT_EQ(first->value("node").toString(), "A");
    EXPECT_EQ(second->value("sign").toString(), "b1");
    EXPECT_EQ(second->value("state").toInt(), 0);
    // B sees its own change at once and A's through the database: either first.
    std::set<std::pair<QString, QString>> seenOnB;
    for (int i = 0; i < 2; ++i) {
        std::optional<QJsonObject> e = nextEvent(*onB, "online");
        ASSERT_TRUE(e);
        seenOnB.emplace(e->value("node").toString(), e->value("sign").toString());
    }
    EXPECT_EQ(seenOnB, (std::set<std::pair<QString, QString>>{{"A", "a1"}, {"B", "b1"}}));
    // That no event comes can be shown just by waiting, so each of these two checks costs the full
    // 300 ms when it passes.
    EXPECT_FALSE(nextEvent(*onB, "online", 300ms)) << "an event came twice";
    EXPECT_FALSE(nextEvent(*onA, "online", 300ms)) << "an event came twice";

    // Jobs too: B's job reaches A's subscriber with the node whose id it is.
    HttpClient onBApi(b->port());
    // The job is started with B's own login and B's answer gives its id. The event on A has to
    // carry that id together with B's name, since an id belongs to the node that gave it.
    std::optional<HttpReply> started = onBApi.call("POST", "/api/v1/jobs/self-test",
                                                   login(b->port(), "operator"), R"({"steps":1})");
    ASSERT_TRUE(started && started->status == 202);
    std::optional<QJsonObject> job = nextEvent(*onA, "job");
    ASSERT_TRUE(job);
    EXPECT_EQ(job->value("node").toString(), "B");
    EXPECT_EQ(job->value("id").toDouble(), started->json().value("job").toDouble());

    // The lists follow: A shows b1's latest state without reading it anew.
    EXPECT_TRUE(signBecomes(a->port(), token, "b1", [](const QJsonObject& s) {
        // State 0 alone proves little, as b1 was first listed with 0. The filled `changed`, null
        // in the list B started with, shows that the published changes arrived.
        return s.value("state").toInt() == 0 && !s.value("changed").toString().isEmpty();
    }));
    const QByteArray onBToken = login(b->port(), "viewer");
    EXPECT_TRUE(signBecomes(b->port(), onBToken, "a1",
                            [](const QJsonObject& s) { return s.value("state").toInt() == 2; }));
}

// A node's list of signs is made, then its sign changes, then the list is
// written: the fleet table keeps the change, not the older list's state.
TEST_F(FleetTest, AnOnlineChangeWhileTheSignsAreListedIsNotUndoneByTheList) {
    // A has no signs and serves as the observer; the list and the change that race are both B's.
    auto a = node("A", {});
    // Only the writes under test change the table meanwhile.
    auto b = node("B", {sign("b1", 2, 1, 0)},
                  [](ServiceOptions& o) { o.fleet->reconcile = std::chrono::minutes(10); });
    const QByteArray token = login(a->port(), "viewer");
    ASSERT_TRUE(signBecomes(a->port(), token, "b1",
                            [](const QJsonObject& s) { return s.value("state").toInt() == 0; }));

    std::unique_ptr<HttpClient> onA = subscribe(a->port(), token);
    // Set after B's first list was seen on A, so the start-up list is not counted and the counters
    // below start from 0.
    b->signs->slowMs = 500;
    b->service->onThread([](Service& s) { s.localSignsChanged(); });
    // The list is made; the sign changes before it is written.
    ASSERT_TRUE(eventually([&] { return b->signs->slowListsMade.load() == 1; }, 5s));
    {
        std::lock_guard lock(b->signs->mutex);
        // toObject() gives a copy, so the changed object has to be put back into the array.
        QJsonObject now = b->signs->signs[0].toObject();
        now["state"] = 1;
        b->signs->signs[0] = now;
    }
    // The change carries the current time, which is later than the moment the slow list was
    // copied. The state now exists twice: 0 in the list on its way and 1 in this change.
    b->service->service().publishOnlineChange({"b1", 2, 1, 1, QDateTime::currentMSecsSinceEpoch()});
    ASSERT_TRUE(eventually([&] { return b->signs->slowListsDone.load() == 1; }, 5s));
    // Later lists come at once and are no longer counted.
    b->signs->slowMs = 0;
    // B writes in order, so once A heard of the change the list was
    // written before it: the table holds the change.
    std::optional<QJsonObject> heard;
    // Skips online events of other signs. When nothing more comes in time, nextEvent() returns
    // nothing, which ends the loop and fails the assertion below.
    do heard = nextEvent(*onA, "online");
    while (heard && heard->value("sign").toString() != "b1");
    ASSERT_TRUE(heard) << "A did not hear of the change";
    EXPECT_EQ(heard->value("state").toInt(), 1);
    // The table is read directly, past A's own copy of it, so the check does not depend on what A
    // happens to remember.
    oplog::Database db(db_.setting());
    ASSERT_TRUE(db.open());
    const std::optional<std::vector<SignRow>> rows = FleetStore(db).signs("A", "B");
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_EQ(rows->front().state, 1) << "the list's older state was written over the change";
    // And A, which reads the table when told the list changed, says so.
    EXPECT_TRUE(signBecomes(a->port(), token, "b1",
                            [](const QJsonObject& s) { return s.value("state").toInt() == 1; }));
    // Expects false: for 500 ms no poll may find a state other than 1. This catches an older state
    // that would turn up on A after the right one was already shown.
    EXPECT_FALSE(signBecomes(
        a->port(), token, "b1", [](const QJsonObject& s) { return s.value("state").toInt() != 1; },
        500ms));
}

TEST_F(FleetTest, RequestsForAnotherNodesSignAreAnsweredByThatNodeForTheCaller) {
    auto a = node("A", {sign("a1", 1, 1, 1)});
    auto b = node("B", {sign("北口", 2, 1, 1)});
    const QByteArray token = login(a->port(), "operator");
    ASSERT_TRUE(signBecomes(a->port(), token, "北口", [](const QJsonObject&) { return true; }));

    HttpClient client(a->port());
    std::optional<HttpReply> remote =
        client.call("GET", "/api/v1/signs/%E5%8C%97%E5%8F%A3/node", token);
    ASSERT_TRUE(remote);
    ASSERT_EQ(remote->status, 200) << remote->body.toStdString();
    // The answer reaches the client through A, and this header names the node that made it.
    EXPECT_EQ(remote->header("x-glow-answered-by"), "B");
    const QJsonObject answer = remote->json();
    EXPECT_EQ(answer.value("node").toString(), "B");
    EXPECT_TRUE(answer.value("forwarded").toBool());
    // The client logged in on A, yet B reports the same name and role: A passed the caller on with
    // the request.
    EXPECT_EQ(answer.value("caller").toObject().value("name").toString(), "operator");
    EXPECT_EQ(answer.value("caller").toObject().value("role").toString(), "operator");
    EXPECT_EQ(answer.value("sign").toObject().value("name").toString(), "北口");

    // A's own sign is answered by A; a sign nobody has is not found.
    std::optional<HttpReply> local = client.call("GET", "/api/v1/signs/a1/node", token);
    ASSERT_TRUE(local && local->status == 200);
    // The same path asked for a1 stays on A, so `forwarded` is false and the node is A itself.
    EXPECT_EQ(local->json().value("node").toString(), "A");
    EXPECT_FALSE(local->json().value("forwarded").toBool());
    std::optional<HttpReply> unknown = client.call("GET", "/api/v1/signs/nowhere/node", token);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    // Without a login nothing is passed on.
    std::optional<HttpReply> anonymous =
        client.call("GET", "/api/v1/signs/%E5%8C%97%E5%8F%A3/node");
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 401);

    // A job started on B is found through A under B's name; an id of B's
    // means nothing on A itself.
    HttpClient onB(b->port());
    std::optional<HttpReply> started =
        onB.call("POST", "/api/v1/jobs/self-test", login(b->port(), "operator"), R"({"steps":1})");
    ASSERT_TRUE(started && started->status == 202);
    // JSON numbers arrive as doubles; the id is turned back into an integer to build the path and
    // to compare it.
    const qint64 id = qint64(started->json().value("job").toDouble());
    std::optional<HttpReply> job =
        client.call("GET", "/api/v1/nodes/B/jobs/" + QByteArray::number(id), token);
    ASSERT_TRUE(job);
    ASSERT_EQ(job->status, 200) << job->body.toStdString();
    EXPECT_EQ(qint64(job->json().value("id").toDouble()), id);
    // No node named C was started, so the node in the path is not found, whatever the job id.
    std::optional<HttpReply> noNode = client.call("GET", "/api/v1/nodes/C/jobs/1", token);
    ASSERT_TRUE(noNode);
    EXPECT_EQ(noNode->status, 404);
}

TEST_F(FleetTest, AGroupOfSignsIsPlacedOnOneNodeOrRefusedWhenItSpansSeveral) {
    auto a = node("A", {sign("a1", 1, 1, 1), sign("a2", 1, 2, 1)});
    auto b = node("B", {sign("b1", 2, 1, 1), sign("b2", 2, 2, 1)});
    auto c = node("C", {sign("b2", 3, 1, 1)});  // a name B has too
    const QByteArray token = login(a->port(), "viewer");
    ASSERT_TRUE(signBecomes(a->port(), token, "b1", [](const QJsonObject&) { return true; }));
    // Counts the raw array: two signs each from A and B and one from C make 5. fleetSigns() would
    // stop at 4, because b2 is there twice under one name.
    ASSERT_TRUE(eventually([&] {
        HttpClient client(a->port());
        std::optional<HttpReply> reply = client.call("GET", "/api/v1/fleet/signs", token);
        return reply && reply->json().value("signs").toArray().size() == 5;
    }));

    // The signs to place together and the outcome seen from A. A name that no node lists does not
    // prevent a placement: {a1, unknown} stays on A without an error. {a1, b1} has two different
    // owners, and b2 alone is already ambiguous because B and C both list it.
    struct Case {
        QStringList signs;
        QString elsewhere;  // empty: here
        QByteArray error;   // empty: none
    } cases[] = {
        {{"a1", "a2"}, "", ""},
        {{"a1", "unknown"}, "", ""},
        {{"b1"}, "B", ""},
        {{"a1", "b1"}, "", "mixed_nodes"},
        {{"b2"}, "", "ambiguous_sign"},
    };
    for (const Case& c : cases) {
        Fleet::Placement placed;
        // place() runs on the service's own thread, and the result is read here once onThread()
        // has returned.
        a->service->onThread([&](Service& s) { placed = s.fleet()->place(c.signs); });
        const std::string what = c.signs.join(',').toStdString();
        // An unset `elsewhere` or `error` is compared as an empty string, which is how the table
        // above writes "here" and "none".
        EXPECT_EQ(placed.elsewhere ? placed.elsewhere->name : QString(), c.elsewhere) << what;
        EXPECT_EQ(placed.error ? placed.error->code : QByteArray(), c.error) << what;
    }
    Fleet::Placement mixed;
    // The code was checked in the loop; here it is the text, which has to list each node with the
    // signs it owns so that the user can split the group.
    a->service->onThread([&](Service& s) { mixed = s.fleet()->place({"a1", "b1"}); });
    ASSERT_TRUE(mixed.error);
    EXPECT_TRUE(mixed.error->message.contains("A：a1")) << mixed.error->message.toStdString();
    EXPECT_TRUE(mixed.error->message.contains("B：b1")) << mixed.error->message.toStdString();
}

TEST_F(FleetTest, NodesWithAnHttpsAddressAreReachedOverVerifiedTls) {
    QTemporaryDir dir;
    const QString cert = dir.filePath("b.pem"), key = dir.filePath("b.key");
    ASSERT_EQ(
        QProcess::execute(
            "openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "1", "-subj", "/CN=node-b", "-addext",
                        "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert}),
        0);
    QString error;
    std::optional<QSslConfiguration> tls = loadTls(cert, key, &error);
    ASSERT_TRUE(tls) << error.toStdString();
    // B alone serves TLS; A and C keep plain HTTP, so the clients below can talk to them without
    // any certificate.
    auto b = node("B", {sign("b1", 2, 1, 1)}, [&](ServiceOptions& o) { o.tls = tls; });
    QFile pem(cert);
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    // A self-signed certificate is its own authority, so trusting B's certificate itself is enough
    // for A.
    const QList<QSslCertificate> trusted = QSslCertificate::fromData(pem.readAll(), QSsl::Pem);
    auto a = node("A", {}, [&](ServiceOptions& o) { o.fleet->caCertificates = trusted; });
    // A node that does not trust B's certificate (the system's authorities only).
    auto c = node("C", {});

    // Both nodes must list b1, because the list comes through the database and needs no connection
    // to B. The difference shows when a request is passed on: A completes the TLS handshake and
    // returns B's 200, while C rejects the certificate and answers 502.
    for (const auto& [n, expected] : {std::pair{a.get(), 200}, std::pair{c.get(), 502}}) {
        const QByteArray token = login(n->port(), "viewer");
        ASSERT_TRUE(signBecomes(n->port(), token, "b1", [](const QJsonObject&) { return true; }));
        HttpClient client(n->port());
        std::optional<HttpReply> reply = client.call("GET", "/api/v1/signs/b1/node", token);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, expected) << reply->body.toStdString();
        if (expected == 200) {
            EXPECT_EQ(reply->json().value("url").toString(),
                      QString("https://127.0.0.1:%1").arg(b->port()));
        } else {
            EXPECT_EQ(reply->json().value("error").toObject().value("code").toString(),
                      "node_unreachable");
        }
    }
}

TEST_F(FleetTest, NodesRefuseForgedAndReplayedNodeRequests) {
    // B is the only node running. The requests below say they come from A, and the test plays that
    // part by signing them itself.
    auto b = node("B", {sign("b1", 2, 1, 1)});
    const QByteArray target = "/api/v1/signs/b1/node";
    // Makes the bytes of a GET as node A would send it for an administrator. The secret and the
    // time are parameters because they are what the forged and the stale case change.
    auto signedRequest = [&](const QByteArray& secret, qint64 timeMs) {
        NodeAuth auth(secret, 30000);
        NodeRequest r;
        r.node = "A";
        r.method = "GET";
        r.target = target;
        r.caller.id = 1;
        r.caller.name = "admin";
        r.caller.role = Role::Administrator;
        r.timeMs = timeMs;
        QByteArray extra;
        // Every header needs its own line break, since request() puts `extra` in front of the
        // blank line unchanged. No bearer token is sent, so the caller is known from these headers
        // alone.
        for (const auto& [name, value] : auth.sign(r)) extra += name + ": " + value + "\r\n";
        return HttpClient::request("GET", target, {}, {}, extra);
    };
    // Each request goes over a connection of its own, so the replay below is recognised although
    // it does not share one with the first request.
    auto send = [&](const QByteArray& request) {
        HttpClient client(b->port());
        EXPECT_TRUE(client.send(request));
        return client.read();
    };
    const qint64 now = QDateTime::currentMSecsSinceEpoch();

    // Has to succeed before the table runs: it proves that the signing here is right, and it is
    // the first use that turns the same bytes into a replay.
    const QByteArray genuine = signedRequest(kSecret, now);
    std::optional<HttpReply> first = send(genuine);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body.toStdString();
    EXPECT_EQ(first->json().value("caller").toObject().value("name").toString(), "admin");

    // Each case spoils one thing. "replayed" is the accepted request byte for byte, "forged" has
    // the right time but another secret, "stale" has the right secret but a time 120000 ms (two
    // minutes) back, and "claimed" names a node and a caller without any signature.
    struct Case {
        const char* name;
        QByteArray request;
    } cases[] = {
        {"replayed", genuine},
        {"forged", signedRequest("not the fleet's secret, but long enough", now)},
        {"stale", signedRequest(kSecret, now - 120000)},
        {"claimed", HttpClient::request("GET", target, {}, {},
                                        "X-Glow-Node: A\r\nX-Glow-Caller: admin\r\nX-Glow-Role: "
                                        "administrator\r\n")},
    };
    for (const Case& c : cases) {
        std::optional<HttpReply> reply = send(c.request);
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, 401) << c.name << ": " << reply->body.toStdString();
        // All four get the same code, so the answer does not say which check failed.
        EXPECT_EQ(reply->json().value("error").toObject().value("code").toString(), "node_refused")
            << c.name;
    }
}

TEST_F(FleetTest, ANodeThatStopsBeatingShowsItsSignsAsNodeOfflineUntilItIsBack) {
    auto a = node("A", {sign("a1", 1, 1, 1)});
    auto b = node("B", {sign("b1", 2, 1, 1)});
    const QByteArray token = login(a->port(), "operator");
    ASSERT_TRUE(signBecomes(a->port(), token, "b1", [](const QJsonObject&) { return true; }));
    std::unique_ptr<HttpClient> events = subscribe(a->port(), token);

    // B hangs: its event loop (and so its heartbeat) stops.
    std::atomic<bool> release{false};
    // A queued call runs on the thread the service lives in and returns here at once. B's loop is
    // then stuck inside the lambda while the test goes on.
    QMetaObject::invokeMethod(
        &b->service->service(),
        [&release] {
            while (!release) std::this_thread::sleep_for(5ms);
        },
        Qt::QueuedConnection);
    const auto hung = std::chrono::steady_clock::now();
    ASSERT_TRUE(signBecomes(a->port(), token, "b1", [](const QJsonObject& s) {
        // A shows kNodeOffline in place of the state 1 that B last reported, so the list does not
        // present an old state as current.
        return s.value("nodeOffline").toBool() && s.value("state").toInt() == kNodeOffline;
    }));
    // Within the limit and the heartbeat that may have been just missed.
    EXPECT_LT(std::chrono::steady_clock::now() - hung, 1500ms + 1000ms);
    std::optional<QJsonObject> gone = nextEvent(*events, "node");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->value("node").toString(), "B");
    EXPECT_FALSE(gone->value("online").toBool(true));
    // Requests for its signs are refused at once, saying why.
    HttpClient client(a->port());
    std::optional<HttpReply> refused = client.call("GET", "/api/v1/signs/b1/node", token);
    ASSERT_TRUE(refused);
    // 503 because A already knows that B is offline; a node believed online that cannot be reached
    // gives 502, as in the TLS test.
    EXPECT_EQ(refused->status, 503);
    EXPECT_TRUE(refused->json().value("error").toObject().value("message").toString().contains(
        kNodeOfflineText))
        << refused->body.toStdString();

    release = true;
    // State 1 comes back although nobody published a change, so being offline as a node did not
    // replace the sign's own state for good.
    EXPECT_TRUE(signBecomes(a->port(), token, "b1", [](const QJsonObject& s) {
        return !s.value("nodeOffline").toBool(true) && s.value("state").toInt() == 1;
    }));
    std::optional<QJsonObject> back = nextEvent(*events, "node");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->value("online").toBool());
}

TEST_F(FleetTest, ANodeThatStopsIsOfflineAtOnceAndCurrentWhenRestarted) {
    auto a = node("A", {sign("a1", 1, 1, 1)});
    auto b = node("B", {sign("b1", 2, 1, 1)});
    const QByteArray token = login(a->port(), "viewer");
    ASSERT_TRUE(signBecomes(a->port(), token, "b1", [](const QJsonObject&) { return true; }));

    // Ends the service but keeps the Node object. It also frees the name B, which the restart
    // below needs: a second node under a live node's name is refused.
    b->service->stop();
    // It said so: no need to wait for the heartbeat limit.
    EXPECT_TRUE(signBecomes(
        a->port(), token, "b1",
        [](const QJsonObject& s) { return s.value("state").toInt() == kNodeOffline; }, 1000ms));

    // B again, its sign now offline by its monitor and a sign more.
    b = node("B", {sign("b1", 2, 1, 0), sign("b2", 2, 2, 1)});
    EXPECT_TRUE(signBecomes(a->port(), token, "b1", [](const QJsonObject& s) {
        return !s.value("nodeOffline").toBool(true) && s.value("state").toInt() == 0;
    }));
    EXPECT_TRUE(signBecomes(a->port(), token, "b2",
                            [](const QJsonObject& s) { return s.value("state").toInt() == 1; }));
}

TEST_F(FleetTest, StartIsRefusedForAnOlderNodeANameInUseAndSQLite) {
    auto a = node("A", {});
    QString error;
    // A second run under a live node's name.
    auto twin = startNode("A", {}, &error);
    EXPECT_FALSE(twin->service->ok());
    EXPECT_TRUE(error.contains("another node named \"A\" is running")) << error.toStdString();

    // A database migrated by a newer program.
    {
        // Adds a migration one above the newest this program knows, which is what a newer program
        // would leave behind.
        oplog::Database admin(db_.setting());
        ASSERT_TRUE(admin.open());
        ASSERT_TRUE(admin.exec(QString("INSERT INTO schema_migrations (version, name, applied_ms) "
                                       "VALUES (%1, 'from the future', 0)")
                                   .arg(oplog::latestSchemaVersion() + 1)));
    }
    // The name C is free, so the schema version is the one reason left for a refusal. The message
    // has to give both versions, the database's and the program's.
    auto older = startNode("C", {}, &error);
    EXPECT_FALSE(older->service->ok());
    EXPECT_TRUE(error.contains(QString("schema version %1").arg(oplog::latestSchemaVersion() + 1)))
        << error.toStdString();
    EXPECT_TRUE(error.contains(QString("this program's %1").arg(oplog::latestSchemaVersion())))
        << error.toStdString();

    // A fleet needs the shared database.
    ServiceOptions sqlite;
    sqlite.fleet = fleetOptions("S");
    ServiceThread single(sqlite);
    EXPECT_FALSE(single.ok());
    EXPECT_TRUE(single.error().contains("PostgreSQL")) << single.error().toStdString();
}

// The glowd program itself: two nodes from the command line, and the
// refusal of a node older than the database, with its exit status.
TEST_F(FleetTest, GlowdProgramsFormAFleetFromTheirOptions) {
    QTemporaryDir dir;
    QFile secret(dir.filePath("secret"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write(kSecret);
    // Closed before any program starts, so the secret is in the file when glowd opens it.
    secret.close();
    secret.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    {
        // The account goes straight into the shared database before either program runs, because
        // the login below needs it.
        oplog::Database db(db_.setting());
        ASSERT_TRUE(db.openCurrent()) << db.error().toStdString();
        ASSERT_TRUE(AccountAdmin(db, nullptr, 1000)
                        .add("viewer", Role::Viewer, "viewer-password", "setup")
                        .ok());
    }
    // Port 0 lets the system choose a free port, so the real one has to be read from the output.
    // The separate channels keep error messages out of the line that start() parses and leave them
    // to be read by themselves when a start is refused.
    auto launch = [&](const QString& name, QProcess& process) {
        QDir(dir.path()).mkpath(name);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(GLOWD, {"--data-dir", dir.filePath(name), "--database", db_.url(), "--listen",
                              "127.0.0.1:0", "--node-name", name, "--node-secret-file",
                              secret.fileName(), "--node-offline-after", "3s"});
    };
    auto start = [&](const QString& name, QProcess& process) {
        launch(name, process);
        // "glowd: listening on http://127.0.0.1:PORT"
        if (!process.waitForReadyRead(20000)) return 0;
        const QByteArray line = process.readLine().trimmed();
        return line.mid(line.lastIndexOf(':') + 1).toInt();
    };
    QProcess a, b;
    const int portA = start("north", a);
    const int portB = start("south", b);
    ASSERT_GT(portA, 0) << a.readAllStandardError().toStdString();
    ASSERT_GT(portB, 0) << b.readAllStandardError().toStdString();
    const QByteArray token = login(quint16(portA), "viewer");
    EXPECT_TRUE(eventually(
        [&] {
            // Braces are needed: with parentheses the line would declare a function that takes a
            // quint16 named portA.
            HttpClient client{quint16(portA)};
            std::optional<HttpReply> reply = client.call("GET", "/api/v1/nodes", token);
            if (!reply || reply->status != 200) return false;
            int online = 0;
            for (const QJsonValue& n : reply->json().value("nodes").toArray())
                online += n.toObject().value("online").toBool() ? 1 : 0;
            // Both programs have to see each other through the database before one of them is
            // stopped, or the offline check below could pass for a node that was never online.
            return online == 2;
        },
        10s));
    // SIGTERM: B says it stops, A shows it offline at once.
    b.terminate();
    ASSERT_TRUE(b.waitForFinished(10000));
    // Status 0 shows that the signal led to an orderly end and not to a crash.
    EXPECT_EQ(b.exitCode(), 0);
    EXPECT_TRUE(eventually(
        [&] {
            HttpClient client{quint16(portA)};
            std::optional<HttpReply> reply = client.call("GET", "/api/v1/nodes", token);
            if (!reply) return false;
            // The stopped node has to stay in the list and be marked offline; if it is missing, or
            // has no `online` field, the poll goes on. The 2 s limit is below the 3 s given as
            // --node-offline-after, so the result has to come from B's own notice.
            for (const QJsonValue& n : reply->json().value("nodes").toArray())
                if (n.toObject().value("name").toString() == "south")
                    return !n.toObject().value("online").toBool(true);
            return false;
        },
        2s));
    a.terminate();
    ASSERT_TRUE(a.waitForFinished(10000));

    // A database a newer program migrated: the node refuses to start.
    {
        oplog::Database admin(db_.setting());
        ASSERT_TRUE(admin.open());
        ASSERT_TRUE(admin.exec(QString("INSERT INTO schema_migrations (version, name, applied_ms) "
                                       "VALUES (%1, 'from the future', 0)")
                                   .arg(oplog::latestSchemaVersion() + 1)));
    }
    QProcess older;
    // launch() and not start(), as no listening line is expected; the test waits for the process
    // to end by itself.
    launch("west", older);
    ASSERT_TRUE(older.waitForFinished(20000));
    EXPECT_EQ(older.exitCode(), 1);
    const QString said = QString::fromUtf8(older.readAllStandardError());
    // The phrase has to appear whole, with the database's version first and the program's second.
    EXPECT_TRUE(said.contains(QString("schema version %1, newer than this program's %2")
                                  .arg(oplog::latestSchemaVersion() + 1)
                                  .arg(oplog::latestSchemaVersion())))
        << said.toStdString();
}

}  // namespace
}  // namespace glow::svc
