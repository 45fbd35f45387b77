// Start-up of the real glowdesk (offscreen) on a generated site: 256 signs of
// two small programs each (set.dat files written by the store), and an empty
// data folder beside it. glowdesk prints the moments of its start-up when
// GLOWDESK_STARTUP_TIMES is set; measured from the launch: the main window
// shown, the user-interface thread idle (the window answers), and glowdesk's
// resident memory then. The folder's files are in the page cache (warm), as
// on a second start.
//
// GLOWDESK_BIN names another glowdesk to measure (an older build, say).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <time.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "core/common/message_service.h"
#include "core/programs/cpro.h"
#include "core/site/ccust.h"
#include "core/site/site_registry.h"

namespace {

using namespace glow;

int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// One zone of `signs` directly linked signs (to a closed local port, so the
// pollers give up at once), each with two programs of one small text area.
std::unique_ptr<QTemporaryDir> makeSite(int signs) {
    auto dir = std::make_unique<QTemporaryDir>();
    Ccust site(dir->path());
    SiteRegistry registry(site);
    registry.addZone({1, QStringLiteral("路口")});
    for (int d = 0; d < signs; ++d) {
        DeviceInput device;
        device.name = QStringLiteral("大屏%1").arg(d);
        device.zone = 1;
        device.crossing = d % 256;
        device.transport = kTcp;
        device.linkMode = kDirect;
        device.ip = QStringLiteral("127.0.0.1");
        device.port = QStringLiteral("9");
        device.networkTimeout = QStringLiteral("200");
        registry.addDevice(device);
    }
    SignTable table;
    BitPlanePreviewRenderer previews;
    CPro store(table, dir->path(), previews);
    for (int d = 0; d < signs; ++d) {
        table.setScreenSize(d, {128, 32});
        store.addProgram(d);
        store.addProgram(d);
        for (int p = 0; p < 2; ++p) {
            store.addArea(d, p);
            store.change(d, [p](SignRecord& record) {
                AreaRecord& area = record.programs[p].areas[0];
                static const char kText[] = "\\C1\\F16\\S1 slow down";
                std::copy(std::begin(kText), std::end(kText), area.content);
                area.contentLength = sizeof kText;
            });
        }
    }
    return dir;
}

long residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

QString glowdeskPath() {
    const QByteArray other = qgetenv("GLOWDESK_BIN");
    return other.isEmpty() ? QStringLiteral(GLOWDESK) : QString::fromLocal8Bit(other);
}

struct Startup {
    double windowShown = 0;  // seconds from the launch
    double idle = 0;
    double residentMiB = 0;
};

// Launches glowdesk on `folder` and waits for its start-up marks.
std::optional<Startup> launch(const QString& folder, QString* error) {
    QProcess desk;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("GLOWDESK_STARTUP_TIMES", "1");
    desk.setProcessEnvironment(environment);
    desk.setProgram(glowdeskPath());
    desk.setArguments({"--data-dir", folder});
    desk.setReadChannel(QProcess::StandardError);  // where the marks go
    const int64_t started = monotonicNs();
    desk.start();
    if (!desk.waitForStarted(10000)) {
        *error = "glowdesk did not start: " + desk.errorString();
        return std::nullopt;
    }
    Startup times;
    QByteArray seen;
    bool idle = false;
    while (!idle) {
        if (!desk.waitForReadyRead(60000)) {
            *error = "no start-up marks from glowdesk: " + QString::fromUtf8(seen.right(400));
            desk.kill();
            desk.waitForFinished();
            return std::nullopt;
        }
        seen += desk.readAllStandardError();
        for (const QByteArray& line : seen.split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.size() != 4 || words[0] != "glowdesk" || words[1] != "startup") continue;
            const double at = double(words[3].toLongLong() - started) / 1e9;
            if (words[2] == "window-shown") times.windowShown = at;
            if (words[2] == "ui-idle") {
                times.idle = at;
                idle = true;
            }
        }
    }
    times.residentMiB = double(residentKiB(desk.processId())) / 1024.0;
    desk.terminate();
    if (!desk.waitForFinished(5000)) {
        desk.kill();
        desk.waitForFinished();
    }
    return times;
}

// The signs of a generated site that have a name and a set.dat.
int signsOf(const QString& folder) {
    Ccust site(folder);
    site.loadTables();
    int count = 0;
    for (int d = 0; d < kDeviceCount; ++d)
        count += site.devices[d].inUse() &&
                 QFile::exists(QStringLiteral("%1/Program/%2/set.dat").arg(folder).arg(d));
    return count;
}

void startup(benchmark::State& state, int signs) {
    static std::unique_ptr<QTemporaryDir> empty, full;
    std::unique_ptr<QTemporaryDir>& site = signs == 0 ? empty : full;
    if (!site) site = makeSite(signs);
    if (signsOf(site->path()) != signs) {
        state.SkipWithError("the generated site is not whole");
        return;
    }
    QString error;
    // A first start warms the page cache and the program's own files.
    if (!launch(site->path(), &error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    double window = 0, idle = 0, resident = 0;
    for (auto _ : state) {
        const auto times = launch(site->path(), &error);
        if (!times) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        state.SetIterationTime(times->idle);
        window += times->windowShown;
        idle += times->idle;
        resident = std::max(resident, times->residentMiB);
    }
    const double n = double(state.iterations());
    state.counters["window_s"] = window / n;
    state.counters["idle_s"] = idle / n;
    state.counters["rss_MiB"] = resident;
}

void BM_StartEmptyFolder(benchmark::State& state) {
    startup(state, 0);
}
BENCHMARK(BM_StartEmptyFolder)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_Start256Signs(benchmark::State& state) {
    startup(state, 256);
}
BENCHMARK(BM_Start256Signs)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);  // QProcess needs one
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
