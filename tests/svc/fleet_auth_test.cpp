// The parts of a fleet node that need no database: the signature of the
// requests nodes pass on (what it covers, its window, replays), the node
// secret file, the fleet's command-line options, which routes are about
// one sign, and where a job started on another node is found.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <functional>

#include "fleet/fleet.h"
#include "fleet/node_auth.h"
#include "http/router.h"
#include "service/options.h"

namespace glow::svc {
namespace {

// Two NodeAuth objects agree only if they were given the same bytes. The secret file test uses
// this value as well, so it must stay long enough for readNodeSecret().
const QByteArray kSecret = "0123456789abcdef0123456789abcdef";
// The time of signing. Each verify() call is given its own time, so the window is tested without
// waiting.
constexpr qint64 kNow = 1'800'000'000'000;
// In milliseconds, and it applies in both directions: a request may seem up to 30 seconds old or
// up to 30 seconds early.
constexpr qint64 kWindow = 30'000;

// The id travels with the request and is compared after verification, so the default is a number
// that an unset field would not give.
Account caller(const QString& name, Role role, qint64 id = 7) {
    Account a;
    a.id = id;
    a.name = name;
    a.role = role;
    return a;
}

// The request a node receives for what another node signed.
HttpRequest received(const NodeRequest& sent, const HeaderList& headers) {
    HttpRequest r;
    r.method = sent.method;
    const QByteArray target = sent.target;
    // Splits at the first question mark. For the target of sample(), encodedPath ends in /send
    // with its percent signs kept, path holds the decoded 北口 in the same place, and the query is
    // verify=true.
    const qsizetype q = target.indexOf('?');
    r.encodedPath = QString::fromUtf8(q < 0 ? target : target.left(q));
    r.path = QUrl::fromPercentEncoding(r.encodedPath.toUtf8());
    if (q >= 0) r.query = QUrlQuery(QString::fromUtf8(target.mid(q + 1)));
    r.body = sent.body;
    // The request gets no headers but those from sign(), so whatever verify() reports about the
    // caller must have come through them.
    for (const auto& [name, value] : headers) r.headers << qMakePair(name, value);
    return r;
}

// Fills each part that the tampering cases change, with names outside ASCII, an encoded path, a
// query and a body. The nonce is left unset, which leaves it to sign() to supply one.
NodeRequest sample() {
    NodeRequest r;
    r.node = "南站";
    r.method = "POST";
    r.target = "/api/v1/signs/%E5%8C%97%E5%8F%A3/send?verify=true";
    r.body = R"({"programs":[1,2]})";
    r.caller = caller("张三", Role::Operator);
    r.callerHost = "192.0.2.7";
    r.timeMs = kNow;
    return r;
}

TEST(NodeAuth, AcceptsItsSignatureOnceWithTheCallerItNames) {
    // Two objects, as on two nodes: the receiver knows only the secret and what is in the request.
    // The memory of used nonces is the receiver's.
    NodeAuth sender(kSecret, kWindow), receiver(kSecret, kWindow);
    const NodeRequest sent = sample();
    const HttpRequest request = received(sent, sender.sign(sent));
    ASSERT_TRUE(NodeAuth::isSigned(request));
    // The target is put together again from the encoded path and the query and must equal what was
    // signed, byte for byte. Decoding and encoding again on the way could change it and break the
    // signature.
    EXPECT_EQ(NodeAuth::targetOf(request), sent.target);
    QString why;
    QString host;
    std::optional<Session> session = receiver.verify(request, kNow + 1000, &why, &host);
    ASSERT_TRUE(session) << why.toStdString();
    EXPECT_EQ(host, "192.0.2.7");
    EXPECT_EQ(session->account.name, "张三");
    EXPECT_EQ(session->account.id, 7);
    EXPECT_EQ(session->account.role, Role::Operator);
    // The same bytes again: a replay.
    EXPECT_FALSE(receiver.verify(request, kNow + 2000, &why));
    EXPECT_TRUE(why.contains("replayed")) << why.toStdString();
    // A fresh signature of the same request is a new request.
    EXPECT_TRUE(receiver.verify(received(sent, sender.sign(sent)), kNow + 2000, &why));
}

// One change to a signed request and a part of the reason expected for its refusal. The name
// becomes part of the test's name, so it has to be unique and made of letters, digits or
// underscores.
struct Tampering {
    const char* name;
    std::function<void(HttpRequest&)> change;
    const char* reason;
};

// googletest finds this by its name and argument types and prints the case by its name; otherwise
// it would print the bytes of the struct.
void PrintTo(const Tampering& t, std::ostream* os) {
    *os << t.name;
}

class NodeAuthTampering : public ::testing::TestWithParam<Tampering> {};

TEST_P(NodeAuthTampering, RefusesARequestChangedOnTheWay) {
    NodeAuth sender(kSecret, kWindow), receiver(kSecret, kWindow);
    const NodeRequest sent = sample();
    HttpRequest request = received(sent, sender.sign(sent));
    // Changed after signing and checked at the very time of signing by a fresh receiver, so
    // neither the window nor a replay can be the cause of the refusal.
    GetParam().change(request);
    QString why;
    EXPECT_FALSE(receiver.verify(request, kNow, &why));
    EXPECT_TRUE(why.contains(GetParam().reason)) << why.toStdString();
}

// Replaces the value of a header that is there and never adds one. The name must match exactly;
// with a wrong one the request stays intact, verify() accepts it and the test fails. An empty
// value leaves the header in place with nothing in it.
void setHeader(HttpRequest& r, const QByteArray& name, const QByteArray& value) {
    for (auto& [n, v] : r.headers)
        if (n == name) v = value;
}

// Most cases keep the request well formed, and only the signature gives them away: the time, for
// one, moves by 1 ms and stays within the window. The last two, an unknown role and an empty
// signature, are reported as incomplete, so the form is judged before the signature is compared.
// The path case changes encodedPath alone, which is the form the signature covers.
INSTANTIATE_TEST_SUITE_P(
    Fields, NodeAuthTampering,
    ::testing::Values(
        Tampering{"method", [](HttpRequest& r) { r.method = "DELETE"; }, "bad node signature"},
        Tampering{"path", [](HttpRequest& r) { r.encodedPath = "/api/v1/signs/%E5%8D%97/send"; },
                  "bad node signature"},
        Tampering{"query", [](HttpRequest& r) { r.query = QUrlQuery("verify=false"); },
                  "bad node signature"},
        Tampering{"body", [](HttpRequest& r) { r.body = R"({"programs":[1,3]})"; },
                  "bad node signature"},
        Tampering{"callerName",
                  [](HttpRequest& r) { setHeader(r, node_headers::kCaller, "admin"); },
                  "bad node signature"},
        Tampering{"callerId", [](HttpRequest& r) { setHeader(r, node_headers::kCallerId, "1"); },
                  "bad node signature"},
        Tampering{"callerHost",
                  [](HttpRequest& r) { setHeader(r, node_headers::kCallerHost, "10.0.0.1"); },
                  "bad node signature"},
        Tampering{"role",
                  [](HttpRequest& r) { setHeader(r, node_headers::kRole, "administrator"); },
                  "bad node signature"},
        Tampering{
            "time",
            [](HttpRequest& r) { setHeader(r, node_headers::kTime, QByteArray::number(kNow + 1)); },
            "bad node signature"},
        Tampering{"node", [](HttpRequest& r) { setHeader(r, node_headers::kNode, "other"); },
                  "bad node signature"},
        Tampering{"nonce",
                  [](HttpRequest& r) {
                      setHeader(r, node_headers::kNonce, "00000000000000000000000000000000");
                  },
                  "bad node signature"},
        Tampering{
            "signature",
            [](HttpRequest& r) { setHeader(r, node_headers::kSignature, QByteArray(64, 'a')); },
            "bad node signature"},
        Tampering{"unknownRole", [](HttpRequest& r) { setHeader(r, node_headers::kRole, "root"); },
                  "incomplete"},
        Tampering{"noSignature", [](HttpRequest& r) { setHeader(r, node_headers::kSignature, {}); },
                  "incomplete"}),
    [](const ::testing::TestParamInfo<Tampering>& info) { return info.param.name; });

TEST(NodeAuth, RefusesOtherSecretsAndTimesOutsideTheWindow) {
    NodeAuth sender(kSecret, kWindow);
    const NodeRequest sent = sample();
    QString why;
    // Long enough as a secret and asked at the right time, so the difference of the secrets is the
    // only cause. The reason is the same as for a changed request.
    NodeAuth stranger("another secret of thirty-two bytes!!", kWindow);
    EXPECT_FALSE(stranger.verify(received(sent, sender.sign(sent)), kNow, &why));
    EXPECT_TRUE(why.contains("bad node signature"));

    // One millisecond beyond the window on either side, 30,001 ms early or late, is refused. The
    // loop after this one shows that exactly 30,000 ms is still accepted, so both ends belong to
    // the window.
    for (qint64 skew : {-kWindow - 1, kWindow + 1}) {
        NodeAuth receiver(kSecret, kWindow);
        EXPECT_FALSE(receiver.verify(received(sent, sender.sign(sent)), kNow + skew, &why)) << skew;
        EXPECT_TRUE(why.contains("window")) << why.toStdString();
    }
    for (qint64 skew : {-kWindow, kWindow}) {
        NodeAuth receiver(kSecret, kWindow);
        EXPECT_TRUE(receiver.verify(received(sent, sender.sign(sent)), kNow + skew, &why)) << skew;
    }
}

TEST(NodeAuth, ForgetsNoncesOnlyOnceTheyAreOutsideTheWindow) {
    NodeAuth sender(kSecret, kWindow), receiver(kSecret, kWindow);
    NodeRequest sent = sample();
    // A nonce that is already set is used by sign() as it is given, which lets the test hold on to
    // one particular request.
    sent.nonce = "fixed-nonce-of-some-length";
    const HttpRequest first = received(sent, sender.sign(sent));
    QString why;
    ASSERT_TRUE(receiver.verify(first, kNow, &why));
    // Many other requests later, but within the window, the nonce is known.
    for (int i = 0; i < 100; ++i) {
        NodeRequest other = sample();
        // The times go from kNow to kNow + 9,900, well inside the 30,000 ms in which the first
        // nonce must be remembered. Each request is verified at its own time.
        other.timeMs = kNow + i * 100;
        ASSERT_TRUE(receiver.verify(received(other, sender.sign(other)), other.timeMs, &why));
    }
    // The last moment at which the time alone would still be accepted. Only the remembered nonce
    // stops the request here, so dropping it any earlier would let the request through a second
    // time.
    EXPECT_FALSE(receiver.verify(first, kNow + kWindow, &why));
    EXPECT_TRUE(why.contains("replayed"));
    // Past the window the old request is refused for its time instead.
    EXPECT_FALSE(receiver.verify(first, kNow + kWindow + 1, &why));
    EXPECT_TRUE(why.contains("window"));
}

TEST(NodeAuth, TellsSignedRequestsFromOthers) {
    HttpRequest plain;
    plain.headers << qMakePair(QByteArray("authorization"), QByteArray("Bearer x"));
    EXPECT_FALSE(NodeAuth::isSigned(plain));
    HttpRequest claimed = plain;
    // One header of a node is enough to count as signed. Such a request then has to pass verify(),
    // which refuses it, and is not treated as an ordinary one that happens to name a caller.
    claimed.headers << qMakePair(QByteArray("x-glow-caller"), QByteArray("admin"));
    EXPECT_TRUE(NodeAuth::isSigned(claimed));
    QString why;
    NodeAuth receiver(kSecret, kWindow);
    EXPECT_FALSE(receiver.verify(claimed, kNow, &why));
}

// ---------------------------------------------------------------- secret file

TEST(NodeSecret, IsReadFromAFileOnlyItsOwnerAndGroupRead) {
    QTemporaryDir dir;
    // Writes the bytes first and sets the permissions after closing, so the mode a test asks for
    // holds whatever the process would give new files.
    auto write = [&](const QString& name, const QByteArray& bytes, QFile::Permissions mode) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        f.setPermissions(mode);
        return f.fileName();
    };
    const auto owner = QFile::ReadOwner | QFile::WriteOwner;
    QString error;
    // Spaces in front and a line end behind are cut off, so a secret written with an editor equals
    // the same secret on another node.
    const QString good = write("good", "  " + kSecret + "\n", owner);
    EXPECT_EQ(readNodeSecret(good, &error).value_or(""), kSecret);
    const QString group = write("group", kSecret, owner | QFile::ReadGroup);
    EXPECT_TRUE(readNodeSecret(group, &error));

    // Each file has one thing wrong: the first holds a good secret that others may read, the
    // second has the right mode but only eight bytes. A folder gets the same reason as a missing
    // file.
    struct Case {
        QString file;
        const char* reason;
    } cases[] = {
        {write("everyone", kSecret, owner | QFile::ReadOther), "every user"},
        {write("short", "tooshort", owner), "too short"},
        {dir.filePath("missing"), "not a file"},
        {dir.path(), "not a file"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(readNodeSecret(c.file, &error)) << c.file.toStdString();
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
    }
}

// ---------------------------------------------------------------- options

TEST(FleetCommandLine, FillsTheFleetOrSaysWhatIsWrong) {
    QTemporaryDir dir;
    QFile secret(dir.filePath("secret"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write(kSecret);
    secret.close();
    // readNodeSecret() refuses a file that every user can read, which a newly made file often is,
    // so the mode is set explicitly.
    secret.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QString secretFile = secret.fileName();
    // Each prepend goes to the front, so they stand in reverse: the result is glowd --data-dir,
    // the folder, then the arguments of the case.
    auto parse = [&](QStringList args, ServiceOptions* options, QString* message) {
        args.prepend(dir.path());
        args.prepend("--data-dir");
        args.prepend("glowd");
        return parseCommandLine(args, options, message);
    };

    ServiceOptions options;
    QString message;
    ASSERT_EQ(parse({"--node-name", "north-1", "--node-secret-file", secretFile, "--advertise",
                     "https://node-a.example:8443/", "--node-offline-after", "10s"},
                    &options, &message),
              CommandLine::Run)
        << message.toStdString();
    ASSERT_TRUE(options.fleet);
    EXPECT_EQ(options.fleet->nodeName, "north-1");
    // The slash at the end is dropped, so a path beginning with a slash can be joined to the
    // address without doubling it.
    EXPECT_EQ(options.fleet->advertise, "https://node-a.example:8443");
    EXPECT_EQ(options.fleet->secret, kSecret);
    EXPECT_EQ(options.fleet->offlineAfter.count(), 10000);
    // No option sets the heartbeat here. At 2,000 ms a node has several chances to report within
    // the 10,000 after which it counts as offline.
    EXPECT_EQ(options.fleet->heartbeat.count(), 2000);

    ServiceOptions single;
    ASSERT_EQ(parse({}, &single, &message), CommandLine::Run);
    // Without any of the fleet's options the service runs alone, and fleet stays empty. Code that
    // uses it has to check for that.
    EXPECT_FALSE(single.fleet);

    // Apart from the one mistake the arguments of a case are complete, so the reason found is the
    // one meant. The last case listens on all addresses, which names none that other nodes could
    // connect to; hence the demand for --advertise.
    struct Case {
        QStringList args;
        const char* reason;
    } cases[] = {
        {{"--node-name", "a"}, "--node-secret-file"},
        {{"--node-name", "a b", "--node-secret-file", secretFile}, "not a name"},
        {{"--node-name", "a", "--node-secret-file", dir.filePath("none")}, "not a file"},
        {{"--advertise", "http://x:1"}, "give --node-name too"},
        {{"--node-secret-file", secretFile}, "give --node-name too"},
        {{"--node-name", "a", "--node-secret-file", secretFile, "--advertise", "ftp://x:1"},
         "not an address"},
        {{"--node-name", "a", "--node-secret-file", secretFile, "--advertise", "http://x:1/api"},
         "not an address"},
        {{"--node-name", "a", "--node-secret-file", secretFile, "--node-offline-after", "1s"},
         "2s or more"},
        {{"--node-name", "a", "--node-secret-file", secretFile, "--node-ca", secretFile},
         "no PEM certificate"},
        {{"--node-name", "a", "--node-secret-file", secretFile, "--listen", "0.0.0.0:80",
          "--insecure"},
         "give --advertise"},
    };
    for (const Case& c : cases) {
        // New options for each case, so nothing filled in by an earlier one can hide a mistake.
        ServiceOptions o;
        EXPECT_EQ(parse(c.args, &o, &message), CommandLine::Refused)
            << c.args.join(' ').toStdString();
        EXPECT_TRUE(message.contains(c.reason)) << message.toStdString();
    }
}

// ---------------------------------------------------------------- routes

TEST(FleetRoutes, KnowWhichRoutesAreAboutOneSign) {
    // A route is about one sign when a parameter, whatever it is called, follows directly after
    // /api/v1/signs/. The plain list, the fixed word all, the jobs of a node and another API
    // version give no name.
    Router router;
    for (const char* pattern :
         {"/api/v1/signs", "/api/v1/signs/{sign}", "/api/v1/signs/{name}/programs/{p}",
          "/api/v1/signs/all/stats", "/api/v1/nodes/{node}/jobs/{id}", "/api/v2/signs/{sign}"})
        router.add(RouteSpec("GET", pattern), [](const Call&) {});
    std::vector<std::optional<QString>> found;
    for (const Router::Route& route : router.routes())
        found.push_back(Router::signParameter(route));
    // Compared by position, so this list has to keep the order in which the patterns are added.
    const std::vector<std::optional<QString>> expected = {
        std::nullopt, QString("sign"), QString("name"), std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(found, expected);
}

TEST(FleetRoutes, PointAJobStartedElsewhereAtItsNode) {
    const Fleet::Peer node{"南站", "http://127.0.0.1:1", false};
    HttpResponse started =
        HttpResponse::json(202, QJsonObject{{"job", 12}, {"location", "/api/v1/jobs/12"}})
            .header("Location", "/api/v1/jobs/12");
    // Changes the response in place: the body gains the node, and the location changes both in the
    // body and in the header, so a client may follow either.
    pointJobsAt(node, started);
    const QJsonObject body = QJsonDocument::fromJson(started.body).object();
    // The node's name becomes one path segment and must be percent-encoded: 南站 is six bytes in
    // UTF-8, hence six escapes. The job keeps its number, which only has meaning together with the
    // node.
    const QString expected = "/api/v1/nodes/%E5%8D%97%E7%AB%99/jobs/12";
    EXPECT_EQ(body.value("job").toInt(), 12);
    EXPECT_EQ(body.value("node").toString(), "南站");
    EXPECT_EQ(body.value("location").toString(), expected);
    QByteArray location;
    for (const auto& [name, value] : started.headers)
        if (name == "Location") location = value;
    EXPECT_EQ(location, expected.toLatin1());

    // Anything else passes unchanged.
    for (HttpResponse other : {HttpResponse::json(200, QJsonObject{{"job", 3}}),
                               HttpResponse::json(202, QJsonObject{{"queued", true}})}) {
        // The first response has a job but not status 202, the second has the status but no job.
        // Both conditions are needed before a body is rewritten.
        const QByteArray before = other.body;
        pointJobsAt(node, other);
        EXPECT_EQ(other.body, before);
    }
}

}  // namespace
}  // namespace glow::svc
