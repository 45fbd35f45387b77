// The site registry: relay servers, zones and devices.
#include <QJsonArray>
#include <QJsonObject>

#include "cli.h"
#include "common/decimal.h"
#include "common/gbk.h"
#include "site/ccust.h"
#include "site/site_registry.h"

namespace glow::ctl {
namespace {

template <size_t N>
QString text(const char (&field)[N]) {
    return fromGbk(fieldBytes(field));
}

const char* transportName(int transport) {
    switch (transport) {
        case kTcp:
            return "tcp";
        case kUdp:
            return "udp";
        case kSerial:
            return "serial";
        default:
            return "?";
    }
}

void listServers(Context& c, const NoArgs&) {
    const Ccust& site = c.site();
    QJsonArray list;
    QList<QStringList> rows = {{"INDEX", "NUMBER", "NAME", "TRANSPORT", "IP", "PORT", "TIMEOUT"}};
    for (int s = 0; s < kServerCount; ++s) {
        const ServerRecord& r = site.servers[s];
        if (!r.inUse() && !r.named()) continue;
        list << QJsonObject{{"index", s},           {"number", text(r.number)},
                            {"name", text(r.name)}, {"transport", transportName(r.transport)},
                            {"ip", text(r.ip)},     {"port", r.port},
                            {"timeout", r.timeout}};
        rows << QStringList{QString::number(s),         text(r.number), text(r.name),
                            transportName(r.transport), text(r.ip),     QString::number(r.port),
                            QString::number(r.timeout)};
    }
    c.json() ? c.print(list) : c.printTable(rows);
}

void listZones(Context& c, const NoArgs&) {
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

void listDevices(Context& c, const NoArgs&) {
    const Ccust& site = c.site();
    QJsonArray list;
    QList<QStringList> rows = {
        {"INDEX", "NAME", "ZONE", "CROSSING", "TRANSPORT", "LINK", "ADDRESS", "TIMEOUT"}};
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
                            {"server", text(r.server)},
                            {"plannedWidth", r.plannedWidth},
                            {"plannedHeight", r.plannedHeight}};
        QString address = relayed  ? "via " + text(r.server)
                          : serial ? QString("%1 @%2").arg(text(r.serialPort)).arg(r.baudRate)
                                   : QString("%1:%2").arg(text(r.ip)).arg(r.port);
        rows << QStringList{QString::number(d),
                            text(r.name),
                            QString::number(r.zone),
                            QString::number(r.crossing),
                            transportName(r.transport),
                            relayed ? "server" : "direct",
                            address,
                            QString::number(r.timeout)};
    }
    c.json() ? c.print(list) : c.printTable(rows);
}

// The registry's verdict as glowctl's outcome.
void report(Context& c, const SiteOutcome& outcome, const char* nothing) {
    switch (outcome.kind) {
        case SiteOutcome::Kind::Done:
            c.out() << outcome.text << '\n';
            return;
        case SiteOutcome::Kind::Refused:
        case SiteOutcome::Kind::Failed:
            failed(outcome.text);
        case SiteOutcome::Kind::NotDecimal:
            usageError(conversionErrorText(outcome.field, outcome.text));
        case SiteOutcome::Kind::Nothing:
            failed(nothing);
    }
}

const std::vector<std::string> kServerTransports = {"tcp", "udp"};
const std::vector<std::string> kDeviceTransports = {"tcp", "udp", "serial"};
const std::vector<std::string> kLinks = {"direct", "server"};

// Numbers stay text here: the registry converts them as the dialogs do.
struct ServerArgs {
    std::string server;  // the one to change or delete
    std::optional<std::string> number, name, ip, port, timeout;
    std::optional<int> transport;
};

void declareServer(CLI::App& a, ServerArgs& o, bool adding) {
    std::vector<CLI::Option*> fields = {
        textOption(a, "--number", o.number, "TEXT",
                   "the server's number (its entry is in use when set)"),
        textOption(a, "--name", o.name, "NAME", adding ? "unique name" : "new name"),
        choiceOption(a, "--transport", o.transport, kServerTransports, "how glowdesk reaches it"),
        textOption(a, "--ip", o.ip, "IP", "dotted IPv4 address"),
        textOption(a, "--port", o.port, "PORT", "port number"),
        textOption(a, "--timeout", o.timeout, "MS", "receive timeout in milliseconds")};
    if (adding)
        for (CLI::Option* f : fields) f->required();
}

void declareBatch(CLI::App& a, ServerArgs& o) {
    choiceOption(a, "--transport", o.transport, kServerTransports, "how glowdesk reaches them")
        ->required();
    textOption(a, "--ip", o.ip, "IP", "dotted IPv4 address")->required();
    textOption(a, "--port", o.port, "PORT", "port number")->required();
    textOption(a, "--timeout", o.timeout, "MS", "receive timeout in milliseconds")->required();
}

// The server's fields: its current ones (when changing), then what was given.
ServerInput serverInput(const ServerArgs& o, const ServerRecord* current) {
    ServerInput in;
    if (current) {
        in.number = text(current->number);
        in.name = text(current->name);
        in.transport = current->transport;
        in.ip = text(current->ip);
        in.port = QString::number(current->port);
        in.timeout = QString::number(current->timeout);
    }
    if (o.number) in.number = ctl::text(*o.number);
    if (o.name) in.name = ctl::text(*o.name);
    if (o.transport) in.transport = *o.transport;
    if (o.ip) in.ip = ctl::text(*o.ip);
    if (o.port) in.port = ctl::text(*o.port);
    if (o.timeout) in.timeout = ctl::text(*o.timeout);
    return in;
}

int serverByName(const SiteRegistry& registry, const QString& name) {
    int index = registry.findServer(name);
    if (index < 0) failed(QString("no relay server named \"%1\"").arg(name));
    return index;
}

void addServer(Context& c, const ServerArgs& o) {
    SiteRegistry registry(c.site());
    report(c, registry.addServer(serverInput(o, nullptr)), "the server table is full (12 entries)");
}

void changeServer(Context& c, const ServerArgs& o) {
    SiteRegistry registry(c.site());
    int index = serverByName(registry, ctl::text(o.server));
    report(c, registry.changeServer(index, serverInput(o, &c.site().servers[index])),
           "nothing changed");
}

void deleteServer(Context& c, const ServerArgs& o) {
    SiteRegistry registry(c.site());
    report(c, registry.deleteServer(serverByName(registry, ctl::text(o.server))),
           "nothing deleted");
}

void batchAddServers(Context& c, const ServerArgs& o) {
    SiteRegistry registry(c.site());
    report(c, registry.batchAddServers(serverInput(o, nullptr)), "nothing written");
}

struct ZoneArgs {
    int number = 0;
    std::string name;
};

void declareZone(CLI::App& a, ZoneArgs& o, bool withName) {
    a.add_option("NUMBER", o.number, "zone number, 0..255")->required()->check(CLI::Range(0, 255));
    if (withName) positional(a, "NAME", o.name, "zone name");
}

bool zoneExists(Context& c, int number) {
    for (const ZoneRecord& z : c.site().zones)
        if (z.inUse() && z.number == number) return true;
    return false;
}

void addZone(Context& c, const ZoneArgs& o) {
    SiteRegistry registry(c.site());
    report(c, registry.addZone({o.number, ctl::text(o.name)}), "nothing added");
}

void changeZone(Context& c, const ZoneArgs& o) {
    if (!zoneExists(c, o.number)) failed(QString("no zone %1").arg(o.number));
    SiteRegistry registry(c.site());
    report(c, registry.changeZone({o.number, ctl::text(o.name)}, true), "nothing changed");
}

void deleteZone(Context& c, const ZoneArgs& o) {
    if (!zoneExists(c, o.number)) failed(QString("no zone %1").arg(o.number));
    // The dialog deletes what its fields show.
    ZoneInput in{o.number, text(c.site().zones[o.number].name)};
    SiteRegistry registry(c.site());
    report(c, registry.deleteZone(in, true), "nothing deleted");
}

struct DeviceArgs {
    std::string device;  // the one to change or delete
    std::optional<std::string> name, ip, port, timeout, serialPort, baud, server;
    std::optional<int> zone, crossing, transport, link;
    std::optional<int> width, height;
};

void declareDevice(CLI::App& a, DeviceArgs& o) {
    textOption(a, "--name", o.name, "NAME", "unique name");
    numberOption(a, "--zone", o.zone, 0, 255, "Z", "zone number, 0..255");
    numberOption(a, "--crossing", o.crossing, 0, 255, "C", "crossing number, 0..255");
    choiceOption(a, "--transport", o.transport, kDeviceTransports, "how the controller is reached");
    choiceOption(a, "--link", o.link, kLinks, "directly or through a relay server");
    textOption(a, "--ip", o.ip, "IP", "dotted IPv4 address (direct TCP or UDP)");
    textOption(a, "--port", o.port, "PORT", "port number (direct TCP or UDP)");
    textOption(a, "--timeout", o.timeout, "MS", "receive timeout in milliseconds");
    textOption(a, "--serial-port", o.serialPort, "NAME", "serial port below /dev, e.g. ttyS0");
    textOption(a, "--baud", o.baud, "RATE", "baud rate (serial)");
    textOption(a, "--server", o.server, "NAME", "the relay server's name (--link server)");
    numberOption(a, "--width", o.width, 0, kMaxPlannedSide, "PIXELS",
                 "screen width to compose for until the controller reports its own "
                 "(with --height; 0 and 0: none)");
    numberOption(a, "--height", o.height, 0, kMaxPlannedSide, "PIXELS",
                 "screen height to compose for until the controller reports its own");
}

DeviceInput deviceInput(const DeviceArgs& o, const DeviceRecord* current) {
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
        if (current->plannedWidth != 0 && current->plannedHeight != 0) {
            in.screenWidth = QString::number(current->plannedWidth);
            in.screenHeight = QString::number(current->plannedHeight);
        }
    }
    if (o.name) in.name = ctl::text(*o.name);
    if (o.zone) in.zone = *o.zone;
    if (o.crossing) in.crossing = *o.crossing;
    if (o.transport) in.transport = *o.transport;
    if (o.link) in.linkMode = *o.link;
    if (o.ip) in.ip = ctl::text(*o.ip);
    if (o.port) in.port = ctl::text(*o.port);
    if (o.timeout) in.networkTimeout = in.serialTimeout = ctl::text(*o.timeout);
    if (o.serialPort) in.serialPort = ctl::text(*o.serialPort);
    if (o.baud) in.baudRate = ctl::text(*o.baud);
    if (o.server) in.server = ctl::text(*o.server);
    if (o.width) in.screenWidth = QString::number(*o.width);
    if (o.height) in.screenHeight = QString::number(*o.height);
    if (in.transport == kSerial) in.linkMode = kDirect;
    return in;
}

void checkDeviceInput(const DeviceInput& in) {
    if (in.name.isEmpty() || in.zone < 0 || in.crossing < 0 || in.transport < 0 || in.linkMode < 0)
        usageError("missing --name, --zone, --crossing, --transport or --link");
    if (in.transport == kSerial &&
        (in.serialPort.isEmpty() || in.baudRate.isEmpty() || in.serialTimeout.isEmpty()))
        usageError("a serial device needs --serial-port, --baud and --timeout");
    if (in.transport != kSerial && in.linkMode == kThroughServer && in.server.isEmpty())
        usageError("a device linked through a server needs --server");
    if (in.transport != kSerial && in.linkMode == kDirect && (in.ip.isEmpty() || in.port.isEmpty()))
        usageError("a direct TCP or UDP device needs --ip and --port");
    if (in.screenWidth.isEmpty() != in.screenHeight.isEmpty())
        usageError("a planned screen size needs both --width and --height");
}

int deviceIndex(const SiteRegistry& registry, const QString& name) {
    int index = registry.findDevice(name);
    if (index < 0) failed(QString("no device named \"%1\"").arg(name));
    return index;
}

void addDevice(Context& c, const DeviceArgs& o) {
    DeviceInput in = deviceInput(o, nullptr);
    checkDeviceInput(in);
    SiteRegistry registry(c.site());
    report(c, registry.addDevice(in), "the device table is full (256 entries)");
}

void changeDevice(Context& c, const DeviceArgs& o) {
    SiteRegistry registry(c.site());
    int index = deviceIndex(registry, ctl::text(o.device));
    DeviceInput in = deviceInput(o, &c.site().devices[index]);
    checkDeviceInput(in);
    report(c, registry.changeDevice(index, in), "nothing changed");
}

void deleteDevice(Context& c, const DeviceArgs& o) {
    SiteRegistry registry(c.site());
    report(c, registry.deleteDevice(deviceIndex(registry, ctl::text(o.device))), "nothing deleted");
}

}  // namespace

void addRegistryCommands(CLI::App& app, Context& c) {
    command<NoArgs>(app, c, "servers", "List the relay servers.", {}, listServers);
    CLI::App* server = group(app, "server", "Register, change and remove relay servers.");
    command<ServerArgs>(
        *server, c, "add", "Register a relay server (at most 12).",
        [](CLI::App& a, ServerArgs& o) { declareServer(a, o, true); }, addServer);
    command<ServerArgs>(
        *server, c, "change", "Change a relay server; fields not given stay as they are.",
        [](CLI::App& a, ServerArgs& o) {
            positional(a, "NAME", o.server, "the server's name");
            declareServer(a, o, false);
        },
        changeServer);
    command<ServerArgs>(
        *server, c, "delete", "Remove a relay server.",
        [](CLI::App& a, ServerArgs& o) { positional(a, "NAME", o.server, "the server's name"); },
        deleteServer);
    command<ServerArgs>(
        *server, c, "batch-add",
        "Write twelve relay servers named 0..11 with these settings (taken at the next "
        "start of glowdesk).",
        declareBatch, batchAddServers);

    command<NoArgs>(app, c, "zones", "List the zones.", {}, listZones);
    CLI::App* zone = group(app, "zone", "Add, rename and remove zones.");
    command<ZoneArgs>(
        *zone, c, "add", "Add a zone (0..255).",
        [](CLI::App& a, ZoneArgs& o) { declareZone(a, o, true); }, addZone);
    command<ZoneArgs>(
        *zone, c, "change", "Rename a zone.",
        [](CLI::App& a, ZoneArgs& o) { declareZone(a, o, true); }, changeZone);
    command<ZoneArgs>(
        *zone, c, "delete", "Remove a zone; its devices stay registered but leave the tree.",
        [](CLI::App& a, ZoneArgs& o) { declareZone(a, o, false); }, deleteZone);

    command<NoArgs>(app, c, "devices", "List the devices (signs).", {}, listDevices);
    CLI::App* device = group(app, "device", "Register, change and remove devices (signs).");
    command<DeviceArgs>(*device, c, "add", "Register a device (at most 256).", declareDevice,
                        addDevice)
        ->footer(
            "A direct TCP or UDP device needs --ip and --port, a serial one --serial-port, --baud "
            "and --timeout, one linked through a relay server --server. --width and --height "
            "give the screen size to compose for before the controller is installed.");
    command<DeviceArgs>(
        *device, c, "change", "Change a device; fields not given stay as they are.",
        [](CLI::App& a, DeviceArgs& o) {
            positional(a, "NAME", o.device, "the device's name");
            declareDevice(a, o);
        },
        changeDevice);
    command<DeviceArgs>(
        *device, c, "delete", "Remove a device.",
        [](CLI::App& a, DeviceArgs& o) { positional(a, "NAME", o.device, "the device's name"); },
        deleteDevice);
}

}  // namespace glow::ctl
