// The entries that glowdesk's logic leaves against glowsim, on both
// backends: transfers (download, verify, upload, group send per sign and
// cycle), parameter blocks, clock and maintenance, firmware and fonts; the
// monitor's transitions; and an operation that goes on while the log
// cannot be written.
#include <gtest/gtest.h>

#include "core/common/services.h"
#include "core/device/maintenance.h"
#include "log_site.h"
#include "core/oplog/availability.h"
#include "core/oplog/availability_recorder.h"
#include "core/oplog/entry_summaries.h"
#include "core/oplog/log_query.h"
#include "core/oplog/logged_operation.h"
#include "core/oplog/operation_log.h"
#include "core/params/param_exchange.h"
#include "scratch_database.h"
#include "core/transfer/transfer_text.h"

namespace glow::testing {
namespace {

using namespace std::chrono_literals;
using oplog::LogEntry;

// Holds the time still so that the clock-set entry can be compared exactly: its summary must equal
// clockText of this same value.
class FixedClock : public Clock {
public:
    int64_t nowSeconds() const override { return 1'714'600'000; }
};

// Runs each test once per backend. The scratch database lives in the fixture, and the two helpers
// hand its setting to LoggedSite, so the log writes to the same database that the assertions read.
class LoggedOperations : public LoggedSite, public ::testing::WithParamInterface<BackendKind> {
protected:
    void loadLogged(int device) { LoggedSite::loadLogged(device, database.setting()); }
    std::vector<LogEntry> entries() { return LoggedSite::entries(database.setting()); }

    // GetParam() picks the backend, so a test body is the same for SQLite and PostgreSQL.
    ScratchDatabase database{GetParam()};
};

TEST_P(LoggedOperations, DownloadVerifyUploadAndGroupSendEachLeaveTheirEntries) {
    // Zone 3 and crossing 7 given here come back as the zone and crossing of the logged entry.
    auto source = directDevice(0, {3, 7});
    directDevice(1, {1, 1});
    auto refusing = directDevice(2, {1, 2});
    // Sign 2 answers with status 5 from here on; that number must turn up unchanged as the result
    // of its group-send and download entries.
    refusing->faults().setFixedStatus(5);
    loadLogged(0);
    composeThreeAreas(0, "前方拥堵");

    // With true the download is followed by a verify, so one call leaves two entries and returns
    // the verify's message. With false, as further down, it ends at the sending.
    ASSERT_EQ(download(true), transfer_text::verifyClean());
    std::vector<LogEntry> found = entries();
    ASSERT_EQ(operationsOf(found), (QStringList{"download", "verify"}));
    const LogEntry& sent = found[0];
    EXPECT_EQ(sent.sign, "D0");
    EXPECT_EQ(sent.zone, 3);
    EXPECT_EQ(sent.crossing, 7);
    EXPECT_EQ(sent.program, "glowdesk");
    EXPECT_EQ(sent.user, "operator");
    EXPECT_EQ(sent.result, 0);
    EXPECT_EQ(sent.resultText, "成功");
    EXPECT_EQ(sent.message, transfer_text::sendDone());
    // The prefix stops just before the digest. The digest itself is taken out with hashOf and
    // compared between entries, so the test holds no fixed hash.
    EXPECT_TRUE(sent.summary.startsWith(
        "节目1: 区域1 文字“前方拥堵”；区域2 图片 32×16；区域3 时钟\n内容哈希 SHA-256 "))
        << sent.summary.toStdString();
    // Kept for the whole test: verify, upload and group send of the same program must all log this
    // hash.
    const QString hash = hashOf(sent.summary);
    ASSERT_FALSE(hash.isEmpty());
    EXPECT_GE(sent.timeMs, QDateTime::currentMSecsSinceEpoch() - 60'000);
    EXPECT_EQ(found[1].result, 0);
    EXPECT_EQ(found[1].message, transfer_text::verifyClean());
    EXPECT_EQ(hashOf(found[1].summary), hash);

    // What the controller holds comes back with the same hash.
    ProgramDirectory polled;
    // Gives sign 0 a directory of one program, the one just downloaded, before the upload begins.
    polled.count = 1;
    signs.setDirectory(0, polled);
    ASSERT_TRUE(workers->upload().begin(0, [](const QString&) {}));
    ASSERT_TRUE(workers->upload().arm([](const QString&) {}));
    // The download may already have left reports in the view, so the wait below is for one more
    // than the count taken before the request is posted.
    const int before = int(view.reports().size());
    workers->post(kRequestReadPrograms);
    ASSERT_TRUE(view.waitForReports(before + 1));
    ASSERT_TRUE(workers->upload().finish());
    found = entries();
    // The upload is added behind the two earlier entries, so the indexes used for them above stay
    // valid.
    ASSERT_EQ(operationsOf(found), (QStringList{"download", "verify", "upload"}));
    EXPECT_EQ(found[2].result, 0);
    EXPECT_EQ(hashOf(found[2].summary), hash);
    EXPECT_TRUE(found[2].summary.contains("文字“前方拥堵”"));

    // Group send in two cycles: sign 1 takes it in the first, sign 2 refuses both.
    GroupSend& group = workers->groupSend();
    // Signs 1 and 2 are the targets; sign 0, still the current one, is the source named in the
    // summaries.
    group.setChecked(1, true);
    group.setChecked(2, true);
    ASSERT_TRUE(group.start(2, [](const QString&) {}));
    // Starts the first cycle by hand. The second is started inside the loop, when endOfCycle asks
    // for a repeat.
    workers->startGroupCycle();
    GroupSend::Step step;
    // Bounds the wait: 3000 rounds of at most 100 ms are about five minutes. If no final step
    // comes in that time, the assertion after the loop fails instead of the test hanging.
    for (int i = 0; i < 3000; ++i) {
        group.waitForCycleEnd(100ms);
        step = group.endOfCycle();
        if (step.kind == GroupSend::Step::kRepeat) workers->startGroupCycle();
        if (step.kind == GroupSend::Step::kFailed || step.kind == GroupSend::Step::kAllSent) break;
    }
    // Sign 2 is still unserved after both cycles, so the group as a whole ends as failed although
    // sign 1 took the program.
    ASSERT_EQ(step.kind, GroupSend::Step::kFailed);
    found = entries();
    std::vector<LogEntry> groups;
    for (const LogEntry& e : found)
        if (e.operation == "group-send") groups.push_back(e);
    // Three entries, not four: sign 1 succeeded in the first cycle and is not sent to again, while
    // sign 2 is tried in both.
    ASSERT_EQ(groups.size(), 3u);
    // Makes the order independent of which sign wrote first. The last four characters hold the
    // cycle text, so the pairs sort as first cycle D1, first cycle D2, second cycle D2, which is
    // what the indexes below rely on.
    std::sort(groups.begin(), groups.end(), [](const LogEntry& a, const LogEntry& b) {
        return std::make_pair(a.summary.right(4), a.sign) <
               std::make_pair(b.summary.right(4), b.sign);
    });
    EXPECT_EQ(groups[0].sign, "D1");
    EXPECT_EQ(groups[0].result, 0);
    EXPECT_TRUE(groups[0].summary.startsWith("源大屏 D0\n节目1: 区域1 文字“前方拥堵”"));
    EXPECT_TRUE(groups[0].summary.endsWith("第1轮"));
    // The group send carries the source's content, so it must log the hash of the original
    // download.
    EXPECT_EQ(hashOf(groups[0].summary), hash);
    // The first cycle's failures drop the link; the second finds it closed.
    EXPECT_EQ(groups[1].sign, "D2");
    EXPECT_EQ(groups[1].result, 5);
    EXPECT_EQ(groups[1].resultText, "控制卡拒绝执行,状态码5");
    // A sign whose programs failed gets no directory in that cycle.
    EXPECT_EQ(groups[1].message, "D2 下发节目失败");
    EXPECT_TRUE(groups[1].summary.endsWith("第1轮"));
    EXPECT_EQ(groups[2].sign, "D2");
    // No status came from the controller this time, so the result is -1 and the text speaks of the
    // link rather than of a refusal.
    EXPECT_EQ(groups[2].result, -1);
    EXPECT_EQ(groups[2].resultText, "未连接,设备不在线或连接已断开");
    EXPECT_TRUE(groups[2].summary.endsWith("第2轮"));

    // A download the controller refuses: its result and message.
    workers->groupSend().setChecked(2, false);
    // The refusals left the link closed. Without reopening it the download would end as not
    // connected, with -1, and not with the controller's status 5.
    ASSERT_EQ(routes->openDevice(2), 0);
    // download() takes no device, so the current sign is switched here; the entry must then name
    // D2.
    state.device = 2;
    composeThreeAreas(2, "慢行");
    EXPECT_EQ(download(false), transfer_text::programFailed());
    found = entries();
    EXPECT_EQ(found.back().operation, "download");
    EXPECT_EQ(found.back().sign, "D2");
    EXPECT_EQ(found.back().result, 5);
    EXPECT_EQ(found.back().message, transfer_text::programFailed());
    // None of the one program was accepted, hence 0/1 in the summary.
    EXPECT_TRUE(found.back().summary.endsWith("已发送0/1个节目"));
    EXPECT_EQ(warnings, 0);
}

// Runs twelve operations one after another and reads the log once at the end. The order of the
// calls is the order of the expected list, and the checks below go by index, so a new operation in
// between shifts them.
TEST_P(LoggedOperations, ParametersClockMaintenanceFirmwareAndFonts) {
    auto controller = directDevice(0, {3, 7});
    loadLogged(0);
    RouteBlockChannel channel(*routes, log.get());
    ParamExchange exchange(channel, messages, state, *site);
    BrightnessParameters brightness;
    // The read comes first because the summary of the write is a comparison with the values read
    // here.
    ASSERT_TRUE(exchange.read(cmd::kBrightness, brightness));
    brightness.adjustMode = 1;
    // Picks a level that differs from the one held: 9 becomes 10, anything else becomes 9. An
    // unchanged level would be left out of the write's summary.
    brightness.level = uint8_t(brightness.level == 9 ? 10 : 9);
    const int level = brightness.level;
    ASSERT_TRUE(exchange.write(cmd::kBrightness, brightness));

    FixedClock clock;
    // Uses the fixed clock, so the time sent by SetClock is known in advance.
    Maintenance maintenance(*routes, signs, clock, log.get());
    for (MaintenanceCommand command :
         {MaintenanceCommand::SetClock, MaintenanceCommand::ReadClock, MaintenanceCommand::Format,
          MaintenanceCommand::FactoryReset})
        EXPECT_TRUE(maintenance.run(command, 0).succeeded());

    FirmwareFonts& firmware = workers->firmwareFonts();
    firmware.setWaits({0, 10, 10});
    QFile image(dir.filePath("app.bin"));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    // The content is arbitrary; the length of 300 shows up in the firmware-prepare summary.
    image.write(QByteArray(300, '\x17'));
    image.close();
    // Preparing the image leaves an entry of its own, separate from the upload that the posted
    // request starts.
    ASSERT_TRUE(firmware.prepareFirmware(image.fileName(), [](const QString&) {}));
    workers->state().setTransferFilePath(image.fileName());
    workers->post(kRequestFirmwareUpload);
    // The upload ends on a worker, and the view's close message marks that end. The count adds up
    // over the test, so the font upload below waits for 2.
    ASSERT_TRUE(eventually([&] { return view.count(RecordingTransferView::kClose) == 1; }, 20s));
    ASSERT_TRUE(firmware.readFonts([](const QString&) {}));
    QFile font(dir.filePath("font.bin"));
    ASSERT_TRUE(font.open(QIODevice::WriteOnly));
    font.write(QByteArray(200, '\x21'));
    font.close();
    firmware.setFontUpload({{font.fileName(), toGbk("宋体"), 2, 16}});
    workers->post(kRequestFontUpload);
    ASSERT_TRUE(eventually([&] { return view.count(RecordingTransferView::kClose) == 2; }, 20s));
    // A refused exchange: the controller's status and its meaning; the link
    // drop after it is undone as the pollers would.
    controller->faults().setFixedStatus(7);
    EXPECT_FALSE(maintenance.run(MaintenanceCommand::Restart, 0).succeeded());
    controller->faults().clear();
    // Opens the link again after the refused restart; otherwise enabling the firmware would find
    // it closed.
    ASSERT_EQ(routes->openDevice(0), 0);
    ASSERT_TRUE(firmware.enableFirmware([](const QString&) {}));

    const std::vector<LogEntry> found = entries();
    ASSERT_EQ(operationsOf(found),
              (QStringList{"block-read", "block-write", "clock-set", "clock-read", "format",
                           "factory-reset", "firmware-prepare", "firmware-upload", "font-list",
                           "font-upload", "restart", "firmware-enable"}));
    for (size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(found[i].operation.toStdString());
        // Index 10 is the restart, refused with status 7; the other eleven operations succeed.
        EXPECT_EQ(found[i].result, i == 10 ? 7 : 0);
        EXPECT_EQ(found[i].sign, "D0");
    }
    EXPECT_EQ(found[0].message, "获取成功");
    EXPECT_TRUE(found[0].summary.startsWith("亮度参数(brightness): adjustMode="));
    // The write names what changed since the read.
    EXPECT_TRUE(found[1].summary.startsWith("亮度参数(brightness): "));
    // A new level of 10 can only have come from 9, so the first form matches exactly. A new level
    // of 9 may have come from any other value, so the second form checks just the part after the
    // arrow.
    EXPECT_TRUE(
        found[1].summary.contains(QString("level %1→%2").arg(level == 9 ? 10 : 9).arg(level)) ||
        found[1].summary.contains(QString("→%1").arg(level)))
        << found[1].summary.toStdString();
    EXPECT_FALSE(found[1].summary.contains("startHour")) << "unchanged fields are left out";
    EXPECT_EQ(found[1].message, "设置成功");
    EXPECT_EQ(found[2].summary, Maintenance::clockText(int32_t(clock.nowSeconds())));
    EXPECT_EQ(found[2].message, "校时成功");
    EXPECT_TRUE(found[3].message.startsWith("大屏当前时间:"));
    EXPECT_EQ(found[6].summary, "文件 app.bin，300字节");
    EXPECT_TRUE(found[7].summary.contains("CRC")) << found[7].summary.toStdString();
    EXPECT_EQ(found[7].message, "上传内核文件成功");
    EXPECT_TRUE(found[8].summary.startsWith("1个字库") || found[8].summary.contains("个字库"));
    EXPECT_TRUE(found[9].summary.startsWith("宋体 中文 16点阵，文件 font.bin，200字节"))
        << found[9].summary.toStdString();
    EXPECT_EQ(found[10].resultText, "控制卡拒绝执行,状态码7");
    EXPECT_EQ(found[10].message, "重启失败");
    EXPECT_EQ(found[11].message, "启用成功");
    for (const LogEntry& e : found) EXPECT_GE(e.durationMs, 0);
}

// Two downloads run against a log whose database cannot be reached. They must end as they would
// with a working log, the operator is warned once, and both entries stay queued.
TEST_P(LoggedOperations, AnOperationGoesOnWhenTheLogCannotBeWritten) {
    directDevice(0, {3, 7});
    load(0);
    // Atomic so that the warning may arrive on another thread while this one polls the count.
    std::atomic<int> told{0};
    oplog::OperationLog::Options options;
    options.warning = [&](const QString&) { ++told; };
    oplog::OperationLog broken(database.unreachable(), {"glowdesk", "operator", "desk-1"}, options);
    // The site was loaded without a log, so the broken one is put in by hand.
    context->log = &broken;
    composeThreeAreas(0, "前方拥堵");
    for (int i = 0; i < 2; ++i) EXPECT_EQ(download(false), transfer_text::sendDone());
    ASSERT_TRUE(eventually([&] { return told > 0; }, 5s));
    EXPECT_EQ(told, 1);
    // Neither entry is dropped: both wait in the log for a database that can be written.
    EXPECT_EQ(broken.pending(), 2u);
    // The context outlives this local log, so the pointer is cleared before the log is closed and
    // destroyed.
    context->log = nullptr;
    // The entries cannot be stored, so the close gets a short limit.
    broken.close(100ms);
}

TEST_P(LoggedOperations, TheMonitorsTransitionsMakeTheDaysTimeline) {
    directDevice(0, {3, 7});
    // Device 1 names a port where nothing listens.
    addDirectEntry(1, {3, 8}, 9);
    // The site, log, routes and monitor are built here step by step because the recorder has to
    // stand between them and the online view.
    site = std::make_unique<Ccust>(dir.path());
    site->loadTables();
    log = std::make_unique<oplog::OperationLog>(
        database.setting(), oplog::LogIdentity{"glowdesk", "operator", "desk-1"});
    AvailabilityRecorder recorder(online, *site, log.get());
    // The routes and the monitor get the same recorder, so a link dropped by a failed exchange
    // enters the timeline just as the poller's findings do.
    routes = std::make_unique<DeviceRoutes>(*site, link, states, recorder);
    monitor = std::make_unique<OnlineMonitor>(*routes, states, recorder, state.exitFlag);
    std::bitset<256> tree;
    tree.set(0);
    tree.set(1);
    monitor->setTreeDevices(tree);
    recorder.setWatched([this](int d) { return monitor->hasTreeNode(d); });
    // Taken before anything starts. The queries begin one second earlier still, which gives the
    // timeline its leading Unknown segment.
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    // The recorder starts before the monitor so that the first transitions find it ready.
    recorder.start();
    monitor->start();
    ASSERT_TRUE(eventually([&] { return signs.onlineState(0) == 1; }, 10s));
    ASSERT_TRUE(eventually(
        [&] {
            oplog::LogReader reader(database.setting());
            // Flushes first, since entries still queued in the log are not yet visible to a
            // reader. Each attempt opens a new reader; a failure merely means another try.
            if (!log->flush(1s) || !reader.open()) return false;
            oplog::AvailabilityReader availability(reader.database());
            auto t = availability.timeline("D1", started - 1000, started + 3'600'000,
                                           QDateTime::currentMSecsSinceEpoch());
            return t && t->offlineMs > 0;
        },
        10s));
    // A failed exchange drops the sign's link; the poller brings it back.
    routes->drop(routes->route(0));
    // Checked without waiting: the drop itself must report the sign offline. If the poller had to
    // notice it, this would depend on timing.
    ASSERT_EQ(signs.onlineState(0), 0);
    // A missing timeline gives an empty list, so inside the polling it counts as not yet equal
    // rather than being dereferenced.
    auto statesOf = [](const std::optional<oplog::Timeline>& t) {
        std::vector<oplog::SignState> states;
        if (t)
            for (const oplog::Segment& segment : t->segments) states.push_back(segment.state);
        return states;
    };
    using oplog::SignState;
    const std::vector<SignState> seen = {SignState::Unknown, SignState::Online, SignState::Offline,
                                         SignState::Online};
    // Online again, and for longer than a moment, before the monitor stops.
    ASSERT_TRUE(eventually(
        [&] {
            oplog::LogReader reader(database.setting());
            if (!log->flush(1s) || !reader.open()) return false;
            oplog::AvailabilityReader availability(reader.database());
            return statesOf(availability.timeline("D0", started - 1000, started + 3'600'000,
                                                  QDateTime::currentMSecsSinceEpoch())) == seen;
        },
        10s));
    // The monitor was built with this flag, so it is raised before stop() is called.
    state.exitFlag = 1;
    monitor->stop();
    // The recorder stops after the monitor, so nothing the monitor still reports is lost. Only
    // then is the log flushed for the final reading.
    recorder.stop();
    const qint64 stopped = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(log->flush(10s));

    oplog::LogReader reader(database.setting());
    ASSERT_TRUE(reader.open());
    oplog::AvailabilityReader availability(reader.database());
    // An hour past the stop, used both as the end of the range and as the present time. This
    // leaves room for the closing Unknown segment, which would otherwise have no length to speak
    // of.
    const qint64 later = stopped + 3'600'000;
    auto reached = availability.timeline("D0", started - 1000, later, later);
    auto missing = availability.timeline("D1", started - 1000, later, later);
    ASSERT_TRUE(reached && missing);
    // Unknown before the monitor, then online, then offline, unknown after it stopped.
    std::vector<SignState> all = seen;
    all.push_back(SignState::Unknown);
    EXPECT_EQ(statesOf(reached), all);
    EXPECT_GT(reached->offlineMs, 0);
    // The last segment begins at the stop or before it, so the hour that follows is not credited
    // to the online time.
    EXPECT_LE(reached->segments.back().fromMs, stopped);
    EXPECT_GT(missing->offlineMs, 0);
    EXPECT_EQ(missing->onlineMs, 0);
    EXPECT_EQ(missing->percent(), 0.0);
    // The view saw what the monitor said, as before.
    EXPECT_EQ(online.image(0), 1);
}

TEST_P(LoggedOperations, StoppedOperationsAndChangesOfTheRegistry) {
    directDevice(0, {3, 7});
    loadLogged(0);
    {
        // The operation leaves its scope without being finished, and its destructor then writes
        // the entry as stopped, with the summary set so far.
        LoggedOperation stopped(log.get(), *site, 0, oplog::op::kDownload);
        stopped.setSummary("节目1");
    }
    // A discarded operation leaves nothing behind, which is why only two entries are expected from
    // the three steps.
    LoggedOperation(log.get(), *site, 0, oplog::op::kUpload).discard();
    // A change of the registry, as the registry records it.
    LoggedOperation::recordChange(log.get(), *site, 0, oplog::op::kRegistry,
                                  log_summary::change("设备 D0", {"名称 D0→北口"}));
    const std::vector<LogEntry> found = entries();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].result, oplog::kResultStopped);
    EXPECT_EQ(found[0].resultText, "中途停止（取消或程序退出）");
    EXPECT_EQ(found[1].operation, "registry");
    EXPECT_EQ(found[1].summary, "设备 D0: 名称 D0→北口");
    EXPECT_EQ(found[1].resultText, "成功");
}

// Both backends must pass the same tests; backendName supplies the readable suffix of each test
// name.
INSTANTIATE_TEST_SUITE_P(Backends, LoggedOperations,
                         ::testing::Values(BackendKind::Sqlite, BackendKind::Postgres),
                         backendName);

}  // namespace
}  // namespace glow::testing
