/*
 * Turns the operations' values into JSON objects through one toJson overload per value type, so a
 * caller picks the form by the argument's type alone. Nested lists go through toJsonArray, which
 * calls the matching overload for each element; the functions keep no state and need no order of
 * calls. Fields that may be unknown are added after the fixed ones and only when there is
 * something to report, so a reader has to test for the key instead of expecting null. The key
 * strings are the contract with readers: renaming one breaks them although everything here still
 * compiles.
 */
#include "ops/json.h"

#include <QDateTime>

namespace glow::ops {

// Gives a number outside 0 to 2 the text "?" instead of failing, so one record with an odd
// transport does not spoil a whole list.
const char* transportKey(int transport) {
    switch (transport) {
        case 0:
            return "tcp";
        case 1:
            return "udp";
        case 2:
            return "serial";
        default:
            return "?";
    }
}

QJsonObject toJson(const ServerInfo& s) {
    return QJsonObject{{"index", s.index},    {"number", s.number},
                       {"name", s.name},      {"transport", transportKey(s.transport)},
                       {"ip", s.ip},          {"port", s.port},
                       {"timeout", s.timeout}};
}

QJsonObject toJson(const ZoneInfo& z) {
    return QJsonObject{{"index", z.index}, {"number", z.number}, {"name", z.name}};
}

// Address and serial fields are written whatever the transport is, so a reader cannot tell the
// transport from the keys present. The relayed flag becomes a word: true gives "server", false
// gives "direct".
QJsonObject toJson(const DeviceInfo& d) {
    return QJsonObject{{"index", d.index},
                       {"name", d.name},
                       {"zone", d.zone},
                       {"crossing", d.crossing},
                       {"transport", transportKey(d.transport)},
                       {"link", d.relayed ? "server" : "direct"},
                       {"ip", d.ip},
                       {"port", d.port},
                       {"serialPort", d.serialPort},
                       {"baudRate", d.baudRate},
                       {"timeout", d.timeout},
                       {"server", d.server},
                       {"plannedWidth", d.plannedWidth},
                       {"plannedHeight", d.plannedHeight}};
}

QJsonObject toJson(const SiteOutcome& outcome) {
    QJsonObject o{{"reloaded", outcome.reloaded}};
    // Index 0 is written like any other; only a negative index counts as none and leaves the key
    // out.
    if (outcome.index >= 0) o["index"] = outcome.index;
    return o;
}

QJsonObject toJson(const SignInfo& s) {
    return QJsonObject{{"index", s.index},
                       {"name", s.name},
                       {"zone", s.zone},
                       {"zoneName", s.zoneName},
                       {"crossing", s.crossing},
                       {"online", s.online},
                       {"monitored", s.monitored},
                       {"screenWidth", s.screenWidth},
                       {"screenHeight", s.screenHeight},
                       {"sizePlanned", s.sizePlanned},
                       {"programs", s.programs}};
}

QJsonObject toJson(const AreaInfo& a) {
    return QJsonObject{{"slot", a.slot},
                       {"number", a.number},
                       {"contentType", a.contentType},
                       {"x", a.x},
                       {"y", a.y},
                       {"width", a.width},
                       {"height", a.height},
                       {"contentWidth", a.contentWidth},
                       {"contentHeight", a.contentHeight},
                       {"horizontalAlignment", a.horizontalAlignment},
                       {"verticalAlignment", a.verticalAlignment},
                       {"lineSpacing", a.lineSpacing},
                       {"runMode", a.runMode},
                       {"effect", a.effect},
                       {"speed", a.speed},
                       {"dwell", a.dwell},
                       {"colourMode", a.colourMode},
                       {"contentLength", a.contentLength}};
}

// areaCount is copied from the value and not counted from areas, so nothing here makes the two
// agree. No areas gives an empty array, not a missing key.
QJsonObject toJson(const ProgramInfo& p) {
    return QJsonObject{{"slot", p.slot},
                       {"number", p.number},
                       {"stored", p.stored},
                       {"immediate", p.immediate},
                       {"keyTriggered", p.keyTriggered},
                       {"length", p.length},
                       {"areaCount", p.areaCount},
                       {"areas", toJsonArray(p.areas)}};
}

QJsonObject toJson(const SignPrograms& s) {
    // Built by hand because its elements are plain numbers, while toJsonArray calls toJson on each
    // element. The order of the directory is kept.
    QJsonArray directory;
    for (int program : s.directory) directory << program;
    return QJsonObject{{"device", s.device},
                       {"screenWidth", s.screenWidth},
                       {"screenHeight", s.screenHeight},
                       {"directory", directory},
                       {"programCount", s.programCount},
                       {"programs", toJsonArray(s.programs)}};
}

QJsonObject toJson(const ProgramFlags& f) {
    return QJsonObject{
        {"stored", f.stored}, {"immediate", f.immediate}, {"keyTriggered", f.keyTriggered}};
}

// The keys are a subset of those in AreaInfo's object, so a change to one of them belongs in both
// places.
QJsonObject toJson(const AreaPlacement& p) {
    return QJsonObject{
        {"x", p.x},           {"y", p.y},         {"width", p.width}, {"height", p.height},
        {"effect", p.effect}, {"speed", p.speed}, {"dwell", p.dwell}, {"runMode", p.runMode}};
}

QJsonObject toJson(const ClockArea& c) {
    return QJsonObject{{"markup", c.markup},         {"contentType", c.contentType},
                       {"colourMode", c.colourMode}, {"bytes", c.bytes},
                       {"preview", c.preview},       {"stored", c.stored}};
}

QJsonObject toJson(const RefreshSummary& s) {
    return QJsonObject{{"device", s.device},
                       {"screenWidth", s.screenWidth},
                       {"screenHeight", s.screenHeight},
                       {"programs", s.programs}};
}

QJsonObject toJson(const SendSummary& s) {
    QJsonObject o{{"device", s.device},  {"programs", s.programs}, {"programsSent", s.programsSent},
                  {"frames", s.frames},  {"bytes", s.bytes},       {"sent", s.sent},
                  {"message", s.message}};
    // The test asks whether verified holds a value, not what the value is, so false is still
    // written.
    if (s.verified) o["verified"] = *s.verified;
    // Here 0 means nothing to report, so a missing key reads as 0. FetchSummary below differs: its
    // result is optional, and a 0 that was set is written.
    if (s.result != 0) o["result"] = s.result;
    if (!s.storeMessage.isEmpty()) o["storeMessage"] = s.storeMessage;
    return o;
}

QJsonObject toJson(const FetchSummary& s) {
    QJsonObject o{{"device", s.device}};
    if (s.programs) o["programs"] = *s.programs;
    if (s.programsRead) o["programsRead"] = *s.programsRead;
    // The message goes with programs: without that number neither key appears, even when message
    // holds text.
    if (s.programs) o["message"] = s.message;
    if (s.result) o["result"] = *s.result;
    if (!s.storeMessage.isEmpty()) o["storeMessage"] = s.storeMessage;
    return o;
}

QJsonObject toJson(const GroupSummary& s) {
    QJsonObject o{{"device", s.device},
                  {"sent", QJsonArray::fromStringList(s.sent)},
                  {"failed", QJsonArray::fromStringList(s.failed)},
                  {"cycles", s.cycles},
                  {"message", s.message}};
    // An empty repeats list is left out, while sent and failed are always present, as [] when
    // empty.
    if (!s.repeats.isEmpty()) o["repeats"] = QJsonArray::fromStringList(s.repeats);
    return o;
}

QJsonObject toJson(const ControllerClock& c) {
    return QJsonObject{{"seconds", c.seconds}, {"text", c.text}};
}

QJsonObject toJson(const BlockInfo& b) {
    return QJsonObject{
        {"name", b.name}, {"code", b.code}, {"size", b.size}, {"writable", b.writable}};
}

QJsonObject toJson(const FirmwareSummary& s) {
    QJsonObject o{{"device", s.device}, {"file", s.file}};
    // Each of these tests asks whether the value is known, not whether it is zero: a crc of 0 is
    // written, one never set leaves no key.
    if (s.bytes) o["bytes"] = *s.bytes;
    if (s.packets) o["packets"] = *s.packets;
    if (s.crc) o["crc"] = *s.crc;
    if (s.crcRead) o["crcRead"] = *s.crcRead;
    if (s.enabled) o["enabled"] = *s.enabled;
    // Tied to bytes and not to the list itself: with bytes set an empty list gives [], without it
    // even collected messages are left out.
    if (s.bytes) o["messages"] = QJsonArray::fromStringList(s.messages);
    return o;
}

QJsonObject toJson(const FontInfo& f) {
    return QJsonObject{{"name", f.name}, {"type", f.type}, {"code", f.code}, {"size", f.size}};
}

QJsonObject toJson(const FontSummary& s) {
    return QJsonObject{{"device", s.device},
                       {"fonts", s.fonts},
                       {"packets", s.packets},
                       {"bytes", s.bytes},
                       {"messages", QJsonArray::fromStringList(s.messages)}};
}

QJsonObject toJson(const Adapter& a) {
    return QJsonObject{
        {"number", a.number}, {"name", a.name}, {"description", a.description}, {"ip", a.ip}};
}

QJsonObject toJson(const FoundController& c) {
    return QJsonObject{{"mode", c.mode}, {"protocol", c.protocol}, {"ip", c.ip},
                       {"mask", c.mask}, {"gateway", c.gateway},   {"port", c.port}};
}

QJsonObject toJson(const DayAvailability& day) {
    // The log's own form of the day is the base. Assigning through [] replaces a value already
    // under that key, so the sign given here wins.
    QJsonObject o = oplog::toJson(day.timeline, day.day);
    o[QStringLiteral("sign")] = day.sign;
    return o;
}

}  // namespace glow::ops
