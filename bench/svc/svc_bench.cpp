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
#include <benchmark/benchmark.h>

#include <QFile>
#include <QJsonArray>
#include <algorithm>
#include <thread>
#include <vector>

#include "http_client.h"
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

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

long residentKiB() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

void MeLatency(benchmark::State& state) {
    const int clients = int(state.range(0));
    const int perClient = clients == 1 ? 4000 : 250;
    const QByteArray bearer = token("viewer");
    const QByteArray request = HttpClient::request("GET", "/api/v1/me", bearer);
    std::vector<double> latencies;
    double seconds = 0;
    for (auto _ : state) {
        std::vector<std::vector<double>> each(static_cast<size_t>(clients));
        std::vector<std::thread> threads;
        const auto start = Clock::now();
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&, c] {
                HttpClient client(service().port());
                for (int i = 0; i < perClient; ++i) {
                    const auto sent = Clock::now();
                    if (!client.send(request)) return;
                    auto reply = client.read();
                    if (!reply || reply->status != 200) return;
                    each[size_t(c)].push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
                }
            });
        for (auto& t : threads) t.join();
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        for (auto& v : each) latencies.insert(latencies.end(), v.begin(), v.end());
    }
    if (latencies.size() != size_t(clients) * size_t(perClient) * size_t(state.iterations()))
        state.SkipWithError("a request failed");
    state.counters["p50_us"] = percentile(latencies, 0.50);
    state.counters["p99_us"] = percentile(latencies, 0.99);
    state.counters["req_per_s"] = double(latencies.size()) / seconds;
}
BENCHMARK(MeLatency)->Arg(1)->Arg(32)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A second service with 256 signs, registered through the API.
ServiceThread& siteService() {
    static ServiceThread* running = [] {
        glow::svc::ServiceOptions options;
        options.events.heartbeat = std::chrono::seconds(60);
        auto* s = new ServiceThread(options);
        HttpClient client(s->port());
        auto login = client.call("POST", "/api/v1/login", {},
                                 R"({"name":"admin","password":"admin-password"})");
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
        return s;
    }();
    return *running;
}

void SignsLatency(benchmark::State& state) {
    const int clients = int(state.range(0));
    const int perClient = clients == 1 ? 2000 : 100;
    ServiceThread& site = siteService();
    HttpClient login(site.port());
    auto reply = login.call("POST", "/api/v1/login", {},
                            R"({"name":"viewer","password":"viewer-password"})");
    const QByteArray bearer = reply ? reply->json().value("token").toString().toUtf8() : "";
    const QByteArray request = HttpClient::request("GET", "/api/v1/signs", bearer);
    {
        // Every sign listed (and its records read once) before the clock runs.
        HttpClient first(site.port());
        auto listed = first.call("GET", "/api/v1/signs", bearer);
        if (!listed || listed->json().value("signs").toArray().size() != 256) {
            state.SkipWithError("the site does not list 256 signs");
            return;
        }
    }
    std::vector<double> latencies;
    double seconds = 0;
    for (auto _ : state) {
        std::vector<std::vector<double>> each(static_cast<size_t>(clients));
        std::vector<std::thread> threads;
        const auto start = Clock::now();
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&, c] {
                HttpClient client(site.port());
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
    if (latencies.size() != size_t(clients) * size_t(perClient) * size_t(state.iterations()))
        state.SkipWithError("a request failed");
    state.counters["p50_us"] = percentile(latencies, 0.50);
    state.counters["p99_us"] = percentile(latencies, 0.99);
    state.counters["req_per_s"] = double(latencies.size()) / seconds;
}
BENCHMARK(SignsLatency)
    ->Arg(1)
    ->Arg(32)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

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
