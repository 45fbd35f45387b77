// The payloads of the controller's commands, byte for byte. Each block is a
// plain struct of single bytes and little-endian fields (alignment 1, no
// padding), so its layout is the wire layout; decodeBlock and encodeBlock are
// the one way in and out, used by the dialogs, the simulator and glowctl.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

#include "le.h"

namespace glow {

// Command codes (byte 17 of a frame).
namespace cmd {
inline constexpr uint8_t kDisplay = 0x01;
inline constexpr uint8_t kSerial = 0x02;
inline constexpr uint8_t kNetwork = 0x03;
inline constexpr uint8_t kControllerId = 0x04;
inline constexpr uint8_t kProgramGroups = 0x05;
inline constexpr uint8_t kBrightness = 0x06;
inline constexpr uint8_t kFirmwareVersions = 0x07;
inline constexpr uint8_t kScreenPower = 0x08;
inline constexpr uint8_t kClock = 0x09;
inline constexpr uint8_t kFirmwarePrepare = 0x0A;
inline constexpr uint8_t kFirmwareChecksum = 0x0B;
inline constexpr uint8_t kDirectory = 0x0C;
inline constexpr uint8_t kFirmwareEnable = 0x0D;
inline constexpr uint8_t kFontListOrFactoryReset = 0x0E;  // read: font list; write: factory reset
inline constexpr uint8_t kRestart = 0x10;
inline constexpr uint8_t kTimedRestart = 0x11;
inline constexpr uint8_t kOnlineList = 0x1F;
inline constexpr uint8_t kNotification = 0x2F;
inline constexpr uint8_t kIoOutput = 0x60;
inline constexpr uint8_t kProgramData = 0x80;
inline constexpr uint8_t kFirmwareData = 0x81;
inline constexpr uint8_t kFontData = 0x82;
}  // namespace cmd

// 0x01: panel geometry, colours, polarities and scan.
struct DisplayParameters {
    le16 width;
    le16 height;
    uint8_t panelType = 0;      // 1 one colour, 2 two colours
    uint8_t dotOrder = 0;       // 1 R+G, 2 G+R
    uint8_t dataPolarity = 0;   // 1 positive, 2 negative
    uint8_t oePolarity = 0;     // 1 active high, 2 active low
    uint8_t decoderOutput = 0;  // 1 with decoder output, 2 without
    uint8_t blankingTime = 0;
    uint8_t scanMode = 0;  // 1, 2, 4, 8, 16
    uint8_t dataRows = 0;  // 1, 2, 4, 8, 16
    uint8_t scanOrder[8] = {};
    uint8_t reserved[8] = {};  // passed through untouched
};
static_assert(sizeof(DisplayParameters) == 28);
static_assert(offsetof(DisplayParameters, blankingTime) == 9);
static_assert(offsetof(DisplayParameters, scanOrder) == 12);
static_assert(offsetof(DisplayParameters, reserved) == 20);

// 0x04: the (zone, crossing) pair a controller answers to.
struct ControllerIdBlock {
    uint8_t zone = 0;
    uint8_t crossing = 0;
};
static_assert(sizeof(ControllerIdBlock) == 2);

// 0x07: two version texts of 8 bytes, each ending at its first NUL or after 8.
struct FirmwareVersions {
    char iap[8] = {};
    char app[8] = {};
    std::string iapText() const { return std::string(iap, strnlen(iap, sizeof iap)); }
    std::string appText() const { return std::string(app, strnlen(app, sizeof app)); }
};
static_assert(sizeof(FirmwareVersions) == 16);

// 0x02: the controller's serial port.
struct SerialParameters {
    le32 baudRate;
    uint8_t parity = 0;    // 0 none, 1 even, 2 odd
    uint8_t stopBits = 0;  // 0 "1", 1 "0.5", 2 "2", 3 "1.5"
    le16 timeout;
};
static_assert(sizeof(SerialParameters) == 8);
static_assert(offsetof(SerialParameters, timeout) == 6);

// 0x03: the controller's Ethernet settings; addresses first octet first.
struct NetworkParameters {
    uint8_t workMode = 0;  // 1 server, 2 client
    uint8_t protocol = 0;  // 1 TCP, 2 UDP
    uint8_t ip[4] = {};
    uint8_t mask[4] = {};
    uint8_t gateway[4] = {};
    le16 port;
    uint8_t serverIp[4] = {};
    le16 serverPort;
};
static_assert(sizeof(NetworkParameters) == 22);
static_assert(offsetof(NetworkParameters, port) == 14);
static_assert(offsetof(NetworkParameters, serverIp) == 16);
static_assert(offsetof(NetworkParameters, serverPort) == 20);

// 0x05: port mode and, for each of six ports, up to 16 program indexes.
struct PortPrograms {
    uint8_t count = 0;
    uint8_t programs[16] = {};
};
struct ProgramGroupParameters {
    static constexpr int kPorts = 6;
    static constexpr int kProgramsPerPort = 16;
    uint8_t portMode = 0;  // 1 normal, 2 waiting area, 3 red/green
    PortPrograms ports[kPorts];
};
static_assert(sizeof(PortPrograms) == 17);
static_assert(sizeof(ProgramGroupParameters) == 103);
static_assert(offsetof(ProgramGroupParameters, ports) == 1);

// 0x60: six IO outputs, each with four daily slots.
struct IoSlot {
    uint8_t endHour = 0;
    uint8_t endMinute = 0;
    uint8_t mode = 0;  // 0 off, 1 manual, 2 follow, 3 pulse width
    uint8_t value = 0;
};
struct IoPort {
    uint8_t workMode = 0;  // 0 off, 1 manual, 2 follow, 3 pulse width, 4 timed
    uint8_t value = 0;
    IoSlot timeSlots[4];
};
struct IoOutputSchedule {
    static constexpr int kPorts = 6;
    IoPort ports[kPorts];
};
static_assert(sizeof(IoPort) == 18);
static_assert(sizeof(IoOutputSchedule) == 108);

// 0x06: brightness, fixed or by time of day.
struct BrightnessSlot {
    uint8_t startHour = 0;
    uint8_t startMinute = 0;
    uint8_t level = 0;
};
struct BrightnessParameters {
    uint8_t adjustMode = 0;  // 1 fixed, 2 timed
    uint8_t level = 0;       // 0..31
    BrightnessSlot timeSlots[4];
};
static_assert(sizeof(BrightnessParameters) == 14);

// 0x08: screen on/off by command or by up to four daily off periods.
struct OffPeriod {
    uint8_t startHour = 0;
    uint8_t startMinute = 0;
    uint8_t endHour = 0;
    uint8_t endMinute = 0;
};
struct ScreenPowerParameters {
    uint8_t mode = 0;         // 1 by command, 2 by schedule
    uint8_t command = 0;      // 1 on, 2 off
    uint8_t periodCount = 0;  // 4 in every write
    OffPeriod periods[4];
};
static_assert(sizeof(ScreenPowerParameters) == 19);
static_assert(offsetof(ScreenPowerParameters, periods) == 3);

// The bytes that every write of a block carries whatever its caller put
// there; applied where a write's payload is framed, so no caller differs.
// The screen schedule's period count is always 4 in a write.
inline void applyWriteRules(uint8_t code, std::span<uint8_t> payload) {
    constexpr size_t count = offsetof(ScreenPowerParameters, periodCount);
    if (code == cmd::kScreenPower && payload.size() > count) payload[count] = 4;
}

// 0x11: a daily restart.
struct RestartParameters {
    uint8_t enabled = 0;  // 1 enabled, 2 disabled
    uint8_t hour = 0;
    uint8_t minute = 0;
};
static_assert(sizeof(RestartParameters) == 3);

// 0x09: seconds since 1970-01-01 00:00:00 UTC, signed.
struct ClockValue {
    le32 seconds;
    int32_t value() const { return int32_t(uint32_t(seconds)); }
};
static_assert(sizeof(ClockValue) == 4);

// 0x0C: the programs stored in a controller, in play order.
struct ProgramDirectory {
    static constexpr int kMaxPrograms = 64;
    uint8_t count = 0;
    uint8_t programs[kMaxPrograms] = {};
};
static_assert(sizeof(ProgramDirectory) == 65);

template <typename Block>
concept WireBlock = std::is_trivially_copyable_v<Block> && alignof(Block) == 1;

// The block held in bytes; bytes beyond the block are ignored and missing
// ones read as zero.
template <WireBlock Block>
Block decodeBlock(std::span<const uint8_t> bytes) {
    Block block;
    uint8_t raw[sizeof(Block)] = {};
    std::memcpy(raw, bytes.data(), std::min(bytes.size(), sizeof(Block)));
    std::memcpy(&block, raw, sizeof(Block));
    return block;
}

template <WireBlock Block>
std::array<uint8_t, sizeof(Block)> encodeBlock(const Block& block) {
    std::array<uint8_t, sizeof(Block)> bytes;
    std::memcpy(bytes.data(), &block, sizeof(Block));
    return bytes;
}

// Payload sizes of the commands that carry a fixed block: the read's reply
// and the write's request (0 when the command has no such direction).
struct CommandSizes {
    uint8_t code;
    uint16_t readReply;
    uint16_t writeRequest;
};
inline constexpr CommandSizes kBlockCommands[] = {
    {cmd::kDisplay, sizeof(DisplayParameters), sizeof(DisplayParameters)},
    {cmd::kSerial, sizeof(SerialParameters), sizeof(SerialParameters)},
    {cmd::kNetwork, sizeof(NetworkParameters), sizeof(NetworkParameters)},
    {cmd::kControllerId, sizeof(ControllerIdBlock), sizeof(ControllerIdBlock)},
    {cmd::kProgramGroups, sizeof(ProgramGroupParameters), sizeof(ProgramGroupParameters)},
    {cmd::kBrightness, sizeof(BrightnessParameters), sizeof(BrightnessParameters)},
    {cmd::kFirmwareVersions, sizeof(FirmwareVersions), 0},
    {cmd::kScreenPower, sizeof(ScreenPowerParameters), sizeof(ScreenPowerParameters)},
    {cmd::kClock, sizeof(ClockValue), sizeof(ClockValue)},
    {cmd::kDirectory, sizeof(ProgramDirectory), sizeof(ProgramDirectory)},
    {cmd::kTimedRestart, sizeof(RestartParameters), sizeof(RestartParameters)},
    {cmd::kIoOutput, sizeof(IoOutputSchedule), sizeof(IoOutputSchedule)},
};

inline const CommandSizes* blockCommand(uint8_t code) {
    for (const auto& c : kBlockCommands)
        if (c.code == code) return &c;
    return nullptr;
}

}  // namespace glow
