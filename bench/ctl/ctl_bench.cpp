// glowctl as a script runs it: the whole process of `glowctl programs SIGN`
// on a site of 256 signs (three programs of two text areas each), its wall
// time and its peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>

#include "core/site/site_registry.h"
#include "store_data.h"

namespace glow::bench {
namespace {

// StoreData's set.dat files, with the zone and devices in area.ini and dev.ini.
struct RegisteredSite {
    RegisteredSite() {
        Ccust site(data.dir.path());
        SiteRegistry registry(site);
        registry.addZone({1, "zone"});
        for (int sign = 0; sign < kMaxSigns; ++sign) {
            DeviceInput in;
            in.name = QStringLiteral("屏%1").arg(sign);
            in.zone = 1;
            in.crossing = sign % 256;
            in.transport = kTcp;
            in.linkMode = kDirect;
            in.ip = "127.0.0.1";
            in.port = "5005";
            in.networkTimeout = "1000";
            registry.addDevice(in);
        }
    }
    StoreData data{kMaxSigns};
};

// GLOWCTL_BENCH_PROGRAM names another glowctl to measure (an older build).
void BM_GlowctlProgramsOneSign(benchmark::State& state) {
    static RegisteredSite site;
    const char* program = std::getenv("GLOWCTL_BENCH_PROGRAM");
    if (!program || !*program) program = GLOWCTL_PATH;
    const QByteArray dir = site.data.dir.path().toLocal8Bit();
    long peakKiB = 0;
    for (auto _ : state) {
        pid_t child = fork();
        if (child == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl(program, program, "--data-dir", dir.constData(), "programs", "屏7", nullptr);
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("glowctl failed");
        peakKiB = std::max(peakKiB, usage.ru_maxrss);
    }
    state.counters["peak_MiB"] = double(peakKiB) / 1024;
}
BENCHMARK(BM_GlowctlProgramsOneSign)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
}  // namespace glow::bench
