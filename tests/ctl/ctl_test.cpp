// glowctl end to end: real data folders, glowsim on loopback.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTextStream>
#include <chrono>
#include <thread>

#include "cli.h"
#include "core/common/password_store.h"
#include "qt_main.h"
#include "simulator.h"
#include "core/site/ccust.h"
#include "core/site/site_registry.h"

namespace glow::ctl {
namespace {

// Drives glowctl commands in-process and compares their exit codes, printed text, data files and
// the simulated controllers' state with what is expected. Most tests go through the fixture's
// run(), which puts the data folder in front of the arguments, gives the command a Context that
// writes into strings and hands back a Result. Nothing is kept in memory between two commands:
// they share the temporary folder, the password variables in the environment and the simulator. A
// test therefore registers a zone, then a device, and only then names that device in a command.
// The terminal prompt is tested apart from the fixture, on a pseudo-terminal.
struct Result {
    int code;
    QString out, err;
};

// googletest builds a new fixture for each test, so every test starts with an empty data folder
// and a simulator without controllers.
class Glowctl : public ::testing::Test {
protected:
    // The environment belongs to the whole test process, so both password variables are put into a
    // known state before each test, whatever the calling shell or an earlier test left there.
    void SetUp() override {
        glow::testing::ensureApplication();
        // The parameter block commands need the administrator password.
        qputenv("GLOWCTL_ADMIN_PASSWORD", "40213");
        qunsetenv("GLOWCTL_PAGE_PASSWORD");
    }
    // Only the administrator variable is cleared here; a test that sets the page variable has to
    // unset it itself.
    void TearDown() override { qunsetenv("GLOWCTL_ADMIN_PASSWORD"); }

    // `prompt` stands for the terminal: no terminal unless given.
    Result run(QStringList args, const QString& folder = {}, PasswordPrompt prompt = {}) {
        QString out, err;
        // The streams write into these two strings through pointers, so the strings are declared
        // first and outlive them.
        QTextStream o(&out), e(&err);
        // Prepending works backwards: "zone add" ends up as "glowctl --data-dir FOLDER zone add",
        // with the global option in front of the command.
        args.prepend(folder.isEmpty() ? dir.path() : folder);
        args.prepend("--data-dir");
        args.prepend("glowctl");
        Context context(o, e);
        context.prompt = std::move(prompt);
        int code = glow::ctl::run(args, context);
        // QTextStream buffers its output; without the flushes the strings copied into the Result
        // could be cut short or empty.
        o.flush();
        e.flush();
        return {code, out, err};
    }
    // Output that is not a JSON object yields an empty object, so after a failed command a
    // looked-up number reads as 0 instead of stopping the test.
    QJsonObject json(const Result& r) { return QJsonDocument::fromJson(r.out.toUtf8()).object(); }
    // A missing or unreadable file gives the same empty array as an empty one; callers that
    // compare two files must first check that there is content.
    QByteArray file(const QString& folder, const char* name) {
        QFile f(QDir(folder).filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A direct TCP device "甲" (zone 1, crossing 7) served by the simulator.
    std::shared_ptr<sim::Controller> directSign() {
        // The simulated address has to equal the --zone and --crossing registered below.
        auto controller = simulator.addController({1, 7});
        // The port is known only once the simulator serves the controller, so it is taken from the
        // endpoint and passed on the command line.
        auto endpoint = simulator.serve(controller, sim::Transport::Tcp);
        // EXPECT rather than ASSERT, because a fatal googletest assertion cannot be used in a
        // function that returns a value.
        EXPECT_EQ(run({"zone", "add", "1", "东区"}).code, 0);
        EXPECT_EQ(run({"device", "add", "--name", "甲", "--zone", "1", "--crossing", "7", "--transport", "tcp",
                       "--link", "direct", "--ip", "127.0.0.1", "--port", QString::number(endpoint->port),
                       "--timeout", "300"})
                      .code,
                  0);
        // The caller uses the controller to look at stored blocks and received frames or to inject
        // faults, independently of what glowctl prints.
        return controller;
    }

    QTemporaryDir dir;
    sim::Simulator simulator;
};

// Makes the same edits twice, through SiteRegistry in one folder and through glowctl commands in
// another, and then requires byte-identical tables. The two sequences must be changed together and
// keep the same order.
TEST_F(Glowctl, RegistryCommandsWriteWhatTheDialogsWrite) {
    QTemporaryDir dialogs;
    Ccust site(dialogs.path());
    site.loadTables();
    SiteRegistry registry(site);
    registry.addServer({"S1", "中心", 0, "10.0.0.5", "6000", "500"});
    registry.addZone({3, "北区"});
    registry.addZone({7, "南区"});
    registry.changeZone({7, "南区二"}, true);
    DeviceInput direct;
    direct.name = "甲";
    direct.zone = 3;
    direct.crossing = 9;
    direct.transport = kUdp;
    direct.linkMode = kDirect;
    direct.ip = "192.168.1.9";
    direct.port = "5005";
    direct.networkTimeout = "800";
    registry.addDevice(direct);
    DeviceInput relayed;
    relayed.name = "乙";
    relayed.zone = 7;
    relayed.crossing = 1;
    relayed.transport = kTcp;
    relayed.linkMode = kThroughServer;
    relayed.server = "中心";
    registry.addDevice(relayed);
    DeviceInput serial;
    serial.name = "丙";
    serial.zone = 3;
    serial.crossing = 2;
    serial.transport = kSerial;
    serial.linkMode = kDirect;
    serial.serialPort = "ttyS1";
    serial.baudRate = "9600";
    serial.serialTimeout = "400";
    registry.addDevice(serial);
    // Removes the first of three devices, so the comparison also covers tables in which records
    // remain behind a deleted one.
    registry.deleteDevice(registry.findDevice("甲"));
    // Zone 9 is added only to be deleted again; the files must agree after that as well.
    registry.addZone({9, "临时"});
    registry.deleteZone({9, "临时"}, true);

    // One command for each registry call above, in the same order. The single --timeout option
    // stands for networkTimeout on the UDP device and for serialTimeout on the serial one.
    const QList<QStringList> commands = {
        {"server", "add", "--number", "S1", "--name", "中心", "--transport", "tcp", "--ip", "10.0.0.5", "--port",
         "6000", "--timeout", "500"},
        {"zone", "add", "3", "北区"},
        {"zone", "add", "7", "南区"},
        {"zone", "change", "7", "南区二"},
        {"device", "add", "--name", "甲", "--zone", "3", "--crossing", "9", "--transport", "udp", "--link", "direct",
         "--ip", "192.168.1.9", "--port", "5005", "--timeout", "800"},
        {"device", "add", "--name", "乙", "--zone", "7", "--crossing", "1", "--transport", "tcp", "--link",
         "server", "--server", "中心"},
        {"device", "add", "--name", "丙", "--zone", "3", "--crossing", "2", "--transport", "serial",
         "--serial-port", "ttyS1", "--baud", "9600", "--timeout", "400", "--link", "direct"},
        {"device", "delete", "甲"},
        {"zone", "add", "9", "临时"},
        {"zone", "delete", "9"},
    };
    for (const QStringList& c : commands) {
        // Each command loads the tables from the folder again, whereas the registry above keeps
        // one set of tables for all its edits.
        Result r = run(c);
        EXPECT_EQ(r.code, 0) << c.join(' ').toStdString() << ": " << r.err.toStdString();
    }
    for (const char* name : {"server.ini", "area.ini", "dev.ini"}) {
        SCOPED_TRACE(name);
        // Two missing files would both read as empty and compare equal, so presence is checked
        // first.
        EXPECT_FALSE(file(dialogs.path(), name).isEmpty());
        EXPECT_EQ(file(dir.path(), name), file(dialogs.path(), name));
    }
    Result list = run({"--json", "devices"});
    EXPECT_EQ(list.code, 0);
    EXPECT_TRUE(list.out.contains("\"乙\""));
}

// Pins down the border between the two failure codes: kUsage for a command line that cannot be
// understood, kFailed for a well-formed request that the data refuses. Thus port "50x" is a usage
// error, while deleting the unknown device "nobody" is a failure.
TEST_F(Glowctl, RegistryRefusalsAndUsageErrors) {
    // Zone 1 must exist for the first case to be a duplicate.
    ASSERT_EQ(run({"zone", "add", "1", "东区"}).code, 0);
    // The message is a fragment that the error output must contain, not the whole text.
    struct Case {
        QStringList args;
        int code;
        const char* message;
    };
    // The thirty-character name is refused with a message mentioning 47; as 30 is below 47, a
    // count of characters would not have reached that number.
    const std::vector<Case> cases = {
        {{"zone", "add", "1", "西区"}, kFailed, "该区域号已存在"},
        {{"zone", "add", "300", "X"}, kUsage, "not in range 0 to 255"},
        {{"device", "add", "--name", "a", "--zone", "1", "--crossing", "1", "--transport", "tcp", "--link",
          "direct", "--ip", "1.2.3.4", "--port", "50x"},
         kUsage, "'50x' 不是有效的整数"},
        {{"device", "add", "--name", "a", "--zone", "1"}, kUsage, "missing"},
        {{"device", "add", "--name", QString(30, QChar(0x4E2D)), "--zone", "1", "--crossing", "1", "--transport",
          "tcp", "--link", "direct", "--ip", "1.2.3.4", "--port", "5"},
         kFailed, "47"},
        {{"device", "delete", "nobody"}, kFailed, "no device named"},
        {{"device", "add", "--colour", "red"}, kUsage, "not expected"},
        {{"no-such-command"}, kUsage, "unknown command \"no-such-command\""},
        {{"device", "rename", "a"}, kUsage, "unknown command \"device rename\""},
        {{"device"}, kUsage, "\"device\" needs a command: add, change, delete"},
        {{"zone", "add", "1"}, kUsage, "NAME is required"},
        {{}, kUsage, "no command"},
        {{"server", "add", "--transport", "serial", "--number", "1", "--name", "a", "--ip", "1.1.1.1", "--port",
          "1", "--timeout", "1"},
         kUsage, "--transport: serial not in {tcp,udp}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        Result r = run(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
    }
}

// Columns a line takes on a terminal (CJK characters two).
int columns(const QString& line) {
    int width = 0;
    // A coarse range test: "中a" gives 3. Everything from U+1100 to U+FFE6 counts double, including
    // signs such as the ellipsis U+2026, and a character outside the basic plane counts 4 because
    // both of its surrogates fall in the range. The estimate thus leans towards too wide.
    for (QChar c : line) width += c.unicode() >= 0x1100 && c.unicode() <= 0xFFE6 ? 2 : 1;
    return width;
}

// Takes the commands from the help text itself, so a newly listed command is checked without
// touching this test.
TEST_F(Glowctl, EveryCommandHasHelpThatFitsEightyColumns) {
    Result all = run({"--help"});
    ASSERT_EQ(all.code, 0);
    EXPECT_TRUE(all.out.startsWith("Usage: glowctl [OPTIONS] COMMAND")) << all.out.toStdString();
    // The command list names every command by its words, positionals after.
    QStringList commands;
    bool listing = false;
    // A heading starting with "Commands" opens a list. Lines indented by exactly two spaces are
    // entries, deeper ones are skipped, and an unindented or blank line closes the list until the
    // next such heading.
    for (const QString& line : all.out.split('\n')) {
        if (line.startsWith("Commands")) listing = true;
        else if (listing && line.startsWith("  ") && line[2] != ' ') commands << line.trimmed();
        else if (!line.startsWith(' ')) listing = false;
    }
    // If the layout changed and the scan found nothing, the loop below would pass without checking
    // a command; this makes that visible.
    ASSERT_GT(commands.size(), 25);
    for (const QString& entry : commands) {
        QStringList words;
        for (const QString& w : entry.split(' ', Qt::SkipEmptyParts)) {
            // Positionals begin with a capital or a bracket, so an entry reading "zone add NUMBER
            // NAME" is cut down to "zone add", which can be run with --help.
            if (w.front().isUpper() || w.front() == '[') break;
            words << w;
        }
        SCOPED_TRACE(words.join(' ').toStdString());
        // Appending to a copy leaves words unchanged for the usage line compared below.
        Result help = run(QStringList(words) << "--help");
        EXPECT_EQ(help.code, 0);
        EXPECT_TRUE(help.out.startsWith("Usage: glowctl " + words.join(' '))) << help.out.toStdString();
        for (const QString& line : help.out.split('\n'))
            EXPECT_LE(columns(line), 80) << line.toStdString();
    }
    for (const QString& line : all.out.split('\n')) EXPECT_LE(columns(line), 80) << line.toStdString();
}

// Reads each block as JSON, changes one value, writes the whole block and reads it again.
// Comparing whole objects also catches a write that disturbs a neighbouring field.
TEST_F(Glowctl, EveryWritableBlockRoundTripsAsJson) {
    auto controller = directSign();
    // One field changed per block, as a script would.
    auto top = [](const char* field, int value) {
        // Captures by value, since the returned function is called long after these parameters are
        // gone.
        return [=](QJsonObject& o) { o[field] = value; };
    };
    auto inFirst = [](const char* array, const char* field, int value) {
        return [=](QJsonObject& o) {
            // Qt's JSON arrays and objects are values, so toArray() and toObject() give copies.
            // The change has to be stored back level by level, first into items and then into the
            // object, or it would be lost. The array needs at least one element.
            QJsonArray items = o[array].toArray();
            QJsonObject first = items[0].toObject();
            first[field] = value;
            items[0] = first;
            o[array] = items;
        };
    };
    struct Case {
        const char* block;
        std::function<void(QJsonObject&)> change;
    };
    // Each new value must differ from what the simulated controller reports at the start; the
    // check in the loop below stops at a case where it does not.
    const std::vector<Case> cases = {
        {"display", top("blankingTime", 9)},
        {"serial", top("timeout", 500)},
        {"network", top("port", 6123)},
        {"programGroups",
         [](QJsonObject& o) {
             QJsonArray ports = o["ports"].toArray();
             QJsonObject first = ports[0].toObject();
             first["programs"] = QJsonArray{1, 5};
             ports[0] = first;
             o["ports"] = ports;
         }},
        {"ioOutput", inFirst("ports", "workMode", 4)},
        {"brightness", inFirst("timeSlots", "level", 25)},
        {"screenPower", inFirst("offPeriods", "endHour", 6)},
        {"timedRestart", top("hour", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        Result got = run({"--json", "block", "get", "甲", c.block});
        ASSERT_EQ(got.code, 0) << got.err.toStdString();
        QJsonObject block = json(got);
        QJsonObject changed = block;
        c.change(changed);
        // With an unchanged block the final comparison would hold even if the write did nothing.
        ASSERT_NE(changed, block);
        // The complete object is sent, as one JSON argument, not just the changed field.
        Result set = run({"block", "set", "甲", c.block, QJsonDocument(changed).toJson()});
        ASSERT_EQ(set.code, 0) << set.err.toStdString();
        EXPECT_EQ(json(run({"--json", "block", "get", "甲", c.block})), changed);
    }
    // Looks at the controller's own bytes: the last case set the hour to 3, and the hour is byte 1
    // of this block, after the enabled flag.
    EXPECT_EQ(controller->block(0x11)[1], 3);
    // A new controller id is taken at once; the registry keeps the old one.
    EXPECT_EQ(run({"block", "set", "甲", "controllerId", "{\"zone\": 1, \"crossing\": 9}"}).code, 0);
    // This comes last because the device record still says crossing 7 while the controller now has
    // crossing 9.
    EXPECT_EQ(controller->id(), (ControllerAddress{1, 9}));
}

TEST_F(Glowctl, ReadOnlyAndMalformedBlocksAreRefused) {
    directSign();
    EXPECT_EQ(run({"block", "set", "甲", "firmwareVersions", "{}"}).code, kUsage);
    // A lone "enabled" is refused: the fields left out are not filled in from the controller's
    // present values.
    EXPECT_EQ(run({"block", "set", "甲", "timedRestart", "{\"enabled\":1}"}).code, kUsage);
    EXPECT_EQ(run({"block", "set", "甲", "timedRestart", "not json"}).code, kUsage);
    // Starts from the block as read and replaces only the two sizes in its text, so nothing but
    // 264 x 160 can be the reason for the refusal. The replacements rely on the indented JSON
    // form, with a space after the colon, and on a simulated screen of 128 x 32.
    Result big = run({"block", "set", "甲", "display",
                      QJsonDocument(json(run({"--json", "block", "get", "甲", "display"})))
                          .toJson()
                          .replace("\"width\": 128", "\"width\": 264")
                          .replace("\"height\": 32", "\"height\": 160")});
    // The JSON is well formed and only its size is out of bounds, hence kFailed and not kUsage as
    // above.
    EXPECT_EQ(big.code, kFailed);
    EXPECT_TRUE(big.err.contains("超过最大的屏宽屏高定义")) << big.err.toStdString();
}

TEST_F(Glowctl, ControllerFailuresNameTheResultCode) {
    auto controller = directSign();
    // A successful exchange first, so that the next failure can only come from the injected
    // status.
    Result ok = run({"clock", "get", "甲"});
    EXPECT_EQ(ok.code, 0);
    EXPECT_TRUE(ok.out.startsWith("大屏当前时间:"));

    // From here on the simulator answers with status 5, and that number must reach the user in the
    // error text.
    controller->faults().setFixedStatus(5);
    Result status = run({"clock", "get", "甲"});
    EXPECT_EQ(status.code, kFailed);
    EXPECT_TRUE(status.err.contains("result 5")) << status.err.toStdString();

    // The simulator serves nothing on this port, so the command gets no answer at all; such a
    // failure is reported as -1, unlike the status a controller sends back.
    ASSERT_EQ(run({"device", "add", "--name", "丁", "--zone", "1", "--crossing", "8", "--transport", "tcp",
                   "--link", "direct", "--ip", "127.0.0.1", "--port", "9", "--timeout", "300"})
                  .code,
              0);
    Result gone = run({"block", "get", "丁", "brightness"});
    EXPECT_EQ(gone.code, kFailed);
    EXPECT_TRUE(gone.err.contains("result -1")) << gone.err.toStdString();
}

TEST_F(Glowctl, DestructiveCommandsNeedYes) {
    auto controller = directSign();
    // Without --yes the command is a usage error, and the frame count below shows that it was
    // turned down before anything was sent. Registering the sign sends no frames either, or the
    // count would not be 0.
    EXPECT_EQ(run({"restart", "甲"}).code, kUsage);
    EXPECT_EQ(controller->framesReceived(), 0u);
    Result formatted = run({"format", "甲", "--yes"});
    EXPECT_EQ(formatted.code, 0) << formatted.err.toStdString();
    // Checks the effect on the controller: after formatting, its directory is empty.
    EXPECT_EQ(controller->directory().count, 0);
}

// Only the relay is served on a port. The device is therefore registered with --link server and
// the server's name, without an address of its own, and the command has to travel through the
// relay to the controller at zone 2, crossing 1.
TEST_F(Glowctl, ReachesSignsBehindARelayServer) {
    auto relay = simulator.addServer("center", 30);
    auto behind = relay->addController({2, 1});
    auto endpoint = simulator.serve(relay, sim::Transport::Tcp);
    ASSERT_EQ(run({"server", "add", "--number", "S1", "--name", "中心", "--transport", "tcp", "--ip", "127.0.0.1",
                   "--port", QString::number(endpoint->port), "--timeout", "300"})
                  .code,
              0);
    ASSERT_EQ(run({"zone", "add", "2", "人民路"}).code, 0);
    ASSERT_EQ(run({"device", "add", "--name", "乙", "--zone", "2", "--crossing", "1", "--transport", "tcp", "--link",
                   "server", "--server", "中心"})
                  .code,
              0);
    // The three fields become three bytes in the order enabled, hour, minute, so the controller
    // behind the relay must hold 1, 4, 15.
    Result set = run({"block", "set", "乙", "timedRestart", "{\"enabled\":1,\"hour\":4,\"minute\":15}"});
    EXPECT_EQ(set.code, 0) << set.err.toStdString();
    EXPECT_EQ(behind->block(0x11), (std::vector<uint8_t>{1, 4, 15}));
    // The relay's connection count confirms the route, and that a single connection was enough for
    // the write.
    EXPECT_EQ(relay->connections(), 1u);
}

TEST_F(Glowctl, ProgramStoreCommandsKeepTheStoreLimits) {
    ASSERT_EQ(run({"zone", "add", "1", "东区"}).code, 0);
    // No simulator stands behind this device. The program commands work on the files in the data
    // folder, so they succeed without a reachable sign.
    ASSERT_EQ(run({"device", "add",         "--name",  "甲",     "--zone",   "1",    "--crossing",
                   "1",      "--transport", "tcp",     "--link", "direct",   "--ip", "127.0.0.1",
                   "--port", "9",           "--width", "96",     "--height", "32"})
                  .code,
              0);
    // A sign without programs has nothing to save, and the command fails.
    EXPECT_EQ(run({"list-file", "save", "甲", dir.filePath("empty")}).code, kFailed);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(run({"program", "add", "甲"}).code, 0);
    Result full = run({"program", "add", "甲"});
    EXPECT_EQ(full.code, kFailed);
    EXPECT_TRUE(full.err.contains("每个大屏最大支持64个节目"));
    // Program and area numbers on the command line count from 0: "3" is the fourth program, which
    // is filled up to the limit of five areas here.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(run({"area", "add", "甲", "3"}).code, 0);
    EXPECT_TRUE(run({"area", "add", "甲", "3"}).err.contains("每个节目最大支持5个区域"));
    // Area 4 is the last of the five, so four remain, as the listing below expects.
    EXPECT_EQ(run({"area", "delete", "甲", "3", "4"}).code, 0);
    EXPECT_EQ(run({"program", "delete", "甲", "70"}).code, kFailed);

    QJsonObject listed = json(run({"--json", "programs", "甲"}));
    EXPECT_EQ(listed["programCount"].toInt(), 64);
    EXPECT_EQ(listed["programs"].toArray()[3].toObject()["areaCount"].toInt(), 4);
    // No dwell was given when the area was added; 20 is what a new area starts with.
    EXPECT_EQ(listed["programs"].toArray()[3].toObject()["areas"].toArray()[0].toObject()["dwell"].toInt(), 20);

    // The name is given without an extension, and the command adds ".dat".
    ASSERT_EQ(run({"list-file", "save", "甲", dir.filePath("backup")}).code, 0);
    ASSERT_TRUE(QFile::exists(dir.filePath("backup.dat")));
    // Drops the count to 63, so that finding 64 again proves that opening the backup replaced the
    // stored programs.
    ASSERT_EQ(run({"program", "delete", "甲", "0"}).code, 0);
    ASSERT_EQ(run({"list-file", "open", "甲", dir.filePath("backup.dat")}).code, 0);
    EXPECT_EQ(json(run({"--json", "programs", "甲"}))["programCount"].toInt(), 64);
}


// A sign whose zone is not registered is not in glowdesk's tree, but glowctl
// finds it by name: its programs must be read before anything is written.
TEST_F(Glowctl, SignOutsideARegisteredZoneKeepsItsPrograms) {
    ASSERT_EQ(run({"zone", "add", "1", "东区"}).code, 0);
    ASSERT_EQ(run({"device", "add",         "--name",  "甲",     "--zone",   "1",    "--crossing",
                   "1",      "--transport", "tcp",     "--link", "direct",   "--ip", "127.0.0.1",
                   "--port", "9",           "--width", "96",     "--height", "32"})
                  .code,
              0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(run({"program", "add", "甲"}).code, 0);
    ASSERT_EQ(run({"area", "add", "甲", "2"}).code, 0);
    // Deletes the zone but not the device in it, which leaves the record pointing at an
    // unregistered zone.
    ASSERT_EQ(run({"zone", "delete", "1"}).code, 0);

    EXPECT_EQ(json(run({"--json", "programs", "甲"}))["programCount"].toInt(), 3);
    Result added = run({"program", "add", "甲"});
    EXPECT_EQ(added.code, 0) << added.err.toStdString();
    // The three stored programs are 0, 1 and 2, so the new one must be 3. Had they not been read
    // first, the numbering would have started again at 0.
    EXPECT_TRUE(added.out.contains("program 3 added")) << added.out.toStdString();
    QJsonObject listed = json(run({"--json", "programs", "甲"}));
    EXPECT_EQ(listed["programCount"].toInt(), 4);
    // Program 2 must still have the area added before the zone was deleted.
    EXPECT_EQ(listed["programs"].toArray()[2].toObject()["areaCount"].toInt(), 1);
    // The count is also read straight from the file, where byte 94 must hold the four programs.
    EXPECT_EQ(uint8_t(file(dir.filePath("Program/0"), "set.dat").at(94)), 4);
}

// Byte 2 of a screen schedule write is 4 whatever the caller gives.
TEST_F(Glowctl, ScreenScheduleWritesAlwaysCountFourPeriods) {
    auto controller = directSign();
    // The block as read supplies valid values for all other fields.
    QJsonObject block = json(run({"--json", "block", "get", "甲", "screenPower"}));
    for (int count : {0, 1, 3, 4}) {
        SCOPED_TRACE(count);
        // Asks for 0, 1, 3 and 4 periods in turn; the byte checked below must not follow.
        block["periodCount"] = count;
        block["mode"] = 2;
        Result set = run({"block", "set", "甲", "screenPower", QJsonDocument(block).toJson()});
        ASSERT_EQ(set.code, 0) << set.err.toStdString();
        EXPECT_EQ(controller->block(0x08).at(2), 4);
        // Byte 0 does follow the mode given by the caller, which shows that the write itself went
        // through.
        EXPECT_EQ(controller->block(0x08).at(0), 2);
    }
}

// The parameter blocks need the administrator password, as the parameter
// dialog does; the registry, the store and the maintenance commands do not.
TEST_F(Glowctl, ParameterBlocksNeedTheAdministratorPassword) {
    auto controller = directSign();
    QTemporaryDir files;
    auto passwordFile = [&](const QByteArray& content) {
        // The name is derived from a hash of the content, so the right and the wrong password end
        // up in separate files. The file is flushed and closed when f goes out of scope on return.
        QString path = files.filePath(QString::number(qHash(content)));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    };
    // Shared, because the prompt functions are copied into the cases and into each Context, and
    // all copies must record in one list.
    auto prompted = std::make_shared<QStringList>();
    // Builds a prompt that notes the question and gives a fixed reply; nullopt stands for no
    // reply.
    auto answer = [prompted](std::optional<QString> typed) -> PasswordPrompt {
        return [prompted, typed](const QString& prompt) {
            *prompted << prompt;
            return typed;
        };
    };
    struct Case {
        const char* name;
        const char* environment;  // nullptr: not set
        QStringList extra;        // before the command
        PasswordPrompt prompt;
        int code;
        const char* message;
    };
    // Covers each source of the password and the order between them. A line ending in the password
    // file is not part of the password, and a set variable wins over the prompt. An empty message
    // matches any error output.
    const std::vector<Case> cases = {
        {"NothingGiven", nullptr, {}, {}, kFailed, "GLOWCTL_ADMIN_PASSWORD"},
        {"WrongVariable", "12345", {}, {}, kFailed, "密码错误"},
        {"RightVariable", "40213", {}, {}, kSuccess, ""},
        {"RightFile", nullptr, {"--password-file", passwordFile("40213\r\n")}, {}, kSuccess, ""},
        {"WrongFile", nullptr, {"--password-file", passwordFile("40214\n")}, {}, kFailed, "密码错误"},
        {"MissingFile", nullptr, {"--password-file", files.filePath("none")}, {}, kFailed, "cannot read"},
        {"RightAtThePrompt", nullptr, {}, answer(QString("40213")), kSuccess, ""},
        {"WrongAtThePrompt", nullptr, {}, answer(QString("4021")), kFailed, "密码错误"},
        {"VariableBeforePrompt", "40213", {}, answer(QString("wrong")), kSuccess, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case sets or clears the variable itself, since a value would otherwise carry over
        // from the case before.
        c.environment ? qputenv("GLOWCTL_ADMIN_PASSWORD", c.environment) : qunsetenv("GLOWCTL_ADMIN_PASSWORD");
        // Reading a block is guarded just like writing one.
        for (QStringList command : {QStringList{"block", "get", "甲", "timedRestart"},
                                    QStringList{"block", "set", "甲", "timedRestart",
                                                "{\"enabled\":1,\"hour\":4,\"minute\":15}"}}) {
            const size_t framesBefore = controller->framesReceived();
            // The extra options are global and have to stand before the command words.
            Result r = run(QStringList(c.extra) << command, {}, c.prompt);
            EXPECT_EQ(r.code, c.code) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
            if (c.code != kSuccess) {
                // A refused command must not have sent the controller a single frame.
                EXPECT_EQ(controller->framesReceived(), framesBefore);
            }
        }
    }
    // Two cases reach the prompt and each runs two commands, which makes four questions; the case
    // with both a variable and a prompt adds none.
    EXPECT_EQ(prompted->size(), 4);  // only where no variable was set
    EXPECT_TRUE(prompted->at(0).contains("管理员密码"));

    // The same hashed store as glowdesk: a changed password replaces the default.
    qunsetenv("GLOWCTL_ADMIN_PASSWORD");
    // Changes the password directly in the store of the same data folder, and the next commands
    // must already go by it.
    ASSERT_TRUE(PasswordStore(dir.path(), 1000).change(PasswordKind::Administrator, "98765"));
    EXPECT_EQ(run({"block", "get", "甲", "timedRestart"}, {}, answer(QString("40213"))).code, kFailed);
    EXPECT_EQ(run({"block", "get", "甲", "timedRestart"}, {}, answer(QString("98765"))).code, kSuccess);

    // Open commands ask nothing.
    prompted->clear();
    // The prompt here gives no reply, so a command that asked for the password would fail, and its
    // question would also show up in the list.
    for (QStringList command : {QStringList{"clock", "get", "甲"}, QStringList{"devices"}, QStringList{"blocks"},
                                QStringList{"programs", "甲"}, QStringList{"zone", "add", "5", "西区"}}) {
        SCOPED_TRACE(command.join(' ').toStdString());
        EXPECT_EQ(run(command, {}, answer(std::nullopt)).code, kSuccess);
    }
    EXPECT_TRUE(prompted->isEmpty());
}

// The mechanism for the firmware and font commands: the page password.
TEST_F(Glowctl, PagePasswordGuardsThroughTheSameMechanism) {
    QString out, err;
    QTextStream o(&out), e(&err);
    // Returns an empty string when access is granted and the failure's message otherwise, so one
    // call covers both outcomes.
    auto guarded = [&](const char* environment, std::optional<QString> typed) {
        environment ? qputenv("GLOWCTL_PAGE_PASSWORD", environment) : qunsetenv("GLOWCTL_PAGE_PASSWORD");
        Context context(o, e);
        // The Context is built by hand here, so the folder that run() passes as an option is set
        // directly.
        context.options.dataDir = dir.path().toStdString();
        context.prompt = [typed](const QString&) { return typed; };
        try {
            context.requireAccess(PasswordKind::Page, "font upload");
            context.requireAccess(PasswordKind::Page, "font upload");  // asked once per run
            return QString();
        } catch (const Failure& f) {
            EXPECT_EQ(f.code, kFailed);
            return f.message;
        }
    };
    // The prompt would give no reply, so the variable alone must be enough.
    EXPECT_EQ(guarded("50374", std::nullopt), QString());
    EXPECT_EQ(guarded(nullptr, QString("50374")), QString());
    // The administrator password does not open the page: the two kinds are checked separately.
    EXPECT_TRUE(guarded("40213", std::nullopt).contains("密码错误"));
    // With neither a variable nor a reply, the message has to name the variable the user can set.
    EXPECT_TRUE(guarded(nullptr, std::nullopt).contains("GLOWCTL_PAGE_PASSWORD"));
    qunsetenv("GLOWCTL_PAGE_PASSWORD");
}


// The prompt at a terminal (a pseudo-terminal here) reads a line without
// echoing it and leaves the terminal as it found it.
TEST(PasswordPromptAtATerminal, ReadsALineWithoutEcho) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Keeps the real standard input, which the slave side replaces until the prompt has returned.
    const int savedStdin = dup(STDIN_FILENO);
    ASSERT_GE(dup2(slave, STDIN_FILENO), 0);
    // Typed once the prompt has turned echo off (it discards what came before).
    std::thread typist([slave, master] {
        termios now{};
        // Waits up to about five seconds for echo to go off and then types in any case, so a
        // prompt that leaves echo on fails the checks below instead of blocking for ever.
        for (int i = 0; i < 5000; ++i) {
            if (tcgetattr(slave, &now) == 0 && !(now.c_lflag & ECHO)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(write(master, "40213\r\n", 7), 7);
    });
    // Blocks until a line arrives, which is why the typing is done by another thread.
    std::optional<QString> typed = terminalPasswordPrompt("管理员密码: ");
    typist.join();
    termios after{};
    // Has to happen before standard input is put back, while it still refers to the
    // pseudo-terminal.
    tcgetattr(STDIN_FILENO, &after);
    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);
    EXPECT_EQ(typed, QString("40213"));
    EXPECT_TRUE(after.c_lflag & ECHO);  // restored
    char echoed[64] = {};
    pollfd p{master, POLLIN, 0};
    std::string seen;
    // Collects all that the terminal sent back until 100 ms pass without data. The pieces are
    // joined because one read could end in the middle of the password.
    while (poll(&p, 1, 100) > 0) {
        ssize_t n = read(master, echoed, sizeof echoed);
        if (n <= 0) break;
        seen.append(echoed, size_t(n));
    }
    EXPECT_EQ(seen.find("40213"), std::string::npos) << seen;
    close(master);
    close(slave);

    // Without a terminal there is nothing to ask.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const int again = dup(STDIN_FILENO);
    dup2(pipeEnds[0], STDIN_FILENO);
    EXPECT_FALSE(terminalPasswordPrompt("x").has_value());
    // Standard input is restored before the descriptors are closed, so later tests find it as it
    // was.
    dup2(again, STDIN_FILENO);
    for (int fd : {again, pipeEnds[0], pipeEnds[1]}) close(fd);
}

}  // namespace
}  // namespace glow::ctl
