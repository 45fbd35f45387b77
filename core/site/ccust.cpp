/*
 * Loads set.ini and the three site tables from INI files whose sections and keys are GBK text into
 * records of fixed-size fields. The constructor reads only set.ini; loadTables() fills the tables
 * and, as its last act, remembers the identity of each file it read. tablesChangedOnDisk()
 * compares those identities with the files as they are now, and noteWritten() renews one after a
 * save. To refresh tables in use, a second Ccust is loaded whole and handed to takeTables(), so a
 * load that throws halfway never touches them.
 */
#include "core/site/ccust.h"

#include <QDir>
#include <algorithm>

#include "core/common/decimal.h"
#include "core/common/ini_file.h"

namespace glow {

// what() stays a fixed English phrase; the text for the operator is put together in describe()
// from these four parts.
ConversionError::ConversionError(QString file_, QByteArray section_, QByteArray key_,
                                 QByteArray value_)
    : SettingsError("not a decimal integer"),
      file(std::move(file_)),
      section(std::move(section_)),
      key(std::move(key_)),
      value(std::move(value_)) {}

DataFileError::DataFileError(FileStatus status_)
    : SettingsError("data file refused"), status(std::move(status_)) {}

QString ConversionError::describe() const {
    // The arg() overload with several strings replaces all markers in one pass, so a value that
    // itself contains "%1" is shown as it stands.
    return QStringLiteral("%1 [%2] %3")
        .arg(file, fromGbk(section), conversionErrorText(fromGbk(key), fromGbk(value)));
}

// Field by field, because the atomic online flag rules out the whole-struct assignment that
// ZoneRecord and DeviceRecord use.
void ServerRecord::clear() {
    online = 0;
    std::fill(std::begin(number), std::end(number), '\0');
    std::fill(std::begin(name), std::end(name), '\0');
    transport = 0;
    std::fill(std::begin(ip), std::end(ip), '\0');
    port = 0;
    timeout = 0;
}

namespace ini {
// The literals in this source are UTF-8 while the files hold GBK, so every section and key name
// has to pass through here to match.
QByteArray key(const char* utf8) {
    return toGbk(QString::fromUtf8(utf8));
}
QByteArray serverSection(int index) {
    return key("服务器") + QByteArray::number(index);
}
QByteArray zoneSection(int index) {
    return key("区域") + QByteArray::number(index);
}
QByteArray deviceSection(int index) {
    return key("设备") + QByteArray::number(index);
}
}  // namespace ini

namespace {

// Loads its file on construction and throws if that fails, so the read methods only ever run on a
// loaded file.
class TableReader {
public:
    TableReader(const QString& dir, const char* file) : name_(file), ini_(dir + '/' + file) {
        if (!ini_.loadStatus()) throw DataFileError(ini_.loadStatus());
    }
    const std::optional<FileIdentity>& identity() const { return ini_.identity(); }

    QByteArray text(const QByteArray& section, const char* key) const {
        return ini_.readString(section, ini::key(key));
    }
    // The fallback goes through the same conversion as a value from the file, so it must be a
    // decimal integer too.
    int32_t integer(const QByteArray& section, const char* key, const char* fallback) const {
        QByteArray k = ini::key(key);
        QByteArray v = ini_.readString(section, k, fallback);
        auto n = parseDecimal(v);
        if (!n) throw ConversionError(name_, section, k, v);
        return *n;
    }

private:
    QString name_;
    IniFile ini_;
};

}  // namespace

Ccust::Ccust(QString dataDir) : dataDir_(std::move(dataDir)) {
    TableReader set(dataDir_, ini::kSetFile);
    maxPacket = set.integer(ini::key("系统参数"), "最大数据包", "1024");
    // The reader takes its fallback as text, hence 20 becomes "20"; the temporary lives until the
    // call has returned.
    onlineCheckSeconds = set.integer(ini::key("系统参数"), "在线检查间隔",
                                     QByteArray::number(kDefaultOnlineCheckSeconds).constData());
}

QString Ccust::filePath(const char* name) const {
    return QDir(dataDir_).filePath(name);
}

namespace {
// The order is that of tableFiles_ and of the list assigned at the end of loadTables(): index i
// must mean the same file in all three.
const char* const kTableFiles[] = {ini::kServerFile, ini::kZoneFile, ini::kDeviceFile};
}  // namespace

void Ccust::takeTables(const Ccust& other) {
    maxPacket = other.maxPacket;
    for (int s = 0; s < kServerCount; ++s) {
        ServerRecord& to = servers[s];
        const ServerRecord& from = other.servers[s];
        // Compares the whole arrays, bytes after the terminator included. That works because
        // records are cleared to zeros before their fields are set; leftovers of a longer name
        // would make equal names differ.
        const bool same =
            std::equal(std::begin(to.name), std::end(to.name), std::begin(from.name)) &&
            std::equal(std::begin(to.ip), std::end(to.ip), std::begin(from.ip)) &&
            to.transport == from.transport && to.port == from.port;
        // Decided before the fields below are overwritten. A new timeout alone keeps the flag at
        // 1; a port going from 5000 to 5001 sets it to 0.
        const uint8_t online = same ? to.online.load() : uint8_t(0);
        std::copy(std::begin(from.number), std::end(from.number), std::begin(to.number));
        std::copy(std::begin(from.name), std::end(from.name), std::begin(to.name));
        to.transport = from.transport;
        std::copy(std::begin(from.ip), std::end(from.ip), std::begin(to.ip));
        to.port = from.port;
        to.timeout = from.timeout;
        to.online = online;
    }
    std::copy(std::begin(other.zones), std::end(other.zones), std::begin(zones));
    std::copy(std::begin(other.devices), std::end(other.devices), std::begin(devices));
    tableFiles_ = other.tableFiles_;
}

bool Ccust::tablesChangedOnDisk() const {
    const DataFiles files(dataDir_);
    for (size_t i = 0; i < std::size(kTableFiles); ++i) {
        std::optional<FileIdentity> now;
        // A file whose identity cannot be determined counts as changed, which makes the caller
        // read the tables again and meet the error there.
        if (!files.identify(QString::fromLatin1(kTableFiles[i]), now)) return true;
        // Missing at load and missing now compare equal; a file that has appeared or vanished
        // since counts as changed.
        if (now != tableFiles_[i]) return true;
    }
    return false;
}

void Ccust::noteWritten(const char* file, const FileIdentity& identity) {
    for (size_t i = 0; i < std::size(kTableFiles); ++i)
        if (qstrcmp(kTableFiles[i], file) == 0) tableFiles_[i] = identity;
}

void Ccust::loadTables() {
    TableReader servers(dataDir_, ini::kServerFile);
    for (int i = 0; i < kServerCount; ++i) {
        QByteArray s = ini::serverSection(i);
        // The local readers hide the member arrays of the same names, hence this->.
        ServerRecord& r = this->servers[i];
        r.clear();
        setField(r.number, servers.text(s, "编号"));
        setField(r.name, servers.text(s, "名称"));
        r.transport = uint8_t(servers.integer(s, "通讯方式", "0"));
        setField(r.ip, servers.text(s, "IP地址"));
        r.port = servers.integer(s, "端口", "0");
        r.timeout = servers.integer(s, "超时", "0");
    }
    TableReader zones(dataDir_, ini::kZoneFile);
    for (int i = 0; i < kZoneCount; ++i) {
        QByteArray s = ini::zoneSection(i);
        ZoneRecord& r = this->zones[i];
        r.clear();
        r.number = uint8_t(zones.integer(s, "区域号", "0"));
        setField(r.name, zones.text(s, "区域名"));
    }
    TableReader devices(dataDir_, ini::kDeviceFile);
    for (int i = 0; i < kDeviceCount; ++i) {
        QByteArray s = ini::deviceSection(i);
        DeviceRecord& r = this->devices[i];
        r.clear();
        setField(r.name, devices.text(s, "名称"));
        r.zone = uint8_t(devices.integer(s, "区域号", "0"));
        r.crossing = uint8_t(devices.integer(s, "路口号", "0"));
        r.transport = uint8_t(devices.integer(s, "方式", "0"));
        r.linkMode = uint8_t(devices.integer(s, "模式", "0"));
        setField(r.ip, devices.text(s, "IP地址"));
        r.port = devices.integer(s, "端口", "0");
        setField(r.serialPort, devices.text(s, "串口"));
        r.baudRate = devices.integer(s, "波特率", "0");
        r.timeout = devices.integer(s, "超时", "0");
        setField(r.server, devices.text(s, "服务器"));
        // A planned size outside what can be drawn is no size.
        const int32_t width = devices.integer(s, "屏宽", "0");
        const int32_t height = devices.integer(s, "屏高", "0");
        // Both sides or none: 128 by 0 stays 0 by 0. The upper limit is tested before the casts,
        // so the values fit 16 bits.
        if (width > 0 && height > 0 && width <= kMaxPlannedSide && height <= kMaxPlannedSide) {
            r.plannedWidth = uint16_t(width);
            r.plannedHeight = uint16_t(height);
        }
    }
    // Only tables read whole stand for their files.
    tableFiles_ = {servers.identity(), zones.identity(), devices.identity()};
}

void Ccust::setSerialPorts(const QStringList& enumerated) {
    // Emptied first, because serialPortNames() stops at the first empty name and would otherwise
    // run on into an older, longer list.
    for (auto& name : serialPorts) std::fill(std::begin(name), std::end(name), '\0');
    int n = 0;
    for (auto it = enumerated.crbegin(); it != enumerated.crend() && n < kSerialPortListSize;
         ++it) {
        QByteArray bytes = it->toLocal8Bit();
        // The limit is the device's field, not the wider list entry: "ttyUSB0" has 7 bytes and
        // fits, "ttyUSB10" has 8 and is skipped. As n advances only for accepted names, the list
        // has no gaps.
        if (bytes.isEmpty() || bytes.size() > int(sizeof(DeviceRecord::serialPort)) - 1) continue;
        setField(serialPorts[n++], bytes);
    }
}

QStringList Ccust::serialPortNames() const {
    QStringList names;
    for (const auto& name : serialPorts) {
        if (name[0] == '\0') break;
        names << QString::fromLocal8Bit(fieldBytes(name));
    }
    return names;
}

int Ccust::serverIndexByName(const char* name) const {
    // An empty name would otherwise match the first slot without a name.
    if (name == nullptr || name[0] == '\0') return -1;
    for (int s = 0; s < kServerCount; ++s)
        if (qstrncmp(servers[s].name, name, sizeof servers[s].name) == 0) return s;
    return -1;
}

}  // namespace glow
