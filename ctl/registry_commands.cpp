// The site registry: relay servers, zones and devices.
#include <QJsonArray>
#include <QJsonObject>

#include "cli.h"
#include "site/ccust.h"
#include "common/decimal.h"
#include "common/gbk.h"
#include "site/site_registry.h"

namespace glow::ctl {
namespace {

template <size_t N>
QString text(const char (&field)[N]) {
    return fromGbk(fieldBytes(field));
}

const char* transportName(int transport) {
    switch (transport) {
        case kTcp: return "tcp";
        case kUdp: return "udp";
        case kSerial: return "serial";
        default: return "?";
    }
}

void listServers(Context& c, const Arguments&) {
    const Ccust& site = c.site();
    QJsonArray list;
    QList<QStringList> rows = {{"INDEX", "NUMBER", "NAME", "TRANSPORT", "IP", "PORT", "TIMEOUT"}};
    for (int s = 0; s < kServerCount; ++s) {
        const ServerRecord& r = site.servers[s];
        if (!r.inUse() && !r.named()) continue;
        list << QJsonObject{{"index", s},          {"number", text(r.number)},
                            {"name", text(r.name)}, {"transport", transportName(r.transport)},
                            {"ip", text(r.ip)},     {"port", r.port},
                            {"timeout", r.timeout}};
        rows << QStringList{QString::number(s), text(r.number), text(r.name), transportName(r.transport),
                            text(r.ip), QString::number(r.port), QString::number(r.timeout)};
    }
    c.json() ? c.print(list) : c.printTable(rows);
}

void listZones(Context& c, const Arguments&) {
    const Ccust& site = c.site();
    QJsonArray list;
    QList<QStringList> rows = {{"INDEX", "NUMBER", "NAME"}};
    for (int z = 0; z < kZoneCount; ++z) {
        const ZoneRecord& r = site.zones[z];
        if (!r.inUse()) continue;
        list << QJsonObject{{"index", z}, {"number", r.number}, {"name", text(r.name)}};
        rows << QStringList{QString::number(z), QString::number(r.number), text(r.name)};
    }
    c.json() ? c.print(list) : c.printTable(rows);
}

void listDevices(Context& c, const Arguments&) {
    const Ccust& site = c.site();
    QJsonArray list;
    QList<QStringList> rows = {{"INDEX", "NAME", "ZONE", "CROSSING", "TRANSPORT", "LINK", "ADDRESS", "TIMEOUT"}};
    for (int d = 0; d < kDeviceCount; ++d) {
        const DeviceRecord& r = site.devices[d];
        if (!r.inUse()) continue;
        bool serial = r.transport == kSerial;
        bool relayed = r.linkMode == kThroughServer;
        list << QJsonObject{{"index", d},
                            {"name", text(r.name)},
                            {"zone", r.zone},
                            {"crossing", r.crossing},
                            {"transport", transportName(r.transport)},
                            {"link", relayed ? "server" : "direct"},
                            {"ip", text(r.ip)},
                            {"port", r.port},
                            {"serialPort", text(r.serialPort)},
                            {"baudRate", r.baudRate},
                            {"timeout", r.timeout},
                            {"server", text(r.server)}};
        QString address = relayed  ? "via " + text(r.server)
                          : serial ? QString("%1 @%2").arg(text(r.serialPort)).arg(r.baudRate)
                                   : QString("%1:%2").arg(text(r.ip)).arg(r.port);
        rows << QStringList{QString::number(d),        text(r.name),
                            QString::number(r.zone),   QString::number(r.crossing),
                            transportName(r.transport), relayed ? "server" : "direct",
                            address,                   QString::number(r.timeout)};
    }
    c.json() ? c.print(list) : c.printTable(rows);
}

// A list position from its name ("tcp" → 0); a usage error for anything else.
int choice(const Arguments& args, const QString& option, const QStringList& names) {
    int index = names.indexOf(args.value(option).toLower());
    if (index < 0) usageError(QString("%1 must be one of %2").arg(option, names.join(", ")));
    return index;
}

// The registry's verdict as glowctl's outcome.
void report(Context& c, const SiteOutcome& outcome, const char* nothing) {
    switch (outcome.kind) {
        case SiteOutcome::Kind::Done:
            c.out() << outcome.text << '\n';
            return;
        case SiteOutcome::Kind::Refused:
            failed(outcome.text);
        case SiteOutcome::Kind::NotDecimal:
            usageError(conversionErrorText(outcome.field, outcome.text));
        case SiteOutcome::Kind::Nothing:
            failed(nothing);
    }
}

void requireOptions(const Arguments& args, const QStringList& options) {
    QStringList missing;
    for (const QString& o : options)
        if (!args.has(o)) missing << o;
    if (!missing.isEmpty()) usageError("missing " + missing.join(", "));
}

const QStringList kServerTransports = {"tcp", "udp"};
const QStringList kDeviceTransports = {"tcp", "udp", "serial"};
const QStringList kLinks = {"direct", "server"};

// The server's fields: its current ones (when changing), then what was given.
ServerInput serverInput(const Arguments& args, const ServerRecord* current) {
    ServerInput in;
    if (current) {
        in.number = text(current->number);
        in.name = text(current->name);
        in.transport = current->transport;
        in.ip = text(current->ip);
        in.port = QString::number(current->port);
        in.timeout = QString::number(current->timeout);
    }
    if (args.has("--number")) in.number = args.value("--number");
    if (args.has("--name")) in.name = args.value("--name");
    if (args.has("--transport")) in.transport = choice(args, "--transport", kServerTransports);
    if (args.has("--ip")) in.ip = args.value("--ip");
    if (args.has("--port")) in.port = args.value("--port");
    if (args.has("--timeout")) in.timeout = args.value("--timeout");
    return in;
}

int serverByName(const SiteRegistry& registry, const QString& name) {
    int index = registry.findServer(name);
    if (index < 0) failed(QString("no relay server named \"%1\"").arg(name));
    return index;
}

void addServer(Context& c, const Arguments& args) {
    requireOptions(args, {"--number", "--name", "--transport", "--ip", "--port", "--timeout"});
    SiteRegistry registry(c.site());
    report(c, registry.addServer(serverInput(args, nullptr)), "the server table is full (12 entries)");
}

void changeServer(Context& c, const Arguments& args) {
    SiteRegistry registry(c.site());
    int index = serverByName(registry, args.positionalAt(0, "NAME"));
    report(c, registry.changeServer(index, serverInput(args, &c.site().servers[index])), "nothing changed");
}

void deleteServer(Context& c, const Arguments& args) {
    SiteRegistry registry(c.site());
    report(c, registry.deleteServer(serverByName(registry, args.positionalAt(0, "NAME"))), "nothing deleted");
}

void batchAddServers(Context& c, const Arguments& args) {
    requireOptions(args, {"--transport", "--ip", "--port", "--timeout"});
    SiteRegistry registry(c.site());
    report(c, registry.batchAddServers(serverInput(args, nullptr)), "nothing written");
}

ZoneInput zoneInput(const Arguments& args, bool withName) {
    ZoneInput in;
    auto number = parseDecimal(args.positionalAt(0, "NUMBER"));
    if (!number || *number < 0 || *number > 255) usageError("the zone number must be 0..255");
    in.number = *number;
    if (withName) in.name = args.positionalAt(1, "NAME");
    return in;
}

bool zoneExists(Context& c, int number) {
    for (const ZoneRecord& z : c.site().zones)
        if (z.inUse() && z.number == number) return true;
    return false;
}

void addZone(Context& c, const Arguments& args) {
    SiteRegistry registry(c.site());
    report(c, registry.addZone(zoneInput(args, true)), "nothing added");
}

void changeZone(Context& c, const Arguments& args) {
    ZoneInput in = zoneInput(args, true);
    if (!zoneExists(c, in.number)) failed(QString("no zone %1").arg(in.number));
    SiteRegistry registry(c.site());
    report(c, registry.changeZone(in, true), "nothing changed");
}

void deleteZone(Context& c, const Arguments& args) {
    ZoneInput in = zoneInput(args, false);
    if (!zoneExists(c, in.number)) failed(QString("no zone %1").arg(in.number));
    in.name = text(c.site().zones[in.number].name);  // the dialog deletes what its fields show
    SiteRegistry registry(c.site());
    report(c, registry.deleteZone(in, true), "nothing deleted");
}

DeviceInput deviceInput(const Arguments& args, const DeviceRecord* current) {
    DeviceInput in;
    if (current) {
        in.name = text(current->name);
        in.zone = current->zone;
        in.crossing = current->crossing;
        in.transport = current->transport;
        in.linkMode = current->linkMode;
        in.ip = text(current->ip);
        in.port = QString::number(current->port);
        in.networkTimeout = in.serialTimeout = QString::number(current->timeout);
        in.serialPort = text(current->serialPort);
        if (current->baudRate > 0) in.baudRate = QString::number(current->baudRate);
        in.server = text(current->server);
    }
    if (args.has("--name")) in.name = args.value("--name");
    if (auto zone = args.integer("--zone", 0, 255)) in.zone = *zone;
    if (auto crossing = args.integer("--crossing", 0, 255)) in.crossing = *crossing;
    if (args.has("--transport")) in.transport = choice(args, "--transport", kDeviceTransports);
    if (args.has("--link")) in.linkMode = choice(args, "--link", kLinks);
    if (args.has("--ip")) in.ip = args.value("--ip");
    if (args.has("--port")) in.port = args.value("--port");
    if (args.has("--timeout")) in.networkTimeout = in.serialTimeout = args.value("--timeout");
    if (args.has("--serial-port")) in.serialPort = args.value("--serial-port");
    if (args.has("--baud")) in.baudRate = args.value("--baud");
    if (args.has("--server")) in.server = args.value("--server");
    if (in.transport == kSerial) in.linkMode = kDirect;
    return in;
}

void checkDeviceInput(const DeviceInput& in) {
    if (in.name.isEmpty() || in.zone < 0 || in.crossing < 0 || in.transport < 0 || in.linkMode < 0)
        usageError("missing --name, --zone, --crossing, --transport or --link");
    if (in.transport == kSerial && (in.serialPort.isEmpty() || in.baudRate.isEmpty() || in.serialTimeout.isEmpty()))
        usageError("a serial device needs --serial-port, --baud and --timeout");
    if (in.transport != kSerial && in.linkMode == kThroughServer && in.server.isEmpty())
        usageError("a device linked through a server needs --server");
    if (in.transport != kSerial && in.linkMode == kDirect && (in.ip.isEmpty() || in.port.isEmpty()))
        usageError("a direct TCP or UDP device needs --ip and --port");
}

int deviceIndex(const SiteRegistry& registry, const QString& name) {
    int index = registry.findDevice(name);
    if (index < 0) failed(QString("no device named \"%1\"").arg(name));
    return index;
}

void addDevice(Context& c, const Arguments& args) {
    DeviceInput in = deviceInput(args, nullptr);
    checkDeviceInput(in);
    SiteRegistry registry(c.site());
    report(c, registry.addDevice(in), "the device table is full (256 entries)");
}

void changeDevice(Context& c, const Arguments& args) {
    SiteRegistry registry(c.site());
    int index = deviceIndex(registry, args.positionalAt(0, "NAME"));
    DeviceInput in = deviceInput(args, &c.site().devices[index]);
    checkDeviceInput(in);
    report(c, registry.changeDevice(index, in), "nothing changed");
}

void deleteDevice(Context& c, const Arguments& args) {
    SiteRegistry registry(c.site());
    report(c, registry.deleteDevice(deviceIndex(registry, args.positionalAt(0, "NAME"))), "nothing deleted");
}

const QStringList kServerOptions = {"--number=", "--name=", "--transport=", "--ip=", "--port=", "--timeout="};
const QStringList kDeviceOptions = {"--name=", "--zone=",        "--crossing=", "--transport=", "--link=",
                                    "--ip=",   "--port=",        "--timeout=",  "--serial-port=", "--baud=",
                                    "--server="};

}  // namespace

void addRegistryCommands(QList<Command>& commands) {
    commands << Command{{"servers"}, "", "List the relay servers.", {}, {}, listServers};
    commands << Command{{"server", "add"},
                        "--number N --name NAME --transport tcp|udp --ip IP --port PORT --timeout MS",
                        "Register a relay server (at most 12).", {}, kServerOptions, addServer};
    commands << Command{{"server", "change"}, "NAME [--number N] [--name NEW] [--transport ..] [--ip ..] "
                                              "[--port ..] [--timeout ..]",
                        "Change a relay server; fields not given stay as they are.", {}, kServerOptions,
                        changeServer};
    commands << Command{{"server", "delete"}, "NAME", "Remove a relay server.", {}, {}, deleteServer};
    commands << Command{{"server", "batch-add"}, "--transport tcp|udp --ip IP --port PORT --timeout MS",
                        "Write twelve relay servers named 0..11 with these settings (taken at the next "
                        "start of glowdesk).",
                        {}, {"--transport=", "--ip=", "--port=", "--timeout="}, batchAddServers};
    commands << Command{{"zones"}, "", "List the zones.", {}, {}, listZones};
    commands << Command{{"zone", "add"}, "NUMBER NAME", "Add a zone (0..255).", {}, {}, addZone};
    commands << Command{{"zone", "change"}, "NUMBER NAME", "Rename a zone.", {}, {}, changeZone};
    commands << Command{{"zone", "delete"}, "NUMBER",
                        "Remove a zone; its devices stay registered but leave the tree.", {}, {}, deleteZone};
    commands << Command{{"devices"}, "", "List the devices (signs).", {}, {}, listDevices};
    commands << Command{{"device", "add"},
                        "--name NAME --zone Z --crossing C --transport tcp|udp|serial --link direct|server "
                        "[--ip IP --port PORT] [--serial-port NAME --baud RATE] [--timeout MS] [--server NAME]",
                        "Register a device (at most 256).",
                        "A direct TCP or UDP device needs --ip and --port, a serial one --serial-port, "
                        "--baud and --timeout, one linked through a relay server --server.",
                        kDeviceOptions, addDevice};
    commands << Command{{"device", "change"}, "NAME [options of device add]",
                        "Change a device; fields not given stay as they are.", {}, kDeviceOptions, changeDevice};
    commands << Command{{"device", "delete"}, "NAME", "Remove a device.", {}, {}, deleteDevice};
}

}  // namespace glow::ctl
