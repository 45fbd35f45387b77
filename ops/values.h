// The values the operations hand back: plain structs, free of widgets and of
// the command line, each with a JSON form (ops/json.h) that glowctl prints
// with --json and the service returns.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/oplog/availability.h"
#include "core/oplog/log_entry.h"

namespace glow::ops {

// A sign as the caller names it: by its device name (glowctl, the service)
// or by its device index (glowdesk's tree). A QString converts.
struct SignId {
    QString name;
    int index = -1;
    SignId(const QString& deviceName) : name(deviceName) {}  // NOLINT: by name is the usual way
    SignId(const char* deviceName) : name(QString::fromUtf8(deviceName)) {}  // NOLINT
    static SignId at(int device) {
        SignId id{QString()};
        id.index = device;
        return id;
    }
};

// ---------------------------------------------------------------- registry

struct ServerInfo {
    int index = -1;
    QString number, name;
    int transport = 0;  // 0 TCP, 1 UDP
    QString ip;
    int port = 0, timeout = 0;
};

struct ZoneInfo {
    int index = -1;
    int number = 0;
    QString name;
};

struct DeviceInfo {
    int index = -1;
    QString name;
    int zone = 0, crossing = 0;
    int transport = 0;  // 0 TCP, 1 UDP, 2 serial
    bool relayed = false;
    QString ip;
    int port = 0;
    QString serialPort;
    int baudRate = 0;
    int timeout = 0;
    QString server;
    int plannedWidth = 0, plannedHeight = 0;
};

// Fields of a server or device to set; what is not given stays (a change)
// or is missing (an add). Numbers stay text: the registry converts them as
// the dialogs do, and names the field when one is not a number.
struct ServerFields {
    std::optional<QString> number, name, ip, port, timeout;
    std::optional<int> transport;  // 0 TCP, 1 UDP
};

struct DeviceFields {
    std::optional<QString> name, ip, port, timeout, serialPort, baudRate, server;
    std::optional<int> zone, crossing;
    std::optional<int> transport;      // 0 TCP, 1 UDP, 2 serial
    std::optional<int> linkMode;       // 0 direct, 1 through a relay server
    std::optional<int> width, height;  // planned screen size (0 and 0: none)
};

// ---------------------------------------------------------------- signs and programs

struct SignInfo {
    int index = -1;
    QString name;
    int zone = 0, crossing = 0;
    QString zoneName;  // empty when the zone has no entry
    // 0 offline, 1 online, 2 online through a relay server; 0 where no
    // monitor runs (glowctl), which knows nothing.
    int online = 0;
    bool monitored = false;                 // whether a monitor watches the signs
    int screenWidth = 0, screenHeight = 0;  // 0 x 0: unknown
    bool sizePlanned = false;               // the size is the planned one
    int programs = 0;                       // in the sign's list
};

struct AreaInfo {
    int slot = 0;
    int number = 0;
    int contentType = 0;
    int x = 0, y = 0, width = 0, height = 0;
    int contentWidth = 0, contentHeight = 0;
    int horizontalAlignment = 0, verticalAlignment = 0, lineSpacing = 0;
    int runMode = 0, effect = 0, speed = 0, dwell = 0;
    int colourMode = 0;
    int contentLength = 0;
};

struct ProgramInfo {
    int slot = 0;
    int number = 0;
    bool stored = true, immediate = false, keyTriggered = false;
    int length = 0;
    int areaCount = 0;
    std::vector<AreaInfo> areas;
};

struct SignPrograms {
    QString device;
    int screenWidth = 0, screenHeight = 0;
    std::vector<int> directory;
    int programCount = 0;
    std::vector<ProgramInfo> programs;
};

struct ProgramFlags {
    bool stored = true, immediate = false, keyTriggered = false;
};
// The flags to set; what is not given stays.
struct FlagChange {
    std::optional<bool> stored, immediate, keyTriggered;
    bool any() const { return stored || immediate || keyTriggered; }
};

// An area's place and effects as the area page shows them.
struct AreaPlacement {
    int x = 0, y = 0, width = 0, height = 0;
    int effect = 0, speed = 0, dwell = 0, runMode = 0;
};
struct PlacementChange {
    std::optional<int> x, y, width, height;
    std::optional<int> effect, speed, dwell, runMode;
    bool any() const { return x || y || width || height || effect || speed || dwell || runMode; }
};

// ---------------------------------------------------------------- content

// Text in the controller's font: one entry a line, in which "{red}",
// "{green}" and "{yellow}" switch the colour of what follows and "{{"
// stands for "{". What is not given is the area's (font 宋体 16 when it has
// none).
struct TextContent {
    QStringList lines;
    int colour = 0;  // the colour each line starts in: 0 red, 1 green, 2 yellow
    std::optional<QString> font;
    std::optional<int> size;
    std::optional<int> horizontal, vertical, spacing;
    std::optional<int> width, height;
};

// A clock area as the clock dialog composes it.
struct ClockContent {
    std::optional<int> calendar;  // 0 Gregorian (default), 1 lunar
    QString prefix;
    std::optional<int> colour;  // 0 red (default), 1 green, 2 yellow
    QString font;               // empty: 宋体
    std::optional<int> size;    // default 16
    // Elements shown, of year, month, day, hour, minute, second, weekday;
    // empty: year..minute and weekday (lunar: year, month, day).
    QStringList show;
    std::optional<int> dateSeparator;   // none, units, -, /
    std::optional<int> dateTransition;  // none, space, newline, /, -
    std::optional<int> timeSeparator;   // none, units, :, /
    std::optional<int> timeTransition;  // none, space, newline, /, -
    std::optional<int> weekdayWord;     // 星期, 周
};

struct ClockArea {
    QString markup;
    int contentType = 0;
    int colourMode = 0;
    int bytes = 0;
    QString preview;  // the text of the preview moment ("\r\n" between lines)
    bool stored = false;
};

// A picture of the preview: PNG (one moment) or GIF (a stretch of playback) bytes.
struct PreviewPicture {
    QByteArray bytes;
    int frames = 0;
    int width = 0, height = 0;
};

// ---------------------------------------------------------------- transfers

struct RefreshSummary {
    QString device;
    int screenWidth = 0, screenHeight = 0;
    int programs = 0;
};

struct SendSummary {
    QString device;
    int programs = 0, programsSent = 0;
    qint64 frames = 0, bytes = 0;
    bool sent = false;
    std::optional<bool> verified;  // when a read-back was asked for
    int32_t result = 0;
    QString message;
    QString storeMessage;  // sent, but set.dat could not be brought up to date
};

struct FetchSummary {
    QString device;
    std::optional<int> programs, programsRead;  // once the read ran
    std::optional<int32_t> result;
    QString message;
    QString storeMessage;
};

struct GroupSummary {
    QString device;
    QStringList sent, failed;
    int cycles = 0;
    QString message;
    QStringList repeats;  // the captions of the repeat cycles
};

// ---------------------------------------------------------------- controller

struct ControllerClock {
    int32_t seconds = 0;
    QString text;  // "大屏当前时间:2024-05-01 08:00:00"
};

struct BlockInfo {
    QString name;
    int code = 0;
    int size = 0;
    bool writable = false;
};

struct BlockWritten {
    // The display parameters went through, but the sign's store could not
    // follow the new screen size: why (empty when it did).
    QString storeMessage;
};

struct FirmwareSummary {
    QString device, file;
    std::optional<qint64> bytes, packets;
    std::optional<int> crc, crcRead;
    std::optional<bool> enabled;
    QStringList messages;
};

struct FontInfo {
    QString name;
    QString type;  // "en", "zh", "default"
    int code = 0;
    int size = 0;
    QString shownName, shownSize;  // as the page's grid shows them
};

struct FontFile {
    QString path;
    QString name;
    int type = 0;  // 0 English, 1 Chinese
    int size = 0;  // dots
};

struct FontSummary {
    QString device;
    int fonts = 0;
    qint64 packets = 0, bytes = 0;
    QStringList messages;
};

// ---------------------------------------------------------------- local network

struct Adapter {
    int number = 0;
    QString name, description, ip;
};

struct FoundController {
    QString mode, protocol, ip, mask, gateway;
    int port = 0;
};

struct NetworkSetting {
    QString current;   // the controller's address now
    int mode = 0;      // 0 server, 1 client
    int protocol = 0;  // 0 TCP, 1 UDP
    QString ip, mask, gateway;
    int port = 0;
};

// ---------------------------------------------------------------- the log

struct LogListing {
    std::vector<oplog::LogEntry> entries;
    bool more = false;  // the limit cut it
};

struct DayAvailability {
    QString sign;
    QDate day;
    oplog::Timeline timeline;
};

}  // namespace glow::ops
