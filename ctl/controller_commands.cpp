// Commands on a sign's controller, by device name, over the device's route:
// glowctl connects the slot itself (no poller runs), directly or through the
// device's relay server, whose route word it learns from the online list.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli.h"
#include "common/gbk.h"
#include "common/services.h"
#include "device/link.h"
#include "device/maintenance.h"
#include "device/route.h"
#include "device/sign_states.h"
#include "oplog/block_log.h"
#include "oplog/logged_operation.h"
#include "params/block_json.h"
#include "params/display_page.h"
#include "programs/cpro.h"
#include "site/ccust.h"

namespace glow::ctl {
namespace {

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
                failed(
                    QString("device \"%1\" names the relay server \"%2\", which is not registered")
                        .arg(deviceName, fromGbk(fieldBytes(d.server))));
            ServerRecord& s = site_.servers[server_];
            if (s.timeout <= 0) s.timeout = c.timeoutMs();
            int32_t result = routes_.connectServer(server_);
            if (result != 0)
                failed(QString("relay server \"%1\" (%2:%3) not reached: %4")
                           .arg(fromGbk(fieldBytes(s.name)), QString(s.ip))
                           .arg(s.port)
                           .arg(describeLinkResult(result)));
        } else {
            int32_t result = routes_.openDevice(device_);
            if (result != 0) {
                routes_.closeDevice(device_);
                failed(QString("device \"%1\" not reached: %2")
                           .arg(deviceName, describeLinkResult(result)));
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

struct DeviceArgs {
    std::string device;
    bool yes = false;
    std::string block;
    std::string json;
};

void declareDevice(CLI::App& a, DeviceArgs& o) {
    positional(a, "DEVICE", o.device, "the sign's device name");
}
void declareConfirmed(CLI::App& a, DeviceArgs& o) {
    declareDevice(a, o);
    a.add_flag("--yes", o.yes, "go ahead (the command changes the controller)");
}
void declareBlock(CLI::App& a, DeviceArgs& o) {
    declareDevice(a, o);
    positional(a, "BLOCK", o.block, "one of the names that \"glowctl blocks\" lists");
}

void runMaintenance(Context& c, const DeviceArgs& o, MaintenanceCommand command, const char* what) {
    if (!Maintenance::confirmation(command).isEmpty() && !o.yes)
        usageError(QString("%1 changes the controller; add --yes to go ahead").arg(what));
    Session session(c, ctl::text(o.device));
    SystemClock clock;
    Maintenance maintenance(session.routes(), c.signs(), clock, c.log());
    MaintenanceOutcome outcome = maintenance.run(command, session.device());
    if (!outcome.succeeded())
        failed(QString("%1: %2").arg(outcome.text, describeLinkResult(outcome.result)));
    c.out() << outcome.text << '\n';
}

void clockGet(Context& c, const DeviceArgs& o) {
    if (!c.json()) return runMaintenance(c, o, MaintenanceCommand::ReadClock, "clock get");
    Session session(c, ctl::text(o.device));
    Route route = session.route();
    ClockValue value;
    LoggedOperation logged(c.log(), c.site(), session.device(), oplog::op::kClockRead);
    int32_t result = session.routes().readBlock(route, cmd::kClock, value);
    logged.finish(result, result == 0 ? Maintenance::clockText(value.value()) : QString());
    if (result != 0) {
        session.routes().drop(route);
        failed("clock read failed: " + describeLinkResult(result));
    }
    c.print(
        QJsonObject{{"seconds", value.value()}, {"text", Maintenance::clockText(value.value())}});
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

const JsonBlockInfo& blockArgument(const DeviceArgs& o) {
    QString name = ctl::text(o.block);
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

void blockGet(Context& c, const DeviceArgs& o) {
    c.requireAccess(PasswordKind::Administrator, "block get");
    const JsonBlockInfo& info = blockArgument(o);
    Session session(c, ctl::text(o.device));
    Route route = session.route(readRouteWord(info.code));
    std::vector<uint8_t> bytes(info.size);
    int32_t result = readBlockLogged(session.routes(), c.log(), session.device(), info.code,
                                     readRouteWord(info.code), bytes);
    if (result != 0) {
        session.routes().drop(route);
        failed(QString("reading %1 failed: %2").arg(info.name, describeLinkResult(result)));
    }
    c.print(payloadToJson(info.code, bytes));
}

void blockSet(Context& c, const DeviceArgs& o) {
    c.requireAccess(PasswordKind::Administrator, "block set");
    const JsonBlockInfo& info = blockArgument(o);
    if (!info.writable) usageError(QString("%1 can only be read").arg(info.name));
    QString error;
    auto bytes = payloadFromJson(info.code, jsonArgument(ctl::text(o.json)), &error);
    if (!bytes) usageError(QString("%1: %2").arg(info.name, error));
    std::optional<DisplayParameters> display;
    if (info.code == cmd::kDisplay) {
        display = decodeBlock<DisplayParameters>(*bytes);
        if ((display->width / 8) * display->height > BasicPage::kMaxPanelBytes)
            failed("超过最大的屏宽屏高定义");
        c.loadedSign(ctl::text(o.device));  // a new screen size resets the sign's areas
    }
    Session session(c, ctl::text(o.device));
    Route route = session.route();
    int32_t result = writeBlockLogged(session.routes(), c.log(), session.device(), info.code,
                                      readRouteWord(info.code), *bytes);
    if (result != 0) {
        session.routes().drop(route);
        failed(QString("writing %1 failed: %2").arg(info.name, describeLinkResult(result)));
    }
    if (display) {
        const StoreResult stored =
            c.store().followScreenSize(session.device(), display->width, display->height);
        if (!stored.clean())
            failed(
                "the controller took the display parameters, but the sign's store was not "
                "updated: " +
                stored.message);
    }
    c.out() << "设置成功\n";
}

void listBlocks(Context& c, const NoArgs&) {
    QJsonArray list;
    QList<QStringList> rows = {{"BLOCK", "CODE", "BYTES", "ACCESS"}};
    for (const JsonBlockInfo& b : jsonBlocks()) {
        list << QJsonObject{
            {"name", b.name}, {"code", b.code}, {"size", int(b.size)}, {"writable", b.writable}};
        rows << QStringList{b.name, QString("0x%1").arg(b.code, 2, 16, QChar('0')),
                            QString::number(b.size), b.writable ? "get, set" : "get"};
    }
    c.json() ? c.print(list) : c.printTable(rows);
}

void maintenance(CLI::App& parent, Context& c, const std::string& name,
                 const std::string& description, MaintenanceCommand command, const char* what,
                 bool confirmed) {
    ctl::command<DeviceArgs>(parent, c, name, description,
                             confirmed ? declareConfirmed : declareDevice,
                             [command, what](Context& context, const DeviceArgs& o) {
                                 runMaintenance(context, o, command, what);
                             });
}

}  // namespace

void addControllerCommands(CLI::App& app, Context& c) {
    CLI::App* clock = group(app, "clock", "Read and set a controller's clock.");
    command<DeviceArgs>(*clock, c, "get", "Read the controller's clock (local time).",
                        declareDevice, clockGet)
        ->footer("With --json: {\"seconds\": ..., \"text\": ...}.");
    maintenance(*clock, c, "set", "Set the controller's clock to this PC's time.",
                MaintenanceCommand::SetClock, "clock set", false);
    maintenance(app, c, "format", "Empty the controller's program directory.",
                MaintenanceCommand::Format, "format", true);
    maintenance(app, c, "factory-reset", "Restore the controller's factory settings.",
                MaintenanceCommand::FactoryReset, "factory-reset", true);
    maintenance(app, c, "restart", "Restart the controller.", MaintenanceCommand::Restart,
                "restart", true);
    command<NoArgs>(app, c, "blocks", "List the parameter blocks that block get/set know.", {},
                    listBlocks);
    CLI::App* block =
        group(app, "block", "Read and write a controller's parameter blocks as JSON.");
    command<DeviceArgs>(*block, c, "get",
                        "Read a parameter block as JSON (administrator password).", declareBlock,
                        blockGet);
    command<DeviceArgs>(
        *block, c, "set",
        "Write a parameter block given as JSON, as block get prints it (administrator "
        "password).",
        [](CLI::App& a, DeviceArgs& o) {
            declareBlock(a, o);
            positional(a, "JSON", o.json, "the block inline, @FILE, or - for standard input");
        },
        blockSet)
        ->footer(
            "Every field must be present. A new screen size in \"display\" resets the sign's areas "
            "to "
            "the whole screen, as the parameter dialog does.");
}

}  // namespace glow::ctl
