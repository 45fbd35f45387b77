// The glowctl program and glowdesk's logic writing one log at the same
// time, read back with glowctl log (table filters, JSON, CSV through
// Python's csv module) and availability; a log that cannot be written; the
// PostgreSQL backend named by --database and by GLOW_DATABASE; and where
// the settings come from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSysInfo>

#include "log_site.h"
#include "core/oplog/log_settings.h"
#include "python_csv.h"
#include "qt_main.h"
#include "scratch_database.h"
#include "core/transfer/transfer_text.h"

namespace glow::testing {
namespace {

using namespace std::chrono_literals;

struct CtlRun {
    int code = -1;
    QString out, err;
    QJsonArray array() const { return QJsonDocument::fromJson(out.toUtf8()).array(); }
};

class GlowctlLog : public LoggedSite {
protected:
    void SetUp() override {
        ensureApplication();
        for (int d = 0; d < 4; ++d) directDevice(d, {3, uint8_t(7 + d)});
    }
    QProcess* start(const QStringList& args, const QStringList& wrapper = {}) {
        auto* glowctl = new QProcess;
        processes_.emplace_back(glowctl);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("GLOW_DATABASE");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        for (const auto& [key, value] : extraEnvironment) env.insert(key, value);
        glowctl->setProcessEnvironment(env);
        const QStringList line = QStringList{"--data-dir", dir.path()} + args;
        if (wrapper.isEmpty()) {
            glowctl->start(QStringLiteral(GLOWCTL), line);
        } else {
            glowctl->start(wrapper.front(),
                           wrapper.mid(1) + QStringList{QStringLiteral(GLOWCTL)} + line);
        }
        return glowctl;
    }
    static CtlRun finish(QProcess* glowctl) {
        CtlRun r;
        if (!glowctl->waitForFinished(60000)) {
            glowctl->kill();
            glowctl->waitForFinished();
            ADD_FAILURE() << "glowctl did not finish: "
                          << glowctl->arguments().join(' ').toStdString();
            return r;
        }
        r.code = glowctl->exitStatus() == QProcess::NormalExit ? glowctl->exitCode() : -1;
        r.out = QString::fromUtf8(glowctl->readAllStandardOutput());
        r.err = QString::fromUtf8(glowctl->readAllStandardError());
        return r;
    }
    CtlRun run(const QStringList& args, const QStringList& wrapper = {}) {
        return finish(start(args, wrapper));
    }
    QString dataLog() const { return dir.filePath(kDefaultLogFile); }

    std::vector<std::pair<QString, QString>> extraEnvironment;

private:
    std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(GlowctlLog, GlowdeskAndGlowctlWriteOneLogAtOnceAndReadItBack) {
    // glowdesk's logic on sign D0, logging where glowdesk logs: glow.db in the data folder.
    QString error;
    const std::optional<LogSettings> settings = logSettings(dir.path(), {}, &error);
    ASSERT_TRUE(settings) << error.toStdString();
    EXPECT_EQ(settings->database.sqlitePath, dataLog());
    loadLogged(0, settings->database);
    composeThreeAreas(0, "前方拥堵");
    for (int d : {1, 3}) {
        composeThreeAreas(d, "北口畅通");
        ASSERT_TRUE(store->writeSetDat(d));
    }

    // Three glowctl processes while glowdesk sends five times.
    std::vector<QProcess*> running = {start({"send", "D1"}), start({"clock", "set", "D2"}),
                                      start({"send", "D3", "--verify"})};
    for (int i = 0; i < 5; ++i) ASSERT_EQ(download(false), transfer_text::sendDone());
    for (QProcess* p : running) {
        const CtlRun r = finish(p);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("warning")) << r.err.toStdString();
    }
    ASSERT_TRUE(log->flush(10s));

    const CtlRun listed = run({"--json", "log"});
    ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
    const QJsonArray all = listed.array();
    ASSERT_EQ(all.size(), 9);
    const QString me = oplog::LogIdentity::current("x").user;
    int fromDesk = 0;
    qint64 newer = std::numeric_limits<qint64>::max();
    for (const QJsonValue& v : all) {
        const QJsonObject e = v.toObject();
        EXPECT_LE(qint64(e["timeMs"].toDouble()), newer) << "newest first";
        newer = qint64(e["timeMs"].toDouble());
        EXPECT_EQ(e["result"].toInt(), 0);
        if (e["program"] == "glowdesk") {
            ++fromDesk;
            EXPECT_EQ(e["sign"], "D0");
            continue;
        }
        EXPECT_EQ(e["program"], "glowctl");
        EXPECT_EQ(e["user"], me);
        EXPECT_EQ(e["host"], QSysInfo::machineHostName());
        EXPECT_TRUE(e["time"].toString().endsWith('Z'));
        if (e["sign"] == "D2") {
            EXPECT_EQ(e["operation"], "clock-set");
            EXPECT_EQ(e["message"], "校时成功");
        } else if (e["operation"] == "verify") {
            EXPECT_EQ(e["sign"], "D3");
            EXPECT_TRUE(e["summary"].toString().startsWith("内容哈希 SHA-256 "));
        } else {
            EXPECT_EQ(e["operation"], "download");
            EXPECT_TRUE(e["summary"].toString().contains("文字“北口畅通”"));
        }
    }
    EXPECT_EQ(fromDesk, 5);

    // The filters of the command line.
    struct Case {
        QStringList args;
        int entries;
    } cases[] = {
        {{"--sign", "D3"}, 2},
        {{"--operation", "clock-set"}, 1},
        {{"--operation", "verify"}, 1},
        {{"--zone", "3"}, 9},
        {{"--zone", "4"}, 0},
        {{"--failed"}, 0},
        {{"--user", me}, 4},
        {{"--since", QDate::currentDate().addDays(-1).toString(Qt::ISODate)}, 9},
        {{"--until", "2001-01-01"}, 0},
        {{"--limit", "2"}, 2},
    };
    for (const Case& c : cases) {
        const CtlRun r = run(QStringList{"--json", "log"} + c.args);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(r.array().size(), c.entries) << c.args.join(' ').toStdString();
    }
    EXPECT_EQ(run({"log", "--operation", "reboot"}).code, 2);
    EXPECT_EQ(run({"log", "--since", "yesterday"}).code, 2);
    EXPECT_EQ(run({"--json", "log", "--csv"}).code, 2);
    const CtlRun table = run({"log", "--sign", "D2"});
    EXPECT_TRUE(table.out.contains("clock-set")) << table.out.toStdString();
    EXPECT_TRUE(table.out.contains("校时成功"));

    // CSV, as another program reads it.
    const CtlRun csv = run({"log", "--csv", "--sign", "D0"});
    ASSERT_EQ(csv.code, 0);
    QFile file(dir.filePath("d0.csv"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(csv.out.toUtf8());
    file.close();
    const PythonCsv read = readCsvWithPython(file.fileName());
    EXPECT_FALSE(read.hadBom);
    ASSERT_EQ(read.rows.size(), 6);
    EXPECT_EQ(read.rows[0], oplog::csvHeader());
    for (int row = 1; row < 6; ++row) {
        EXPECT_EQ(read.rows[row][5], "D0");
        EXPECT_EQ(read.rows[row][8], "下发节目");
        EXPECT_TRUE(read.rows[row][9].startsWith(
            "节目1: 区域1 文字“前方拥堵”；区域2 图片 32×16；区域3 时钟\n内容哈希 SHA-256 "))
            << read.rows[row][9].toStdString();
        EXPECT_EQ(read.rows[row][12], "下发成功");
    }

    // No monitor ran: the day is unknown for every sign.
    const CtlRun day = run({"--json", "availability"});
    ASSERT_EQ(day.code, 0) << day.err.toStdString();
    ASSERT_EQ(day.array().size(), 4);
    for (const QJsonValue& v : day.array()) {
        EXPECT_TRUE(v["percent"].isNull());
        EXPECT_EQ(v["onlineMs"].toInt(), 0);
        EXPECT_EQ(v["segments"].toArray().size(), 1);
    }
    EXPECT_EQ(run({"availability", "--day", "2024-13-01"}).code, 2);
}

TEST_F(GlowctlLog, ALogThatCannotBeWrittenLeavesTheOperationAloneAndWarnsOnce) {
    const QString spool = dir.filePath(kLogSpoolFile);
    // A file that is no database.
    QFile garbage(dataLog());
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    CtlRun r = run({"clock", "set", "D0"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "校时成功\n");
    EXPECT_EQ(r.err.count("warning: the operation log could not be written"), 1)
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("1 entries wait in " + spool)) << r.err.toStdString();
    ASSERT_TRUE(QFile::exists(spool));

    // Once the file is sound again the next writer takes the waiting entry in.
    ASSERT_TRUE(QFile::remove(dataLog()));
    r = run({"clock", "get", "D0"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(spool));
    const CtlRun listed = run({"--json", "log"});
    ASSERT_EQ(listed.array().size(), 2);
    EXPECT_EQ(listed.array()[1].toObject()["operation"], "clock-set");

    // A file the user may only read (the user is made unprivileged when the
    // test runs as root, who may write any file).
    QStringList asUser;
    if (geteuid() == 0) {
        asUser = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777)));
    }
    ASSERT_TRUE(QFile::setPermissions(
        dataLog(), QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    r = run({"clock", "set", "D0"}, asUser);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "校时成功\n");
    EXPECT_EQ(r.err.count("warning: the operation log could not be written"), 1)
        << r.err.toStdString();
    ASSERT_TRUE(QFile::setPermissions(dataLog(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    r = run({"clock", "get", "D0"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(run({"--json", "log"}).array().size(), 4);
}

TEST_F(GlowctlLog, PostgreSqlByOptionAndByEnvironment) {
    ScratchDatabase server(BackendKind::Postgres);
    CtlRun r = run({"--database", server.url(), "clock", "set", "D0"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    extraEnvironment = {{"GLOW_DATABASE", server.url()}};
    r = run({"clock", "get", "D1"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const CtlRun listed = run({"--json", "log"});
    ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
    const QJsonArray all = listed.array();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0]["sign"], "D1");
    EXPECT_EQ(all[0]["operation"], "clock-read");
    EXPECT_EQ(all[1]["sign"], "D0");
    EXPECT_FALSE(QFile::exists(dataLog())) << "nothing went to the data folder's file";
    // A password on the command line is refused before anything runs.
    r = run({"--database", "postgresql://glow:secret@127.0.0.1/postgres", "clock", "set", "D0"});
    EXPECT_EQ(r.code, 0) << "the operation goes on";
    EXPECT_TRUE(r.err.contains("must not hold a password")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("secret"));
    EXPECT_EQ(run({"--database", "postgresql://glow:secret@127.0.0.1/postgres", "log"}).code, 1);
}

TEST(LogSettings, WhereTheLogIsAndHowLongItKeeps) {
    QTemporaryDir dir;
    auto setIni = [&](const QString& text) {
        QFile file(dir.filePath("set.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(toGbk(text));
    };
    struct Case {
        const char* what;
        const char* setIni;
        const char* environment;
        const char* given;
        bool accepted;
        QString database;  // describe()
        int retention;
        bool warned;
    } cases[] = {
        {"the default", "", "", "", true, dir.filePath("glow.db"), 365, false},
        {"set.ini, a file of the data folder",
         "[操作日志]\r\n数据库=logs/centre.db\r\n保留天数=30\r\n", "", "", true,
         dir.filePath("logs/centre.db"), 30, false},
        {"set.ini, a server", "[操作日志]\r\n数据库=postgresql://glow@db.example/centre\r\n", "",
         "", true, "postgresql://glow@db.example:5432/centre", 365, false},
        {"the environment before set.ini", "[操作日志]\r\n数据库=a.db\r\n", "/srv/b.db", "", true,
         "/srv/b.db", 365, false},
        {"the command line before both", "[操作日志]\r\n数据库=a.db\r\n", "/srv/b.db", "/srv/c.db",
         true, "/srv/c.db", 365, false},
        {"0 days keeps everything", "[操作日志]\r\n保留天数=0\r\n", "", "", true,
         dir.filePath("glow.db"), 0, false},
        {"days that are no number", "[操作日志]\r\n保留天数=一年\r\n", "", "", true,
         dir.filePath("glow.db"), 365, true},
        {"a password in set.ini",
         "[操作日志]\r\n数据库=postgresql://glow:pw@db/centre\r\n",
         "",
         "",
         false,
         {},
         0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setIni(QString::fromUtf8(c.setIni));
        if (*c.environment)
            qputenv(kLogDatabaseVariable, c.environment);
        else
            qunsetenv(kLogDatabaseVariable);
        QString error;
        const std::optional<LogSettings> s = logSettings(dir.path(), c.given, &error);
        ASSERT_EQ(s.has_value(), c.accepted) << error.toStdString();
        if (!s) {
            EXPECT_TRUE(error.contains("set.ini")) << error.toStdString();
            EXPECT_FALSE(error.contains("pw@"));
            continue;
        }
        EXPECT_EQ(s->database.describe(), c.database);
        EXPECT_EQ(s->retentionDays, c.retention);
        EXPECT_EQ(!s->warning.isEmpty(), c.warned) << s->warning.toStdString();
        EXPECT_EQ(s->spoolPath, dir.filePath(kLogSpoolFile));
    }
    qunsetenv(kLogDatabaseVariable);
}

}  // namespace
}  // namespace glow::testing
