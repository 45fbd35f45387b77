// A fleet's figures: N glowd nodes of 256 signs each on one PostgreSQL
// database (a schema of its own, dropped at the end).
//
//   tests/support/postgres_start.sh /tmp/glow-pg     # or any server
//   GLOW_TEST_POSTGRES=$(cat /tmp/glow-pg/url) fleet_bench \
//       --benchmark_counters_tabular=true [--benchmark_filter=/4$]
//   tests/support/postgres_stop.sh /tmp/glow-pg
//
// For N = 1, 2 and 4 nodes (argument):
//  - FleetList: GET /api/v1/fleet/signs on the first node (N x 256 signs:
//    its own from memory, the others' from its view of the fleet table),
//    one client on a kept-alive connection; p50 and p99 in microseconds.
//  - OnlineRelay: an online change published on the last node until it
//    arrives at an event subscriber of the first (through the fleet table,
//    NOTIFY and the first node's listener); p50, p99 and max in ms.
//  - NodeCost: the process's resident memory per node (what starting the
//    nodes added, divided by N; run it alone, --benchmark_filter=NodeCost,
//    so that memory freed by the other benchmarks does not hide it), the
//    whole process's, and the processor time per node over 10 s of a
//    running fleet with the default heartbeat (3 s), in percent of one core.
// The nodes run in this process, each on a thread of its own as glowd
// runs it; the benchmark's own clients share the machine's two cores.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QUuid>
#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "http_client.h"
#include "measures.h"
#include "core/oplog/log_database.h"
#include "service_thread.h"

namespace {

using glow::testing::HttpClient;
using glow::testing::ServiceThread;
using Clock = std::chrono::steady_clock;
constexpr int kSignsPerNode = 256;

using glow::bench::percentile;
using glow::bench::residentKiB;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QJsonArray signsOf(int node) {
    QJsonArray signs;
    for (int i = 0; i < kSignsPerNode; ++i)
        signs.append(QJsonObject{{"name", QStringLiteral("N%1-路口%2").arg(node).arg(i)},
                                 {"zone", node + 1},
                                 {"zoneName", QStringLiteral("第%1区").arg(node + 1)},
                                 {"crossing", i},
                                 {"state", i % 3 == 0 ? 0 : 1},
                                 {"changed", QJsonValue()},
                                 {"width", 128},
                                 {"height", 64},
                                 {"sizePlanned", false},
                                 {"programs", 4}});
    return signs;
}

// N nodes on a schema of their own.
class BenchFleet {
public:
    explicit BenchFleet(int nodes) {
        const QString base = qEnvironmentVariable("GLOW_TEST_POSTGRES");
        if (base.isEmpty()) {
            error_ = "set GLOW_TEST_POSTGRES to a PostgreSQL URL (tests/support/postgres_start.sh)";
            return;
        }
        QString why;
        server_ = glow::oplog::DatabaseSetting::parse(base, &why).value_or(server_);
        schema_ = "bench_" + QUuid::createUuid().toString(QUuid::Id128).left(12);
        glow::oplog::Database admin(server_);
        if (!admin.open() || !admin.exec("CREATE SCHEMA " + schema_)) {
            error_ = admin.error().toStdString();
            return;
        }
        const long before = residentKiB();
        for (int n = 0; n < nodes; ++n) {
            glow::svc::ServiceOptions options;
            options.database = base + "?options=-csearch_path%3D" + schema_;
            glow::svc::FleetOptions fleet;
            fleet.nodeName = QStringLiteral("node%1").arg(n);
            fleet.secret = "bench-secret-0123456789abcdef0123456789";
            options.fleet = fleet;
            options.events.heartbeat = std::chrono::seconds(60);
            const QJsonArray signs = signsOf(n);
            auto node = std::make_unique<ServiceThread>(options, [signs](glow::svc::Service& s) {
                s.setLocalSigns([signs] { return signs; });
            });
            if (!node->ok()) {
                error_ = node->error().toStdString();
                return;
            }
            nodes_.push_back(std::move(node));
        }
        residentPerNodeKiB_ = double(residentKiB() - before) / nodes;
        // Every node sees every other's signs before anything is measured.
        const auto end = Clock::now() + std::chrono::seconds(30);
        const QByteArray bearer = token();
        while (Clock::now() < end) {
            HttpClient client(port(0));
            auto reply = client.call("GET", "/api/v1/fleet/signs", bearer);
            if (reply && reply->json().value("signs").toArray().size() == nodes * kSignsPerNode)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        error_ = "the first node did not see every sign within 30 s";
    }
    ~BenchFleet() {
        nodes_.clear();
        if (schema_.isEmpty()) return;
        glow::oplog::Database admin(server_);
        if (admin.open()) admin.exec("DROP SCHEMA " + schema_ + " CASCADE");
    }
    const std::string& error() const { return error_; }
    quint16 port(size_t n) const { return nodes_[n]->port(); }
    ServiceThread& node(size_t n) { return *nodes_[n]; }
    size_t size() const { return nodes_.size(); }
    double residentPerNodeKiB() const { return residentPerNodeKiB_; }
    QByteArray token() const {
        HttpClient client(port(0));
        auto reply = client.call("POST", "/api/v1/login", {},
                                 R"({"name":"viewer","password":"viewer-password"})");
        return reply ? reply->json().value("token").toString().toUtf8() : QByteArray();
    }

private:
    glow::oplog::DatabaseSetting server_;
    QString schema_;
    std::vector<std::unique_ptr<ServiceThread>> nodes_;
    std::string error_;
    double residentPerNodeKiB_ = 0;
};

void FleetList(benchmark::State& state) {
    BenchFleet fleet(int(state.range(0)));
    if (!fleet.error().empty()) return state.SkipWithError(fleet.error().c_str());
    const QByteArray request = HttpClient::request("GET", "/api/v1/fleet/signs", fleet.token());
    HttpClient client(fleet.port(0));
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto sent = Clock::now();
        if (!client.send(request)) return state.SkipWithError("send failed");
        auto reply = client.read();
        if (!reply || reply->status != 200) return state.SkipWithError("a request failed");
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    state.counters["signs"] = double(fleet.size() * kSignsPerNode);
    state.counters["p50_us"] = percentile(latencies, 0.50);
    state.counters["p99_us"] = percentile(latencies, 0.99);
}
BENCHMARK(FleetList)->Arg(1)->Arg(2)->Arg(4)->Iterations(500)->UseRealTime()->Unit(
    benchmark::kMicrosecond);

void OnlineRelay(benchmark::State& state) {
    BenchFleet fleet(int(state.range(0)));
    if (!fleet.error().empty()) return state.SkipWithError(fleet.error().c_str());
    HttpClient subscriber(fleet.port(0));
    subscriber.send(HttpClient::request("GET", "/api/v1/events", fleet.token()));
    if (!subscriber.lineStartingWith("retry:")) return state.SkipWithError("no event stream");
    ServiceThread& last = fleet.node(fleet.size() - 1);
    const int lastNode = int(fleet.size()) - 1;
    std::vector<double> latencies;
    int round = 0;
    for (auto _ : state) {
        const int sign = round % kSignsPerNode;
        const auto published = Clock::now();
        last.service().publishOnlineChange({QStringLiteral("N%1-路口%2").arg(lastNode).arg(sign),
                                            lastNode + 1, sign, round % 2, 0});
        ++round;
        if (!subscriber.lineStartingWith("event: online", std::chrono::seconds(5)))
            return state.SkipWithError("an online change did not arrive");
        latencies.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - published).count());
    }
    state.counters["p50_ms"] = percentile(latencies, 0.50);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["max_ms"] = percentile(latencies, 1.0);
}
BENCHMARK(OnlineRelay)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(300)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void NodeCost(benchmark::State& state) {
    const int nodes = int(state.range(0));
    BenchFleet fleet(nodes);
    if (!fleet.error().empty()) return state.SkipWithError(fleet.error().c_str());
    double cpu = 0, seconds = 0;
    for (auto _ : state) {
        const double before = cpuSeconds();
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        cpu += cpuSeconds() - before;
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["rss_MiB_per_node"] = fleet.residentPerNodeKiB() / 1024.0;
    state.counters["rss_MiB_process"] = double(residentKiB()) / 1024.0;
    state.counters["cpu_pct_per_node"] = 100.0 * cpu / seconds / nodes;
}
BENCHMARK(NodeCost)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
