// The operation log's two figures:
//
//   oplog_bench --benchmark_counters_tabular=true
//
// Logging adds at most 1 ms to an operation: EntryCost is what an operation
// spends on its entry on its own thread (the summary with every area's
// text and the content hash, then the hand-over to the writer) for a
// typical sign (4 programs of 3 areas) and a full one (64 programs of 5
// areas of 8,192 bytes); DownloadWithLog runs a typical download to glowsim
// without (0) and with (1) the log, so the difference is what logging
// adds end to end.
//
// A filtered query on 1,000,000 entries answers in at most 100 ms: Query
// fills a SQLite log with a year of entries on 256 signs once, then asks
// for a sign on a day (a page and the count), a day of every sign, the
// newest page, and a page deep in the log. With GLOW_BENCH_POSTGRES set to
// a server's URL the same runs there too.
#include <benchmark/benchmark.h>

#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstring>
#include <memory>

#include "core/common/gbk.h"
#include "core/content/markup.h"
#include "core/device/link.h"
#include "core/device/online_monitor.h"
#include "core/device/sign_states.h"
#include "core/oplog/entry_summaries.h"
#include "core/oplog/log_query.h"
#include "core/oplog/logged_operation.h"
#include "core/oplog/operation_log.h"
#include "core/programs/cpro.h"
#include "core/programs/preview.h"
#include "quiet_services.h"
#include "simulator.h"
#include "core/site/ccust.h"
#include "core/transfer/download.h"

namespace {

using namespace glow;
using Clock = std::chrono::steady_clock;

constexpr ControllerAddress kId{3, 7};
constexpr int kSign = 0;
constexpr qint64 kDayMs = 24LL * 3600 * 1000;

// A sign of `programs` programs: a line of text, a 96 x 32 two-colour
// picture and a clock (typical), or five areas of 8,192 bytes (full).
void compose(SignRecord& record, int programs, bool full) {
    record.programCount = uint8_t(programs);
    const QByteArray text = toGbk(QStringLiteral("前方拥堵 减速慢行"));
    const markup::Built built = markup::build(
        {markup::runsOf(text, QList<uint8_t>(text.size(), markup::kCodeRed))}, toGbk("宋体"), 16);
    for (int p = 0; p < programs; ++p) {
        ProgramRecord& program = record.programs[p];
        program.areaCount = uint8_t(full ? kMaxAreas : 3);
        for (int a = 0; a < program.areaCount; ++a) {
            AreaRecord& area = program.areas[a];
            makeNewArea(area, a, 256, 64);
            if (full) {
                area.contentType = kPicture;
                area.contentLength = kMaxContent;
                for (int i = 0; i < kMaxContent; ++i) area.content[i] = uint8_t(p + a + i);
            } else if (a == 0) {
                std::memcpy(area.content, built.bytes.constData(), size_t(built.bytes.size()));
                area.contentLength = uint16_t(built.bytes.size() + 1);
            } else if (a == 1) {
                area.contentType = kPicture;
                area.colourMode = kRedGreen;
                area.contentWidth = 96;
                area.contentHeight = 32;
                area.contentLength = 96 * 32 / 8 * 2;
                std::memset(area.content, 0x3c, area.contentLength);
            } else {
                area.contentType = kClock;
            }
        }
    }
}

// One controller over TCP and its sign, as the transfer worker has them.
struct Site {
    explicit Site(int programs, bool full) {
        controller = simulator.addController(kId);
        endpoint = *simulator.serve(controller, sim::Transport::Tcp);
        site = std::make_unique<Ccust>(dir.path());
        DeviceRecord& d = site->devices[kSign];
        setField(d.name, "北口");
        d.zone = kId.zone;
        d.crossing = kId.crossing;
        setField(d.ip, "127.0.0.1");
        d.port = endpoint.port;
        d.timeout = 1000;
        routes = std::make_unique<DeviceRoutes>(*site, link, states, online);
        store = std::make_unique<CPro>(signs, dir.path(), previews);
        monitor = std::make_unique<OnlineMonitor>(*routes, states, online, state.exitFlag);
        context = std::make_unique<DeskContext>(
            DeskContext{*site, signs, *store, *routes, *monitor, state});
        state.device = kSign;
        compose(signs.edit(kSign), programs, full);
        opened = routes->openDevice(kSign) == 0;
        log = std::make_unique<oplog::OperationLog>(
            oplog::DatabaseSetting::sqliteFile(dir.filePath("glow.db")),
            oplog::LogIdentity{"glowdesk", "bench", "host"});
    }
    ~Site() {
        routes->closeDevice(kSign);
        log->close(std::chrono::seconds(10));
    }

    QTemporaryDir dir;
    sim::Simulator simulator;
    std::shared_ptr<sim::Controller> controller;
    sim::EndpointInfo endpoint;
    GlowLink link;
    SignTable signs;
    SignTableStates states{signs};
    bench::QuietOnlineView online;
    BitPlanePreviewRenderer previews;
    MainState state;
    std::atomic<bool> stop{false};
    std::unique_ptr<Ccust> site;
    std::unique_ptr<DeviceRoutes> routes;
    std::unique_ptr<CPro> store;
    std::unique_ptr<OnlineMonitor> monitor;
    std::unique_ptr<DeskContext> context;
    std::unique_ptr<oplog::OperationLog> log;
    bool opened = false;
};

// What a download spends on its entry on its own thread: the snapshot of
// its programs, the hand-over of the images it sent (the writer describes
// and hashes them on its thread) and of the entry.
void EntryCost(benchmark::State& state) {
    const bool full = state.range(0) != 0;
    Site site(full ? kMaxPrograms : 4, full);
    const SignRecord& record = site.signs.record(kSign);
    // The images as the download prepares and sends them.
    ProgramDownload download(*site.context, site.stop);
    auto images = std::make_shared<log_summary::Images>();
    std::vector<int> slots;
    for (int p = 0; p < usedPrograms(record); ++p) {
        images->push_back(download.prepareImage(kSign, p));
        slots.push_back(p);
    }
    size_t bytes = 0;
    for (const auto& image : *images) bytes += image.size();
    for (auto _ : state) {
        LoggedOperation logged(site.log.get(), *site.site, kSign, oplog::op::kDownload);
        logged.setSummaryHead(
            [snapshot = log_summary::snapshot(record, slots, site.store.get(), kSign), images] {
                return log_summary::programs(snapshot, images.get());
            });
        logged.finish(0, QStringLiteral("下发成功"));
    }
    state.counters["imageBytes"] = double(bytes);
    // The writer's side, apart: the same description and hash made once.
    const auto start = Clock::now();
    const QString made = log_summary::programs(
        log_summary::snapshot(record, slots, site.store.get(), kSign), images.get());
    state.counters["writerMs"] =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    benchmark::DoNotOptimize(made);
    site.log->flush(std::chrono::seconds(600));
}
// The full sign's hashes keep the writer busy for a while: fewer of them.
BENCHMARK(EntryCost)->ArgName("full")->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(EntryCost)->ArgName("full")->Arg(1)->Iterations(300)->Unit(benchmark::kMicrosecond);

// A typical download to glowsim, without and with the log, turn by turn.
void DownloadWithLog(benchmark::State& state) {
    Site site(4, false);
    if (!site.opened) {
        state.SkipWithError("cannot open the controller's socket");
        return;
    }
    ProgramDownload download(*site.context, site.stop);
    bench::QuietTransferView view;
    Clock::duration plain{}, logged{};
    int rounds = 0;
    for (auto _ : state) {
        for (bool withLog : {false, true}) {
            site.context->log = withLog ? site.log.get() : nullptr;
            const auto start = Clock::now();
            const ProgramDownload::Outcome outcome = download.run(view, false);
            (withLog ? logged : plain) += Clock::now() - start;
            if (!outcome.sent) {
                state.SkipWithError("the download failed");
                return;
            }
        }
        ++rounds;
    }
    auto ms = [&](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / std::max(rounds, 1);
    };
    state.counters["plainMs"] = ms(plain);
    state.counters["loggedMs"] = ms(logged);
    state.counters["addedMs"] = ms(logged) - ms(plain);
    site.log->flush(std::chrono::seconds(60));
}
BENCHMARK(DownloadWithLog)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// ---------------------------------------------------------------- queries

constexpr int kEntries = 1'000'000;
constexpr int kSigns = 256;
constexpr qint64 kStartMs = 1'700'000'000'000;
constexpr qint64 kStepMs = 365 * kDayMs / kEntries;  // a year of entries

// A year of entries on 256 signs, made by the database itself.
bool fill(oplog::Database& db) {
    if (!db.openCurrent()) return false;
    QSqlQuery q = db.query();
    if (!q.exec("SELECT COUNT(*) FROM operation_log") || !q.next()) return false;
    if (q.value(0).toInt() >= kEntries) return true;
    const QString sql =
        QStringLiteral(
            "INSERT INTO operation_log (at_ms, duration_ms, program, user_name, host, sign, zone, "
            "crossing, operation, summary, result, result_text, message) "
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "SELECT %2 + CAST(i AS BIGINT) * %3, 40, 'glowdesk', 'operator', 'desk-1', "
            "'S' || (i %% %4), i %% 16, i %% %4, "
            "CASE WHEN i %% 3 = 0 THEN 'clock-set' ELSE 'download' END, "
            "'节目1: 区域1 文字“前方拥堵 减速慢行”；区域2 图片 96×32；区域3 时钟', "
            "CASE WHEN i %% 50 = 0 THEN -3 ELSE 0 END, '成功', '下发成功' FROM n")
            .arg(kEntries - 1)
            .arg(kStartMs)
            .arg(kStepMs)
            .arg(kSigns)
            .replace(QLatin1String("%%"), QLatin1String("%"));
    if (!db.begin()) return false;
    QSqlQuery insert = db.query();
    if (!insert.exec(sql)) {
        db.fail(insert, "filling");
        insert = QSqlQuery();
        db.rollback();
        return false;
    }
    insert = QSqlQuery();
    return db.commit() && db.exec(db.setting().backend == oplog::Backend::Sqlite
                                      ? QStringLiteral("ANALYZE")
                                      : QStringLiteral("ANALYZE operation_log"));
}

struct Filled {
    explicit Filled(oplog::DatabaseSetting s) : setting(std::move(s)) {
        oplog::Database db(setting);
        ok = fill(db);
        error = db.error();
    }
    oplog::DatabaseSetting setting;
    bool ok = false;
    QString error;
};

Filled& sqliteLog() {
    static QTemporaryDir dir;
    static Filled filled(oplog::DatabaseSetting::sqliteFile(dir.filePath("million.db")));
    return filled;
}

Filled* postgresLog() {
    static std::unique_ptr<Filled> filled = []() -> std::unique_ptr<Filled> {
        const QString url = qEnvironmentVariable("GLOW_BENCH_POSTGRES");
        if (url.isEmpty()) return nullptr;
        auto setting = oplog::DatabaseSetting::parse(url, nullptr);
        if (!setting) return nullptr;
        return std::make_unique<Filled>(*setting);
    }();
    return filled.get();
}

enum QueryKind { kSignDay, kSignDayFailed, kDayEverySign, kNewest, kDeepPage };

void Query(benchmark::State& state) {
    Filled* filled = state.range(1) == 0 ? &sqliteLog() : postgresLog();
    if (!filled) {
        state.SkipWithError("GLOW_BENCH_POSTGRES names no server");
        return;
    }
    if (!filled->ok) {
        state.SkipWithError(filled->error.toStdString().c_str());
        return;
    }
    oplog::LogReader reader(filled->setting);
    if (!reader.open()) {
        state.SkipWithError(reader.error().toStdString().c_str());
        return;
    }
    const QueryKind kind = QueryKind(state.range(0));
    oplog::LogFilter filter;
    std::optional<oplog::LogCursor> after;
    int day = 0;
    size_t rows = 0;
    qint64 counted = 0;
    for (auto _ : state) {
        // A different sign and day each time, so no answer comes from a cache.
        const QString sign = QStringLiteral("S%1").arg((day * 37) % kSigns);
        const qint64 from = kStartMs + qint64(day % 360) * kDayMs;
        ++day;
        filter = {};
        after.reset();
        switch (kind) {
            case kSignDayFailed:
                filter.result = oplog::LogFilter::Result::Failed;
                [[fallthrough]];
            case kSignDay:
                filter.sign = sign;
                [[fallthrough]];
            case kDayEverySign:
                filter.sinceMs = from;
                filter.untilMs = from + kDayMs;
                break;
            case kNewest:
                break;
            case kDeepPage:
                after = oplog::LogCursor{kStartMs + qint64(kEntries / 2) * kStepMs, 0};
                break;
        }
        std::optional<oplog::LogPage> page = reader.page(filter, 100, after);
        std::optional<qint64> count = reader.count(filter);
        if (!page || !count) {
            state.SkipWithError(reader.error().toStdString().c_str());
            return;
        }
        rows = page->entries.size();
        counted = *count;
        benchmark::DoNotOptimize(page);
    }
    state.counters["rows"] = double(rows);
    state.counters["count"] = double(counted);
}
BENCHMARK(Query)
    ->ArgNames({"query", "postgres"})
    ->ArgsProduct({{kSignDay, kSignDayFailed, kDayEverySign, kNewest, kDeepPage}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
