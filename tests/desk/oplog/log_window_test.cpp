// The "操作日志" window of glowdesk on the offscreen platform, opened from
// the main window's menu over the log of the data folder: filters, pages,
// the CSV export (read back by Python's csv module) and the day of every
// sign. Pictures of both pages when GLOW_SCREENSHOTS names a folder.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>

#include "core/common/gbk.h"
#include "core/common/services.h"
#include "core/device/link.h"
#include "file_dialog_script.h"
#include "message_recorder.h"
#include "core/oplog/log_settings.h"
#include "core/oplog/operation_log.h"
#include "desk/oplog/oplog_form.h"
#include "python_csv.h"
#include "qt_main.h"
#include "screenshots.h"
#include "desk/shell/desk_app.h"
#include "desk/shell/main_form.h"

namespace glow {
namespace {

using namespace std::chrono_literals;

// Fills an operation log with entries of known times and results, then drives the real application
// through its menu and checks what the log window makes of them. The fixture writes the zone and
// device files, fillLog() stores the entries through a log object of its own, and the DeskApp
// started afterwards reads them from the same folder. The tests set `form` once the menu entry has
// opened the window, and the small readers such as rows() and cell() depend on it. Expected values
// follow from the index arithmetic in fillLog(), so the two must change together.
constexpr qint64 kMinute = 60'000;
constexpr qint64 kHour = 60 * kMinute;

class LogWindow : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureApplication();
        write("area.ini", "[区域1]\r\n编号=1\r\n名称=东区\r\n");
        // Three signs in zone 1 at crossings 7, 8 and 9. Names and crossings must agree with the
        // `signs` array and the `7 + i % 3` of fillLog(), since the availability page is checked
        // against this registry and its order.
        QString devices;
        const char* names[] = {"北口", "南口", "东门"};
        for (int d = 0; d < 3; ++d)
            devices += QString(
                           "[设备%1]\r\n名称=%2\r\n区域号=1\r\n路口号=%3\r\n方式=0\r\n模式=0\r\n"
                           "IP地址=127.0.0.1\r\n端口=9\r\n")
                           .arg(d)
                           .arg(QString::fromUtf8(names[d]))
                           .arg(7 + d);
        write("dev.ini", devices.toUtf8().constData());
    }
    // The literals are UTF-8 in the source but the settings files are written in GBK, hence the
    // conversion. It returns void because gtest's ASSERT macros need that.
    void write(const char* name, const char* utf8) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(toGbk(QString::fromUtf8(utf8)));
    }
    // 250 entries a minute apart up to now, on the three signs, every fifth
    // failed; and yesterday's monitor reports of 北口.
    void fillLog() {
        QString error;
        const auto settings = logSettings(dir.path(), {}, &error);
        ASSERT_TRUE(settings) << error.toStdString();
        // This local hides the fixture's SystemClock. The log's `now` callback holds a reference
        // to it, so it is declared before `log` and outlives it; assigning to it moves the log's
        // time.
        qint64 clock = 0;
        oplog::OperationLog::Options options;
        options.now = [&clock] { return clock; };
        oplog::OperationLog log(settings->database, {"glowdesk", "operator", "desk-1"}, options);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const QString signs[] = {"北口", "南口", "东门"};
        for (int i = 0; i < 250; ++i) {
            oplog::LogEntry e;
            // Entry 249 is stamped with the present and entry 0 lies 249 minutes back, so in a
            // newest-first list row r holds entry 249 - r.
            e.timeMs = now - (249 - i) * kMinute;
            e.durationMs = 40 + i;
            e.sign = signs[i % 3];
            e.zone = 1;
            e.crossing = 7 + i % 3;
            e.operation = i % 2 ? "download" : "clock-set";
            // Odd entries get a summary with a comma and a line break: the table is expected to
            // show its first line only, while the export must keep both characters inside one CSV
            // field.
            e.summary =
                i % 2
                    ? QString("节目1: 区域1 文字“前方拥堵, 请绕行 %1”\n内容哈希 SHA-256 ab").arg(i)
                    : QString("大屏当前时间:2024-05-02 10:00:00");
            e.result = i % 5 == 0 ? -3 : 0;
            e.resultText = e.result ? "无应答,等待超时" : "成功";
            e.message = e.result ? "下发节目失败" : "下发成功";
            e.user = i % 4 == 0 ? "alice" : "bob";
            log.append(e);
        }
        const auto [from, to] = oplog::dayRange(QDate::currentDate().addDays(-1));
        // 北口 is reported online at 06:00:01, offline at 09:00 and online from 10:00 until the
        // session ends at 20:00. 南口 is only ever reported offline, and 东门 is not reported at all,
        // which gives the chart three different cases.
        clock = from + 6 * kHour;
        const QString session = log.beginMonitorSession();
        clock += 1000;
        log.recordTransition(session, {"北口", 1, 7}, true);
        log.recordTransition(session, {"南口", 1, 8}, false);
        clock = from + 9 * kHour;
        log.recordTransition(session, {"北口", 1, 7}, false);
        clock = from + 10 * kHour;
        log.recordTransition(session, {"北口", 1, 7}, true);
        clock = from + 20 * kHour;
        log.endMonitorSession(session);
        // Waits until the entries are written, because the application started next reads them
        // from the database and not from this object.
        ASSERT_TRUE(log.flush(10s)) << log.lastError().toStdString();
    }
    // Finds a child of the open window by object name, so `form` must be set first. A missing
    // control is reported with EXPECT, as ASSERT cannot be used in a function that returns a
    // value.
    template <typename Widget>
    Widget* control(const char* name) {
        auto* widget = form->findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString pageLabel() { return control<QLabel>("PageLabel")->text(); }
    int rows() { return form->model().rowCount(); }
    QString cell(int row, int column) {
        return form->model().data(form->model().index(row, column)).toString();
    }

    // Members are destroyed in reverse order: the application goes first, then the services it was
    // given, and the folder with the database last.
    QTemporaryDir dir;
    testing::MessageRecorder messages;
    GlowLink link;
    SystemClock clock;
    testing::FileDialogScript files;
    DeskServices services{messages, link, clock, files};
    std::unique_ptr<DeskApp> app;
    // Borrowed from the application and null until a test has opened the window; the fixture does
    // not delete it.
    TOpLogForm* form = nullptr;
};

// The stages share one window, and a filter keeps its value until it is set again. Each stage
// therefore depends on the selections left by the one before it.
TEST_F(LogWindow, FromTheMenuFilterPagesExportsAndDrawsTheDay) {
    fillLog();
    app = std::make_unique<DeskApp>(services);
    ASSERT_TRUE(app->start(dir.path()));
    QAction* entry = app->mainForm().menuAction("OpLogMenuItem");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), "操作日志&");
    EXPECT_TRUE(entry->isEnabled());
    entry->trigger();
    form = app->opLogForm();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), "操作日志");

    // Newest first, a hundred a page.
    EXPECT_EQ(rows(), 100);
    // 250 entries at 100 a page make two full pages and one of 50. Yesterday's monitor reports are
    // not counted here.
    EXPECT_EQ(pageLabel(), "第1页，共3页，250条");
    EXPECT_EQ(cell(0, LogTableModel::kSign), "北口");  // entry 249
    EXPECT_EQ(cell(0, LogTableModel::kOperation), "下发节目");
    EXPECT_EQ(cell(0, LogTableModel::kSummary), "节目1: 区域1 文字“前方拥堵, 请绕行 249”");
    EXPECT_TRUE(control<QPlainTextEdit>("DetailText")->toPlainText().contains("内容哈希"));
    EXPECT_FALSE(control<QPushButton>("PreviousButton")->isEnabled());
    control<QPushButton>("NextButton")->click();
    control<QPushButton>("NextButton")->click();
    EXPECT_EQ(rows(), 50);
    EXPECT_EQ(pageLabel(), "第3页，共3页，250条");
    EXPECT_FALSE(control<QPushButton>("NextButton")->isEnabled());
    EXPECT_EQ(cell(49, LogTableModel::kSign), "北口");  // entry 0
    control<QPushButton>("PreviousButton")->click();
    EXPECT_EQ(pageLabel(), "第2页，共3页，250条");
    // Row 0 of page 2 is entry 249 - 100 = 149, whose duration is 40 + 149 = 189 ms.
    EXPECT_EQ(cell(0, LogTableModel::kDuration), "189 ms");  // entry 149

    // The filters: 北口's failures by alice, then every failure.
    control<QComboBox>("SignBox")->setCurrentText("北口");
    control<QComboBox>("ResultBox")->setCurrentIndex(2);
    control<QComboBox>("UserBox")->setCurrentText("alice");
    control<QPushButton>("QueryButton")->click();
    // Counts the multiples of 3, 5 and 4 together, that is of 60: entries 0, 60, 120, 180 and 240,
    // so five rows.
    int expected = 0;
    for (int i = 0; i < 250; ++i) expected += i % 3 == 0 && i % 5 == 0 && i % 4 == 0;
    EXPECT_EQ(rows(), expected);
    for (int r = 0; r < rows(); ++r) {
        EXPECT_EQ(cell(r, LogTableModel::kSign), "北口");
        EXPECT_EQ(cell(r, LogTableModel::kResult), "-3 无应答,等待超时");
        EXPECT_EQ(cell(r, LogTableModel::kUser), "alice");
    }
    auto* operations = control<QComboBox>("OperationBox");
    EXPECT_EQ(operations->itemText(0), "全部");
    // Looked up by its display text, as the box shows 校时 for the stored "clock-set". ResultBox
    // still selects failures, which leaves the multiples of ten: 25 entries.
    operations->setCurrentIndex(operations->findText("校时"));
    control<QComboBox>("SignBox")->setCurrentIndex(0);
    control<QComboBox>("UserBox")->setCurrentIndex(0);
    control<QPushButton>("QueryButton")->click();
    EXPECT_EQ(pageLabel(), "第1页，共1页，25条");  // even and a multiple of five
    testing::saveScreenshot(form, "oplog_window_filtered");

    // The export takes every entry the filters select, not only the page.
    operations->setCurrentIndex(0);
    control<QComboBox>("ResultBox")->setCurrentIndex(0);
    control<QPushButton>("QueryButton")->click();
    testing::saveScreenshot(form, "oplog_window");
    const QString path = dir.filePath("导出.csv");
    // The scripted answer has to be in place before the click that asks for a file name.
    files.answer(path);
    control<QPushButton>("ExportButton")->click();
    // value(0) gives an empty string when no message was shown, so that case fails the comparison
    // without reading past the list.
    EXPECT_EQ(messages.texts().value(0), "导出成功");
    ASSERT_EQ(files.requests().size(), 1u);
    EXPECT_EQ(files.requests()[0].filter, "CSV文件 (*.csv)");
    const testing::PythonCsv csv = testing::readCsvWithPython(path);
    EXPECT_TRUE(csv.hadBom);
    // One header row and 250 entries, although the window shows only 100 of them. Row 1 is entry
    // 249 and row 250 is entry 0, a failure because 0 is a multiple of five.
    ASSERT_EQ(csv.rows.size(), 251);
    EXPECT_EQ(csv.rows[0], oplog::csvHeader());
    const QStringList newest = csv.rows[1];
    EXPECT_EQ(newest[5], "北口");
    EXPECT_EQ(newest[8], "下发节目");
    EXPECT_EQ(newest[9], "节目1: 区域1 文字“前方拥堵, 请绕行 249”\n内容哈希 SHA-256 ab");
    EXPECT_EQ(newest[10], "0");
    EXPECT_EQ(newest[12], "下发成功");
    EXPECT_EQ(csv.rows[250][10], "-3");
    EXPECT_EQ(csv.rows[250][11], "无应答,等待超时");

    // Yesterday's day: every sign of the registry, in its order.
    control<QTabWidget>("Tabs")->setCurrentIndex(1);
    control<QDateEdit>("DayEdit")->setDate(QDate::currentDate().addDays(-1));
    control<QPushButton>("DayButton")->click();
    auto* chart = control<AvailabilityChart>("AvailabilityChart");
    ASSERT_EQ(chart->timelines().size(), 3u);
    const oplog::Timeline& north = chart->timelines()[0];
    EXPECT_EQ(north.sign, "北口");
    // 06:00:01 to 09:00 and 10:00 to 20:00 add up to 13 hours less one second. With one hour
    // offline that is 13 of 14 known hours, or 92.9%; unknown time does not count. The row text
    // shows minutes, so the missing second is not visible there.
    EXPECT_EQ(north.onlineMs, 13 * kHour - 1000);
    EXPECT_EQ(north.offlineMs, kHour);
    EXPECT_EQ(chart->rowText(0).split('\n'),
              (QStringList{"北口 可用率 92.9%", "00:00-06:00 未知", "06:00-09:00 在线",
                           "09:00-10:00 离线", "10:00-20:00 在线", "20:00-24:00 未知"}));
    // Offline for all of its known time gives 0%, whereas a sign without reports has no percentage
    // at all.
    EXPECT_EQ(chart->timelines()[1].percent(), 0.0);
    EXPECT_FALSE(chart->timelines()[2].percent());
    form->resize(1000, 420);
    testing::saveScreenshot(form, "oplog_availability");
}

// A faulty database setting must not stop the application from starting. The log and its window
// are then absent, and the menu entry shows the reason, without the password from the URL.
TEST_F(LogWindow, AWrongSettingIsShownAndNothingIsLogged) {
    write("set.ini", "[操作日志]\r\n数据库=postgresql://glow:pw@db.example/centre\r\n");
    app = std::make_unique<DeskApp>(services);
    ASSERT_TRUE(app->start(dir.path()));
    EXPECT_EQ(app->operationLog(), nullptr);
    EXPECT_EQ(app->opLogForm(), nullptr);
    app->mainForm().menuAction("OpLogMenuItem")->trigger();
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_TRUE(messages.texts()[0].startsWith("操作日志的设置有误，本次运行不记录操作："));
    EXPECT_FALSE(messages.texts()[0].contains("pw@"));
    // The log must not fall back to the default file when the configured database is refused.
    EXPECT_FALSE(QFile::exists(dir.filePath(kDefaultLogFile)));
}

}  // namespace
}  // namespace glow
