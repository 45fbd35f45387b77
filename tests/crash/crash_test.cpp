// Crash safety of the store and INI writes: a child rewrites set.dat and two
// INI files in a loop and is killed with SIGKILL at random moments; after
// every kill each file holds one whole generation, byte for byte, never a
// mix or a truncation, and never one older than before.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "core/common/message_service.h"
#include "generation.h"
#include "core/programs/cpro.h"

namespace glow::crash {
namespace {

class NoMessages : public MessageService {
public:
    void inform(QWidget*, const QString&) override {}
    bool confirm(QWidget*, const QString&) override { return true; }
    void error(QWidget*, const QString&) override {}
};

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray expectedRecord(uint32_t k) {
    auto record = std::make_unique<SignRecord>();
    fillRecord(*record, k);
    return QByteArray(reinterpret_cast<const char*>(record.get()), qsizetype(sizeof(SignRecord)));
}

QByteArray expectedIni(const QString& scratch, uint32_t k) {
    IniFile ini(scratch + "/none.ini");
    editIni(ini, k);
    return ini.toBytes();
}

TEST(CrashSafety, KilledWritesLeaveEveryFileOldOrNew) {
    QTemporaryDir dir, scratch;
    ASSERT_TRUE(dir.isValid() && scratch.isValid());
    {
        // Generation 0, written the same way.
        SignTable signs;
        NoMessages messages;
        BitPlanePreviewRenderer previews;
        CPro store(signs, dir.path(), previews);
        ASSERT_TRUE(store.change(0, [](SignRecord& r) { fillRecord(r, 0); }));
        for (const char* name : kIniFiles) {
            IniFile ini(dir.filePath(name));
            editIni(ini, 0);
            ASSERT_TRUE(ini.save());
        }
    }

    // Two kinds of kill, taken in turn: soon after the writer says it starts
    // (mostly inside its first set.dat write), and a random moment after it
    // reported its first whole generation (inside a later write). The rounds
    // go on until both kinds have been seen, so that no machine is too fast
    // or too slow for either.
    std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> soonUs(0, 3000), laterUs(0, 15000);
    const int minimumKills = 200, maximumKills = 2000;
    uint32_t last = 0;             // the newest generation seen in any file
    uint32_t lastIni[2] = {0, 0};  // each INI file's own
    int interrupted = 0;  // kills before the writer's first set.dat was whole
    int kills = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (; kills < maximumKills; ++kills) {
        if (kills >= minimumKills && interrupted > 0 && interrupted < kills) break;
        const bool afterFirst = kills % 2 == 1;
        const std::string first = std::to_string(last + 1);
        const QByteArray folder = dir.path().toLocal8Bit();
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(ready[1], STDOUT_FILENO);
            close(ready[0]);
            close(ready[1]);
            execl(CRASH_WRITER_PATH, CRASH_WRITER_PATH, folder.constData(), first.c_str(), nullptr);
            _exit(127);
        }
        close(ready[1]);
        FILE* said = fdopen(ready[0], "r");
        ASSERT_NE(said, nullptr);
        char line[64] = {};
        bool started = std::fgets(line, sizeof line, said) != nullptr &&
                       std::string(line) == "writing\n";
        if (started && afterFirst) {
            const std::string done = "done " + first + "\n";
            started = std::fgets(line, sizeof line, said) != nullptr && std::string(line) == done;
        }
        std::this_thread::sleep_for(
            std::chrono::microseconds(afterFirst ? laterUs(random) : soonUs(random)));
        kill(child, SIGKILL);
        std::fclose(said);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(started && WIFSIGNALED(status)) << "the writer ended by itself, status " << status;

        SCOPED_TRACE("round " + std::to_string(kills));
        const QByteArray setDat = readAll(dir.filePath("Program/0/set.dat"));
        const uint32_t k = recordGeneration(setDat);
        ASSERT_EQ(setDat.size(), qsizetype(sizeof(SignRecord)));
        ASSERT_GE(k, last);
        ASSERT_TRUE(setDat == expectedRecord(k)) << "set.dat is no whole generation " << k;
        if (afterFirst) ASSERT_GE(k, last + 1) << "the writer reported a generation it had not written";
        uint32_t newest = k;
        for (int f = 0; f < 2; ++f) {
            const QString path = dir.filePath(kIniFiles[f]);
            const uint32_t g = iniGeneration(IniFile(path));
            ASSERT_GE(g, lastIni[f]) << kIniFiles[f];
            ASSERT_EQ(readAll(path), expectedIni(scratch.path(), g)) << kIniFiles[f];
            lastIni[f] = g;
            newest = std::max(newest, g);
        }
        interrupted += k < last + 1;
        last = newest;
    }
    // Kills that found set.dat still at the generation before the writer's
    // first were inside that write (or before it), the others inside a later
    // one. Both must have happened.
    EXPECT_GT(interrupted, 0);
    EXPECT_LT(interrupted, kills);
    std::printf("%d kills, %d inside the first set.dat write, generation %u reached, %lld ms\n",
                kills, interrupted, last,
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - begin)
                    .count());
}

}  // namespace
}  // namespace glow::crash
