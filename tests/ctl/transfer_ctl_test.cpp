// glowctl's transfer, firmware and font commands end to end: a real data
// folder, glowsim on loopback, directly and through a relay server.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>

#include "cli.h"
#include "core/codec/blocks.h"
#include "core/common/ini_file.h"
#include "crc16.h"
#include "core/programs/sign_record.h"
#include "qt_main.h"
#include "simulator.h"
#include "core/site/ccust.h"

namespace glow::ctl {
namespace {

struct Result {
    int code;
    QString out, err;
};

class TransferCommands : public ::testing::Test {
protected:
    void SetUp() override {
        glow::testing::ensureApplication();
        qputenv("GLOWCTL_PAGE_PASSWORD", "50374");
        a = simulator.addController({1, 1});
        b = simulator.addController({1, 2});
        relay = simulator.addServer("center", 30);
        c = relay->addController({2, 1});
        auto ea = simulator.serve(a, sim::Transport::Tcp);
        auto eb = simulator.serve(b, sim::Transport::Tcp);
        auto er = simulator.serve(relay, sim::Transport::Tcp);
        ASSERT_TRUE(ea && eb && er);
        const QList<QStringList> site = {
            {"server", "add", "--number", "S1", "--name", "中心", "--transport", "tcp", "--ip",
             "127.0.0.1", "--port", QString::number(er->port), "--timeout", "300"},
            {"zone", "add", "1", "东区"},
            {"zone", "add", "2", "西区"},
            {"device",      "add",       "--name",     "甲",
             "--zone",      "1",         "--crossing", "1",
             "--transport", "tcp",       "--link",     "direct",
             "--ip",        "127.0.0.1", "--port",     QString::number(ea->port),
             "--timeout",   "300",       "--width",    "64",
             "--height",    "32"},
            {"device", "add", "--name", "乙", "--zone", "1", "--crossing", "2", "--transport",
             "tcp", "--link", "direct", "--ip", "127.0.0.1", "--port", QString::number(eb->port),
             "--timeout", "300"},
            {"device", "add", "--name", "丙", "--zone", "2", "--crossing", "1", "--transport",
             "tcp", "--link", "server", "--server", "中心"},
        };
        for (const QStringList& command : site)
            ASSERT_EQ(run(command).code, 0) << command.join(' ').toStdString();
    }
    void TearDown() override { qunsetenv("GLOWCTL_PAGE_PASSWORD"); }

    Result run(QStringList args) {
        QString out, err;
        QTextStream o(&out), e(&err);
        args.prepend(dir.path());
        args.prepend("--data-dir");
        args.prepend("glowctl");
        Context context(o, e);
        context.prompt = [](const QString&) { return std::nullopt; };
        const int code = glow::ctl::run(args, context);
        o.flush();
        e.flush();
        return {code, out, err};
    }
    static QJsonObject json(const Result& r) {
        return QJsonDocument::fromJson(r.out.toUtf8()).object();
    }
    // Sign 甲 with `programs` programs of one empty area each.
    void compose(int programs) {
        for (int p = 0; p < programs; ++p) {
            ASSERT_EQ(run({"program", "add", "甲"}).code, 0);
            ASSERT_EQ(run({"area", "add", "甲", QString::number(p)}).code, 0);
        }
    }
    QString file(const QString& name, qsizetype size) {
        QDir().mkpath(QFileInfo(dir.filePath(name)).path());
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray bytes(size, '\0');
        for (qsizetype i = 0; i < size; ++i) bytes[i] = char(i * 3 + 1);
        f.write(bytes);
        return f.fileName();
    }
    // The maximum packet of set.ini.
    void setMaxPacket(int bytes) {
        IniFile ini(dir.filePath("set.ini"));
        ini.writeString(ini::key("系统参数"), ini::key("最大数据包"), QByteArray::number(bytes));
        ASSERT_TRUE(ini.save());
    }
    QByteArray setDat(const char* sign) {
        // set.dat lives under the sign's device index (甲 0, 乙 1, 丙 2).
        const int index = QString(sign) == "甲" ? 0 : QString(sign) == "乙" ? 1 : 2;
        QFile f(dir.filePath(QString("Program/%1/set.dat").arg(index)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    sim::Simulator simulator;
    std::shared_ptr<sim::Controller> a, b, c;
    std::shared_ptr<sim::RelayServer> relay;
};

TEST_F(TransferCommands, SendVerifiesAndFetchReadsBack) {
    compose(3);
    Result sent = run({"--json", "send", "甲", "--verify"});
    ASSERT_EQ(sent.code, 0) << sent.err.toStdString();
    const QJsonObject summary = json(sent);
    EXPECT_EQ(summary["programs"].toInt(), 3);
    EXPECT_TRUE(summary["verified"].toBool());
    EXPECT_EQ(summary["message"].toString(), QString("下发成功，读回校验一致"));
    EXPECT_EQ(a->directory().count, 3);

    // The same programs sent on to 丙 behind the server, then read back into 丙's store.
    Result group = run({"group-send", "甲", "--to", "丙"});
    ASSERT_EQ(group.code, 0) << group.err.toStdString();
    EXPECT_EQ(group.out.trimmed(), QString("全部下发成功"));
    Result fetched = run({"--json", "fetch", "丙"});
    ASSERT_EQ(fetched.code, 0) << fetched.err.toStdString();
    EXPECT_EQ(json(fetched)["programsRead"].toInt(), 3);
    EXPECT_EQ(json(fetched)["message"].toString(), QString("获取成功"));
    // The programs of the two stores are the same bytes.
    const QByteArray from = setDat("甲"), to = setDat("丙");
    ASSERT_EQ(from.size(), to.size());
    constexpr qsizetype kPrograms = offsetof(SignRecord, programs);
    EXPECT_TRUE(from.mid(kPrograms) == to.mid(kPrograms));
}

// Composing for a sign before its controller is installed: refused while its
// screen size is unknown, done for the planned size once it is given; then
// "refresh" reads the controller's own size and directory into the record,
// and the controller's size counts from then on.
TEST_F(TransferCommands, ASignIsComposedForBeforeItIsInstalledAndRefreshedOnceItIs) {
    ASSERT_EQ(run({"program", "add", "乙"}).code, 0);
    const Result unknown = run({"area", "add", "乙", "0"});
    EXPECT_EQ(unknown.code, kFailed);
    EXPECT_TRUE(unknown.err.contains("屏幕尺寸未知")) << unknown.err.toStdString();

    EXPECT_EQ(run({"device", "change", "乙", "--width", "96"}).code, kUsage) << "both or neither";
    ASSERT_EQ(run({"device", "change", "乙", "--width", "96", "--height", "16"}).code, 0);
    const QJsonArray devices =
        QJsonDocument::fromJson(run({"--json", "devices"}).out.toUtf8()).array();
    EXPECT_EQ(devices[1].toObject()["plannedWidth"].toInt(), 96);
    EXPECT_EQ(devices[1].toObject()["plannedHeight"].toInt(), 16);
    ASSERT_EQ(run({"area", "add", "乙", "0"}).code, 0);
    Result set = run({"area", "set", "乙", "0", "0", "--width", "64"});
    ASSERT_EQ(set.code, 0) << set.err.toStdString();
    EXPECT_TRUE(set.out.contains("x 0, y 0, 64 x 16")) << set.out.toStdString();
    EXPECT_EQ(run({"area", "set", "乙", "0", "0", "--width", "97"}).code, kFailed);
    EXPECT_EQ(b->framesReceived(), 0u) << "no controller was needed";
    // The planned size is no reported one: set.dat keeps 0 x 0 for it.
    EXPECT_EQ(setDat("乙").mid(66, 4), QByteArray(4, '\0'));

    DisplayParameters own;
    own.width = 128;
    own.height = 32;
    b->setBlock(cmd::kDisplay, encodeBlock(own));
    ProgramDirectory held;
    held.count = 2;
    b->setDirectory(held);
    Result refreshed = run({"--json", "refresh", "乙"});
    ASSERT_EQ(refreshed.code, 0) << refreshed.err.toStdString();
    EXPECT_EQ(json(refreshed)["screenWidth"].toInt(), 128);
    EXPECT_EQ(json(refreshed)["programs"].toInt(), 2);
    const QByteArray stored = setDat("乙");
    EXPECT_EQ(uint8_t(stored[1]), 2);                               // the directory's count
    EXPECT_EQ(stored.mid(66, 4), QByteArray::fromHex("80002000"));  // 128 x 32
    EXPECT_EQ(json(run({"--json", "programs", "乙"}))["screenWidth"].toInt(), 128);
    EXPECT_EQ(run({"refresh", "丁"}).code, kFailed) << "no such sign";
}

TEST_F(TransferCommands, AFailedSendExitsWithTheMessage) {
    compose(2);
    a->faults().setRefuseProgram(1);
    Result r = run({"send", "甲"});
    EXPECT_EQ(r.code, kFailed);
    EXPECT_TRUE(r.err.contains("下发节目失败")) << r.err.toStdString();
    EXPECT_EQ(a->directory().count, 0);

    Result none = run({"fetch", "乙"});
    EXPECT_EQ(none.code, kFailed);
    EXPECT_TRUE(none.err.contains("节目数目为0")) << none.err.toStdString();
}

TEST_F(TransferCommands, GroupSendRepeatsForTheFailingSignAndNamesIt) {
    compose(1);
    relay->setOnline({2, 1}, false);
    Result r = run({"--json", "group-send", "甲", "--to", "乙", "丙", "--cycles", "3"});
    EXPECT_EQ(r.code, kFailed);
    const QJsonObject summary = json(r);
    EXPECT_EQ(summary["sent"].toArray(), QJsonArray{"乙"});
    EXPECT_EQ(summary["failed"].toArray(), QJsonArray{"丙"});
    EXPECT_EQ(summary["cycles"].toInt(), 3);
    EXPECT_EQ(summary["repeats"].toArray(),
              (QJsonArray{"循环群发-剩余2次重发", "循环群发-剩余1次重发"}));
    // Its programs never got through: it was never told to play them.
    EXPECT_TRUE(r.err.contains("丙 下发节目失败")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("下发节目目录失败")) << r.err.toStdString();
    EXPECT_EQ(c->directory().count, 0);
    EXPECT_EQ(b->directory().count, 1);

    // Program mode: only program 1, no directory.
    ASSERT_EQ(run({"program", "add", "甲"}).code, 0);
    Result single = run({"group-send", "甲", "--to", "乙", "--program", "1"});
    EXPECT_EQ(single.code, 0) << single.err.toStdString();
    EXPECT_TRUE(b->program(1).has_value());
    EXPECT_EQ(b->directory().count, 1);
    EXPECT_EQ(run({"group-send", "甲", "--to", "乙", "--program", "5"}).code, kUsage);
}

TEST_F(TransferCommands, FirmwareUploadChecksAndEnables) {
    const QString path = file("app.bin", 2500);
    Result r = run({"--json", "firmware", "upload", "甲", path, "--enable"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonObject summary = json(r);
    EXPECT_EQ(summary["packets"].toInt(), 3);
    EXPECT_EQ(summary["messages"].toArray(), (QJsonArray{"上传内核文件成功", "启用成功"}));
    EXPECT_TRUE(a->firmware().enabled);

    b->faults().setWrongFirmwareCrc(true);
    Result wrong = run({"firmware", "upload", "乙", path, "--enable"});
    EXPECT_EQ(wrong.code, kFailed);
    EXPECT_TRUE(wrong.err.contains("CRC校验错误")) << wrong.err.toStdString();
    EXPECT_FALSE(b->firmware().enabled);

    // Behind the page password.
    qunsetenv("GLOWCTL_PAGE_PASSWORD");
    Result refused = run({"firmware", "upload", "乙", path});
    EXPECT_EQ(refused.code, kFailed);
    EXPECT_TRUE(refused.err.contains("GLOWCTL_PAGE_PASSWORD")) << refused.err.toStdString();
}

TEST_F(TransferCommands, FontsAreListedAndUploaded) {
    const QString font = file("song24", 1983);
    Result one =
        run({"font", "upload", "甲", font, "--name", "宋体", "--type", "zh", "--size", "24"});
    ASSERT_EQ(one.code, 0) << one.err.toStdString();
    EXPECT_EQ(one.out.trimmed(), QString("上传字库文件成功"));
    ASSERT_FALSE(a->fonts().empty());
    EXPECT_EQ(a->fonts().back().size, 24);

    file("字库/宋体英文32", 100);
    file("字库/宋体汉字32", 2100);
    Result batch =
        run({"--json", "font", "batch", "甲", dir.filePath("字库"), "宋体英文32", "宋体汉字32"});
    ASSERT_EQ(batch.code, 0) << batch.err.toStdString();
    EXPECT_EQ(json(batch)["fonts"].toInt(), 2);
    EXPECT_EQ(json(batch)["packets"].toInt(), 1 + 3);

    Result listed = run({"--json", "fonts", "甲"});
    ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
    const QJsonArray entries = QJsonDocument::fromJson(listed.out.toUtf8()).array();
    ASSERT_GE(entries.size(), 3);
    const QJsonObject last = entries.last().toObject();
    EXPECT_EQ(last["name"].toString(), QString("宋体"));
    EXPECT_EQ(last["type"].toString(), QString("zh"));
    EXPECT_EQ(last["size"].toInt(), 32);
    Result table = run({"fonts", "甲"});
    EXPECT_TRUE(table.out.contains("宋体 中文")) << table.out.toStdString();

    // A missing second file stops the checks; nothing is sent.
    const size_t before = a->fonts().size();
    Result missing = run({"font", "batch", "甲", dir.filePath("字库"), "宋体英文32", "宋体汉字64"});
    EXPECT_EQ(missing.code, kFailed);
    EXPECT_TRUE(missing.err.contains("字库文件不存在")) << missing.err.toStdString();
    EXPECT_EQ(a->fonts().size(), before);
    EXPECT_EQ(
        run({"font", "upload", "甲", font, "--name", "x", "--type", "ko", "--size", "24"}).code,
        kUsage);
}

// ---------------------------------------------------------------- replies and links

// A controller that answers the read of packet 1 with packet 0 again: the
// reply is asked for again, and the read fails when it keeps coming; nothing
// of it reaches the store.
TEST_F(TransferCommands, FetchRefusesAReplyForAnotherPacket) {
    setMaxPacket(50);  // a program of one area (34 bytes) takes two packets
    compose(2);
    ASSERT_EQ(run({"send", "甲"}).code, 0);
    ASSERT_EQ(a->program(0)->size(), 34u);
    const QByteArray before = setDat("甲");

    a->faults().setWrongPacket(true);
    Result wrong = run({"fetch", "甲"});
    EXPECT_EQ(wrong.code, kFailed);
    EXPECT_TRUE(wrong.err.contains("获取失败")) << wrong.err.toStdString();
    EXPECT_TRUE(wrong.err.contains("-101")) << wrong.err.toStdString();
    EXPECT_EQ(setDat("甲"), before);

    // Once only: the read asks again and gets the right packet.
    a->faults().setWrongPacket(true, 1);
    Result again = run({"fetch", "甲"});
    ASSERT_EQ(again.code, 0) << again.err.toStdString();
    constexpr qsizetype kPrograms = offsetof(SignRecord, programs);
    EXPECT_EQ(setDat("甲").mid(kPrograms), before.mid(kPrograms));
}

// A program whose packets the one-byte packet index cannot count is refused
// before anything goes out, naming the limit.
TEST_F(TransferCommands, AProgramOfMoreThan256PacketsIsRefusedBeforeSending) {
    setMaxPacket(30);  // 6 data bytes a packet
    compose(1);
    QImage picture(256, 48, QImage::Format_RGB888);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(dir.filePath("big.bmp"), "BMP"));
    ASSERT_EQ(run({"area", "set-picture", "甲", "0", "0", dir.filePath("big.bmp")}).code, 0);
    const uint64_t frames = a->framesReceived();
    Result r = run({"send", "甲"});
    EXPECT_EQ(r.code, kFailed);
    EXPECT_TRUE(r.err.contains("256")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("最大数据包")) << r.err.toStdString();
    EXPECT_EQ(a->framesReceived(), frames);
}

// glowctl has no pollers: a connection the controller closed after the
// programs is opened again for the directory.
TEST_F(TransferCommands, AConnectionClosedBetweenExchangesIsOpenedAgain) {
    compose(2);
    a->faults().setCloseAfterFrames(2);  // after the two programs
    Result r = run({"send", "甲"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(a->directory().count, 2);
    EXPECT_GE(a->connections(), 2u);
}

// The read that fails is named: the display parameters come before the
// directory.
TEST_F(TransferCommands, FetchNamesTheBlockThatCouldNotBeRead) {
    b->faults().setFixedStatus(5, 3);  // every attempt of the first read
    Result r = run({"fetch", "乙"});
    EXPECT_EQ(r.code, kFailed);
    EXPECT_TRUE(r.err.contains("display parameters (0x01)")) << r.err.toStdString();
}

TEST_F(TransferCommands, FontCommandsNameThePagePasswordInTheirHelp) {
    for (const QStringList& words : {QStringList{"font", "upload"}, QStringList{"font", "batch"},
                                     QStringList{"firmware", "upload"}, QStringList{"fonts"}}) {
        const Result help = run(words + QStringList{"--help"});
        EXPECT_TRUE(help.out.simplified().contains("(page password)"))
            << words.join(' ').toStdString();
    }
}

}  // namespace
}  // namespace glow::ctl
