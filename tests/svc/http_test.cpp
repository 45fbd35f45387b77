// The parts of glowd that need no socket and no database: the framer's
// limits on a connection's bytes, the router's matching and checks, the
// command line, the login throttle and gate, and the follower of the log.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QSslKey>
#include <QTemporaryDir>

#include "core/accounts/login_throttle.h"
#include "core/accounts/password_hash.h"
#include "core/accounts/tokens.h"
#include "http/input_checks.h"
#include "http/request_framer.h"
#include "http/router.h"
#include "service/log_follower.h"
#include "service/login_gate.h"
#include "service/options.h"

namespace glow::svc {
namespace {

// ---------------------------------------------------------------- framer

struct FramerCase {
    // It becomes part of the test's name through the generator that closes the suite, so it must
    // be unique among the cases and made of letters and digits.
    const char* name;
    // All chunks go to one framer in turn, so a case can cut a request anywhere.
    // ByteByByteWithBody even parts the CR from the LF of one line end.
    std::vector<QByteArray> chunks;
    int refusal;  // 0: none
    // Requests received whole by the end. A refusal does not take back those completed before it:
    // SecondRequestTooLarge expects both a 413 and a count of 1.
    qint64 completed;
};

class FramerTest : public ::testing::TestWithParam<FramerCase> {};

// Each case feeds its chunks until the first refusal, then compares the status and the count of
// whole requests. That a refusal comes early is shown by the cases that stop short: a
// Content-Length of 101 gets its 413 with no byte of the body sent, and a request line of 80
// letters gets its 414 before any line end.
TEST_P(FramerTest, RefusesWhatIsTooLargeOrMalformedAsEarlyAsItCan) {
    const FramerCase& c = GetParam();
    HttpLimits limits;
    // The limits are tiny and far enough apart that a case crosses just the one it is about: a
    // path of 80 letters is over 64 but under 256, a header of 300 is over 256.
    limits.maxRequestLine = 64;
    limits.maxHeaderBytes = 256;
    limits.maxBodyBytes = 100;
    // One route takes larger bodies.
    RequestFramer framer(limits,
                         [](QByteArrayView, QByteArrayView target) -> std::optional<qint64> {
                             // The target alone decides here, whatever the method. Without a value
                             // the framer falls back to maxBodyBytes, so 900 bytes pass on /upload
                             // while 101 are too many on /a.
                             if (target == QByteArrayView("/upload")) return 1000;
                             return std::nullopt;
                         });
    std::optional<RequestFramer::Refusal> refusal;
    for (const QByteArray& chunk : c.chunks) {
        refusal = framer.feed(chunk);
        // Feeding on would overwrite the refusal with the result of the next chunk, which is empty
        // once the framer has refused.
        if (refusal) break;
    }
    EXPECT_EQ(refusal ? refusal->status : 0, c.refusal);
    if (refusal) {
        EXPECT_FALSE(refusal->message.isEmpty());
    }
    // Checked for refused cases too: the request that was refused must not be counted as
    // completed.
    EXPECT_EQ(framer.completed(), c.completed);
}

QByteArray repeat(char c, int n) {
    // QByteArray takes the size first and the character second, the reverse of this helper.
    // Swapped, both would convert silently and give a wrong length.
    return QByteArray(n, c);
}

// The status tells which rule was broken: 414 for the request line, 431 for the headers, 413 for
// the body, 411 for a chunked body, 400 for what is malformed. A length of twenty nines does not
// fit a qint64, so it must fail as a number (400) and not wrap to something small. Two
// Content-Length headers are refused even when they agree, and a space before the colon makes the
// header malformed instead of being trimmed.
INSTANTIATE_TEST_SUITE_P(
    Cases, FramerTest,
    ::testing::Values(
        FramerCase{"PlainGet", {"GET /a HTTP/1.1\r\nHost: x\r\n\r\n"}, 0, 1},
        FramerCase{"BareLineEndings", {"GET /a HTTP/1.1\nHost: x\n\n"}, 0, 1},
        FramerCase{"ByteByByteWithBody",
                   {"POST /a HTTP/1.1\r\n", "Content-Length: 5\r", "\n\r\n", "12", "345"},
                   0,
                   1},
        FramerCase{"PipelinedWithBlankLinesBetween",
                   {"POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc\r\nGET /b HTTP/1.1\r\n\r\n"},
                   0,
                   2},
        FramerCase{"BodyAtTheDefaultLimit",
                   {"POST /a HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + repeat('x', 100)},
                   0,
                   1},
        FramerCase{"BodyOverTheDefaultLimitBeforeItIsSent",
                   {"POST /a HTTP/1.1\r\nContent-Length: 101\r\n\r\n"},
                   413,
                   0},
        FramerCase{"LargerBodyOnTheRouteThatTakesIt",
                   {"POST /upload HTTP/1.1\r\nContent-Length: 900\r\n\r\n", repeat('x', 900)},
                   0,
                   1},
        FramerCase{"HugeLengthThatWouldOverflow",
                   {"POST /a HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n"},
                   400,
                   0},
        FramerCase{"TwoLengths",
                   {"POST /a HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n"},
                   400,
                   0},
        FramerCase{
            "LengthThatIsNoNumber", {"POST /a HTTP/1.1\r\nContent-Length: 3x\r\n\r\n"}, 400, 0},
        FramerCase{"Chunked", {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"}, 411, 0},
        FramerCase{"LongRequestLine", {"GET /" + repeat('a', 80) + " HTTP/1.1\r\n"}, 414, 0},
        FramerCase{"LongRequestLineWithoutItsEnd", {"GET /" + repeat('a', 80)}, 414, 0},
        FramerCase{"HeadersBeyondTheLimit",
                   {"GET /a HTTP/1.1\r\n", "X-A: " + repeat('a', 300) + "\r\n"},
                   431,
                   0},
        FramerCase{"RequestLineOfTwoWords", {"GET /a\r\n\r\n"}, 400, 0},
        FramerCase{"HeaderWithoutColon", {"GET /a HTTP/1.1\r\nnonsense\r\n\r\n"}, 400, 0},
        FramerCase{"FoldedHeader", {"GET /a HTTP/1.1\r\nA: 1\r\n  2\r\n\r\n"}, 400, 0},
        FramerCase{
            "HeaderNameWithSpace", {"GET /a HTTP/1.1\r\nContent-Length : 3\r\n\r\n"}, 400, 0},
        FramerCase{"SecondRequestTooLarge",
                   {"GET /a HTTP/1.1\r\n\r\nPOST /a HTTP/1.1\r\nContent-Length: 500\r\n\r\n"},
                   413,
                   1}),
    [](const ::testing::TestParamInfo<FramerCase>& info) { return std::string(info.param.name); });

TEST(Framer, TakesNothingOnceItRefused) {
    RequestFramer framer(HttpLimits{});
    // An ASSERT, because the lines below mean something only on a framer that has already refused.
    ASSERT_TRUE(framer.feed("POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
    // False here says only that no second refusal is given. That the well-formed request was not
    // taken either shows in the count below, which stays 0.
    EXPECT_FALSE(framer.feed("GET /b HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(framer.completed(), 0);
}

TEST(Framer, RefusesMoreFieldsThanQtHttpServerReads) {
    // Well inside the size limit: the count alone refuses them.
    const QByteArray head = "GET /a HTTP/1.1\r\n";
    // Each half uses a fresh framer, as one that has refused takes nothing more. The bound lies
    // between 64 fields, which pass, and 65, which do not, although 65 lines of 6 bytes make only
    // 390 bytes.
    EXPECT_FALSE(
        RequestFramer(HttpLimits{}).feed(head + QByteArray("A: 1\r\n").repeated(64) + "\r\n"));
    std::optional<RequestFramer::Refusal> refusal =
        RequestFramer(HttpLimits{}).feed(head + QByteArray("A: 1\r\n").repeated(65) + "\r\n");
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, 431);
}

TEST(Framer, TellsWhichRequestsKeepTheirConnection) {
    RequestFramer framer(HttpLimits{});
    // One feed completes four requests and notes for each whether its connection may stay open.
    // HTTP/1.1 keeps it unless told to close, HTTP/1.0 closes it unless told to keep it, and the
    // header's value is compared without regard to case. Framing goes on past /b, although /b asks
    // for the connection to close.
    ASSERT_FALSE(
        framer.feed("GET /a HTTP/1.1\r\n\r\n"
                    "GET /b HTTP/1.1\r\nConnection: close\r\n\r\n"
                    "GET /c HTTP/1.0\r\n\r\n"
                    "POST /d HTTP/1.0\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nab"));
    // The answers come out in the order the requests came in, one for each call, so the caller
    // must take exactly one for each request it answers.
    EXPECT_EQ(framer.takeKeepAlive(), true);
    EXPECT_EQ(framer.takeKeepAlive(), false);
    EXPECT_EQ(framer.takeKeepAlive(), false);
    EXPECT_EQ(framer.takeKeepAlive(), true);
    // With nothing left the result is empty and not false, so that "no request" cannot be taken
    // for "close the connection".
    EXPECT_EQ(framer.takeKeepAlive(), std::nullopt);
}

TEST(Framer, KnowsWhenARequestIsUnderWay) {
    RequestFramer framer(HttpLimits{});
    EXPECT_FALSE(framer.midRequest());
    framer.feed("\r\n");
    EXPECT_FALSE(framer.midRequest()) << "blank lines between requests begin none";
    // Part of a request line is enough to be under way; no line end has to have come yet.
    framer.feed("GET /a HT");
    EXPECT_TRUE(framer.midRequest());
    // The blank line completes a GET that announces no body, so the framer is between requests
    // again at once.
    framer.feed("TP/1.1\r\n\r\n");
    EXPECT_FALSE(framer.midRequest());
}

// ---------------------------------------------------------------- router

Router testRouter(QStringList* called) {
    Router router;
    // Makes a handler that notes its label and answers 200. The pointer and the label are captured
    // by value, because the handler lives on in the router after this function has returned; the
    // list it points to must outlive the router.
    auto record = [called](const QString& what) {
        return [called, what](const Call& call) {
            *called << what;
            call.replyJson(200, QJsonObject{});
        };
    };
    router.add(RouteSpec("GET", "/api/v1/users"), record("list"));
    // This shares its pattern with the GET above, which lets the tests ask for a wrong method on a
    // path that has two right ones. The 4096 is this route's own body limit, which bodyLimit hands
    // on.
    router.add(
        RouteSpec("POST", "/api/v1/users").withBody({FieldSpec::text("name", true, 1, 8)}, 4096),
        record("add"));
    router.add(
        RouteSpec("DELETE", "/api/v1/users/{name}").withPath({FieldSpec::text("name", true, 1, 8)}),
        record("remove"));
    // The range is part of the matching: /jobs/12 finds the route, /jobs/0 lies below the minimum
    // of 1 and does not.
    router.add(
        RouteSpec("GET", "/api/v1/jobs/{id}").withPath({FieldSpec::integer("id", true, 1, 1000)}),
        record("job"));
    return router;
}

// The path decides first. If no pattern fits, the answer is 404; if one fits under other methods
// only, it is 405 with those methods in Allow. A parameter that fails its check counts as an
// unknown path, so /jobs/x gives 404 and not 400. A slash at the end makes a different path.
TEST(Router, MatchesRoutesAndTellsUnknownPathsFromWrongMethods) {
    QStringList called;
    Router router = testRouter(&called);
    struct Case {
        const char* method;
        const char* path;
        int status;  // 0: matched
        // The Allow header as exact text, so the order of the methods counts too. Empty where the
        // answer should carry none.
        QByteArray allow;
    } cases[] = {
        {"GET", "/api/v1/users", 0, {}},
        {"POST", "/api/v1/users", 0, {}},
        {"PUT", "/api/v1/users", 405, "GET, POST"},
        {"GET", "/api/v1/users/", 404, {}},
        {"GET", "/api/v1/user", 404, {}},
        {"DELETE", "/api/v1/users/alice", 0, {}},
        {"GET", "/api/v1/users/alice", 405, "DELETE"},
        {"DELETE", "/api/v1/users/a%2Fb", 0, {}},
        {"DELETE", "/api/v1/users/a/b", 404, {}},
        {"GET", "/api/v1/jobs/12", 0, {}},
        {"GET", "/api/v1/jobs/0", 404, {}},
        {"GET", "/api/v1/jobs/x", 404, {}},
        {"GET", "/api/v1/jobs/1e3", 404, {}},
        {"GET", "/", 404, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        // The path goes in still percent-encoded, as the row with %2F needs: decoded beforehand,
        // a%2Fb would look just like a/b, which must not match.
        const Router::Match m = router.match(c.method, QString::fromLatin1(c.path));
        if (c.status == 0) {
            EXPECT_TRUE(m.route);
            EXPECT_FALSE(m.error);
            // A match has no error to look into, and the ASSERT below would end the whole test at
            // the first matched row.
            continue;
        }
        ASSERT_TRUE(m.error);
        EXPECT_EQ(m.error->status, c.status);
        // Stays empty when the header is not found, so the rows with 404 also check that no
        // methods are listed.
        QByteArray allow;
        for (const auto& [name, value] : m.error->headers)
            if (name == "Allow") allow = value;
        EXPECT_EQ(allow, c.allow);
    }
    // A parameter is decoded after the path was split: an encoded slash is
    // part of the name, not a way to another route.
    EXPECT_EQ(router.match("DELETE", "/api/v1/users/a%2Fb").params.value("name").toString(),
              QStringLiteral("a/b"));
    // toInteger does not convert text, so this also shows that the parameter was stored as a
    // number and not as the string "12".
    EXPECT_EQ(router.match("GET", "/api/v1/jobs/12").params.value("id").toInteger(), 12);
}

TEST(Router, GivesTheFramerEachRoutesBodyLimit) {
    QStringList called;
    Router router = testRouter(&called);
    // The target still carries its query here, since the framer asks before anything has been
    // parsed. The router has to cut it off before it matches.
    EXPECT_EQ(router.bodyLimit("POST", "/api/v1/users?x=1"), 4096);
    // A route without a body takes only a stray empty one.
    EXPECT_EQ(router.bodyLimit("GET", "/api/v1/users"), 1024);
    // No value rather than 0: the framer then applies its default limit, and the 404 can be given
    // by the router later on.
    EXPECT_EQ(router.bodyLimit("GET", "/nowhere"), std::nullopt);
}

// The scheme is matched without regard to case and the spaces around the token are dropped.
// Another scheme, a missing header and a scheme with nothing behind it all give no token, so a
// caller never gets an empty string from these to look up.
TEST(Router, ReadsTheBearerToken) {
    auto with = [](const QByteArray& value) {
        HttpRequest r;
        r.headers << qMakePair(QByteArray("authorization"), value);
        return Router::bearerToken(r);
    };
    EXPECT_EQ(with("Bearer abc"), QStringLiteral("abc"));
    EXPECT_EQ(with("bearer  abc "), QStringLiteral("abc"));
    EXPECT_EQ(with("Basic abc"), std::nullopt);
    EXPECT_EQ(with("Bearer "), std::nullopt);
    EXPECT_EQ(Router::bearerToken(HttpRequest{}), std::nullopt);
}

// ---------------------------------------------------------------- input checks

HttpRequest jsonRequest(const QByteArray& body, const QByteArray& type = "application/json") {
    HttpRequest r;
    r.method = "POST";
    r.headers << qMakePair(QByteArray("content-type"), type);
    r.body = body;
    return r;
}

TEST(InputChecks, RefuseBodiesThatDoNotMatchTheirFields) {
    // The flag after the name says whether the field is required: {} lacks the name and gives
    // missing_field, while the other three may be left out. A null counts as left out, so
    // "role":null passes. Values are not converted: "3" is no integer and 5 is no text. The bounds
    // are inclusive, so steps passes at 10 and fails at 11.
    const FieldSpecs fields = {FieldSpec::text("name", true, 1, 4),
                               FieldSpec::choice("role", false, {"viewer", "operator"}),
                               FieldSpec::integer("steps", false, 1, 10),
                               FieldSpec::flag("fail", false)};
    struct Case {
        QByteArray body;
        // Parameters such as a charset are allowed after the type, but the type itself must match
        // whole: application/json-seq begins the same way and is refused.
        QByteArray type;
        QByteArray code;  // empty: passes
    } cases[] = {
        {R"({"name":"ab"})", "application/json", ""},
        {R"({"name":"ab","role":"operator","steps":10,"fail":true})",
         "application/json; charset=utf-8", ""},
        {R"({"name":"ab","role":null})", "application/json", ""},
        {R"({"name":"ab"})", "text/plain", "unsupported_media_type"},
        {R"({"name":"ab"})", "application/json-seq", "unsupported_media_type"},
        {R"({"name":"ab")", "application/json", "invalid_json"},
        {"", "application/json", "invalid_json"},
        {R"(["name"])", "application/json", "invalid_json"},
        {R"({})", "application/json", "missing_field"},
        {R"({"name":"abcde"})", "application/json", "invalid_field"},
        {R"({"name":""})", "application/json", "invalid_field"},
        {R"({"name":5})", "application/json", "invalid_field"},
        {R"({"name":"ab","role":"root"})", "application/json", "invalid_field"},
        {R"({"name":"ab","steps":"3"})", "application/json", "invalid_field"},
        {R"({"name":"ab","steps":2.5})", "application/json", "invalid_field"},
        {R"({"name":"ab","steps":11})", "application/json", "invalid_field"},
        {R"({"name":"ab","fail":"yes"})", "application/json", "invalid_field"},
        {R"({"name":"ab","admin":true})", "application/json", "unknown_field"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString() + " as " + c.type.toStdString());
        const Checked checked = checkJsonBody(fields, jsonRequest(c.body, c.type));
        // Qt compares a null and an empty QByteArray as equal, so the default value stands for the
        // empty code of a row that passes.
        EXPECT_EQ(checked.error ? checked.error->code : QByteArray(), c.code);
        if (checked.error) {
            EXPECT_FALSE(checked.error->message.isEmpty());
        }
    }
    const Checked ok = checkJsonBody(fields, jsonRequest(R"({"name":"ab","steps":3})"));
    // Read through a second, valid body, since the rows above check only the code and not what was
    // stored.
    EXPECT_EQ(ok.values.value("steps").toInt(), 3);
}

TEST(InputChecks, TypeQueryParametersAndRefuseUnknownOrRepeatedOnes) {
    // All query values arrive as text, so here the check converts them, unlike in a JSON body. It
    // is strict about it: +3 and 3x are no integers, and a flag is spelled true, not 1. A repeated
    // parameter is refused even when both values are in range, so neither has to be picked.
    const FieldSpecs fields = {FieldSpec::integer("zone", false, 0, 255),
                               FieldSpec::flag("failed", false),
                               FieldSpec::text("sign", false, 1, 8)};
    struct Case {
        const char* query;
        QByteArray code;
    } cases[] = {
        {"zone=3&failed=true&sign=%E5%8C%97%E5%8F%A3", ""},
        {"", ""},
        {"zone=256", "invalid_parameter"},
        {"zone=+3", "invalid_parameter"},
        {"zone=3x", "invalid_parameter"},
        {"failed=1", "invalid_parameter"},
        {"zone=1&zone=2", "invalid_parameter"},
        {"colour=red", "unknown_parameter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        HttpRequest r;
        r.query = QUrlQuery(QString::fromLatin1(c.query));
        const Checked checked = checkQuery(fields, r);
        EXPECT_EQ(checked.error ? checked.error->code : QByteArray(), c.code);
    }
    HttpRequest r;
    r.query = QUrlQuery("zone=3&failed=true&sign=%E5%8C%97%E5%8F%A3");
    const Checked checked = checkQuery(fields, r);
    EXPECT_EQ(checked.values.value("zone").toInt(), 3);
    EXPECT_TRUE(checked.values.value("failed").toBool());
    // The length is counted after decoding: the encoded text has 18 characters, the decoded one 2,
    // and only the latter fits the limit of 8.
    EXPECT_EQ(checked.values.value("sign").toString(), QStringLiteral("北口"));
}

// ---------------------------------------------------------------- command line

TEST(CommandLine, ParsesListenAddressesAndDurations) {
    QHostAddress address;
    quint16 port = 0;
    EXPECT_TRUE(parseListen("127.0.0.1:8080", &address, &port));
    EXPECT_EQ(address, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(port, 8080);
    // An IPv6 address needs its brackets, because without them its last group and the port cannot
    // be told apart: ::1:80 is refused below. Port 0 is accepted and leaves the choice of a port
    // to the system.
    EXPECT_TRUE(parseListen("[::1]:0", &address, &port));
    EXPECT_EQ(address, QHostAddress(QHostAddress::LocalHostIPv6));
    EXPECT_TRUE(parseListen("localhost:1", &address, &port));
    // Checked as loopback and not as one fixed address, as localhost may stand for the IPv4 or the
    // IPv6 one.
    EXPECT_TRUE(address.isLoopback());
    // Each entry breaks one rule: no port, a port one above the 16-bit maximum, brackets missing
    // or round an IPv4 address, a host name other than localhost, no address, a letter among the
    // digits.
    for (const char* bad : {"127.0.0.1", "127.0.0.1:65536", "::1:80", "[127.0.0.1]:80",
                            "example.org:80", ":80", "127.0.0.1:8o"})
        EXPECT_FALSE(parseListen(bad, &address, &port)) << bad;

    EXPECT_EQ(parseDuration("90s"), 90'000);
    EXPECT_EQ(parseDuration("30m"), 1'800'000);
    EXPECT_EQ(parseDuration("12h"), 43'200'000);
    // A number without a unit counts as hours: 12 times 3,600,000 ms is the same 43,200,000 as for
    // 12h.
    EXPECT_EQ(parseDuration("12"), 43'200'000);
    EXPECT_EQ(parseDuration("2d"), 172'800'000);
    // Zero and negative spans are refused like malformed ones, so a caller that gets a value has a
    // positive one.
    for (const char* bad : {"0s", "-1h", "1w", "h", ""})
        EXPECT_EQ(parseDuration(bad), std::nullopt) << bad;
}

TEST(CommandLine, RefusesPlainHttpBeyondLoopbackUnlessTold) {
    QTemporaryDir data;
    auto parse = [&](QStringList args, QString* message) {
        ServiceOptions options;
        // Prepending builds the line from back to front: the program's name ends up first, then
        // --data-dir and its path, then the case's own arguments. The directory exists, so a
        // refusal comes from those arguments.
        args.prepend(data.path());
        args.prepend("--data-dir");
        args.prepend("glowd");
        return parseCommandLine(args, &options, message);
    };
    QString message;
    EXPECT_EQ(parse({}, &message), CommandLine::Run);
    EXPECT_EQ(parse({"--listen", "192.0.2.1:8080"}, &message), CommandLine::Refused);
    EXPECT_TRUE(message.contains("refusing to serve plain HTTP")) << message.toStdString();
    EXPECT_EQ(parse({"--listen", "0.0.0.0:8080"}, &message), CommandLine::Refused);
    EXPECT_EQ(parse({"--listen", "0.0.0.0:8080", "--insecure"}, &message), CommandLine::Run);
    EXPECT_EQ(parse({"--tls-cert", "x.pem"}, &message), CommandLine::Refused);
    EXPECT_TRUE(message.contains("go together"));
    // Here the pair is complete, so the refusal has to come from reading the files while the
    // command line is parsed, before any service starts.
    EXPECT_EQ(parse({"--tls-cert", "missing.pem", "--tls-key", "missing.key"}, &message),
              CommandLine::Refused);
    EXPECT_EQ(parse({"--token-lifetime", "soon"}, &message), CommandLine::Refused);
    EXPECT_EQ(parse({"stray"}, &message), CommandLine::Refused);

    ServiceOptions options;
    // Called directly, because the helper above always puts in a directory that exists.
    EXPECT_EQ(
        parseCommandLine({"glowd", "--data-dir", data.filePath("missing")}, &options, &message),
        CommandLine::Refused);
    EXPECT_TRUE(message.contains("does not exist"));
}

TEST(CommandLine, LoadsACertificateAndItsKey) {
    QTemporaryDir dir;
    const QString cert = dir.filePath("cert.pem"), key = dir.filePath("key.pem");
    // Runs the openssl program, which must be on the path; if it cannot be started, the result is
    // not 0 and the test ends here. With -nodes the key is written without a passphrase, so
    // loadTls needs none.
    ASSERT_EQ(
        QProcess::execute("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                      "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
                                      "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert}),
        0);
    QString error;
    std::optional<QSslConfiguration> tls = loadTls(cert, key, &error);
    ASSERT_TRUE(tls) << error.toStdString();
    EXPECT_FALSE(tls->localCertificate().isNull());
    EXPECT_FALSE(tls->privateKey().isNull());
    // The key where the certificate should be, and the other way round.
    EXPECT_FALSE(loadTls(key, key, &error));
    // The certificate is good this time, so the failure comes from the key, and the message must
    // name the key for an operator to know which file to change.
    EXPECT_FALSE(loadTls(cert, cert, &error));
    EXPECT_TRUE(error.contains("private key")) << error.toStdString();
}

// ---------------------------------------------------------------- logins

TEST(LoginThrottle, WaitsLongerWithEveryFailureBeyondTheFreeOnes) {
    ThrottlePolicy policy;  // 5 free per user, 20 per address, 1 s doubling up to 15 min
    const qint64 now = 1'000'000'000;
    struct Case {
        int userFailures;
        int addressFailures;
        // Applied to both the user's and the address's last failure, so a row varies the counts
        // and the time but not the two times apart.
        qint64 lastAgoMs;
        qint64 wait;
    } cases[] = {
        {0, 0, 0, 0},
        {4, 4, 0, 0},
        {5, 5, 0, 1000},
        {5, 5, 400, 600},
        {5, 5, 1000, 0},
        {6, 6, 0, 2000},
        {8, 8, 0, 8000},
        {40, 40, 0, 15 * 60 * 1000},
        {1000, 1000, 0, 15 * 60 * 1000},
        // Many names from one address.
        {1, 19, 0, 0},
        {1, 20, 0, 1000},
        {1, 22, 0, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.userFailures << " " << c.addressFailures);
        // Worked out for 8 failures of a user: 3 beyond the 5 free ones, so 1 s doubled three
        // times is 8 s. Time already passed is taken off: 1000 less 400 leaves 600. A count of
        // 1000 would double 995 times, far beyond 64 bits, so the cap of 15 minutes has to hold
        // without computing that. For an address, 22 failures are 2 beyond 20 and give 4 s.
        FailureStats stats{c.userFailures, now - c.lastAgoMs, c.addressFailures, now - c.lastAgoMs};
        EXPECT_EQ(loginWaitMs(stats, policy, now), c.wait);
    }
}

TEST(LoginGate, LetsOneAttemptPerNameAndAFewPerAddress) {
    LoginGate gate(2);
    EXPECT_TRUE(gate.enter("alice", "10.0.0.1"));
    EXPECT_FALSE(gate.enter("alice", "10.0.0.2")) << "the same name from elsewhere";
    EXPECT_TRUE(gate.enter("bob", "10.0.0.1"));
    // The refused attempt must leave nothing behind: if carol's name stayed taken, her next try
    // below would fail although a place is free.
    EXPECT_FALSE(gate.enter("carol", "10.0.0.1")) << "a third from one address";
    // Gives back both the name and the address's place. carol then takes the place, and alice can
    // enter from elsewhere because her name is free as well.
    gate.leave("alice", "10.0.0.1");
    EXPECT_TRUE(gate.enter("carol", "10.0.0.1"));
    EXPECT_TRUE(gate.enter("alice", "10.0.0.2"));
}

TEST(Tokens, AreRandomUrlSafeAndStoredOnlyAsTheirHash) {
    const QString a = newToken(), b = newToken();
    EXPECT_NE(a, b);
    EXPECT_TRUE(looksLikeToken(a));
    EXPECT_EQ(tokenHash(a).size(), 64);
    EXPECT_NE(tokenHash(a), tokenHash(b));
    EXPECT_FALSE(tokenHash(a).contains(a));
    // Too short, too long, and two wrong characters: a plus sign has its own meaning in a URL, and
    // the Arabic digit is a digit to Unicode-aware checks such as QChar::isDigit, so the check
    // must name its ASCII characters.
    for (const QString& bad : {QString(), a.left(42), a + "x", QString(a).replace(0, 1, "+"),
                               QString(a).replace(0, 1, QStringLiteral("٣"))})
        EXPECT_FALSE(looksLikeToken(bad)) << bad.toStdString();
}

TEST(PasswordHash, MatchesOnlyItsPasswordAndRefusesDamagedForms) {
    // The iteration count is stored in the text itself, so a password can still be checked after
    // the count for new ones has changed.
    const QString stored = hashPassword("correct horse", 1000);
    EXPECT_TRUE(stored.startsWith("pbkdf2-sha256$1000$"));
    EXPECT_FALSE(stored.contains("correct horse"));
    EXPECT_TRUE(passwordMatches(stored, "correct horse"));
    EXPECT_FALSE(passwordMatches(stored, "correct horse "));
    EXPECT_NE(hashPassword("correct horse", 1000), stored) << "a fresh salt each time";
    QStringList parts = stored.split('$');
    // A damaged form must give false, not a crash or a match. The counts are 0 and one too large
    // for 32 bits; the last form is cut to four characters, so a comparison over the shorter
    // length alone would not do.
    for (const QString& damaged :
         {QString(), QString("plain"), QString(stored).replace("pbkdf2-sha256", "md5"),
          QStringList{parts[0], "0", parts[2], parts[3]}.join('$'),
          QStringList{parts[0], "99999999999", parts[2], parts[3]}.join('$'),
          QStringList{parts[0], parts[1], "", parts[3]}.join('$'),
          QStringList{parts[0], parts[1], parts[2], "AAAA"}.join('$')})
        EXPECT_FALSE(passwordMatches(damaged, "correct horse")) << damaged.toStdString();
}

// ---------------------------------------------------------------- log follower

oplog::LogEntry entry(qint64 id) {
    // Only the id is set, as the follower's order, gaps and repeats are judged by ids here.
    oplog::LogEntry e;
    e.id = id;
    return e;
}

std::vector<qint64> ids(const std::vector<oplog::LogEntry>& entries) {
    std::vector<qint64> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
}

TEST(LogTail, GivesEachEntryOnceAndWaitsForIdsCommittedLate) {
    LogTail tail;
    // Everything up to 10 counts as given already, so 11 is the next id expected and leaves no
    // gap.
    tail.start(10);
    EXPECT_EQ(ids(tail.take({entry(11), entry(12)}, 0)), (std::vector<qint64>{11, 12}));
    EXPECT_EQ(tail.after(), 12);
    // 13 and 14 are not committed yet when 15 is.
    EXPECT_EQ(ids(tail.take({entry(15)}, 1000)), (std::vector<qint64>{15}));
    // The jump from 12 to 15 leaves two ids open, noted with the time of this read, 1000. They are
    // waited for because an id can be handed out before its write is committed.
    EXPECT_EQ(tail.gaps(), (std::vector<qint64>{13, 14}));
    // A read that returns what was given already gives nothing again.
    EXPECT_EQ(ids(tail.take({entry(15)}, 1500)), (std::vector<qint64>{}));
    // 14 fills its gap and is given although 15 went out before it, so entries are each given once
    // but not strictly in the order of their ids.
    EXPECT_EQ(ids(tail.take({entry(14), entry(16)}, 2000)), (std::vector<qint64>{14, 16}));
    EXPECT_EQ(tail.gaps(), (std::vector<qint64>{13}));
    // A gap that never fills (a rolled back write) is given up.
    tail.take({}, 1000 + LogTail::kGapWaitMs + 1);
    // 13 was missed at 1000, and the last read came one millisecond after its wait had run out. An
    // empty read is enough to drop it.
    EXPECT_TRUE(tail.gaps().empty());
}

}  // namespace
}  // namespace glow::svc
