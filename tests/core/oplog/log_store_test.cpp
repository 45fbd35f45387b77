// The log's database on both backends: the schema steps, the writer (its
// fields, its failures, its spool file), the queries and pages, pruning,
// and availability read back; and the parts that need no database.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>
#include <atomic>
#include <thread>

#include "eventually.h"
#include "core/oplog/availability.h"
#include "core/oplog/log_query.h"
#include "core/oplog/operation_log.h"
#include "scratch_database.h"

namespace glow::oplog {
namespace {

using namespace std::chrono_literals;
using glow::testing::BackendKind;
using glow::testing::eventually;
using glow::testing::ScratchDatabase;

constexpr qint64 kMinute = 60'000;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;

LogIdentity tester() {
    return {"glowctl", "tester", "host-1"};
}

// The entries of these tests are dated long ago: no pruning unless a test wants it.
OperationLog::Options keepAll() {
    OperationLog::Options options;
    options.retentionDays = 0;
    return options;
}

LogEntry entry(qint64 at, const QString& sign, const char* operation, int result = 0,
               const QString& user = {}) {
    LogEntry e;
    e.timeMs = at;
    e.durationMs = 12;
    e.sign = sign;
    e.zone = sign.isEmpty() ? -1 : 1;
    e.crossing = sign.isEmpty() ? -1 : 7;
    e.operation = QString::fromLatin1(operation);
    e.summary = "节目1: 区域1 文字“前方拥堵”";
    e.result = result;
    e.resultText = result == 0 ? "成功" : "无应答,等待超时";
    e.message = result == 0 ? "下发成功" : "下发节目失败";
    e.user = user;
    return e;
}

std::vector<LogEntry> all(const DatabaseSetting& setting, const LogFilter& filter = {}) {
    LogReader reader(setting);
    EXPECT_TRUE(reader.open()) << reader.error().toStdString();
    std::vector<LogEntry> found;
    EXPECT_TRUE(reader.forEach(filter, [&](const LogEntry& e) { found.push_back(e); }))
        << reader.error().toStdString();
    return found;
}

int count(Database& db, const QString& sql) {
    QSqlQuery q = db.query();
    EXPECT_TRUE(q.exec(sql) && q.next()) << sql.toStdString();
    return q.value(0).toInt();
}

class LogStore : public ::testing::TestWithParam<BackendKind> {
protected:
    void SetUp() override {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "log_store_test";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
    }
    ScratchDatabase db{GetParam()};
};

// ---------------------------------------------------------------- schema

TEST_P(LogStore, SchemaIsCreatedUpgradedAndANewerOneRefused) {
    const int latest = latestSchemaVersion();
    ASSERT_GE(latest, 2);
    {
        // A database of the first step only, with an entry in it.
        Database old(db.setting());
        ASSERT_TRUE(old.open() && old.migrate(1)) << old.error().toStdString();
        EXPECT_EQ(old.schemaVersion(), 1);
        ASSERT_TRUE(old.exec(
            "INSERT INTO operation_log (at_ms, duration_ms, program, user_name, host, sign, zone, "
            "crossing, operation, summary, result, result_text, message) VALUES (1000, 5, "
            "'glowdesk', 'u', 'h', '北口', 1, 7, 'download', 's', 0, '成功', '下发成功')"))
            << old.error().toStdString();
    }
    {
        // A newer program brings it up and finds the entry as it was.
        Database current(db.setting());
        ASSERT_TRUE(current.openCurrent()) << current.error().toStdString();
        EXPECT_EQ(current.schemaVersion(), latest);
        EXPECT_EQ(count(current, "SELECT COUNT(*) FROM schema_migrations"), latest);
        EXPECT_EQ(count(current, "SELECT COUNT(*) FROM monitor_sessions"), 0);
        // Opening it again changes nothing.
        ASSERT_TRUE(current.migrate());
        EXPECT_EQ(count(current, "SELECT COUNT(*) FROM schema_migrations"), latest);
    }
    const std::vector<LogEntry> found = all(db.setting());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].sign, "北口");
    EXPECT_EQ(found[0].message, "下发成功");

    // A program that comes later leaves a step this one does not know.
    {
        Database later(db.setting());
        ASSERT_TRUE(later.open());
        ASSERT_TRUE(later.exec(QString("INSERT INTO schema_migrations (version, name, applied_ms) "
                                       "VALUES (%1, 'later', 0)")
                                   .arg(latest + 1)));
    }
    Database refused(db.setting());
    EXPECT_FALSE(refused.openCurrent());
    EXPECT_TRUE(refused.error().contains(
        QString("schema version %1, newer than this program's %2").arg(latest + 1).arg(latest)))
        << refused.error().toStdString();
    LogReader reader(db.setting());
    EXPECT_FALSE(reader.open());

    // The writer does not write into it, says so once, and keeps the entry.
    std::atomic<int> warnings{0};
    QString warning;
    OperationLog::Options options = keepAll();
    options.warning = [&](const QString& why) {
        warning = why;
        ++warnings;
    };
    OperationLog log(db.setting(), tester(), options);
    log.append(entry(2000, "北口", "download"));
    log.append(entry(3000, "北口", "download"));
    ASSERT_TRUE(eventually([&] { return warnings > 0; }, 5s));
    EXPECT_FALSE(log.flush(300ms));
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(warning.contains("newer")) << warning.toStdString();
    EXPECT_EQ(log.pending(), 2u);
}

TEST_P(LogStore, ProgramsStartingTogetherApplyEachStepOnce) {
    constexpr int kPrograms = 4;
    std::atomic<int> ready{0}, opened{0};
    std::vector<std::thread> programs;
    std::vector<QString> errors(kPrograms);
    for (int i = 0; i < kPrograms; ++i)
        programs.emplace_back([&, i] {
            Database own(db.setting());
            ++ready;
            while (ready < kPrograms) std::this_thread::yield();
            if (own.openCurrent())
                ++opened;
            else
                errors[size_t(i)] = own.error();
        });
    for (auto& p : programs) p.join();
    for (const QString& e : errors) EXPECT_TRUE(e.isEmpty()) << e.toStdString();
    EXPECT_EQ(opened, kPrograms);
    Database check(db.setting());
    ASSERT_TRUE(check.open());
    EXPECT_EQ(count(check, "SELECT COUNT(*) FROM schema_migrations"), latestSchemaVersion());
}

// ---------------------------------------------------------------- writing and reading

TEST_P(LogStore, EntriesKeepEveryField) {
    OperationLog log(db.setting(), tester(), keepAll());
    LogEntry sent = entry(1'700'000'000'123, "北口", "download", -3);
    sent.summary = "节目1: 区域1 文字“前方拥堵 / 减速慢行”；区域2 图片 96×32\n内容哈希 SHA-256 ab";
    sent.message = "下发节目失败";
    log.append(sent);
    LogEntry noSign = entry(1'700'000'000'456, {}, "network-set");
    noSign.user = "another";
    noSign.program = "service";
    log.append(noSign);
    ASSERT_TRUE(log.flush(10s)) << log.lastError().toStdString();

    const std::vector<LogEntry> found = all(db.setting());
    ASSERT_EQ(found.size(), 2u);
    // Newest first; this log's identity where the entry gave none.
    const LogEntry& a = found[1];
    EXPECT_GT(a.id, 0);
    EXPECT_EQ(a.timeMs, sent.timeMs);
    EXPECT_EQ(a.durationMs, 12);
    EXPECT_EQ(a.program, "glowctl");
    EXPECT_EQ(a.user, "tester");
    EXPECT_EQ(a.host, "host-1");
    EXPECT_EQ(a.sign, "北口");
    EXPECT_EQ(a.zone, 1);
    EXPECT_EQ(a.crossing, 7);
    EXPECT_EQ(a.operation, "download");
    EXPECT_EQ(a.summary, sent.summary);
    EXPECT_EQ(a.result, -3);
    EXPECT_EQ(a.resultText, "无应答,等待超时");
    EXPECT_EQ(a.message, "下发节目失败");
    const LogEntry& b = found[0];
    EXPECT_EQ(b.sign, "");
    EXPECT_EQ(b.zone, -1);
    EXPECT_EQ(b.crossing, -1);
    EXPECT_EQ(b.user, "another");
    EXPECT_EQ(b.program, "service");
}

TEST_P(LogStore, FiltersSelectAndPagesWalkNewestFirst) {
    // 250 entries: three signs, two operations, every fifth failed, two users,
    // a minute apart.
    const qint64 start = 1'700'000'000'000;
    std::vector<LogEntry> made;
    const QString signs[] = {"北口", "南口", "东门"};
    {
        OperationLog log(db.setting(), tester(), keepAll());
        for (int i = 0; i < 250; ++i) {
            LogEntry e = entry(start + i * kMinute, signs[i % 3], i % 2 ? "download" : "clock-set",
                               i % 5 == 0 ? -3 : 0, i % 4 == 0 ? "alice" : "bob");
            e.zone = i % 3 == 2 ? 2 : 1;
            made.push_back(e);
            log.append(e);
        }
        ASSERT_TRUE(log.flush(20s)) << log.lastError().toStdString();
    }
    struct Case {
        const char* what;
        LogFilter filter;
        std::function<bool(int)> selects;  // by index into `made`
    };
    const Case cases[] = {
        {"everything", {}, [](int) { return true; }},
        {"a sign",
         [] {
             LogFilter f;
             f.sign = "南口";
             return f;
         }(),
         [](int i) { return i % 3 == 1; }},
        {"a zone",
         [] {
             LogFilter f;
             f.zone = 2;
             return f;
         }(),
         [](int i) { return i % 3 == 2; }},
        {"an operation",
         [] {
             LogFilter f;
             f.operation = "download";
             return f;
         }(),
         [](int i) { return i % 2 == 1; }},
        {"failed",
         [] {
             LogFilter f;
             f.result = LogFilter::Result::Failed;
             return f;
         }(),
         [](int i) { return i % 5 == 0; }},
        {"succeeded",
         [] {
             LogFilter f;
             f.result = LogFilter::Result::Succeeded;
             return f;
         }(),
         [](int i) { return i % 5 != 0; }},
        {"a user",
         [] {
             LogFilter f;
             f.user = "alice";
             return f;
         }(),
         [](int i) { return i % 4 == 0; }},
        {"a time range (from inclusive, to exclusive)",
         [&] {
             LogFilter f;
             f.sinceMs = start + 10 * kMinute;
             f.untilMs = start + 20 * kMinute;
             return f;
         }(),
         [](int i) { return i >= 10 && i < 20; }},
        {"a sign on a day",
         [&] {
             LogFilter f;
             f.sign = "北口";
             f.sinceMs = start + 60 * kMinute;
             f.untilMs = start + 120 * kMinute;
             f.operation = "download";
             f.result = LogFilter::Result::Failed;
             return f;
         }(),
         [](int i) { return i % 3 == 0 && i >= 60 && i < 120 && i % 2 == 1 && i % 5 == 0; }},
    };
    LogReader reader(db.setting());
    ASSERT_TRUE(reader.open()) << reader.error().toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<qint64> expected;
        for (int i = 249; i >= 0; --i)
            if (c.selects(i)) expected.push_back(made[size_t(i)].timeMs);
        EXPECT_EQ(reader.count(c.filter), qint64(expected.size()));
        // Pages of 40, each continuing after the last row of the one before.
        std::vector<qint64> walked;
        std::optional<LogCursor> after;
        int pages = 0;
        for (;;) {
            std::optional<LogPage> page = reader.page(c.filter, 40, after);
            ASSERT_TRUE(page) << reader.error().toStdString();
            ++pages;
            EXPECT_LE(page->entries.size(), 40u);
            for (const LogEntry& e : page->entries) walked.push_back(e.timeMs);
            if (!page->next) break;
            EXPECT_EQ(page->entries.size(), 40u);
            after = page->next;
        }
        EXPECT_EQ(walked, expected);
        EXPECT_EQ(pages, std::max<int>(1, int((expected.size() + 39) / 40)));
    }
}

TEST_P(LogStore, EqualTimesArePagedWithoutLossOrRepeat) {
    OperationLog log(db.setting(), tester(), keepAll());
    for (int i = 0; i < 7; ++i) {
        LogEntry e = entry(5000, "北口", "download");
        e.message = QString::number(i);
        log.append(e);
    }
    ASSERT_TRUE(log.flush(10s));
    LogReader reader(db.setting());
    ASSERT_TRUE(reader.open());
    QStringList seen;
    std::optional<LogCursor> after;
    do {
        auto page = reader.page({}, 3, after);
        ASSERT_TRUE(page);
        for (const LogEntry& e : page->entries) seen << e.message;
        after = page->next;
    } while (after);
    // Newest first: among equal times the later written.
    EXPECT_EQ(seen, (QStringList{"6", "5", "4", "3", "2", "1", "0"}));
}

TEST_P(LogStore, PruningKeepsOnlyTheRetention) {
    const qint64 now = 1'750'000'000'000;
    struct Case {
        int retentionDays;
        int entriesLeft;
    } cases[] = {{365, 2}, {0, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.retentionDays);
        ScratchDatabase fresh(GetParam());
        OperationLog::Options options;
        options.retentionDays = c.retentionDays;
        qint64 clock = now - 400 * kDay;
        options.now = [&clock] { return clock; };
        {
            // A year and more ago: a monitor session with a report, and an entry.
            OperationLog old(fresh.setting(), tester(), options);
            const QString session = old.beginMonitorSession();
            old.recordTransition(session, {"北口", 1, 7}, true);
            old.endMonitorSession(session);
            old.append(entry(clock, "北口", "download"));
            ASSERT_TRUE(old.flush(10s));
        }
        clock = now;
        OperationLog log(fresh.setting(), tester(), options);
        log.append(entry(now - 366 * kDay, "北口", "download"));  // just past a year
        log.append(entry(now - 364 * kDay, "北口", "download"));  // just within
        log.append(entry(now, "北口", "download"));
        ASSERT_TRUE(log.flush(10s));
        log.close(5s);
        const std::vector<LogEntry> left = all(fresh.setting());
        EXPECT_EQ(int(left.size()), c.entriesLeft);
        Database check(fresh.setting());
        ASSERT_TRUE(check.open());
        const int gone = c.retentionDays > 0 ? 0 : 1;
        EXPECT_EQ(count(check, "SELECT COUNT(*) FROM sign_transitions"), gone);
        EXPECT_EQ(count(check, "SELECT COUNT(*) FROM monitor_sessions"), gone);
    }
}

// ---------------------------------------------------------------- failures

TEST_P(LogStore, AnUnwritableDatabaseKeepsTheEntriesAndWarnsOnce) {
    std::atomic<int> warnings{0};
    OperationLog::Options options = keepAll();
    options.warning = [&](const QString&) { ++warnings; };
    OperationLog log(db.unreachable(), tester(), options);
    for (int i = 0; i < 3; ++i) log.append(entry(1000 + i, "北口", "download"));
    ASSERT_TRUE(eventually([&] { return warnings > 0; }, 5s));
    EXPECT_FALSE(log.lastError().isEmpty());
    EXPECT_EQ(log.pending(), 3u);
    log.append(entry(2000, "北口", "download"));
    // Once the database can be written, the writer's next try gets everything in.
    db.createUnreachable();
    ASSERT_TRUE(log.flush(15s)) << log.lastError().toStdString();
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(log.lastError().isEmpty());
    EXPECT_EQ(all(db.unreachable()).size(), 4u);
}

TEST_P(LogStore, WhatIsUnwrittenAtCloseWaitsInTheSpoolForTheNextWriter) {
    const QString spool = QDir(db.folder()).filePath("pending");
    OperationLog::Options options = keepAll();
    options.spoolPath = spool;
    {
        OperationLog log(db.unreachable(), tester(), options);
        const QString session = log.beginMonitorSession();
        log.recordTransition(session, {"北口", 1, 7}, true);
        log.append(entry(1000, "北口", "download", -3));
        log.append(entry(2000, "南口", "upload"));
        const OperationLog::Closed closed = log.close(300ms);
        EXPECT_EQ(closed.spooled, 4u);
        EXPECT_EQ(closed.lost, 0u);
    }
    ASSERT_TRUE(QFile::exists(spool));
    db.createUnreachable();
    OperationLog next(db.unreachable(), tester(), options);
    next.append(entry(3000, "东门", "format"));
    ASSERT_TRUE(next.flush(10s)) << next.lastError().toStdString();
    const std::vector<LogEntry> found = all(db.unreachable());
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[1].sign, "南口");
    EXPECT_EQ(found[2].result, -3);
    EXPECT_EQ(found[2].user, "tester");
    EXPECT_FALSE(QFile::exists(spool));
    Database check(db.unreachable());
    ASSERT_TRUE(check.open());
    EXPECT_EQ(count(check, "SELECT COUNT(*) FROM monitor_sessions"), 1);
    EXPECT_EQ(count(check, "SELECT COUNT(*) FROM sign_transitions"), 1);
}

// ---------------------------------------------------------------- availability

TEST_P(LogStore, AvailabilityOfADayAcrossMidnight) {
    const QTimeZone zone(8 * 3600);  // the day as a traffic centre at UTC+8 has it
    const QDate day(2024, 5, 2);
    const auto [midnight, nextMidnight] = dayRange(day, zone);
    ASSERT_EQ(nextMidnight - midnight, kDay);
    qint64 clock = 0;
    OperationLog::Options options = keepAll();
    options.now = [&clock] { return clock; };
    auto at = [&](qint64 ms) { clock = midnight + ms; };
    {
        OperationLog log(db.setting(), tester(), options);
        // Monitor A runs from 22:00 the evening before to noon.
        at(-2 * kHour);
        const QString a = log.beginMonitorSession();
        at(-2 * kHour + 5000);
        log.recordTransition(a, {"北口", 1, 7}, true);
        at(90 * kMinute);
        log.recordTransition(a, {"北口", 1, 7}, false);
        at(2 * kHour);
        log.recordTransition(a, {"北口", 1, 7}, true);
        at(12 * kHour);
        log.endMonitorSession(a);
        // Monitor B starts at 13:00, sees the sign online a second later, and
        // is never heard of again (it crashed).
        at(13 * kHour);
        const QString b = log.beginMonitorSession();
        at(13 * kHour + 1000);
        log.recordTransition(b, {"北口", 1, 7}, true);
        ASSERT_TRUE(log.flush(10s)) << log.lastError().toStdString();
        log.close(1s);
    }
    Database read(db.setting());
    ASSERT_TRUE(read.openCurrent());
    AvailabilityReader reader(read);
    const qint64 later = nextMidnight + 5 * kDay;
    std::optional<Timeline> t = reader.timeline("北口", midnight, nextMidnight, later);
    ASSERT_TRUE(t) << reader.error().toStdString();
    const qint64 bEnds = 13 * kHour + kHeartbeatGraceMs;
    const std::vector<Segment> expected = {
        {midnight, midnight + 90 * kMinute, SignState::Online},  // from before midnight
        {midnight + 90 * kMinute, midnight + 2 * kHour, SignState::Offline},
        {midnight + 2 * kHour, midnight + 12 * kHour, SignState::Online},
        {midnight + 12 * kHour, midnight + 13 * kHour + 1000, SignState::Unknown},
        {midnight + 13 * kHour + 1000, midnight + bEnds, SignState::Online},
        {midnight + bEnds, nextMidnight, SignState::Unknown},
    };
    EXPECT_EQ(t->segments, expected);
    EXPECT_EQ(t->offlineMs, 30 * kMinute);
    EXPECT_EQ(t->onlineMs, 90 * kMinute + 10 * kHour + kHeartbeatGraceMs - 1000);
    ASSERT_TRUE(t->percent());
    EXPECT_NEAR(*t->percent(), 100.0 * t->onlineMs / (t->onlineMs + t->offlineMs), 1e-9);

    // The evening before: unknown until the monitor's first report.
    std::optional<Timeline> before = reader.timeline("北口", midnight - kDay, midnight, later);
    ASSERT_TRUE(before);
    EXPECT_EQ(
        before->segments,
        (std::vector<Segment>{{midnight - kDay, midnight - 2 * kHour + 5000, SignState::Unknown},
                              {midnight - 2 * kHour + 5000, midnight, SignState::Online}}));
    EXPECT_EQ(reader.signsReported(midnight, nextMidnight), QStringList{"北口"});
    // A sign no monitor reported: the whole day unknown, no availability.
    std::optional<Timeline> other = reader.timeline("南口", midnight, nextMidnight, later);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->unknownMs, kDay);
    EXPECT_FALSE(other->percent());
}

INSTANTIATE_TEST_SUITE_P(Backends, LogStore,
                         ::testing::Values(BackendKind::Sqlite, BackendKind::Postgres),
                         glow::testing::backendName);

// ---------------------------------------------------------------- without a database

TEST(DatabaseSetting, ParsesPathsAndUrlsAndRefusesPasswords) {
    struct Case {
        const char* text;
        bool accepted;
        Backend backend;
        const char* expect;  // sqlite path, or "host|port|user|database|options"
    } cases[] = {
        {"/var/lib/glow/glow.db", true, Backend::Sqlite, "/var/lib/glow/glow.db"},
        {"sqlite:relative.db", true, Backend::Sqlite, "relative.db"},
        {"sqlite:///abs/log.db", true, Backend::Sqlite, "/abs/log.db"},
        {"postgresql://glow@db.example:6543/centre?sslmode=require", true, Backend::Postgres,
         "db.example|6543|glow|centre|sslmode=require"},
        {"postgres://db.example/centre", true, Backend::Postgres, "db.example|5432||centre|"},
        {"postgresql:///centre?host=/run/postgresql&user=glow", true, Backend::Postgres,
         "/run/postgresql|5432|glow|centre|"},
        {"postgresql://glow:secret@db.example/centre", false, Backend::Postgres, ""},
        {"postgresql://glow@db.example/centre?password=secret", false, Backend::Postgres, ""},
        {"postgresql://db.example/centre?options=a;b", false, Backend::Postgres, ""},
        {"mysql://db.example/centre", false, Backend::Sqlite, ""},
        {"  ", false, Backend::Sqlite, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QString error;
        std::optional<DatabaseSetting> s = DatabaseSetting::parse(c.text, &error);
        ASSERT_EQ(s.has_value(), c.accepted) << error.toStdString();
        if (!s) {
            EXPECT_FALSE(error.isEmpty());
            EXPECT_FALSE(error.contains("secret"));
            continue;
        }
        EXPECT_EQ(s->backend, c.backend);
        if (c.backend == Backend::Sqlite) {
            EXPECT_EQ(s->sqlitePath, c.expect);
        } else {
            EXPECT_EQ(QStringList({s->host, QString::number(s->port), s->user, s->database,
                                   s->options.join(';')})
                          .join('|'),
                      c.expect);
            EXPECT_TRUE(s->describe().startsWith("postgresql://"));
        }
    }
}

TEST(Timeline, MonitorsDecideWhatIsKnown) {
    const qint64 h = kHour;
    struct Case {
        const char* what;
        std::vector<MonitorSpan> spans;
        std::vector<TransitionRecord> reports;
        qint64 now;
        std::vector<Segment> expected;
    } cases[] = {
        {"no monitor: unknown",
         {},
         {{"a", 2 * h, true}},
         100 * h,
         {{0, 24 * h, SignState::Unknown}}},
        {"a report from before the monitor's start does not count",
         {{"a", 4 * h, 8 * h}},
         {{"a", 1 * h, true}},
         100 * h,
         {{0, 24 * h, SignState::Unknown}}},
        {"two monitors at once: the latest report wins, the other still counts when it ends",
         {{"a", 0, 10 * h}, {"b", 2 * h, 20 * h}},
         {{"a", 1 * h, true}, {"b", 3 * h, false}, {"a", 5 * h, true}},
         100 * h,
         {{0, 1 * h, SignState::Unknown},
          {1 * h, 3 * h, SignState::Online},
          {3 * h, 5 * h, SignState::Offline},
          {5 * h, 10 * h, SignState::Online},
          {10 * h, 20 * h, SignState::Offline},
          {20 * h, 24 * h, SignState::Unknown}}},
        {"today ends now",
         {{"a", 0, 30 * h}},
         {{"a", 0, true}},
         6 * h,
         {{0, 6 * h, SignState::Online}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Timeline t = computeTimeline("北口", 0, 24 * h, c.now, c.spans, c.reports);
        EXPECT_EQ(t.segments, c.expected);
        EXPECT_EQ(t.onlineMs + t.offlineMs + t.unknownMs, t.toMs - t.fromMs);
    }
}

TEST(Timeline, DaysWhenTheClocksChange) {
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    const auto [springFrom, springTo] = dayRange(QDate(2024, 3, 31), berlin);
    EXPECT_EQ(springTo - springFrom, 23 * kHour);
    const auto [autumnFrom, autumnTo] = dayRange(QDate(2024, 10, 27), berlin);
    EXPECT_EQ(autumnTo - autumnFrom, 25 * kHour);
}

TEST(Csv, QuotesWhatNeedsItAndKeepsFormulasText) {
    EXPECT_EQ(csvLine({"plain", "a,b", "say \"hi\"", "two\nlines", "=SUM(A1)", "-3", "-x"}),
              QByteArray("plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",'=SUM(A1),-3,'-x\r\n"));
    EXPECT_EQ(csvLine({"北口", ""}), QString("北口,\r\n").toUtf8());
}

}  // namespace
}  // namespace glow::oplog
