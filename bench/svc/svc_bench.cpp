// glowd's figures:
//
//   svc_bench --benchmark_counters_tabular=true
//
// Latency: GET /api/v1/me (a bearer token checked against the database on
// every request, the cheapest authenticated route) over kept-alive
// connections from 1 and from 32 clients at once, each waiting for its
// answer before it asks again; p50 and p99 in microseconds and the
// requests per second of all clients together.
//
// Signs: GET /api/v1/signs on a site of 256 signs (the registry's limit),
// none of them reachable, so that the monitor keeps trying them meanwhile,
// as it would on a site whose network is down: the same p50/p99 at 1 and
// 32 clients. The answer comes from what the service holds in memory.
//
// Subscribers: 100 event streams held open: the memory they cost (the
// process's resident size before and after, per subscriber, both sides
// of loopback included) and the time from publishing an online change to
// its arrival at the last of the hundred (p50 and max over the rounds).
//
// The service runs in this process on a thread of its own, over SQLite,
// as glowd runs it.
//
// GlowdSigns: the signs' figures again, from the glowd program itself
// (started on a data folder of its own, an administrator made with
// glowctl, the 256 signs registered through its API): the headline for
// what an API client of a running glowd sees.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>

#include <csignal>

#include <QJsonArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <thread>
#include <vector>

#include "http_client.h"
#include "measures.h"
#include "service_thread.h"

namespace {

using glow::testing::HttpClient;
using glow::testing::ServiceThread;
using Clock = std::chrono::steady_clock;

ServiceThread& service() {
    static ServiceThread* running = [] {
        glow::svc::ServiceOptions options;
        options.events.heartbeat = std::chrono::seconds(60);
        return new ServiceThread(options);
    }();
    return *running;
}

QByteArray token(const QByteArray& name) {
    HttpClient client(service().port());
    auto reply = client.call("POST", "/api/v1/login", {},
                             R"({"name":")" + name + R"(","password":")" + name + R"(-password"})");
    return reply ? reply->json().value("token").toString().toUtf8() : QByteArray();
}

using glow::bench::percentile;
using glow::bench::residentKiB;

// `clients` connections asking `request` back to back, `perClient` times
// each; false when a request failed.
bool measure(benchmark::State& state, quint16 port, const QByteArray& request, int clients,
             int perClient) {
    std::vector<double> latencies;
    double seconds = 0;
    for (auto _ : state) {
        std::vector<std::vector<double>> each(static_cast<size_t>(clients));
        std::vector<std::thread> threads;
        const auto start = Clock::now();
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&, c] {
                HttpClient client(port);
                for (int i = 0; i < perClient; ++i) {
                    const auto sent = Clock::now();
                    if (!client.send(request)) return;
                    auto r = client.read();
                    if (!r || r->status != 200) return;
                    each[size_t(c)].push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
                }
            });
        for (auto& t : threads) t.join();
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        for (auto& v : each) latencies.insert(latencies.end(), v.begin(), v.end());
    }
    state.counters["p50_us"] = percentile(latencies, 0.50);
    state.counters["p99_us"] = percentile(latencies, 0.99);
    state.counters["req_per_s"] = double(latencies.size()) / seconds;
    return latencies.size() == size_t(clients) * size_t(perClient) * size_t(state.iterations());
}

void MeLatency(benchmark::State& state) {
    const int clients = int(state.range(0));
    const int perClient = clients == 1 ? 4000 : 250;
    if (!measure(state, service().port(), HttpClient::request("GET", "/api/v1/me", token("viewer")),
                 clients, perClient))
        state.SkipWithError("a request failed");
}
BENCHMARK(MeLatency)->Arg(1)->Arg(32)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The 256 signs through the API of the service at `port`.
void registerSigns(quint16 port, const QByteArray& adminPassword) {
    HttpClient client(port);
    auto login = client.call("POST", "/api/v1/login", {},
                             R"({"name":"admin","password":")" + adminPassword + R"("})");
    const QByteArray admin = login ? login->json().value("token").toString().toUtf8() : "";
    client.call("POST", "/api/v1/zones", admin, R"({"number":1,"name":"东区"})");
    for (int i = 0; i < 256; ++i) {
        const QByteArray body = QStringLiteral(R"({"name":"屏%1","zone":1,"crossing":%2,)"
                                               R"("transport":"tcp","link":"direct",)"
                                               R"("ip":"127.0.0.1","port":9,"timeout":500,)"
                                               R"("width":64,"height":32})")
                                    .arg(i, 3, 10, QChar('0'))
                                    .arg(i)
                                    .toUtf8();
        client.call("POST", "/api/v1/devices", admin, body);
    }
}

// A second service with 256 signs, registered through the API.
ServiceThread& siteService() {
    static ServiceThread* running = [] {
        glow::svc::ServiceOptions options;
        options.events.heartbeat = std::chrono::seconds(60);
        auto* s = new ServiceThread(options);
        registerSigns(s->port(), "admin-password");
        return s;
    }();
    return *running;
}

// GET /api/v1/signs as `viewer` at `port`, after one untimed request that
// must list all 256 signs.
void signsLatency(benchmark::State& state, quint16 port, const QByteArray& viewerPassword) {
    const int clients = int(state.range(0));
    const int perClient = clients == 1 ? 2000 : 100;
    HttpClient login(port);
    auto reply = login.call("POST", "/api/v1/login", {},
                            R"({"name":"viewer","password":")" + viewerPassword + R"("})");
    const QByteArray bearer = reply ? reply->json().value("token").toString().toUtf8() : "";
    {
        HttpClient first(port);
        auto listed = first.call("GET", "/api/v1/signs", bearer);
        if (!listed || listed->json().value("signs").toArray().size() != 256) {
            state.SkipWithError("the site does not list 256 signs");
            return;
        }
    }
    if (!measure(state, port, HttpClient::request("GET", "/api/v1/signs", bearer), clients,
                 perClient))
        state.SkipWithError("a request failed");
}

void SignsLatency(benchmark::State& state) {
    signsLatency(state, siteService().port(), "viewer-password");
}
BENCHMARK(SignsLatency)
    ->Arg(1)
    ->Arg(32)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The glowd program on a data folder of its own, with an administrator and
// a viewer made by glowctl and 256 signs registered through its API; ended
// with the benchmarks.
class GlowdProgram {
public:
    GlowdProgram() {
        if (!folder_.isValid() || !addUser("admin", "administrator") ||
            !addUser("viewer", "viewer"))
            return;
        process_.setProgram(QStringLiteral(GLOWD_PROGRAM));
        process_.setArguments({"--data-dir", folder_.path(), "--listen", "127.0.0.1:0"});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Ended with this program, however it ends.
        process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process_.start();
        if (!process_.waitForStarted(10000)) return;
        static const QRegularExpression listening(R"(listening on http://127\.0\.0\.1:(\d+))");
        while (process_.waitForReadyRead(10000)) {
            const auto found = listening.match(QString::fromUtf8(process_.readLine()));
            if (!found.hasMatch()) continue;
            port_ = quint16(found.captured(1).toUInt());
            registerSigns(port_, kPassword);
            return;
        }
    }
    ~GlowdProgram() {
        process_.terminate();
        if (!process_.waitForFinished(20000)) process_.kill();
    }
    quint16 port() const { return port_; }
    static constexpr const char* kPassword = "bench-password";

private:
    bool addUser(const QString& name, const QString& role) {
        QProcess ctl;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("GLOWCTL_USER_PASSWORD", kPassword);
        ctl.setProcessEnvironment(environment);
        ctl.start(QStringLiteral(GLOWCTL_PROGRAM),
                  {"--data-dir", folder_.path(), "user", "add", name, "--role", role});
        return ctl.waitForFinished(60000) && ctl.exitStatus() == QProcess::NormalExit &&
               ctl.exitCode() == 0;
    }

    QTemporaryDir folder_;
    QProcess process_;
    quint16 port_ = 0;
};

GlowdProgram& glowdProgram() {
    static GlowdProgram running;
    return running;
}

void GlowdSigns(benchmark::State& state) {
    if (glowdProgram().port() == 0) {
        state.SkipWithError("glowd did not start");
        return;
    }
    signsLatency(state, glowdProgram().port(), GlowdProgram::kPassword);
}
BENCHMARK(GlowdSigns)->Arg(1)->Arg(32)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void HundredSubscribers(benchmark::State& state) {
    const QByteArray bearer = token("viewer");
    const long before = residentKiB();
    std::vector<std::unique_ptr<HttpClient>> subscribers;
    for (int i = 0; i < 100; ++i) {
        auto client = std::make_unique<HttpClient>(service().port());
        client->send(HttpClient::request("GET", "/api/v1/events", bearer));
        if (!client->lineStartingWith("retry:")) {
            state.SkipWithError("a subscriber was not served");
            return;
        }
        subscribers.push_back(std::move(client));
    }
    const long after = residentKiB();
    std::vector<double> fanOut;
    int round = 0;
    for (auto _ : state) {
        const auto published = Clock::now();
        service().service().publishOnlineChange(
            {QStringLiteral("北口%1").arg(round++), 1, 7, 1, 0});
        for (auto& s : subscribers)
            if (!s->lineStartingWith("data: ")) {
                state.SkipWithError("an event did not arrive");
                return;
            }
        fanOut.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - published).count());
    }
    state.counters["rss_KiB_per_subscriber"] = double(after - before) / 100.0;
    state.counters["fanout_p50_us"] = percentile(fanOut, 0.50);
    state.counters["fanout_max_us"] = percentile(fanOut, 1.0);
}
BENCHMARK(HundredSubscribers)->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
