// Several programs on one data folder, as glowctl processes meet there: edits
// of one sign and of the registry at once lose nothing, a failed write is a
// failure (exit 1, the file and the reason named, nothing changed or moved),
// links planted in the folder are refused and never written through, and a
// damaged set.dat is rewritten only with --repair.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <map>
#include <memory>
#include <vector>

#include "file_size_limit.h"
#include "glowctl_process.h"
#include "simulator.h"
#include "core/site/ccust.h"
#include "core/transfer/program_image.h"

namespace glow {
namespace {

class SharedFolder : public GlowctlProcess {
protected:
    // Starts every command at once and waits for all of them.
    std::vector<CtlRun> runTogether(const std::vector<QStringList>& commands) {
        std::vector<std::unique_ptr<QProcess>> processes;
        for (const QStringList& args : commands) {
            auto p = std::make_unique<QProcess>();
            p->setProgram(QStringLiteral(GLOWCTL));
            p->setArguments(QStringList{"--data-dir", dir.path()} + args);
            processes.push_back(std::move(p));
        }
        for (auto& p : processes) p->start();
        std::vector<CtlRun> runs;
        for (auto& p : processes) {
            CtlRun r;
            if (p->waitForFinished(60000) && p->exitStatus() == QProcess::NormalExit)
                r.code = p->exitCode();
            r.out = QString::fromUtf8(p->readAllStandardOutput());
            r.err = QString::fromUtf8(p->readAllStandardError());
            runs.push_back(r);
        }
        return runs;
    }
    QByteArray fileBytes(const QString& relative) {
        QFile f(dir.filePath(relative));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

// Ten processes edit ten different areas of one sign while ten more add
// devices: every change is there afterwards, every device in a slot of its own.
TEST_F(SharedFolder, ParallelEditsOfOneSignAndTheRegistryAllArrive) {
    std::vector<QRect> five(5, QRect(0, 0, 8, 8));
    prepare({five, five});
    std::vector<QStringList> commands;
    for (int p = 0; p < 2; ++p)
        for (int a = 0; a < 5; ++a)
            commands.push_back({"area", "set", "甲", QString::number(p), QString::number(a), "--x",
                                QString::number(10 + 10 * p + a), "--dwell",
                                QString::number(100 + 10 * p + a)});
    for (int d = 0; d < 10; ++d)
        commands.push_back({"device", "add", "--name", QStringLiteral("并发%1").arg(d), "--zone",
                            "1", "--crossing", QString::number(d + 20), "--transport", "tcp",
                            "--link", "direct", "--ip", "127.0.0.1", "--port", "9"});

    const std::vector<CtlRun> runs = runTogether(commands);
    for (size_t i = 0; i < runs.size(); ++i)
        EXPECT_EQ(runs[i].code, 0)
            << commands[i].join(' ').toStdString() << ": " << runs[i].err.toStdString();

    for (int p = 0; p < 2; ++p)
        for (int a = 0; a < 5; ++a) {
            const AreaRecord area = storedArea(p, a);
            EXPECT_EQ(area.x, 10 + 10 * p + a) << p << "/" << a;
            EXPECT_EQ(area.dwell, 100 + 10 * p + a) << p << "/" << a;
        }
    Ccust site(dir.path());
    site.loadTables();
    QStringList names;
    for (const DeviceRecord& d : site.devices)
        if (d.inUse()) names << fromGbk(fieldBytes(d.name));
    EXPECT_EQ(names.size(), 11);  // 甲 and the ten
    for (int d = 0; d < 10; ++d) EXPECT_TRUE(names.contains(QStringLiteral("并发%1").arg(d))) << d;
}

// A full disk (the file size limit, inherited by glowctl): every store command
// exits 1 naming set.dat and the system's reason; set.dat and the previews
// stay as they were.
TEST_F(SharedFolder, StoreCommandsFailWhenSetDatCannotBeWritten) {
    prepare({{{0, 0, 96, 32}, {0, 0, 48, 16}}, {{0, 0, 32, 32}}});
    ASSERT_EQ(run({"list-file", "save", "甲", dir.filePath("list")}).code, 0);
    const QByteArray before = setDat();
    const QByteArray preview = fileBytes("Shape/0/1/0.bmp");
    ASSERT_FALSE(preview.isEmpty());

    const QList<QStringList> commands = {
        {"program", "add", "甲"},
        {"program", "delete", "甲", "0"},
        {"area", "add", "甲", "0"},
        {"area", "delete", "甲", "0", "0"},
        {"list-file", "open", "甲", dir.filePath("list.dat")},
        {"area", "set", "甲", "0", "0", "--x", "8", "--width", "8"},
    };
    for (const QStringList& command : commands) {
        SCOPED_TRACE(command.join(' ').toStdString());
        CtlRun r;
        {
            testing::FileSizeLimit full(1 << 20);  // set.dat is larger
            r = run(command);
        }
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.contains(QDir::toNativeSeparators(dir.filePath("Program/0/set.dat"))))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("File too large")) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_EQ(setDat(), before);
        EXPECT_EQ(fileBytes("Shape/0/1/0.bmp"), preview);  // nothing moved
    }
    EXPECT_EQ(QDir(dir.filePath("Program/0")).entryList(QDir::Files | QDir::Hidden),
              QStringList{"set.dat"});
}

// A data file that is a link (or no regular file) is refused, for reading and
// for writing, and its target stays as it was.
TEST_F(SharedFolder, LinksInTheDataFolderAreRefusedAndNeverWrittenThrough) {
    prepare({{{0, 0, 96, 32}}});
    QTemporaryDir outside;
    const QString target = outside.filePath("precious");
    writeFile(target, "precious bytes");

    struct Case {
        const char* name;
        QString link;  // made a link to the target
        QStringList command;
    } cases[] = {
        {"SetDatForAnEdit", dir.filePath("Program/0/set.dat"), {"program", "add", "甲"}},
        {"SetDatForAListing", dir.filePath("Program/0/set.dat"), {"programs", "甲"}},
        {"ZoneFile", dir.filePath("area.ini"), {"zone", "add", "2", "西区"}},
        {"DeviceFile", dir.filePath("dev.ini"), {"devices"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString saved = c.link + ".saved";
        ASSERT_TRUE(QFile::rename(c.link, saved));
        ASSERT_TRUE(QFile::link(target, c.link));
        const CtlRun r = run(c.command);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.contains("符号链接")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QDir::toNativeSeparators(c.link))) << r.err.toStdString();
        QFile kept(target);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("precious bytes"));
        ASSERT_TRUE(QFile::remove(c.link));
        ASSERT_TRUE(QFile::rename(saved, c.link));
    }

    // A linked folder on the way to a preview: nothing is created through it.
    ASSERT_TRUE(QDir(dir.filePath("Shape/0")).removeRecursively());
    ASSERT_TRUE(QFile::link(outside.path(), dir.filePath("Shape/0")));
    const CtlRun r = run({"area", "add", "甲", "0"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("符号链接")) << r.err.toStdString();
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"precious"});
}

// A damaged set.dat: listed with a warning, left alone by an edit (exit 1)
// until --repair rewrites it with what could be loaded.
TEST_F(SharedFolder, ADamagedSetDatIsRewrittenOnlyWithRepair) {
    prepare({{{0, 0, 96, 32}}, {{0, 0, 48, 32}}});
    const QByteArray whole = setDat();
    const QByteArray cut = whole.left(95 + 41110 + 100);  // program 1 cut short
    writeFile(dir.filePath("Program/0/set.dat"), cut);

    CtlRun listed = run({"programs", "甲"});
    EXPECT_EQ(listed.code, 0);
    EXPECT_TRUE(listed.err.contains("--repair")) << listed.err.toStdString();
    EXPECT_TRUE(listed.out.contains("1 program(s)")) << listed.out.toStdString();

    CtlRun refused = run({"area", "set", "甲", "0", "0", "--dwell", "7"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains("已损坏")) << refused.err.toStdString();
    EXPECT_EQ(setDat(), cut);

    CtlRun repaired = run({"--repair", "area", "set", "甲", "0", "0", "--dwell", "7"});
    ASSERT_EQ(repaired.code, 0) << repaired.err.toStdString();
    EXPECT_EQ(setDat().size(), whole.size());
    EXPECT_EQ(storedArea(0, 0).dwell, 7);
    EXPECT_EQ(run({"program", "add", "甲"}).code, 0);  // sound again
}

// ---------------------------------------------------------------- transfers

class SharedTransfers : public SharedFolder {
protected:
    // Signs 甲送 and 乙送: two entries for one controller, each with
    // `programs` programs of one area whose content (two packets' worth)
    // is its own.
    void twoSignsOnOneController(int programs) {
        controller = simulator.addController({1, 4});
        auto endpoint = simulator.serve(controller, sim::Transport::Tcp);
        ASSERT_TRUE(endpoint);
        for (const char* name : {"甲送", "乙送"})
            ASSERT_EQ(run({"device", "add", "--name", name, "--zone", "1", "--crossing", "4",
                           "--transport", "tcp", "--link", "direct", "--ip", "127.0.0.1", "--port",
                           QString::number(endpoint->port), "--timeout", "2000"})
                          .code,
                      0);
        // 甲 holds index 0: the two are 1 and 2.
        controller->faults().set({});
        SignTable signs;
        BitPlanePreviewRenderer renderer;
        CPro store(signs, dir.path(), renderer);
        for (int device : {1, 2}) {
            signs.setScreenSize(device, {96, 32});
            for (int p = 0; p < programs; ++p) {
                ASSERT_TRUE(store.addProgram(device));
                ASSERT_TRUE(store.addArea(device, p));
                ASSERT_TRUE(store.change(device, [&](SignRecord& r) {
                    AreaRecord& area = r.programs[p].areas[0];
                    area.contentType = kPicture;
                    area.contentLength = 1500;
                    std::fill_n(area.content, 1500, uint8_t(device * 16 + p));
                }));
            }
            images[device].clear();
            for (int p = 0; p < programs; ++p) {
                ProgramRecord copy = signs.record(device).programs[p];
                prepareProgram(copy, p);
                images[device].push_back(programImage(copy));
            }
        }
    }

    sim::Simulator simulator;
    std::shared_ptr<sim::Controller> controller;
    std::map<int, std::vector<std::vector<uint8_t>>> images;
};

// Two sends to one controller at once: one goes through, the other is refused
// at once naming who holds the controller, and the controller holds exactly
// the programs of the one that went through.
TEST_F(SharedTransfers, ASecondSendToABusyControllerIsRefusedNeverMixed) {
    twoSignsOnOneController(20);
    controller->faults().setReplyDelay(20);  // a send takes about a second

    const std::vector<CtlRun> runs = runTogether({{"send", "甲送"}, {"send", "乙送"}});
    ASSERT_EQ(runs.size(), 2u);
    const int done = runs[0].code == 0 ? 0 : 1;
    const int refused = 1 - done;
    ASSERT_EQ(runs[done].code, 0) << runs[done].err.toStdString();
    EXPECT_EQ(runs[refused].code, 1);
    EXPECT_TRUE(runs[refused].err.contains("正在传输中（glowctl"))
        << runs[refused].err.toStdString();

    const std::map<uint8_t, sim::Bytes> held = controller->programs();
    ASSERT_EQ(held.size(), 20u);
    for (int p = 0; p < 20; ++p) {
        ASSERT_TRUE(held.count(uint8_t(p)));
        EXPECT_EQ(held.at(uint8_t(p)), images[done + 1][size_t(p)]) << "program " << p;
    }
}

}  // namespace
}  // namespace glow
