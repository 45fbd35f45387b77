// The system settings and the site tables: relay servers, zones and devices,
// loaded from set.ini, server.ini, area.ini and dev.ini of the data folder.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "core/common/data_files.h"
#include "core/common/gbk.h"

namespace glow {

inline constexpr int kServerCount = 12;
inline constexpr int kZoneCount = 256;
inline constexpr int kDeviceCount = 256;
inline constexpr int kSerialPortListSize = 256;

enum Transport : uint8_t { kTcp = 0, kUdp = 1, kSerial = 2 };
enum LinkMode : uint8_t { kDirect = 0, kThroughServer = 1 };

struct ServerRecord {
    // Run time only: 1 while the server's slot is open and its route word known.
    std::atomic<uint8_t> online{0};
    char number[16] = {};
    char name[48] = {};
    uint8_t transport = 0;
    char ip[16] = {};
    int32_t port = 0;
    int32_t timeout = 0;

    bool inUse() const { return number[0] != '\0'; }  // as the dialogs count entries
    bool named() const { return name[0] != '\0'; }    // as the pollers count them
    void clear();
};

struct ZoneRecord {
    uint8_t number = 0;
    char name[48] = {};

    bool inUse() const { return name[0] != '\0'; }
    void clear() { *this = ZoneRecord{}; }
};

struct DeviceRecord {
    char name[48] = {};
    uint8_t zone = 0;
    uint8_t crossing = 0;
    uint8_t transport = 0;
    uint8_t linkMode = 0;
    char ip[16] = {};
    int32_t port = 0;
    char serialPort[8] = {};
    int32_t baudRate = 0;
    int32_t timeout = 0;
    char server[48] = {};
    // The screen size the operator gave for a sign that is not installed yet
    // (dev.ini "屏宽", "屏高"); 0 x 0 when none. The controller's own size
    // wins once it reports one.
    uint16_t plannedWidth = 0;
    uint16_t plannedHeight = 0;

    bool inUse() const { return name[0] != '\0'; }
    void clear() { *this = DeviceRecord{}; }
};

// The largest planned screen side: what the sign view and the area editor
// can draw.
inline constexpr int kMaxPlannedSide = 4096;

// Why the settings or the site tables cannot be loaded: start-up stops with
// the message.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    virtual QString describe() const = 0;
};

// A value in an INI file that is not a decimal integer.
class ConversionError : public SettingsError {
public:
    ConversionError(QString file, QByteArray section, QByteArray key, QByteArray value);
    QString file;
    QByteArray section, key, value;
    // "dev.ini [设备7] 端口: 'x' 不是有效的整数"
    QString describe() const override;
};

// An INI file that cannot be read, or is refused (a link, a folder).
class DataFileError : public SettingsError {
public:
    explicit DataFileError(FileStatus status);
    FileStatus status;
    QString describe() const override { return status.message(); }
};

// INI file names and section names, shared by the loader and the dialogs.
namespace ini {
inline const char* const kSetFile = "set.ini";
inline const char* const kServerFile = "server.ini";
inline const char* const kZoneFile = "area.ini";
inline const char* const kDeviceFile = "dev.ini";
QByteArray serverSection(int index);  // 服务器<index>
QByteArray zoneSection(int index);    // 区域<index>
QByteArray deviceSection(int index);  // 设备<index>
QByteArray key(const char* utf8);     // a key name in GBK
}  // namespace ini

class Ccust {
public:
    // Reads set.ini (the maximum packet, the online check interval) and
    // clears the tables. Throws
    // ConversionError for a value that is not a decimal integer.
    explicit Ccust(QString dataDir);

    // Fills the three tables from their INI files. Every section is read
    // whether it exists or not; entries keep their section's index. Texts
    // longer than their field are cut at a character boundary. Throws
    // ConversionError or DataFileError; the tables are then left as far as
    // they were read.
    void loadTables();

    // Takes the tables (and what it knows of their files) of another Ccust
    // that loaded them whole; a server keeps its online flag while its
    // name, transport, address and port stay.
    void takeTables(const Ccust& other);

    // Whether server.ini, area.ini or dev.ini is no longer the file the
    // tables were loaded from or last written to (another program wrote it).
    bool tablesChangedOnDisk() const;
    // After this program wrote one of the three files.
    void noteWritten(const char* file, const FileIdentity& identity);

    // Fills the serial port list from the ports as enumerated: the last one
    // enumerated comes first. Names that do not fit a device's 8-byte field
    // are left out; the list holds at most 256 names.
    void setSerialPorts(const QStringList& enumerated);
    QStringList serialPortNames() const;

    QString dataDir() const { return dataDir_; }
    QString filePath(const char* name) const;

    int32_t maxPacket = 1024;
    // Seconds between two background checks of an online sign or relay
    // server (set.ini "在线检查间隔"); 0 or less: no checks.
    int32_t onlineCheckSeconds = kDefaultOnlineCheckSeconds;
    static constexpr int32_t kDefaultOnlineCheckSeconds = 20;
    ServerRecord servers[kServerCount];
    ZoneRecord zones[kZoneCount];
    DeviceRecord devices[kDeviceCount];
    char serialPorts[kSerialPortListSize][16] = {};

    // Index of the server whose name equals `name`, or -1.
    int serverIndexByName(const char* name) const;

private:
    QString dataDir_;
    // server.ini, area.ini, dev.ini as loaded or written; nothing: missing.
    std::array<std::optional<FileIdentity>, 3> tableFiles_;
};

// The serial ports the system has, in enumeration order.
QStringList enumerateSerialPorts();

}  // namespace glow
