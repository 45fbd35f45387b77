// The glowctl program itself on a temporary data folder: device 甲 with a
// 96 x 32 screen whose programs the test writes first, glowctl run as a
// process, and set.dat read back through the store.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "core/common/gbk.h"
#include "message_recorder.h"
#include "core/programs/cpro.h"
#include "core/programs/sign_table.h"
#include "qt_main.h"

namespace glow {

// Runs the glowctl executable as a child process and checks what it leaves on disk. SetUp
// registers the device, prepare() writes programs for sign 0 through the store, run() executes a
// command, and the stored... helpers read set.dat back. Each helper builds its own SignTable and
// CPro, so the steps share nothing but the files in dir. Call prepare() before any command that
// expects programs.
struct CtlRun {
    // Stays -1 when the program timed out or crashed.
    int code = -1;
    QString out, err;
    QJsonObject json() const { return QJsonDocument::fromJson(out.toUtf8()).object(); }
};

inline QByteArray g(const QString& text) {
    return toGbk(text);
}

// Device 甲 with a 96 x 32 screen, written before glowctl runs.
class GlowctlProcess : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureApplication();
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(run({"zone", "add", "1", "东区"}).code, 0);
        ASSERT_EQ(
            run({"device", "add", "--name", "甲", "--zone", "1", "--crossing", "7", "--transport",
                 "tcp", "--link", "direct", "--ip", "127.0.0.1", "--port", "9"})
                .code,
            0);
    }

    CtlRun run(const QStringList& args) {
        QProcess glowctl;
        glowctl.setProgram(QStringLiteral(GLOWCTL));
        // The arguments go to the process as a list without a shell, so names and JSON need no
        // quoting.
        glowctl.setArguments(QStringList{"--data-dir", dir.path()} + args);
        glowctl.start();
        CtlRun r;
        // Also false when the program could not be started. After a timeout the process is killed
        // and waited for, so that none outlives the test.
        if (!glowctl.waitForFinished(60000)) {
            glowctl.kill();
            glowctl.waitForFinished();
            ADD_FAILURE() << "glowctl did not finish: " << args.join(' ').toStdString();
            return r;
        }
        r.code = glowctl.exitStatus() == QProcess::NormalExit ? glowctl.exitCode() : -1;
        r.out = QString::fromUtf8(glowctl.readAllStandardOutput());
        r.err = QString::fromUtf8(glowctl.readAllStandardError());
        return r;
    }

    // Programs of sign 0, each with areas at these rectangles.
    void prepare(const std::vector<std::vector<QRect>>& programs) {
        SignTable signs;
        testing::MessageRecorder quiet;
        BitPlanePreviewRenderer renderer;
        CPro store(signs, dir.path(), renderer);
        // The device is registered without a size, so the screen is set here before programs are
        // added.
        signs.setScreenSize(0, {96, 32});
        for (size_t p = 0; p < programs.size(); ++p) {
            ASSERT_TRUE(store.addProgram(0));
            // Numbers start at 10, so program 2 carries number 12 and an index cannot be mistaken
            // for a number.
            signs.edit(0).programs[p].number = uint8_t(10 + p);
            for (size_t a = 0; a < programs[p].size(); ++a) {
                ASSERT_TRUE(store.addArea(0, int(p)));
                AreaRecord& area = signs.edit(0).programs[p].areas[a];
                const QRect& r = programs[p][a];
                area.x = uint16_t(r.x());
                area.y = uint16_t(r.y());
                area.width = uint16_t(r.width());
                area.height = uint16_t(r.height());
                // The content is as large as the area itself.
                area.contentWidth = uint16_t(r.width());
                area.contentHeight = uint16_t(r.height());
            }
        }
        // The edits above exist only in memory until this call.
        ASSERT_TRUE(store.writeSetDat(0));
    }

    // Area a of program p as set.dat holds it now, read by the store.
    AreaRecord storedArea(int p, int a) {
        // A new table, so the result comes from the file and not from what prepare() held. The
        // record is returned by value because the table ends with this function.
        SignTable signs;
        testing::MessageRecorder quiet;
        BitPlanePreviewRenderer renderer;
        CPro store(signs, dir.path(), renderer);
        EXPECT_EQ(store.loadSetDat(0), CPro::LoadOutcome::Loaded);
        return signs.record(0).programs[p].areas[a];
    }
    uint8_t storedFlags(int p) {
        SignTable signs;
        testing::MessageRecorder quiet;
        BitPlanePreviewRenderer renderer;
        CPro store(signs, dir.path(), renderer);
        EXPECT_EQ(store.loadSetDat(0), CPro::LoadOutcome::Loaded);
        return signs.record(0).programs[p].flags;
    }
    QByteArray setDat() {
        QFile file(dir.filePath("Program/0/set.dat"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString shapePath(int p, int a) {
        SignTable signs;
        testing::MessageRecorder quiet;
        BitPlanePreviewRenderer renderer;
        // Only asks for the path; set.dat is not loaded.
        return CPro(signs, dir.path(), renderer).shapePath(0, p, a);
    }
    static QByteArray content(const AreaRecord& area) {
        // Copies by length, so zero bytes within the content are kept.
        return QByteArray(reinterpret_cast<const char*>(area.content), area.contentLength);
    }

    QTemporaryDir dir;
};

}  // namespace glow
