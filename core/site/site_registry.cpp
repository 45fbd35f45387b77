/*
 * Carries out the operator's additions, changes and deletions of servers, zones and devices,
 * keeping the INI files and the tables in memory in step. An edit runs inside locked(), which
 * takes the registry lock and first reloads tables that another program has changed, so checks
 * against existing entries see the current state. The section is saved first and the record in
 * memory is set only after the save succeeded; the batch addition writes the file alone. An
 * entry's index is also its section number, so entries never move when others are deleted. Results
 * come back as a SiteOutcome.
 */
#include "core/site/site_registry.h"

#include <QStringEncoder>
#include <memory>
#include <optional>
#include <span>

#include "core/common/decimal.h"
#include "core/common/gbk.h"
#include "core/common/ini_file.h"
#include "core/site/ccust.h"

namespace glow {
namespace {

// The keys that eraseSection() deletes. The write functions below spell the names out again, so a
// renamed key has to change in both places.
const char* const kServerKeys[] = {"编号", "名称", "通讯方式", "IP地址", "端口", "超时"};
const char* const kZoneKeys[] = {"区域号", "区域名"};
const char* const kDeviceKeys[] = {"名称", "区域号", "路口号", "方式", "模式",  "IP地址",
                                   "端口", "串口",   "波特率", "超时", "服务器"};

// For an incomplete server or device form, an index out of range or a full table: the edit ends
// without a message of its own.
SiteOutcome nothing() {
    return {};
}
SiteOutcome refused(const char* utf8) {
    return {SiteOutcome::Kind::Refused, QString::fromUtf8(utf8), -1, {}};
}
// The index tells the caller which entry was touched; the batch addition passes -1 because it
// concerns no single one.
SiteOutcome done(const char* utf8, int index) {
    return {SiteOutcome::Kind::Done, QString::fromUtf8(utf8), index, {}};
}
SiteOutcome failedWith(const FileStatus& status) {
    return {SiteOutcome::Kind::Failed, status.message(), -1, {}};
}
// The entry the user chose by its index holds another one now.
SiteOutcome changedElsewhere() {
    return refused("该条目已被其他程序修改，请重新选择");
}

QByteArray number(int32_t value) {
    return QByteArray::number(value);
}

// Converts the input fields in order and keeps the first reason to refuse
// them; later conversions do nothing once one has failed, so that nothing is
// stored from a partly valid input.
class FieldChecks {
public:
    // Text for a fixed-width field: GBK bytes that fit `limit`, no control
    // characters (they would break the INI line), nothing GBK cannot hold.
    QByteArray text(const QString& value, const char* label, int limit) {
        // The first failure stays, so the operator is told about the first bad field in the order
        // of the calls.
        if (failure) return {};
        // A new encoder for each text, so that hasError() speaks of this value alone.
        QStringEncoder encoder("GBK");
        QByteArray bytes = encoder.encode(value);
        bool control = std::any_of(value.begin(), value.end(), [](QChar c) {
            return c.unicode() < 0x20 || c.unicode() == 0x7F;
        });
        if (encoder.hasError() || control) {
            fail(QStringLiteral("%1含有不能保存的字符").arg(QString::fromUtf8(label)));
        } else if (bytes.size() > limit) {
            // The limit counts GBK bytes, not characters: "路口12" takes 2 x 2 + 2 = 6.
            fail(QStringLiteral("%1太长,最多%2个字节(一个汉字占2个字节)")
                     .arg(QString::fromUtf8(label))
                     .arg(limit));
        }
        // The bytes come back even when they were just refused; callers have to look at failure
        // before they store anything.
        return bytes;
    }
    int32_t integer(const QString& value, const char* label) {
        if (failure) return 0;
        auto n = parseDecimal(value);
        // This outcome carries the text as typed and the field's label separately, unlike a
        // refusal, whose message is already complete.
        if (!n)
            failure =
                SiteOutcome{SiteOutcome::Kind::NotDecimal, value, -1, QString::fromUtf8(label)};
        // The 0 only fills the place of a number that could not be read; failure tells it apart
        // from a typed 0.
        return n.value_or(0);
    }
    // The planned screen size: both fields or neither (0 in both is none).
    void plannedSize(const QString& width, const QString& height, DeviceRecord& r) {
        // Two blank fields leave the record at its default 0 x 0, which means no planned size.
        if (failure || (width.trimmed().isEmpty() && height.trimmed().isEmpty())) return;
        if (width.trimmed().isEmpty() || height.trimmed().isEmpty()) {
            fail(QStringLiteral("屏宽和屏高要一起填写（都不填：屏幕尺寸由控制卡报告）"));
            return;
        }
        const int32_t w = integer(width, "屏宽");
        const int32_t h = integer(height, "屏高");
        // Only 0 in both fields means none. With 0 and 64 the code goes on to the range check and
        // is refused there.
        if (failure || (w == 0 && h == 0)) return;
        // Must come before the casts below, which would cut a larger number to 16 bits. 4096 x 64
        // passes, 4097 x 64 does not.
        if (w <= 0 || h <= 0 || w > kMaxPlannedSide || h > kMaxPlannedSide) {
            fail(QStringLiteral("屏宽和屏高须在1到%1之间").arg(kMaxPlannedSide));
            return;
        }
        r.plannedWidth = uint16_t(w);
        r.plannedHeight = uint16_t(h);
    }
    std::optional<SiteOutcome> failure;

private:
    void fail(const QString& text) { failure = SiteOutcome{SiteOutcome::Kind::Refused, text, -1, {}}; }
};

// Looks only for missing input: a negative transport counts as not chosen. Whether the texts can
// be stored is decided later by FieldChecks.
bool filled(const ServerInput& in) {
    return !in.number.isEmpty() && !in.name.isEmpty() && in.transport >= 0 && !in.ip.isEmpty() &&
           !in.port.isEmpty() && !in.timeout.isEmpty();
}

bool networked(int transport) {
    return transport == kTcp || transport == kUdp;
}

// Which fields are required depends on the transport and link mode, so that fields the chosen
// connection does not use may stay empty.
bool filled(const DeviceInput& in) {
    if (in.name.isEmpty() || in.zone < 0 || in.crossing < 0 || in.transport < 0 || in.linkMode < 0)
        return false;
    if (networked(in.transport)) {
        // Through a server only the server's name is needed; the sign's own address and port may
        // be blank.
        if (in.linkMode == kThroughServer) return !in.server.isEmpty();
        return !in.ip.isEmpty() && !in.port.isEmpty();
    }
    // Any transport other than TCP and UDP is held to the serial fields. The link mode must still
    // be chosen, although deviceFrom() then stores direct for a serial sign.
    return !in.serialPort.isEmpty() && !in.baudRate.isEmpty() && !in.serialTimeout.isEmpty();
}

// The stored values of a server; ServerRecord itself cannot be copied (its
// online flag is atomic).
struct ServerValues {
    QByteArray number, name, ip;
    uint8_t transport = 0;
    int32_t port = 0, timeout = 0;
};

// Nothing, and the reason in checks.failure, when the input cannot be stored.
std::optional<ServerValues> serverFrom(const ServerInput& in, FieldChecks& checks) {
    ServerValues v;
    v.number = checks.text(in.number, "服务器编号", SiteRegistry::kServerNumberLimit);
    v.name = checks.text(in.name, "服务器名称", SiteRegistry::kNameLimit);
    v.transport = uint8_t(in.transport);
    v.ip = checks.text(in.ip, "服务器IP", SiteRegistry::kIpLimit);
    v.port = checks.integer(in.port, "服务器端口");
    v.timeout = checks.integer(in.timeout, "接收超时(单位:ms)");
    if (checks.failure) return std::nullopt;
    return v;
}

void assign(ServerRecord& to, const ServerValues& from) {
    // Clearing also zeroes the bytes behind shorter texts, which takeTables() relies on when it
    // compares whole fields.
    to.clear();  // the online flag included
    setField(to.number, from.number);
    setField(to.name, from.name);
    to.transport = from.transport;
    setField(to.ip, from.ip);
    to.port = from.port;
    to.timeout = from.timeout;
}

// Builds a complete record from an input that filled() has accepted. Fields that filled() lets
// stay empty are converted only when they hold text and otherwise keep their 0.
std::optional<DeviceRecord> deviceFrom(const DeviceInput& in, FieldChecks& checks) {
    DeviceRecord r;
    setField(r.name, checks.text(in.name, "设备名", SiteRegistry::kNameLimit));
    r.zone = uint8_t(in.zone);
    r.crossing = uint8_t(in.crossing);
    r.transport = uint8_t(in.transport);
    // A serial sign is stored as direct whatever link mode the input gives, so no serial entry is
    // saved as going through a server.
    r.linkMode = in.transport == kSerial ? uint8_t(kDirect) : uint8_t(in.linkMode);
    setField(r.ip, checks.text(in.ip, "设备IP", SiteRegistry::kIpLimit));
    if (!in.port.isEmpty()) r.port = checks.integer(in.port, "设备端口");
    setField(r.serialPort, checks.text(in.serialPort, "串口", SiteRegistry::kSerialPortLimit));
    if (!in.baudRate.isEmpty()) r.baudRate = checks.integer(in.baudRate, "波特率");
    // The timeout of the page that is showing.
    if (in.transport == kSerial)
        r.timeout = checks.integer(in.serialTimeout, "接收超时(单位:ms)");
    else if (r.linkMode == kDirect && !in.networkTimeout.isEmpty())
        r.timeout = checks.integer(in.networkTimeout, "接收超时(单位:ms)");
    setField(r.server, checks.text(in.server, "所属服务器", SiteRegistry::kNameLimit));
    checks.plannedSize(in.screenWidth, in.screenHeight, r);
    // By now r may be partly filled, for failed conversions put empty text or 0 into it; it is
    // dropped here rather than returned.
    if (checks.failure) return std::nullopt;
    return r;
}

// Writes one section of a registry file, noting the file's new identity so
// that this program's own write does not count as another program's.
FileStatus writeSection(Ccust& site, const char* fileName, const QByteArray& section,
                        std::initializer_list<std::pair<const char*, QByteArray>> values,
                        bool note = true) {
    IniFile file(site.filePath(fileName));
    for (const auto& [key, value] : values) file.writeString(section, ini::key(key), value);
    FileIdentity written;
    FileStatus status = file.save(&written);
    // Only a successful save is noted. After a failed one the old identity stays, so a file that
    // did change is still noticed by the next edit.
    if (status && note) site.noteWritten(fileName, written);
    return status;
}

FileStatus eraseSection(Ccust& site, const char* fileName, const QByteArray& section,
                        std::span<const char* const> keys) {
    IniFile file(site.filePath(fileName));
    for (const char* key : keys) file.deleteKey(section, ini::key(key));
    file.eraseSection(section);
    FileIdentity written;
    FileStatus status = file.save(&written);
    if (status) site.noteWritten(fileName, written);
    return status;
}

FileStatus writeServer(Ccust& site, int index, const ServerValues& r) {
    return writeSection(site, ini::kServerFile, ini::serverSection(index),
                        {{"编号", r.number},
                         {"名称", r.name},
                         {"通讯方式", number(r.transport)},
                         {"IP地址", r.ip},
                         {"端口", number(r.port)},
                         {"超时", number(r.timeout)}});
}

FileStatus writeZone(Ccust& site, int index, const ZoneRecord& r) {
    return writeSection(site, ini::kZoneFile, ini::zoneSection(index),
                        {{"区域号", number(r.number)}, {"区域名", fieldBytes(r.name)}});
}

// Does not use writeSection(), because the size keys may have to be deleted and that must go out
// in the same save as the other values.
FileStatus writeDevice(Ccust& site, int index, const DeviceRecord& r) {
    IniFile file(site.filePath(ini::kDeviceFile));
    const QByteArray section = ini::deviceSection(index);
    const std::pair<const char*, QByteArray> values[] = {
        {"名称", fieldBytes(r.name)},       {"区域号", number(r.zone)},
        {"路口号", number(r.crossing)},     {"方式", number(r.transport)},
        {"模式", number(r.linkMode)},       {"IP地址", fieldBytes(r.ip)},
        {"端口", number(r.port)},           {"串口", fieldBytes(r.serialPort)},
        {"波特率", number(r.baudRate)},     {"超时", number(r.timeout)},
        {"服务器", fieldBytes(r.server)}};
    for (const auto& [key, value] : values) file.writeString(section, ini::key(key), value);
    // Only a sign with a planned size has these keys: other entries stay as
    // the files of earlier versions have them.
    for (auto [key, value] :
         {std::pair{"屏宽", r.plannedWidth}, std::pair{"屏高", r.plannedHeight}}) {
        // Deleting matters when a size is taken away: keys left from an earlier save would bring
        // the old size back at the next load. A device saved with 128 x 64 and then with blank
        // fields ends up without either key.
        if (r.plannedWidth != 0 && r.plannedHeight != 0)
            file.writeString(section, ini::key(key), number(value));
        else
            file.deleteKey(section, ini::key(key));
    }
    FileIdentity written;
    FileStatus status = file.save(&written);
    if (status) site.noteWritten(ini::kDeviceFile, written);
    return status;
}

}  // namespace

SiteRegistry::SiteRegistry(Ccust& site) : site_(site) {}

// Runs one edit with the registry lock held from before the reload until the edit has returned, so
// programs that take the same lock cannot write between the checks and the save. Failure to get
// the lock or to reload ends it before the edit starts.
SiteOutcome SiteRegistry::locked(const std::function<SiteOutcome()>& edit) {
    DataLock lock;
    if (FileStatus status = DataLock::acquire(site_.dataDir(), DataLock::registryLock(),
                                              DataLock::kWriteWaitMs, lock);
        !status)
        return failedWith(status);
    bool reloaded = false;
    if (site_.tablesChangedOnDisk()) {
        // Read whole before anything is taken: a file that fails to load
        // leaves the tables as they were.
        try {
            // A full Ccust, so set.ini is read as well and an error in it also stops the edit. It
            // lives on the heap because its tables take some 50 KB.
            auto fresh = std::make_unique<Ccust>(site_.dataDir());
            fresh->loadTables();
            // Reached only when loadTables() did not throw. The tables are copied into the
            // existing object, so references to site_ held elsewhere stay valid.
            site_.takeTables(*fresh);
        } catch (const SettingsError& e) {
            return {SiteOutcome::Kind::Failed, e.describe(), -1, {}};
        }
        reloaded = true;
    }
    // Runs after a reload, so it sees the tables the edit will work on. It also runs before edits
    // that are then refused.
    if (beforeEdit_) beforeEdit_();
    SiteOutcome outcome = edit();
    // Set whatever the edit's outcome: even a refused edit may have replaced the tables, and what
    // the caller shows of them is then out of date.
    outcome.reloaded = reloaded;
    return outcome;
}

// The hook gets the index of a server about to be changed or deleted. It runs after the checks, so
// a refused edit does not trigger it, but before the save, which may still fail.
void SiteRegistry::setBeforeServerChange(std::function<void(int)> hook) {
    beforeServerChange_ = std::move(hook);
}

void SiteRegistry::setBeforeDeviceChange(std::function<void(int)> hook) {
    beforeDeviceChange_ = std::move(hook);
}

void SiteRegistry::setBeforeEdit(std::function<void()> hook) {
    beforeEdit_ = std::move(hook);
}

// Compares GBK bytes, the form in which the fields hold names, and returns the first match. A
// server without a number is not in use and is passed over even if it has a name.
int SiteRegistry::findServer(const QString& name) const {
    QByteArray bytes = toGbk(name);
    if (bytes.isEmpty()) return -1;
    for (int s = 0; s < kServerCount; ++s)
        if (site_.servers[s].inUse() && fieldBytes(site_.servers[s].name) == bytes) return s;
    return -1;
}

int SiteRegistry::findDevice(const QString& name) const {
    QByteArray bytes = toGbk(name);
    if (bytes.isEmpty()) return -1;
    for (int d = 0; d < kDeviceCount; ++d)
        if (site_.devices[d].inUse() && fieldBytes(site_.devices[d].name) == bytes) return d;
    return -1;
}

// ---- servers ----------------------------------------------------------------

SiteOutcome SiteRegistry::addServer(const ServerInput& input) {
    if (!filled(input)) return nothing();
    return locked([&] {
        // Checked inside the lock, since the reload may just have brought in a server of this name
        // from another program.
        if (findServer(input.name) >= 0) return refused("该服务器已存在");
        int index = -1;
        // Takes the lowest free slot: with 0, 1 and 3 in use the new server becomes 2 and goes to
        // section 服务器2.
        for (int s = 0; s < kServerCount && index < 0; ++s)
            if (!site_.servers[s].inUse()) index = s;
        // All 12 slots are taken.
        if (index < 0) return nothing();
        FieldChecks checks;
        auto record = serverFrom(input, checks);
        // serverFrom() returns nothing only when failure is set, so the dereference is valid.
        if (!record) return *checks.failure;
        // File before memory: if the save fails, the slot is still free and the same addition can
        // be tried again.
        if (FileStatus status = writeServer(site_, index, *record); !status)
            return failedWith(status);
        assign(site_.servers[index], *record);
        return done("添加成功", index);
    });
}

SiteOutcome SiteRegistry::changeServer(int index, const ServerInput& input) {
    if (index < 0 || index >= kServerCount || !filled(input)) return nothing();
    // Read before locked(), which may reload the tables. If slot 2 held "A" when the user chose it
    // and holds "B" after the reload, the names differ and the edit is refused instead of hitting
    // the wrong server.
    const QByteArray chosen = fieldBytes(site_.servers[index].name);
    return locked([&] {
        if (fieldBytes(site_.servers[index].name) != chosen) return changedElsewhere();
        QByteArray name = toGbk(input.name);
        // findServer() would not do here, as its first match may be the entry being changed;
        // skipping the index lets a server keep its own name.
        for (int s = 0; s < kServerCount; ++s)
            if (s != index && site_.servers[s].inUse() && fieldBytes(site_.servers[s].name) == name)
                return refused("该服务器已存在");
        FieldChecks checks;
        auto record = serverFrom(input, checks);
        if (!record) return *checks.failure;
        // The table still holds the old values at this point, so the hook can act on the
        // connection as it was.
        if (beforeServerChange_) beforeServerChange_(index);
        if (FileStatus status = writeServer(site_, index, *record); !status)
            return failedWith(status);
        // The online flag falls to 0 with any change made here, even of the timeout alone, whereas
        // a reload keeps it for an unchanged connection.
        assign(site_.servers[index], *record);
        return done("修改成功", index);
    });
}

SiteOutcome SiteRegistry::deleteServer(int index) {
    if (index < 0 || index >= kServerCount) return nothing();
    const QByteArray chosen = fieldBytes(site_.servers[index].name);
    return locked([&] {
        if (fieldBytes(site_.servers[index].name) != chosen) return changedElsewhere();
        if (beforeServerChange_) beforeServerChange_(index);
        if (FileStatus status =
                eraseSection(site_, ini::kServerFile, ini::serverSection(index), kServerKeys);
            !status)
            return failedWith(status);
        // An empty number makes the slot free for the next addition; the servers after it keep
        // their indexes.
        site_.servers[index].clear();
        return done("删除成功", index);
    });
}

// Gives all 12 slots the same connection values, replacing what the file held for them. Number and
// name are the slot's index, so section 服务器0 gets "0" for both and 服务器11 gets "11".
SiteOutcome SiteRegistry::batchAddServers(const ServerInput& input) {
    if (input.transport < 0 || input.ip.isEmpty() || input.port.isEmpty() ||
        input.timeout.isEmpty())
        return nothing();
    FieldChecks checks;
    QByteArray ip = checks.text(input.ip, "服务器IP", kIpLimit);
    // Called only for the check; the results are not needed because the text itself is written
    // below.
    checks.integer(input.port, "服务器端口");
    checks.integer(input.timeout, "接收超时(单位:ms)");
    if (checks.failure) return *checks.failure;
    return locked([&] {
        // One object collects all sections and is saved once, so the twelve servers reach the file
        // in a single save.
        IniFile file(site_.filePath(ini::kServerFile));
        for (int s = 0; s < kServerCount; ++s) {
            QByteArray section = ini::serverSection(s);
            file.writeString(section, ini::key("编号"), number(s));
            file.writeString(section, ini::key("名称"), number(s));
            file.writeString(section, ini::key("通讯方式"), number(input.transport));
            file.writeString(section, ini::key("IP地址"), ip);
            // As typed: they were checked to be decimal above.
            file.writeString(section, ini::key("端口"), input.port.toLatin1());
            file.writeString(section, ini::key("超时"), input.timeout.toLatin1());
        }
        // The tables keep what they hold until they are read again; the file
        // is not noted as this program's, so the next edit reads it first.
        if (FileStatus status = file.save(); !status) return failedWith(status);
        return done("批量添加成功", -1);
    });
}

// ---- zones ------------------------------------------------------------------

SiteOutcome SiteRegistry::addZone(const ZoneInput& input) {
    // For a zone the number is also the index: zone 7 lies in zones[7] and section 区域7. The range
    // check therefore guards the array access as well as the cast to uint8_t.
    if (input.number < 0 || input.number >= kZoneCount || input.name.isEmpty())
        return refused("添加信息不能为空");
    FieldChecks checks;
    QByteArray name = checks.text(input.name, "区域名", kNameLimit);
    if (checks.failure) return *checks.failure;
    return locked([&] {
        // Looks through every record rather than only the slot of that number, because a loaded
        // file may give number 7 in a section with another index.
        for (const ZoneRecord& z : site_.zones)
            if (z.inUse() && z.number == input.number) return refused("该区域号已存在");
        ZoneRecord zone;
        zone.number = uint8_t(input.number);
        setField(zone.name, name);
        if (FileStatus status = writeZone(site_, input.number, zone); !status)
            return failedWith(status);
        site_.zones[input.number] = zone;
        return done("添加成功", input.number);
    });
}

SiteOutcome SiteRegistry::changeZone(const ZoneInput& input, bool rowShowsZone) {
    if (input.number < 0 || input.number >= kZoneCount || !rowShowsZone || input.name.isEmpty())
        return refused("修改信息不能为空");
    FieldChecks checks;
    QByteArray name = checks.text(input.name, "区域名", kNameLimit);
    if (checks.failure) return *checks.failure;
    return locked([&] {
        // Built anew from the input. The number selects the slot and is written back unchanged, so
        // only the name can be changed this way.
        ZoneRecord zone;
        zone.number = uint8_t(input.number);
        setField(zone.name, name);
        if (FileStatus status = writeZone(site_, input.number, zone); !status)
            return failedWith(status);
        site_.zones[input.number] = zone;
        return done("修改成功", input.number);
    });
}

// The number alone decides what is deleted; the name only has to be present.
SiteOutcome SiteRegistry::deleteZone(const ZoneInput& input, bool rowShowsZone) {
    if (input.number < 0 || input.number >= kZoneCount || !rowShowsZone || input.name.isEmpty())
        return refused("删除信息不能为空");
    return locked([&] {
        if (FileStatus status =
                eraseSection(site_, ini::kZoneFile, ini::zoneSection(input.number), kZoneKeys);
            !status)
            return failedWith(status);
        site_.zones[input.number].clear();
        return done("删除成功", input.number);
    });
}

// ---- devices ----------------------------------------------------------------

SiteOutcome SiteRegistry::addDevice(const DeviceInput& input) {
    if (!filled(input)) return nothing();
    return locked([&] {
        // As with servers, the name must be unique among the entries in use, compared after any
        // reload.
        if (findDevice(input.name) >= 0) return refused("该设备已存在");
        int index = -1;
        for (int d = 0; d < kDeviceCount && index < 0; ++d)
            if (!site_.devices[d].inUse()) index = d;
        if (index < 0) return nothing();
        FieldChecks checks;
        auto record = deviceFrom(input, checks);
        if (!record) return *checks.failure;
        if (FileStatus status = writeDevice(site_, index, *record); !status)
            return failedWith(status);
        // Unlike a server, a device record has no atomic member and can be assigned whole.
        site_.devices[index] = *record;
        return done("添加成功", index);
    });
}

SiteOutcome SiteRegistry::changeDevice(int index, const DeviceInput& input) {
    if (index < 0 || index >= kDeviceCount || !filled(input)) return nothing();
    // Remembered for the same comparison as in changeServer(): an index alone does not prove that
    // it is still the sign the user picked.
    const QByteArray chosen = fieldBytes(site_.devices[index].name);
    return locked([&] {
        if (fieldBytes(site_.devices[index].name) != chosen) return changedElsewhere();
        QByteArray name = toGbk(input.name);
        for (int d = 0; d < kDeviceCount; ++d)
            if (d != index && site_.devices[d].inUse() && fieldBytes(site_.devices[d].name) == name)
                return refused("该设备已存在");
        FieldChecks checks;
        auto record = deviceFrom(input, checks);
        if (!record) return *checks.failure;
        // Comes last before the save, so neither a duplicate name nor a bad field disturbs the
        // sign's running state through the hook.
        if (beforeDeviceChange_) beforeDeviceChange_(index);
        if (FileStatus status = writeDevice(site_, index, *record); !status)
            return failedWith(status);
        // Replaces the whole record, so a planned size left blank in the input is gone from memory
        // as well as from dev.ini.
        site_.devices[index] = *record;
        return done("修改成功", index);
    });
}

SiteOutcome SiteRegistry::deleteDevice(int index) {
    if (index < 0 || index >= kDeviceCount) return nothing();
    const QByteArray chosen = fieldBytes(site_.devices[index].name);
    return locked([&] {
        if (fieldBytes(site_.devices[index].name) != chosen) return changedElsewhere();
        if (beforeDeviceChange_) beforeDeviceChange_(index);
        if (FileStatus status =
                eraseSection(site_, ini::kDeviceFile, ini::deviceSection(index), kDeviceKeys);
            !status)
            return failedWith(status);
        // Done only once the section is gone from the file; after a failed save the sign remains
        // in the table.
        site_.devices[index].clear();
        return done("删除成功", index);
    });
}

}  // namespace glow
