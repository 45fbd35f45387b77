// The parameter blocks as JSON objects, for tools that get and set blocks
// as text (glowctl). Every field of a block has a name of its own and a
// number as its value (the firmware versions are the one exception: texts);
// schedules and ports are arrays of objects, addresses arrays of four octets.
//
// Reading JSON is strict: an unknown or missing field, a value that is not a
// whole number, or a number outside the field's documented range refuses the
// whole object, with an error naming the field ("ports[2].timeSlots[1].endHour:
// 61 is outside 0..59"). Writing JSON never fails; a block read from a
// controller may hold values that its JSON then refuses to take back.
//
// Each block is described once in block_json.cpp; both directions walk that
// description, so they cannot drift apart.
#pragma once

#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/codec/blocks.h"

namespace glow {

// A block that has a JSON form.
struct JsonBlockInfo {
    const char* name;  // "display", "serial", ...
    uint8_t code;      // command code
    size_t size;       // payload bytes
    bool writable;     // false for the firmware versions (read only)
};

// display, controllerId, firmwareVersions, serial, network, programGroups,
// ioOutput, brightness, screenPower, timedRestart.
std::span<const JsonBlockInfo> jsonBlocks();
const JsonBlockInfo* jsonBlockByName(const QString& name);
const JsonBlockInfo* jsonBlockByCode(uint8_t code);

QJsonObject toJson(const DisplayParameters& block);
QJsonObject toJson(const ControllerIdBlock& block);
QJsonObject toJson(const FirmwareVersions& block);
QJsonObject toJson(const SerialParameters& block);
QJsonObject toJson(const NetworkParameters& block);
QJsonObject toJson(const ProgramGroupParameters& block);
QJsonObject toJson(const IoOutputSchedule& block);
QJsonObject toJson(const BrightnessParameters& block);
QJsonObject toJson(const ScreenPowerParameters& block);
QJsonObject toJson(const RestartParameters& block);

// Each fills `block` and returns true, or leaves it unchanged, puts the
// reason into *error (when given) and returns false.
bool fromJson(const QJsonObject& json, DisplayParameters& block, QString* error = nullptr);
bool fromJson(const QJsonObject& json, ControllerIdBlock& block, QString* error = nullptr);
bool fromJson(const QJsonObject& json, FirmwareVersions& block, QString* error = nullptr);
bool fromJson(const QJsonObject& json, SerialParameters& block, QString* error = nullptr);
bool fromJson(const QJsonObject& json, NetworkParameters& block, QString* error = nullptr);
bool fromJson(const QJsonObject& json, ProgramGroupParameters& block, QString* error = nullptr);
bool fromJson(const QJsonObject& json, IoOutputSchedule& block, QString* error = nullptr);
bool fromJson(const QJsonObject& json, BrightnessParameters& block, QString* error = nullptr);
bool fromJson(const QJsonObject& json, ScreenPowerParameters& block, QString* error = nullptr);
bool fromJson(const QJsonObject& json, RestartParameters& block, QString* error = nullptr);

template <WireBlock Block>
std::optional<Block> blockFromJson(const QJsonObject& json, QString* error = nullptr) {
    Block block{};
    if (!fromJson(json, block, error)) return std::nullopt;
    return block;
}

// By command code, on payload bytes: the block that `bytes` hold (cut or
// zero-padded to the block's size, as decodeBlock does). An empty object for
// a code without a JSON form.
QJsonObject payloadToJson(uint8_t code, std::span<const uint8_t> bytes);
// The payload bytes of the block that `json` describes, or nothing and the
// reason in *error (also for a code without a JSON form).
std::optional<std::vector<uint8_t>> payloadFromJson(uint8_t code, const QJsonObject& json,
                                                    QString* error = nullptr);

}  // namespace glow
