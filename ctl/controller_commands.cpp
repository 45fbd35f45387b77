// Commands on a sign's controller, by device name, over the device's route:
// glowctl connects the slot itself (no poller runs), directly or through the
// device's relay server, whose route word it learns from the online list.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli.h"
#include "device/link.h"
#include "device/maintenance.h"
#include "device/route.h"
#include "device/sign_states.h"
#include "params/block_json.h"
#include "params/display_page.h"
#include "programs/cpro.h"
#include "common/services.h"
#include "site/ccust.h"
#include "common/gbk.h"

namespace glow::ctl {
namespace {

QString describeResult(int32_t result) {
    static const QMap<int32_t, QString> meanings = {
        {-1, "slot not open"},         {-2, "send failed"},
        {-3, "no reply in time"},      {-4, "bad start bytes"},
        {-5, "reply to another command"}, {-6, "bad length or no reply"},
        {-7, "bad transport or reply type"}, {-10, "CRC mismatch"},
    };
    if (result > 0) return QString("result %1 (controller status)").arg(result);
    return QString("result %1 (%2)").arg(result).arg(meanings.value(result, "link error"));
}

class NoView : public OnlineView {
public:
    void showDeviceOnline(int, bool) override {}
};

// The device's route, opened for the length of one command.
class Session {
public:
    Session(Context& c, const QString& deviceName)
        : site_(c.site()), states_(c.signs()), routes_(site_, c.link(), states_, view_) {
        device_ = c.deviceByName(deviceName);
        DeviceRecord& d = site_.devices[device_];
        if (d.timeout <= 0) d.timeout = c.timeoutMs();  // for this run only
        if (d.linkMode == kThroughServer) {
            server_ = routes_.serverOf(device_);
            if (server_ < 0)
                failed(QString("device \"%1\" names the relay server \"%2\", which is not registered")
                           .arg(deviceName, fromGbk(fieldBytes(d.server))));
            ServerRecord& s = site_.servers[server_];
            if (s.timeout <= 0) s.timeout = c.timeoutMs();
            int32_t result = routes_.connectServer(server_);
            if (result != 0)
                failed(QString("relay server \"%1\" (%2:%3) not reached: %4")
                           .arg(fromGbk(fieldBytes(s.name)), QString(s.ip))
                           .arg(s.port)
                           .arg(describeResult(result)));
        } else {
            int32_t result = routes_.openDevice(device_);
            if (result != 0) {
                routes_.closeDevice(device_);
                failed(QString("device \"%1\" not reached: %2").arg(deviceName, describeResult(result)));
            }
        }
    }
    ~Session() {
        if (server_ >= 0)
            routes_.closeServer(server_);
        else
            routes_.closeDevice(device_);
    }
    int device() const { return device_; }
    DeviceRoutes& routes() { return routes_; }
    Route route(uint16_t directWord = 1) const { return routes_.route(device_, directWord); }

private:
    Ccust& site_;
    NoView view_;
    SignTableStates states_;
    DeviceRoutes routes_;
    int device_ = -1;
    int server_ = -1;
};

void runMaintenance(Context& c, const Arguments& args, MaintenanceCommand command, const char* what) {
    if (!Maintenance::confirmation(command).isEmpty() && !args.has("--yes"))
        usageError(QString("%1 changes the controller; add --yes to go ahead").arg(what));
    QString name = args.positionalAt(0, "DEVICE");
    if (command == MaintenanceCommand::Format) c.store();  // the stored directory goes along
    Session session(c, name);
    SystemClock clock;
    Maintenance maintenance(session.routes(), c.signs(), clock);
    MaintenanceOutcome outcome = maintenance.run(command, session.device());
    if (!outcome.succeeded()) failed(QString("%1: %2").arg(outcome.text, describeResult(outcome.result)));
    c.out() << outcome.text << '\n';
}

void clockGet(Context& c, const Arguments& args) {
    if (!c.json()) return runMaintenance(c, args, MaintenanceCommand::ReadClock, "clock get");
    Session session(c, args.positionalAt(0, "DEVICE"));
    Route route = session.route();
    ClockValue value;
    int32_t result = session.routes().readBlock(route, cmd::kClock, value);
    if (result != 0) {
        session.routes().drop(route);
        failed("clock read failed: " + describeResult(result));
    }
    c.print(QJsonObject{{"seconds", value.value()}, {"text", Maintenance::clockText(value.value())}});
}

QJsonObject jsonArgument(const QString& text) {
    QByteArray bytes;
    if (text == "-") {
        QFile in;
        in.open(stdin, QIODevice::ReadOnly);
        bytes = in.readAll();
    } else if (text.startsWith('@')) {
        QFile file(text.mid(1));
        if (!file.open(QIODevice::ReadOnly)) usageError(QString("cannot read %1").arg(text.mid(1)));
        bytes = file.readAll();
    } else {
        bytes = text.toUtf8();
    }
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        usageError("the block must be a JSON object: " + error.errorString());
    return document.object();
}

const JsonBlockInfo& blockArgument(const Arguments& args) {
    QString name = args.positionalAt(1, "BLOCK");
    const JsonBlockInfo* info = jsonBlockByName(name);
    if (!info) {
        QStringList names;
        for (const JsonBlockInfo& b : jsonBlocks()) names << b.name;
        usageError(QString("unknown block \"%1\" (one of %2)").arg(name, names.join(", ")));
    }
    return *info;
}

// The display parameters and the controller id are read with route word 0
// from a direct device, as the parameter dialog does.
uint16_t readRouteWord(uint8_t code) {
    return code == cmd::kDisplay || code == cmd::kControllerId ? 0 : 1;
}

void blockGet(Context& c, const Arguments& args) {
    const JsonBlockInfo& info = blockArgument(args);
    Session session(c, args.positionalAt(0, "DEVICE"));
    Route route = session.route(readRouteWord(info.code));
    std::vector<uint8_t> bytes(info.size);
    int32_t result = session.routes().read(route, info.code, bytes.data(), int32_t(bytes.size()));
    if (result != 0) {
        session.routes().drop(route);
        failed(QString("reading %1 failed: %2").arg(info.name, describeResult(result)));
    }
    c.print(payloadToJson(info.code, bytes));
}

void blockSet(Context& c, const Arguments& args) {
    const JsonBlockInfo& info = blockArgument(args);
    if (!info.writable) usageError(QString("%1 can only be read").arg(info.name));
    QString error;
    auto bytes = payloadFromJson(info.code, jsonArgument(args.positionalAt(2, "JSON")), &error);
    if (!bytes) usageError(QString("%1: %2").arg(info.name, error));
    std::optional<DisplayParameters> display;
    if (info.code == cmd::kDisplay) {
        display = decodeBlock<DisplayParameters>(*bytes);
        if ((display->width / 8) * display->height > BasicPage::kMaxPanelBytes)
            failed("超过最大的屏宽屏高定义");
        c.store();  // a new screen size resets the sign's areas
    }
    Session session(c, args.positionalAt(0, "DEVICE"));
    Route route = session.route();
    int32_t result = session.routes().write(route, info.code, *bytes);
    if (result != 0) {
        session.routes().drop(route);
        failed(QString("writing %1 failed: %2").arg(info.name, describeResult(result)));
    }
    if (display && !c.store().followScreenSize(session.device(), display->width, display->height))
        failed("the controller took the display parameters, but set.dat could not be written");
    c.out() << "设置成功\n";
}

void listBlocks(Context& c, const Arguments&) {
    QJsonArray list;
    QList<QStringList> rows = {{"BLOCK", "CODE", "BYTES", "ACCESS"}};
    for (const JsonBlockInfo& b : jsonBlocks()) {
        list << QJsonObject{{"name", b.name}, {"code", b.code}, {"size", int(b.size)}, {"writable", b.writable}};
        rows << QStringList{b.name, QString("0x%1").arg(b.code, 2, 16, QChar('0')), QString::number(b.size),
                            b.writable ? "get, set" : "get"};
    }
    c.json() ? c.print(list) : c.printTable(rows);
}

}  // namespace

void addControllerCommands(QList<Command>& commands) {
    commands << Command{{"clock", "get"}, "DEVICE", "Read the controller's clock (local time).",
                        "With --json: {\"seconds\": ..., \"text\": ...}.", {}, clockGet};
    commands << Command{{"clock", "set"}, "DEVICE", "Set the controller's clock to this PC's time.", {}, {},
                        [](Context& c, const Arguments& a) {
                            runMaintenance(c, a, MaintenanceCommand::SetClock, "clock set");
                        }};
    commands << Command{{"format"}, "DEVICE --yes", "Empty the controller's program directory.", {}, {"--yes"},
                        [](Context& c, const Arguments& a) {
                            runMaintenance(c, a, MaintenanceCommand::Format, "format");
                        }};
    commands << Command{{"factory-reset"}, "DEVICE --yes", "Restore the controller's factory settings.", {},
                        {"--yes"}, [](Context& c, const Arguments& a) {
                            runMaintenance(c, a, MaintenanceCommand::FactoryReset, "factory-reset");
                        }};
    commands << Command{{"restart"}, "DEVICE --yes", "Restart the controller.", {}, {"--yes"},
                        [](Context& c, const Arguments& a) {
                            runMaintenance(c, a, MaintenanceCommand::Restart, "restart");
                        }};
    commands << Command{{"blocks"}, "", "List the parameter blocks that block get/set know.", {}, {}, listBlocks};
    commands << Command{{"block", "get"}, "DEVICE BLOCK", "Read a parameter block as JSON.",
                        "BLOCK is one of the names that \"glowctl blocks\" lists.", {}, blockGet};
    commands << Command{{"block", "set"}, "DEVICE BLOCK JSON|@FILE|-",
                        "Write a parameter block given as JSON (as block get prints it).",
                        "The JSON is given inline, read from a file (@FILE) or from standard input (-).\n"
                        "Every field must be present. A new screen size in \"display\" resets the "
                        "sign's areas to the whole screen, as the parameter dialog does.",
                        {}, blockSet};
}

}  // namespace glow::ctl
