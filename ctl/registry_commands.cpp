// The site registry: relay servers, zones and devices.
#include <QJsonArray>
#include <QJsonObject>

#include "cli.h"
#include "core/site/ccust.h"

namespace glow::ctl {
namespace {

void listServers(Context& c, const NoArgs&) {
    const auto servers = c.value(c.ops().servers(c.caller()));
    if (c.json()) return c.print(ops::toJsonArray(servers));
    // The first row holds the column titles, so an empty registry still gives printTable a header.
    // JSON output has already returned by here and never pays for the rows.
    QList<QStringList> rows = {{"INDEX", "NUMBER", "NAME", "TRANSPORT", "IP", "PORT", "TIMEOUT"}};
    for (const ops::ServerInfo& s : servers)
        rows << QStringList{QString::number(s.index),       s.number, s.name,
                            ops::transportKey(s.transport), s.ip,     QString::number(s.port),
                            QString::number(s.timeout)};
    c.printTable(rows);
}

void listZones(Context& c, const NoArgs&) {
    const auto zones = c.value(c.ops().zones(c.caller()));
    if (c.json()) return c.print(ops::toJsonArray(zones));
    QList<QStringList> rows = {{"INDEX", "NUMBER", "NAME"}};
    for (const ops::ZoneInfo& z : zones)
        rows << QStringList{QString::number(z.index), QString::number(z.number), z.name};
    c.printTable(rows);
}

void listDevices(Context& c, const NoArgs&) {
    const auto devices = c.value(c.ops().devices(c.caller()));
    if (c.json()) return c.print(ops::toJsonArray(devices));
    QList<QStringList> rows = {
        {"INDEX", "NAME", "ZONE", "CROSSING", "TRANSPORT", "LINK", "ADDRESS", "TIMEOUT"}};
    for (const ops::DeviceInfo& d : devices) {
        // The order of the tests matters: a relayed device shows "via " and its server's name
        // whatever its transport is, and only a direct one is told apart by transport. A serial
        // device on ttyS0 at 9600 reads "ttyS0 @9600", and the rest read as ip:port.
        const QString address = d.relayed ? "via " + d.server
                                : d.transport == kSerial
                                    ? QString("%1 @%2").arg(d.serialPort).arg(d.baudRate)
                                    : QString("%1:%2").arg(d.ip).arg(d.port);
        rows << QStringList{QString::number(d.index),
                            d.name,
                            QString::number(d.zone),
                            QString::number(d.crossing),
                            ops::transportKey(d.transport),
                            d.relayed ? "server" : "direct",
                            address,
                            QString::number(d.timeout)};
    }
    c.printTable(rows);
}

// A registry edit's success message.
void report(Context& c, const ops::Result<SiteOutcome>& result) {
    // The result is checked before its message is printed. Every add, change and delete handler
    // below ends here, so a new edit command should do the same to keep its output alike.
    c.check(result);
    c.out() << result.message << '\n';
}

// Serial is offered for devices only; a relay server can be given just tcp or udp.
const std::vector<std::string> kServerTransports = {"tcp", "udp"};
const std::vector<std::string> kDeviceTransports = {"tcp", "udp", "serial"};
const std::vector<std::string> kLinks = {"direct", "server"};

// Numbers stay text here: the registry converts them as the dialogs do.
struct ServerArgs {
    std::string server;  // the one to change or delete
    // An unset optional means the option was not on the command line. A change depends on this to
    // leave such a field alone, so these must not become plain strings, where "not given" and
    // "given empty" look the same.
    std::optional<std::string> number, name, ip, port, timeout;
    std::optional<int> transport;
};

// Shared by add and change: the same six options are bound in both, but with adding set each is
// also required. The positional name of the server to change is not declared here, since an add
// has none.
void declareServer(CLI::App& a, ServerArgs& o, bool adding) {
    std::vector<CLI::Option*> fields = {
        textOption(a, "--number", o.number, "TEXT",
                   "the server's number (its entry is in use when set)"),
        textOption(a, "--name", o.name, "NAME", adding ? "unique name" : "new name"),
        choiceOption(a, "--transport", o.transport, kServerTransports, "how glowdesk reaches it"),
        textOption(a, "--ip", o.ip, "IP", "dotted IPv4 address"),
        textOption(a, "--port", o.port, "PORT", "port number"),
        textOption(a, "--timeout", o.timeout, "MS", "receive timeout in milliseconds")};
    // CLI11 refuses the command line when a required option is missing, so addServer runs only
    // with all six fields set.
    if (adding)
        for (CLI::Option* f : fields) f->required();
}

// Leaves out --number and --name because the batch writes its own names; serverInput() then hands
// both on as empty strings.
void declareBatch(CLI::App& a, ServerArgs& o) {
    choiceOption(a, "--transport", o.transport, kServerTransports, "how glowdesk reaches them")
        ->required();
    textOption(a, "--ip", o.ip, "IP", "dotted IPv4 address")->required();
    textOption(a, "--port", o.port, "PORT", "port number")->required();
    textOption(a, "--timeout", o.timeout, "MS", "receive timeout in milliseconds")->required();
}

// Converts without losing the difference between absent and present: an option not given stays
// nullopt, and one given as an empty string still comes out as a set value.
std::optional<QString> given(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return ctl::text(*value);
}

ops::ServerFields serverFields(const ServerArgs& o) {
    // The values are matched to the members of ServerFields by position, and the five texts have
    // the same type, so the compiler would not notice two of them swapped. Transport comes last
    // here but third in serverInput().
    return {given(o.number), given(o.name),    given(o.ip),
            given(o.port),   given(o.timeout), o.transport};
}

// Every field given (an add, a batch).
ServerInput serverInput(const ServerArgs& o) {
    // The fallbacks matter for a batch, which has no number or name. The -1 for a missing
    // transport is not reached from the commands below, as both add and batch-add require
    // --transport.
    return {given(o.number).value_or(QString()),
            given(o.name).value_or(QString()),
            o.transport.value_or(-1),
            given(o.ip).value_or(QString()),
            given(o.port).value_or(QString()),
            given(o.timeout).value_or(QString())};
}

void addServer(Context& c, const ServerArgs& o) {
    report(c, c.ops().addServer(c.caller(), serverInput(o)));
}

void changeServer(Context& c, const ServerArgs& o) {
    // The positional name picks the entry and the fields carry what is new, so a rename passes
    // both names: the old one from o.server and the new one inside serverFields().
    report(c, c.ops().changeServer(c.caller(), ctl::text(o.server), serverFields(o)));
}

void deleteServer(Context& c, const ServerArgs& o) {
    report(c, c.ops().deleteServer(c.caller(), ctl::text(o.server)));
}

void batchAddServers(Context& c, const ServerArgs& o) {
    report(c, c.ops().batchAddServers(c.caller(), serverInput(o)));
}

struct ZoneArgs {
    // The default 0 is itself a valid zone number and can't serve as a sign of "not given"; NUMBER
    // being required is what keeps a forgotten number from meaning zone 0.
    int number = 0;
    std::string name;
};

void declareZone(CLI::App& a, ZoneArgs& o, bool withName) {
    // Both ends of the range are accepted, so 0 and 255 pass and 256 is turned down while parsing,
    // before a handler runs.
    a.add_option("NUMBER", o.number, "zone number, 0..255")->required()->check(CLI::Range(0, 255));
    if (withName) positional(a, "NAME", o.name, "zone name");
}

void addZone(Context& c, const ZoneArgs& o) {
    report(c, c.ops().addZone(c.caller(), {o.number, ctl::text(o.name)}));
}

void changeZone(Context& c, const ZoneArgs& o) {
    // The number is the key and stays as it is; only the name is replaced.
    report(c, c.ops().changeZone(c.caller(), o.number, ctl::text(o.name)));
}

void deleteZone(Context& c, const ZoneArgs& o) {
    report(c, c.ops().deleteZone(c.caller(), o.number));
}

struct DeviceArgs {
    std::string device;  // the one to change or delete
    std::optional<std::string> name, ip, port, timeout, serialPort, baud, server;
    std::optional<int> zone, crossing, transport, link;
    std::optional<int> width, height;
};

// Nothing is marked required, not even for an add, because the fields a device needs depend on its
// transport and link. The parser therefore lets an incomplete set through to ops, and the footer
// of "device add" tells the user which options belong together.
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

// Serves both add and change. Texts go through given() and numbers are copied as optionals, so an
// option not given reaches ops unset. A new option needs a line here as well as in DeviceArgs and
// declareDevice(), or its value is silently dropped.
ops::DeviceFields deviceFields(const DeviceArgs& o) {
    ops::DeviceFields f;
    f.name = given(o.name);
    f.ip = given(o.ip);
    f.port = given(o.port);
    f.timeout = given(o.timeout);
    f.serialPort = given(o.serialPort);
    f.baudRate = given(o.baud);
    f.server = given(o.server);
    f.zone = o.zone;
    f.crossing = o.crossing;
    f.transport = o.transport;
    f.linkMode = o.link;
    f.width = o.width;
    f.height = o.height;
    return f;
}

void addDevice(Context& c, const DeviceArgs& o) {
    report(c, c.ops().addDevice(c.caller(), deviceFields(o)));
}

void changeDevice(Context& c, const DeviceArgs& o) {
    // As with servers, o.device names the existing entry, while a --name among the fields is its
    // new name.
    report(c, c.ops().changeDevice(c.caller(), ctl::text(o.device), deviceFields(o)));
}

void deleteDevice(Context& c, const DeviceArgs& o) {
    report(c, c.ops().deleteDevice(c.caller(), ctl::text(o.device)));
}

}  // namespace

// Each command ties an argument struct to two functions: one that binds options to the struct's
// fields, and a handler that receives the filled struct. A field that the first doesn't bind keeps
// its default in the handler, so the two must be changed together.
void addRegistryCommands(CLI::App& app, Context& c) {
    command<NoArgs>(app, c, "servers", "List the relay servers.", {}, listServers);
    CLI::App* server = group(app, "server", "Register, change and remove relay servers.");
    command<ServerArgs>(
        *server, c, "add", "Register a relay server (at most 12).",
        [](CLI::App& a, ServerArgs& o) { declareServer(a, o, true); }, addServer);
    command<ServerArgs>(
        *server, c, "change", "Change a relay server; fields not given stay as they are.",
        [](CLI::App& a, ServerArgs& o) {
            // The positional NAME and the --name option fill different fields: "server change A
            // --name B" puts A in o.server and B in o.name, which renames A to B.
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
    // Passing false leaves NAME undeclared, so "zone delete 7" takes the number alone and o.name
    // stays empty; deleteZone doesn't read it.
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
    // Only the positional name is bound, so the other DeviceArgs fields stay unset; deleteDevice
    // reads nothing but o.device.
    command<DeviceArgs>(
        *device, c, "delete", "Remove a device.",
        [](CLI::App& a, DeviceArgs& o) { positional(a, "NAME", o.device, "the device's name"); },
        deleteDevice);
}

}  // namespace glow::ctl
