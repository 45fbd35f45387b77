// glowctl "area set-clock" and "preview" on real data folders: the markup in
// set.dat, the preview text of a given day, refusals, and exports that read
// back as the preview model draws them.
#include <gtest/gtest.h>

#include <QFile>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>

#include "cli.h"
#include "core/common/gbk.h"
#include "core/content/preview_export.h"
#include "message_recorder.h"
#include "core/programs/cpro.h"
#include "core/programs/sign_table.h"
#include "qt_main.h"

namespace glow::ctl {
namespace {

struct Result {
    int code;
    QString out, err;
};

// Calls the command line inside the test process instead of starting a program. GoogleTest builds
// a new fixture for each test, so every test has its own data folder, and the commands within a
// test build on what earlier ones left there.
class ClockCommands : public ::testing::Test {
protected:
    // Leaves one zone and one device, 甲, a 96 x 32 screen without programs. A failed assertion
    // here keeps the test body from running.
    void SetUp() override {
        glow::testing::ensureApplication();
        ASSERT_EQ(run({"zone", "add", "1", "东区"}).code, 0);
        ASSERT_EQ(run({"device",     "add",       "--name",      "甲",  "--zone",    "1",
                       "--crossing", "7",         "--transport", "tcp", "--link",    "direct",
                       "--ip",       "127.0.0.1", "--port",      "9",   "--timeout", "300",
                       "--width",    "96",        "--height",    "32"})
                      .code,
                  0);
    }
    // The arguments are prepended in reverse, so the command line reads glowctl --data-dir DIR
    // followed by the caller's words. Options such as --json therefore come after the data folder.
    Result run(QStringList args) {
        QString out, err;
        QTextStream o(&out), e(&err);
        args.prepend(dir.path());
        args.prepend("--data-dir");
        args.prepend("glowctl");
        Context context(o, e);
        // The full qualification is needed because the fixture's own run hides the function of
        // that name.
        const int code = glow::ctl::run(args, context);
        o.flush();
        e.flush();
        return {code, out, err};
    }
    // Sign 0 (device 甲) as a record on disk: a 96 x 32 screen, one program
    // of `areas` areas side by side, each 48 x 32 with a lit picture.
    void writeSign(int areas, int effect) {
        SignTable signs;
        testing::MessageRecorder messages;
        BitPlanePreviewRenderer previews;
        CPro store(signs, dir.path(), previews);
        signs.setScreenSize(0, {96, 32});
        // The record is edited in place through this reference; nothing reaches set.dat until
        // writeSetDat at the end.
        SignRecord& record = signs.edit(0);
        record.programCount = 1;
        record.programs[0].areaCount = uint8_t(areas);
        for (int a = 0; a < areas; ++a) {
            AreaRecord& area = record.programs[0].areas[a];
            // The defaults have to be filled in first, as the lines after it replace some of them.
            // Area 1 then starts at x 48, and two areas fill the 96 columns.
            makeNewArea(area, a, 96, 32);
            area.x = uint16_t(48 * a);
            area.width = area.contentWidth = 48;
            area.effect = uint8_t(effect);
            area.speed = 2;
            QImage picture(48, 32, QImage::Format_RGB32);
            picture.fill(a == 0 ? qRgb(255, 0, 0) : qRgb(0, 128, 0));
            // The picture goes into the area's preview file, not into the record's content. Area 0
            // is red and any other green, so swapped areas would show in a comparison.
            ASSERT_TRUE(savePreview(picture, store.shapePath(0, 0, a)));
        }
        ASSERT_TRUE(store.writeSetDat(0));
    }
    // Gives an empty array when the file cannot be opened.
    QByteArray setDat() {
        QFile f(dir.filePath("Program/0/set.dat"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Area a of program 0 in set.dat.
    QByteArray areaBytes(int a) { return setDat().mid(95 + 5 + 8221 * a, 8221); }

    QTemporaryDir dir;
};

TEST_F(ClockCommands, SetClockStoresTheMarkupAndPrintsTheLunarText) {
    ASSERT_EQ(run({"program", "add", "甲"}).code, 0);
    ASSERT_EQ(run({"area", "add", "甲", "0"}).code, 0);
    Result r = run({"area", "set-clock", "甲", "0", "0", "--calendar", "lunar", "--prefix", "农历",
                    "--colour", "yellow", "--preview-date", "2026-12-15"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("preview: 农历丙午年冬月初七")))
        << r.out.toStdString();

    // The date fields are stored as codes, not as text: the preview date affects only what is
    // printed, and the record keeps no trace of it.
    const QByteArray markup = toGbk(QStringLiteral("\\F宋体\\S16\\C3\\Z004农历\\DY年\\DL月\\DD日"));
    // Area 0 starts at byte 95 + 5 = 100 of set.dat. Its 8221 bytes are 29 of fields and 8192 of
    // content, hence the offset 29 below. The copy also serves as the reference for the dry run.
    const QByteArray area = areaBytes(0);
    EXPECT_EQ(uint8_t(area[2]), 1);   // area number
    EXPECT_EQ(uint8_t(area[3]), 5);   // lunar clock
    EXPECT_EQ(uint8_t(area[26]), 3);  // colour mode
    // The length is stored low byte first. This markup has 37 bytes in GBK, so the two bytes are
    // 37 and 0. The casts matter because a plain char may be signed, and a negative value would
    // spoil the OR.
    EXPECT_EQ(uint8_t(area[27]) | uint8_t(area[28]) << 8, markup.size());
    EXPECT_EQ(area.mid(29, markup.size() + 1), markup + '\0');

    // Gregorian with every option, as JSON, without storing.
    r = run({"--json",
             "area",
             "set-clock",
             "甲",
             "0",
             "0",
             "--show",
             "year,month,day,hour,minute,second",
             "--date-separator",
             "units",
             "--date-transition",
             "newline",
             "--time-separator",
             ":",
             "--font",
             "黑体",
             "--size",
             "8",
             "--colour",
             "green",
             "--preview-date",
             "2001-05-23T23:59",
             "--dry-run"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonObject json = QJsonDocument::fromJson(r.out.toUtf8()).object();
    // Size 8 is padded to two digits as \S08. The newline between date and time is the code \DGn
    // in the markup but a real CR LF in the preview.
    EXPECT_EQ(json["markup"].toString(),
              QStringLiteral("\\F黑体\\S08\\C2\\Z000\\DY年\\DL月\\DD日\\DGn\\DH:\\DM:\\DS"));
    EXPECT_EQ(json["preview"].toString(), QStringLiteral("2001年05月23日\r\n23:59:"));
    EXPECT_EQ(json["contentType"].toInt(), 4);
    EXPECT_EQ(json["colourMode"].toInt(), 2);
    EXPECT_FALSE(json["stored"].toBool());
    // Compared with the bytes the lunar command stored, so even a partial write of the Gregorian
    // markup would show.
    EXPECT_EQ(areaBytes(0), area) << "a dry run changes nothing";

    // The leap month through the command line.
    r = run({"area", "set-clock", "甲", "0", "0", "--calendar", "lunar", "--preview-date",
             "2001-05-23", "--dry-run"});
    EXPECT_TRUE(r.out.contains(QStringLiteral("preview: 辛巳年闰四月初一"))) << r.out.toStdString();
}

TEST_F(ClockCommands, SetClockRefusals) {
    ASSERT_EQ(run({"program", "add", "甲"}).code, 0);
    ASSERT_EQ(run({"area", "add", "甲", "0"}).code, 0);
    // Taken after the area is added, so that any later difference comes from a command that should
    // have been refused.
    const QByteArray before = setDat();
    struct Case {
        QStringList args;
        int code;
        const char* says;
    };
    const Case cases[] = {
        {{"--calendar", "lunar", "--show", "year,hour"}, 2, "lunar"},
        {{"--calendar", "lunar", "--date-separator", "-"}, 2, "lunar"},
        {{"--calendar", "lunar", "--prefix", QString(12, QChar(u'农'))}, 1, "29"},
        {{"--prefix", QString(1100, QChar('x'))}, 1, "1023"},
        {{"--preview-date", "2026-13-01"}, 2, "preview-date"},
        {{"--show", "hours"}, 2, "show"},
    };
    // Code 2 is for options that clash or cannot be parsed, such as month 13 or an hour in a lunar
    // clock. Code 1 is for well-formed requests that cannot be met: a text too long, or an area or
    // device that does not exist.
    for (const Case& c : cases) {
        Result r = run(QStringList{"area", "set-clock", "甲", "0", "0"} + c.args);
        EXPECT_EQ(r.code, c.code) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    }
    EXPECT_EQ(run({"area", "set-clock", "甲", "0", "1"}).code, 1) << "no such area";
    EXPECT_EQ(run({"area", "set-clock", "乙", "0", "0"}).code, 1) << "no such device";
    EXPECT_EQ(setDat(), before);
}

TEST_F(ClockCommands, PreviewExportsAGifAndAPngOfTheModel) {
    writeSign(2, 3);  // both areas move in from the left at 15 ms a pixel
    Result r = run({"preview", "甲", "0", "--gif", dir.filePath("p.gif"), "--seconds", "2"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();

    // A second store loads set.dat from disk, so the expected frames come from the same saved data
    // the command read.
    SignTable signs;
    testing::MessageRecorder messages;
    BitPlanePreviewRenderer previews;
    CPro store(signs, dir.path(), previews);
    ASSERT_EQ(store.loadSetDat(0), CPro::LoadOutcome::Loaded);
    const PreviewInput input = previewInput(signs.record(0), store, 0, 0);

    QImageReader gif(dir.filePath("p.gif"));
    EXPECT_EQ(gif.size(), QSize(96, 32));
    int t = 0, frames = 0;
    // t is the time at which the current frame appears. Each frame must equal the model at that
    // moment, and its delay then moves t on to the next, so the frames need not be evenly spaced.
    for (QImage frame = gif.read(); !frame.isNull(); frame = gif.read(), ++frames) {
        ASSERT_EQ(frame.convertToFormat(QImage::Format_RGB32), renderPreviewAt(input, t))
            << "at " << t << " ms";
        t += gif.nextImageDelay();
    }
    // The delays must add up to the two seconds asked for, which also catches a file that ends
    // early.
    EXPECT_EQ(t, 2000);
    EXPECT_TRUE(r.out.contains(QString("%1 frame(s)").arg(frames))) << r.out.toStdString();

    // At 15 ms a pixel, 300 ms is 20 pixels into the 48 pixel move, so the still shows the areas
    // partly in.
    ASSERT_EQ(run({"preview", "甲", "0", "--png", dir.filePath("p.png"), "--at", "300"}).code, 0);
    EXPECT_EQ(QImage(dir.filePath("p.png")).convertToFormat(QImage::Format_RGB32),
              renderPreviewAt(input, 300));

    // Exactly one output has to be chosen: neither and both are usage errors. Program 1 does not
    // exist, as writeSign makes only program 0, so that is code 1, while 601 seconds is refused as
    // a bad argument.
    EXPECT_EQ(run({"preview", "甲", "0"}).code, 2);
    EXPECT_EQ(run({"preview", "甲", "0", "--gif", "a.gif", "--png", "b.png"}).code, 2);
    EXPECT_EQ(run({"preview", "甲", "1", "--png", dir.filePath("q.png")}).code, 1);
    EXPECT_EQ(run({"preview", "甲", "0", "--gif", dir.filePath("q.gif"), "--seconds", "601"}).code,
              2);
}

}  // namespace
}  // namespace glow::ctl
