// The registry: relay servers, zones and devices, listed and edited through
// the registry's own checks (SiteRegistry), each change logged with what
// changed.
#include <array>

#include "core/common/decimal.h"
#include "core/common/gbk.h"
#include "core/device/route.h"
#include "core/oplog/entry_summaries.h"
#include "core/oplog/logged_operation.h"
#include "ops/internal.h"
#include "ops/operations.h"
#include "ops/site.h"
#include "core/site/ccust.h"

namespace glow::ops {
namespace {

// N is deduced from the array, so the whole fixed-size field reaches fieldBytes() with its length
// known; a plain char pointer would not compile here. The records keep their text as GBK, and
// everything shown, compared or logged below goes through this conversion.
template <size_t N>
QString text(const char (&field)[N]) {
    return fromGbk(fieldBytes(field));
}

const OperationSpec& spec(const char* name) {
    return specNamed(name);
}

// ---------------------------------------------------------------- what changed

struct ServerValues {
    // A decoded copy of one server record. It owns its strings, so a value taken before an edit
    // stays as it was when the registry writes over the slot.
    QString number, name, ip;
    int transport = 0, port = 0, timeout = 0;
    bool inUse = false;
    bool operator==(const ServerValues&) const = default;
};

// The initialiser is positional and must follow the member order of ServerValues. Transport, port
// and timeout are all plain numbers, so swapping two of them would still compile and only show up
// as wrong log entries.
ServerValues valuesOf(const ServerRecord& r) {
    return {text(r.number), text(r.name), text(r.ip), r.transport, r.port, r.timeout, r.inUse()};
}

// The tables as they were under the lock, just before the edit.
struct Before {
    // Servers are kept decoded, zones and devices as raw records whose text is converted when the
    // log entry is written. All three arrays share their index with the live tables, which lets
    // logChange() compare slot i with slot i.
    std::array<ServerValues, kServerCount> servers;
    std::array<ZoneRecord, kZoneCount> zones;
    std::array<DeviceRecord, kDeviceCount> devices;
    // Copies all three tables whichever one is being edited, because the hook that calls it is not
    // told which table or slot will change. It has to run before the first write, or the log would
    // compare the new values with themselves.
    void take(const Ccust& site) {
        for (int s = 0; s < kServerCount; ++s) servers[size_t(s)] = valuesOf(site.servers[s]);
        std::copy(std::begin(site.zones), std::end(site.zones), zones.begin());
        std::copy(std::begin(site.devices), std::end(site.devices), devices.begin());
    }
};

// Any value other than kUdp reads as TCP, including kSerial, so device transports have to go
// through deviceTransport().
const char* serverTransport(int t) {
    return t == kUdp ? "UDP" : "TCP";
}
// Serial is tested first because serverTransport() would name it TCP.
QString deviceTransport(int t) {
    return t == kSerial ? QStringLiteral("串口") : QString::fromLatin1(serverTransport(t));
}
// Any mode other than kThroughServer reads as a direct link.
QString linkName(int mode) {
    return mode == kThroughServer ? QStringLiteral("服务器") : QStringLiteral("直连");
}

// Adds nothing when both texts are equal, so callers can pass every field without testing it
// first. A port going from 5000 to 6000 gives "端口 5000→6000". The three texts are filled in by one
// arg() call, so a "%1" inside a name is not taken for a placeholder.
void compare(QStringList& changes, const QString& label, const QString& before,
             const QString& after) {
    if (before != after) changes << QStringLiteral("%1 %2→%3").arg(label, before, after);
}

// Each field of a device as the dialog names it, with its value.
QList<std::pair<QString, QString>> deviceFields(const DeviceRecord& d) {
    // These fields apply to every device. The order of the list is also the order in which the
    // changes appear in the log entry.
    QList<std::pair<QString, QString>> fields = {
        {QStringLiteral("名称"), text(d.name)},
        {QStringLiteral("区域号"), QString::number(d.zone)},
        {QStringLiteral("路口号"), QString::number(d.crossing)},
        {QStringLiteral("通讯方式"), deviceTransport(d.transport)},
        {QStringLiteral("连接方式"), linkName(d.linkMode)},
    };
    // Only the fields that matter for the device's kind of link are listed, so a leftover IP in a
    // serial device's record is not logged. The transport is tested before the link mode, which
    // means a serial device is never described by its server, whatever its link mode says.
    if (d.transport == kSerial) {
        fields << std::pair{QStringLiteral("串口"), text(d.serialPort)}
               << std::pair{QStringLiteral("波特率"), QString::number(d.baudRate)};
    } else if (d.linkMode == kThroughServer) {
        fields << std::pair{QStringLiteral("服务器"), text(d.server)};
    } else {
        fields << std::pair{QStringLiteral("IP"), text(d.ip)}
               << std::pair{QStringLiteral("端口"), QString::number(d.port)};
    }
    // One timeout is stored for every kind of link, so it is listed outside the branches.
    fields << std::pair{QStringLiteral("超时"), QString::number(d.timeout)};
    // A size of 0 by 0 counts as no planned size and is left out. Clearing a planned 64 by 32 is
    // therefore logged through the dropped-field loop in differences(), as "屏宽 64→" and "屏高 32→".
    if (d.plannedWidth != 0 || d.plannedHeight != 0)
        fields << std::pair{QStringLiteral("屏宽"), QString::number(d.plannedWidth)}
               << std::pair{QStringLiteral("屏高"), QString::number(d.plannedHeight)};
    return fields;
}

// Unlike a device, a server has the same labels whatever its transport, so comparing two servers
// never yields a field that only one side has.
QList<std::pair<QString, QString>> serverFields(const ServerValues& s) {
    return {{QStringLiteral("编号"), s.number},
            {QStringLiteral("名称"), s.name},
            {QStringLiteral("通讯方式"), QString::fromLatin1(serverTransport(s.transport))},
            {QStringLiteral("IP"), s.ip},
            {QStringLiteral("端口"), QString::number(s.port)},
            {QStringLiteral("超时"), QString::number(s.timeout)}};
}

// "名称 北口→北门" for every field that differs; an added entry lists its
// fields, a deleted one says so.
QStringList differences(const QList<std::pair<QString, QString>>& before,
                        const QList<std::pair<QString, QString>>& after, bool added, bool deleted) {
    // Deletion is tested first and wins over addition: a slot that was empty before and is empty
    // afterwards sets both flags and is reported as deleted. The old values are not listed for a
    // deletion.
    QStringList changes;
    if (deleted) return {QStringLiteral("删除")};
    if (added) {
        changes << QStringLiteral("添加");
        for (const auto& [label, value] : after) changes << label + QLatin1Char(' ') + value;
        return changes;
    }
    // Fields are matched by label and not by position, since the two lists may differ in length
    // and content when the kind of link changed. Labels must be unique within a list, or a later
    // value would replace an earlier one here.
    QMap<QString, QString> old;
    for (const auto& [label, value] : before) old.insert(label, value);
    // A label that is new on this side finds an empty old value. When a direct device with port
    // 5000 moves behind server A, this loop adds "服务器 →A", and the loop after it adds "端口 5000→"
    // for the field that is gone.
    for (const auto& [label, value] : after) compare(changes, label, old.value(label), value);
    for (const auto& [label, value] : before)
        if (!std::any_of(after.begin(), after.end(),
                         [&](const auto& f) { return f.first == label; }))
            changes << QStringLiteral("%1 %2→").arg(label, value);
    return changes;
}

// Gives name, zone and crossing together, the same three values that make up the SignRef of a
// device's log entry.
QString signWhat(const DeviceRecord& d) {
    return QStringLiteral("设备 %1 (区域%2 路口%3)").arg(text(d.name)).arg(d.zone).arg(d.crossing);
}

// Says which table outcome.index points into. ServerBatch has no single slot and is logged from
// its input instead.
enum class Table { Server, Zone, Device, ServerBatch };

// One log entry for a registry edit that was done.
void logChange(Call& call, Table table, const SiteOutcome& outcome, const Before& before,
               const ServerInput* batch) {
    // This is read after the edit while edit() still holds the lock, so the tables show the new
    // state and no later edit can mix into the entry.
    const Ccust& site = call.site.registry();
    const int i = outcome.index;
    switch (table) {
        // The batch pointer is dereferenced without a test: whoever passes ServerBatch must pass
        // the input too, as batchAddServers() does. The values are logged as they were entered and
        // not read back from the tables.
        case Table::ServerBatch:
            LoggedOperation::recordChange(
                call.log(), site, -1, oplog::op::kRegistry,
                log_summary::change(
                    QStringLiteral("服务器0..11"),
                    {QStringLiteral("批量添加"),
                     QStringLiteral("通讯方式 ") +
                         QString::fromLatin1(serverTransport(batch->transport)),
                     QStringLiteral("IP ") + batch->ip, QStringLiteral("端口 ") + batch->port,
                     QStringLiteral("超时 ") + batch->timeout}),
                0, outcome.text);
            return;
        case Table::Server: {
            // An index outside the table writes no log entry and keeps the array accesses below in
            // range. The zone and device cases do the same with their own table sizes.
            if (i < 0 || i >= kServerCount) return;
            const ServerValues& was = before.servers[size_t(i)];
            const ServerValues now = valuesOf(site.servers[i]);
            // After a deletion the slot is no longer in use, so the name comes from the copy taken
            // before it. A renamed server is logged under its new name, with the old one in the
            // list of changes.
            const ServerValues& named = now.inUse ? now : was;
            LoggedOperation::recordChange(
                call.log(), site, -1, oplog::op::kRegistry,
                log_summary::change(
                    QStringLiteral("服务器 %1").arg(named.name),
                    differences(serverFields(was), serverFields(now), !was.inUse, !now.inUse)),
                0, outcome.text);
            return;
        }
        case Table::Zone: {
            if (i < 0 || i >= kZoneCount) return;
            const ZoneRecord& was = before.zones[size_t(i)];
            const ZoneRecord& now = site.zones[i];
            // Zones do not go through differences(): for a zone still in use only the name is
            // compared. Deletion is tested first here too, and the old record then supplies the
            // name for the entry.
            QStringList changes;
            if (!now.inUse())
                changes << QStringLiteral("删除");
            else if (!was.inUse())
                changes << QStringLiteral("添加");
            else
                compare(changes, QStringLiteral("名称"), text(was.name), text(now.name));
            LoggedOperation::recordChange(
                call.log(), site, -1, oplog::op::kRegistry,
                log_summary::change(
                    QStringLiteral("区域%1 %2").arg(i).arg(text((now.inUse() ? now : was).name)),
                    changes),
                0, outcome.text);
            return;
        }
        case Table::Device: {
            if (i < 0 || i >= kDeviceCount) return;
            // These references stay valid through the case because the copy and the live table
            // both outlive it and the lock is held.
            const DeviceRecord& was = before.devices[size_t(i)];
            const DeviceRecord& now = site.devices[i];
            const DeviceRecord& named = now.inUse() ? now : was;
            // deviceFields() is called separately on the old and the new record, so each side
            // lists the fields of its own kind of link. Added and deleted follow from whether the
            // slot was in use before and is now.
            const QString summary = log_summary::change(
                signWhat(named),
                differences(deviceFields(was), deviceFields(now), !was.inUse(), !now.inUse()));
            // A deleted device is named as it was, so that the sign's log finds it.
            LoggedOperation::recordChange(
                call.log(), oplog::SignRef{text(named.name), named.zone, named.crossing},
                oplog::op::kRegistry, summary, 0, outcome.text);
            return;
        }
    }
}

// Runs a registry edit: under the registry's locks, the entry's slot closed
// before it changes where a monitor runs (it starts again from a closed
// slot), the outcome as the result, the change logged.
void edit(Call& call, Result<SiteOutcome>& result, Table table, const QString& nothing,
          const std::function<SiteOutcome(SiteRegistry&)>& run,
          const ServerInput* batch = nullptr) {
    Site& site = call.site;
    // Held to the end of the function, so the copy, the closing of slots, the edit and the log
    // entry all see one state of the tables.
    std::lock_guard lock(site.registryMutex());
    Ccust& tables = site.registry();
    SiteRegistry registry(tables);
    Before before;
    // The hook keeps references to locals of this function, which is sound because the registry
    // object lives no longer than they do. Until the hook runs, the copy holds only initial
    // values; logChange() reads it after a Done outcome.
    registry.setBeforeEdit([&] { before.take(tables); });
    // Without monitor routes there is no slot to close, and the edit runs with the copying hook
    // alone.
    if (DeviceRoutes* routes = site.monitorRoutes()) {
        // The hook runs before the entry is written, so it still sees the old record. A slot that
        // had no name is skipped, as when a server is added to an empty place.
        registry.setBeforeServerChange([&tables, routes](int s) {
            if (tables.servers[s].named()) routes->closeServer(s);
        });
        // Devices behind a server have no slot of their own. The online
        // state stays until the tree is built again, so that the device
        // poller does not reconnect with the old entry meanwhile.
        registry.setBeforeDeviceChange([&tables, routes](int d) {
            const DeviceRecord& device = tables.devices[d];
            // The test uses the old link mode, so a direct device being moved behind a server
            // still gets its own slot closed. Serial devices built by deviceInput() carry kDirect
            // and are closed as well.
            if (device.inUse() && device.linkMode == kDirect) routes->closeDevice(d);
        });
    }
    // The hooks must be set before this call, since the registry calls them from inside the edit.
    const SiteOutcome outcome = run(registry);
    // Stored for every kind of outcome, before any of the fail() calls below.
    result.value = outcome;
    switch (outcome.kind) {
        case SiteOutcome::Kind::Done:
            // The message is set before logging, so it is in place even when logChange() returns
            // early on an index out of range.
            result.message = outcome.text;
            logChange(call, table, outcome, before, batch);
            return;
        // The failing cases have neither break nor return: they count on fail() not coming back,
        // and would otherwise run into the next case.
        case SiteOutcome::Kind::Refused:
            fail(Status::Refused, outcome.text);
        case SiteOutcome::Kind::Failed:
            fail(Status::Failed, outcome.text);
        // Number fields arrive as text and may turn out not to be decimal. That is bad input,
        // hence Invalid, and the message is built from the field and its text.
        case SiteOutcome::Kind::NotDecimal:
            fail(Status::Invalid, conversionErrorText(outcome.field, outcome.text));
        // What "nothing done" means depends on the operation, so the caller supplies the wording:
        // a full table for an added server or device, "nothing changed" for a change.
        case SiteOutcome::Kind::Nothing:
            fail(Status::Refused, nothing);
    }
}

// ---------------------------------------------------------------- inputs

ServerInput serverInput(const ServerFields& f, const ServerRecord* current) {
    // Starts from the current record, if there is one, and lays the given fields over it. With
    // only port "6000" given for a server with timeout 5, the result has port "6000", timeout "5"
    // and the old name, number, IP and transport. Without a record, fields not given keep the
    // initial values of ServerInput.
    ServerInput in;
    if (current) {
        in.number = text(current->number);
        in.name = text(current->name);
        in.transport = current->transport;
        in.ip = text(current->ip);
        // Port and timeout go back to text because the input carries them as entered; the decimal
        // check then treats kept and newly given values alike.
        in.port = QString::number(current->port);
        in.timeout = QString::number(current->timeout);
    }
    // What counts is whether a field was given and not whether it has content, so an empty text
    // given on purpose replaces the old value.
    if (f.number) in.number = *f.number;
    if (f.name) in.name = *f.name;
    if (f.transport) in.transport = *f.transport;
    if (f.ip) in.ip = *f.ip;
    if (f.port) in.port = *f.port;
    if (f.timeout) in.timeout = *f.timeout;
    return in;
}

DeviceInput deviceInput(const DeviceFields& f, const DeviceRecord* current) {
    // Works like serverInput(): the record first, the given fields over it, then one rule that
    // depends on the result. checkDeviceInput() is meant to see this merged input and not the bare
    // fields.
    DeviceInput in;
    if (current) {
        in.name = text(current->name);
        in.zone = current->zone;
        in.crossing = current->crossing;
        in.transport = current->transport;
        in.linkMode = current->linkMode;
        in.ip = text(current->ip);
        in.port = QString::number(current->port);
        // The record has one timeout and the input has two, one for each kind of link. Filling
        // both keeps the value right even when the transport changes further down.
        in.networkTimeout = in.serialTimeout = QString::number(current->timeout);
        in.serialPort = text(current->serialPort);
        // A baud rate of 0 is not carried over as "0", which checkDeviceInput() would take for a
        // given rate when a network device is turned into a serial one.
        if (current->baudRate > 0) in.baudRate = QString::number(current->baudRate);
        in.server = text(current->server);
        // The size is carried over only when both sides are set. Giving width 64 for a device
        // planned as 32 by 16 yields 64 by 16; without a stored size the height stays as
        // DeviceInput initialises it.
        if (current->plannedWidth != 0 && current->plannedHeight != 0) {
            in.screenWidth = QString::number(current->plannedWidth);
            in.screenHeight = QString::number(current->plannedHeight);
        }
    }
    if (f.name) in.name = *f.name;
    if (f.zone) in.zone = *f.zone;
    if (f.crossing) in.crossing = *f.crossing;
    if (f.transport) in.transport = *f.transport;
    if (f.linkMode) in.linkMode = *f.linkMode;
    if (f.ip) in.ip = *f.ip;
    if (f.port) in.port = *f.port;
    // The one timeout field goes to both inputs, for the same reason as above.
    if (f.timeout) in.networkTimeout = in.serialTimeout = *f.timeout;
    if (f.serialPort) in.serialPort = *f.serialPort;
    if (f.baudRate) in.baudRate = *f.baudRate;
    if (f.server) in.server = *f.server;
    if (f.width) in.screenWidth = QString::number(*f.width);
    if (f.height) in.screenHeight = QString::number(*f.height);
    // Has to come after the overrides: a device kept behind a server and now given a serial
    // transport would otherwise hold on to kThroughServer, and so would one given that link mode
    // explicitly.
    if (in.transport == kSerial) in.linkMode = kDirect;
    return in;
}

// Checks that the fields needed by the chosen kind of link are present, and names the missing
// options. Whether a number is decimal or a name acceptable is left to the registry. It runs on
// the operations that take DeviceFields; those that take a DeviceInput go straight to edit().
void checkDeviceInput(const DeviceInput& in) {
    // Negative numbers stand for values not given, so zone 0 and crossing 0 pass.
    if (in.name.isEmpty() || in.zone < 0 || in.crossing < 0 || in.transport < 0 || in.linkMode < 0)
        fail(Status::Invalid, "missing --name, --zone, --crossing, --transport or --link");
    if (in.transport == kSerial &&
        (in.serialPort.isEmpty() || in.baudRate.isEmpty() || in.serialTimeout.isEmpty()))
        fail(Status::Invalid, "a serial device needs --serial-port, --baud and --timeout");
    if (in.transport != kSerial && in.linkMode == kThroughServer && in.server.isEmpty())
        fail(Status::Invalid, "a device linked through a server needs --server");
    if (in.transport != kSerial && in.linkMode == kDirect && (in.ip.isEmpty() || in.port.isEmpty()))
        fail(Status::Invalid, "a direct TCP or UDP device needs --ip and --port");
    // Both texts empty means no planned size and passes, as do both filled in; only one of the two
    // is refused.
    if (in.screenWidth.isEmpty() != in.screenHeight.isEmpty())
        fail(Status::Invalid, "a planned screen size needs both --width and --height");
}

// Turns a name into the slot index that the registry's edits take. It does not return on an
// unknown name, so callers use the index without testing it.
int serverNamed(Call& call, const QString& name) {
    const int index = SiteRegistry(call.site.registry()).findServer(name);
    if (index < 0) fail(Status::NotFound, QString("no relay server named \"%1\"").arg(name));
    return index;
}

// The same contract as serverNamed(), for the device table.
int deviceNamed(Call& call, const QString& name) {
    const int index = SiteRegistry(call.site.registry()).findDevice(name);
    if (index < 0) fail(Status::NotFound, QString("no device named \"%1\"").arg(name));
    return index;
}

// Compares the stored zone number of slots in use, so an unknown zone ends as NotFound here before
// an edit is started.
void zoneMustExist(Call& call, int number) {
    for (const ZoneRecord& z : call.site.registry().zones)
        if (z.inUse() && z.number == number) return;
    fail(Status::NotFound, QString("no zone %1").arg(number));
}

}  // namespace

// ---------------------------------------------------------------- lists

Result<std::vector<ServerInfo>> Operations::servers(const Caller& caller) {
    return runOperation<Result<std::vector<ServerInfo>>>(
        site_, caller, spec("servers"), [](Call& call, auto& result) {
            // The lock covers the whole walk, and each entry is copied into the result as decoded
            // text, so the list stays usable after the lock is released.
            std::lock_guard lock(call.site.registryMutex());
            const Ccust& site = call.site.registry();
            for (int s = 0; s < kServerCount; ++s) {
                const ServerRecord& r = site.servers[s];
                // A slot is skipped only when it is neither in use nor named, so an entry that has
                // just a name is still listed.
                if (!r.inUse() && !r.named()) continue;
                // The slot index comes first; it is the index that the overloads of changeServer()
                // and deleteServer() without a name expect.
                result.value.push_back(
                    {s, text(r.number), text(r.name), r.transport, text(r.ip), r.port, r.timeout});
            }
        });
}

Result<std::vector<ZoneInfo>> Operations::zones(const Caller& caller) {
    return runOperation<Result<std::vector<ZoneInfo>>>(
        site_, caller, spec("zones"), [](Call& call, auto& result) {
            std::lock_guard lock(call.site.registryMutex());
            const Ccust& site = call.site.registry();
            // Both the slot and the stored zone number are returned, since the number is what
            // changeZone() and deleteZone() take.
            for (int z = 0; z < kZoneCount; ++z)
                if (site.zones[z].inUse())
                    result.value.push_back({z, site.zones[z].number, text(site.zones[z].name)});
        });
}

Result<std::vector<DeviceInfo>> Operations::devices(const Caller& caller) {
    return runOperation<Result<std::vector<DeviceInfo>>>(
        site_, caller, spec("devices"), [](Call& call, auto& result) {
            std::lock_guard lock(call.site.registryMutex());
            const Ccust& site = call.site.registry();
            // Slots not in use are skipped but the others keep their index d, so the position in
            // the returned list is not the slot index. The link mode is reduced to whether the
            // device goes through a server.
            for (int d = 0; d < kDeviceCount; ++d) {
                const DeviceRecord& r = site.devices[d];
                if (!r.inUse()) continue;
                result.value.push_back({d, text(r.name), r.zone, r.crossing, r.transport,
                                        r.linkMode == kThroughServer, text(r.ip), r.port,
                                        text(r.serialPort), r.baudRate, r.timeout, text(r.server),
                                        r.plannedWidth, r.plannedHeight});
            }
        });
}

// ---------------------------------------------------------------- servers

Result<SiteOutcome> Operations::addServer(const Caller& caller, const ServerInput& input) {
    return runOperation<Result<SiteOutcome>>(
        site_, caller, spec("server add"), [&](Call& call, auto& result) {
            // The size in this message is plain text and does not follow kServerCount.
            edit(call, result, Table::Server, "the server table is full (12 entries)",
                 [&](SiteRegistry& r) { return r.addServer(input); });
        });
}

Result<SiteOutcome> Operations::changeServer(const Caller& caller, const QString& name,
                                             const ServerFields& fields) {
    return runOperation<Result<SiteOutcome>>(
        site_, caller, spec("server change"), [&](Call& call, auto& result) {
            const int index = serverNamed(call, name);
            // The current record fills in whatever the caller left out, so a change by name needs
            // only the fields that differ.
            const ServerInput input = serverInput(fields, &call.site.registry().servers[index]);
            edit(call, result, Table::Server, "nothing changed",
                 [&](SiteRegistry& r) { return r.changeServer(index, input); });
        });
}

Result<SiteOutcome> Operations::changeServer(const Caller& caller, int index,
                                             const ServerInput& input) {
    return runOperation<Result<SiteOutcome>>(
        site_, caller, spec("server change"), [&](Call& call, auto& result) {
            // Here the input is complete and replaces the entry as a whole: nothing is merged from
            // the record, and the index goes to the registry as given.
            edit(call, result, Table::Server, "nothing changed",
                 [&](SiteRegistry& r) { return r.changeServer(index, input); });
        });
}

Result<SiteOutcome> Operations::deleteServer(const Caller& caller, const QString& name) {
    return runOperation<Result<SiteOutcome>>(
        site_, caller, spec("server delete"), [&](Call& call, auto& result) {
            const int index = serverNamed(call, name);
            edit(call, result, Table::Server, "nothing deleted",
                 [&](SiteRegistry& r) { return r.deleteServer(index); });
        });
}

Result<SiteOutcome> Operations::deleteServer(const Caller& caller, int index) {
    return runOperation<Result<SiteOutcome>>(
        site_, caller, spec("server delete"), [&](Call& call, auto& result) {
            edit(call, result, Table::Server, "nothing deleted",
                 [&](SiteRegistry& r) { return r.deleteServer(index); });
        });
}

Result<SiteOutcome> Operations::batchAddServers(const Caller& caller, const ServerInput& input) {
    return runOperation<Result<SiteOutcome>>(
        site_, caller, spec("server batch-add"), [&](Call& call, auto& result) {
            // The input is passed twice: to the registry for the edit, and by address for the log
            // entry, which has no single slot to describe. It outlives the call, so the pointer
            // stays valid.
            edit(
                call, result, Table::ServerBatch, "nothing written",
                [&](SiteRegistry& r) { return r.batchAddServers(input); }, &input);
        });
}

// ---------------------------------------------------------------- zones

Result<SiteOutcome> Operations::addZone(const Caller& caller, const ZoneInput& input) {
    return runOperation<Result<SiteOutcome>>(
        site_, caller, spec("zone add"), [&](Call& call, auto& result) {
            edit(call, result, Table::Zone, "nothing added",
                 [&](SiteRegistry& r) { return r.addZone(input); });
        });
}

Result<SiteOutcome> Operations::changeZone(const Caller& caller, int number, const QString& name) {
    return runOperation<Result<SiteOutcome>>(
        site_, caller, spec("zone change"), [&](Call& call, auto& result) {
            // Tells an unknown zone apart from a change that did nothing: the first ends as
            // NotFound here, the second as Refused in edit().
            zoneMustExist(call, number);
            edit(call, result, Table::Zone, "nothing changed", [&](SiteRegistry& r) {
                // The flag is what the other overload calls rowShowsZone. It is true here because
                // the check above has already found the zone.
                return r.changeZone({number, name}, true);
            });
        });
}

Result<SiteOutcome> Operations::deleteZone(const Caller& caller, int number) {
    return runOperation<Result<SiteOutcome>>(
        site_, caller, spec("zone delete"), [&](Call& call, auto& result) {
            zoneMustExist(call, number);
            // The dialog deletes what its fields show.
            const ZoneInput input{number, text(call.site.registry().zones[number].name)};
            // The input holds the stored name together with the number, so the registry gets the
            // same pair it would get from a dialog row showing this zone.
            edit(call, result, Table::Zone, "nothing deleted",
                 [&](SiteRegistry& r) { return r.deleteZone(input, true); });
        });
}

Result<SiteOutcome> Operations::changeZone(const Caller& caller, const ZoneInput& input,
                                           bool rowShowsZone) {
    return runOperation<Result<SiteOutcome>>(
        site_, caller, spec("zone change"), [&](Call& call, auto& result) {
            // No check for the zone comes first: the number, the name and the caller's flag go to
            // the registry as they are, and its outcome decides the status.
            edit(call, result, Table::Zone, "nothing changed",
                 [&](SiteRegistry& r) { return r.changeZone(input, rowShowsZone); });
        });
}

Result<SiteOutcome> Operations::deleteZone(const Caller& caller, const ZoneInput& input,
                                           bool rowShowsZone) {
    return runOperation<Result<SiteOutcome>>(
        site_, caller, spec("zone delete"), [&](Call& call, auto& result) {
            edit(call, result, Table::Zone, "nothing deleted",
                 [&](SiteRegistry& r) { return r.deleteZone(input, rowShowsZone); });
        });
}

// ---------------------------------------------------------------- devices

Result<SiteOutcome> Operations::addDevice(const Caller& caller, const DeviceFields& fields) {
    return runOperation<Result<SiteOutcome>>(
        site_, caller, spec("device add"), [&](Call& call, auto& result) {
            // With no current record, required fields that were not given stay unset and are
            // caught by the check on the next line.
            const DeviceInput input = deviceInput(fields, nullptr);
            checkDeviceInput(input);
            edit(call, result, Table::Device, "the device table is full (256 entries)",
                 [&](SiteRegistry& r) { return r.addDevice(input); });
        });
}

Result<SiteOutcome> Operations::changeDevice(const Caller& caller, const QString& name,
                                             const DeviceFields& fields) {
    return runOperation<Result<SiteOutcome>>(
        site_, caller, spec("device change"), [&](Call& call, auto& result) {
            const int index = deviceNamed(call, name);
            const DeviceInput input = deviceInput(fields, &call.site.registry().devices[index]);
            // Checked after merging, so values kept from the record count as given. Changing only
            // the transport to serial passes if the record already has a serial port, baud rate
            // and timeout. A failure here comes before edit(), so no slot is closed and no change
            // is logged.
            checkDeviceInput(input);
            edit(call, result, Table::Device, "nothing changed",
                 [&](SiteRegistry& r) { return r.changeDevice(index, input); });
        });
}

Result<SiteOutcome> Operations::deleteDevice(const Caller& caller, const QString& name) {
    return runOperation<Result<SiteOutcome>>(
        site_, caller, spec("device delete"), [&](Call& call, auto& result) {
            const int index = deviceNamed(call, name);
            edit(call, result, Table::Device, "nothing deleted",
                 [&](SiteRegistry& r) { return r.deleteDevice(index); });
        });
}

Result<SiteOutcome> Operations::addDevice(const Caller& caller, const DeviceInput& input) {
    return runOperation<Result<SiteOutcome>>(
        site_, caller, spec("device add"), [&](Call& call, auto& result) {
            // Skips deviceInput() and checkDeviceInput(), so the rule that a serial device has a
            // direct link is not applied on this path; the input reaches the registry unchanged.
            edit(call, result, Table::Device, "the device table is full (256 entries)",
                 [&](SiteRegistry& r) { return r.addDevice(input); });
        });
}

Result<SiteOutcome> Operations::changeDevice(const Caller& caller, int index,
                                             const DeviceInput& input) {
    return runOperation<Result<SiteOutcome>>(
        site_, caller, spec("device change"), [&](Call& call, auto& result) {
            edit(call, result, Table::Device, "nothing changed",
                 [&](SiteRegistry& r) { return r.changeDevice(index, input); });
        });
}

Result<SiteOutcome> Operations::deleteDevice(const Caller& caller, int index) {
    return runOperation<Result<SiteOutcome>>(
        site_, caller, spec("device delete"), [&](Call& call, auto& result) {
            // The log entry can still name the device, because edit() copies the tables before the
            // slot is cleared.
            edit(call, result, Table::Device, "nothing deleted",
                 [&](SiteRegistry& r) { return r.deleteDevice(index); });
        });
}

}  // namespace glow::ops
