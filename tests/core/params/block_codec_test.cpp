// The parameter blocks byte for byte, and their JSON form. Expected bytes are
// written out by hand from the layout tables, never produced by the codec.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "core/params/block_json.h"

namespace glow {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the encoded block into a vector, so that blocks of different sizes can share one table
// and be compared with ==.
template <typename Block>
Bytes bytesOf(const Block& block) {
    auto raw = encodeBlock(block);
    return Bytes(raw.begin(), raw.end());
}

// ------------------------------------------------------------ sample blocks

NetworkParameters sampleNetwork() {
    NetworkParameters b;
    b.workMode = 2;
    b.protocol = 2;
    const uint8_t ip[] = {192, 168, 1, 100}, mask[] = {255, 255, 255, 0}, gw[] = {192, 168, 1, 1},
                  server[] = {192, 168, 1, 2};
    std::copy(std::begin(ip), std::end(ip), b.ip);
    std::copy(std::begin(mask), std::end(mask), b.mask);
    std::copy(std::begin(gw), std::end(gw), b.gateway);
    std::copy(std::begin(server), std::end(server), b.serverIp);
    // The two ports have different high and low bytes, so a swapped byte order shows: 5005 is
    // 0x138D and must go out as 8D 13, and 6000 is 0x1770 and goes out as 70 17.
    b.port = 5005;
    b.serverPort = 6000;
    return b;
}

// Takes 14 bytes: mode, level, and four slots of three bytes each. The four slots differ, so a
// slot written to the wrong place is noticed.
BrightnessParameters sampleBrightness() {
    BrightnessParameters b;
    b.adjustMode = 2;
    b.level = 20;
    b.timeSlots[0] = {6, 30, 25};
    b.timeSlots[1] = {12, 0, 31};
    b.timeSlots[2] = {18, 0, 15};
    b.timeSlots[3] = {22, 0, 5};
    return b;
}

// Covers a partly filled port and a full one; the other four stay empty. Program 0 is a real entry
// in port 2, so only the count tells it from the zero fill behind the list.
ProgramGroupParameters sampleGroups() {
    ProgramGroupParameters b;
    b.portMode = 3;
    b.ports[2].count = 3;
    b.ports[2].programs[0] = 0;
    b.ports[2].programs[1] = 2;
    b.ports[2].programs[2] = 5;
    b.ports[5].count = 16;
    // Runs downward from 63 to 48, so the entries cannot be mistaken for their own indexes.
    for (int i = 0; i < 16; ++i) b.ports[5].programs[i] = uint8_t(63 - i);
    return b;
}

// Fills the first and last slot of port 4 and only the two leading fields of port 1, so a wrong
// stride between ports or between slots moves some byte away from its expected place.
IoOutputSchedule sampleIo() {
    IoOutputSchedule b;
    b.ports[4].workMode = 4;
    b.ports[4].value = 1;
    b.ports[4].timeSlots[0] = {6, 0, 1, 1};
    b.ports[4].timeSlots[3] = {23, 59, 3, 31};
    b.ports[1].workMode = 3;
    b.ports[1].value = 17;
    return b;
}

// Takes 28 bytes: two 16-bit sizes, eight single bytes, the scan order of eight and eight reserved
// bytes. The width 256 encodes as 00 01, which tells low byte first from high byte first.
DisplayParameters sampleDisplay() {
    DisplayParameters b;
    b.width = 256;
    b.height = 160;
    b.panelType = 2;
    b.dotOrder = 1;
    b.dataPolarity = 2;
    b.oePolarity = 1;
    b.decoderOutput = 2;
    b.blankingTime = 200;
    b.scanMode = 16;
    b.dataRows = 4;
    const uint8_t order[] = {2, 3, 6, 7, 0, 1, 4, 5};
    std::copy(std::begin(order), std::end(order), b.scanOrder);
    // The reserved bytes are given values other than zero, so a codec that cleared or skipped them
    // would fail the byte comparison and the JSON round trip.
    for (int i = 0; i < 8; ++i) b.reserved[i] = uint8_t(0xA0 + i);
    return b;
}

// Only periods 1 and 3 are set. The empty ones between them must still take their four bytes.
ScreenPowerParameters samplePower() {
    ScreenPowerParameters b;
    b.mode = 2;
    b.command = 1;
    b.periodCount = 4;
    b.periods[1] = {7, 30, 8, 0};
    b.periods[3] = {23, 0, 5, 45};
    return b;
}

// Mixes a 32-bit, two 8-bit and a 16-bit field: 9600 is 0x2580 and gives 80 25 00 00, and 500 is
// 0x01F4 and gives F4 01.
SerialParameters sampleSerial() {
    SerialParameters b;
    b.baudRate = 9600;
    b.parity = 2;
    b.stopBits = 3;
    b.timeout = 500;
    return b;
}

// One version fills its field completely and the other is padded with NULs, the two cases that
// reading the text has to tell apart.
FirmwareVersions sampleVersions() {
    FirmwareVersions b;
    std::memcpy(b.iap, "V1.2.345", 8);  // all eight bytes, no NUL
    std::memcpy(b.app, "A2\0\0\0\0\0\0", 8);
    return b;
}

// ------------------------------------------------------------------ bytes

struct ByteCase {
    const char* name;
    // What the codec makes of the sample block; expected beside it is the hand-written form.
    Bytes encoded;
    Bytes expected;
};

// The size is 1 + 6 × 17 = 103: the mode, then for each of six ports a count and sixteen entries.
// Port p therefore starts at 1 + 17p.
Bytes groupsBytes() {
    Bytes b(103, 0);
    b[0] = 3;
    b[1 + 17 * 2] = 3;  // port 2: count, then entries 0 2 5
    b[2 + 17 * 2] = 0;
    b[3 + 17 * 2] = 2;
    b[4 + 17 * 2] = 5;
    // Port 5 has its count at 86 and its entries at 87 to 102, so it also checks the very last
    // byte of the block.
    b[1 + 17 * 5] = 16;  // port 5: sixteen entries 63 .. 48
    for (int i = 0; i < 16; ++i) b[size_t(2 + 17 * 5 + i)] = uint8_t(63 - i);
    return b;
}

// The size is 6 × 18 = 108. A port has two leading bytes and four slots of four bytes, so slot s
// of port p starts at 18p + 2 + 4s.
Bytes ioBytes() {
    Bytes b(108, 0);
    b[18 * 1 + 0] = 3;
    b[18 * 1 + 1] = 17;
    const size_t port4 = 18 * 4;
    b[port4 + 0] = 4;
    b[port4 + 1] = 1;
    b[port4 + 2] = 6;  // slot 0: 06:00, manual, 1
    b[port4 + 3] = 0;
    b[port4 + 4] = 1;
    b[port4 + 5] = 1;
    // Slot 3 lies 12 bytes behind slot 0, so with port 4 starting at 72 these are bytes 86 to 89.
    b[port4 + 2 + 12] = 23;  // slot 3: 23:59, pulse width, 31
    b[port4 + 3 + 12] = 59;
    b[port4 + 4 + 12] = 3;
    b[port4 + 5 + 12] = 31;
    return b;
}

// Three leading bytes and four periods of four bytes make 19; period p starts at 3 + 4p.
Bytes powerBytes() {
    Bytes b(19, 0);
    b[0] = 2;
    b[1] = 1;
    b[2] = 4;
    b[3 + 4] = 7;  // period 1 at 7..10
    b[4 + 4] = 30;
    b[5 + 4] = 8;
    b[6 + 4] = 0;
    b[3 + 12] = 23;  // period 3 at 15..18
    b[4 + 12] = 0;
    b[5 + 12] = 5;
    b[6 + 12] = 45;
    return b;
}

// The order matters: the decoding tests take the network bytes from index 0 and the brightness
// bytes from index 1. New cases belong behind those two.
const std::vector<ByteCase>& byteCases() {
    static const std::vector<ByteCase> cases = {
        {"network", bytesOf(sampleNetwork()), {0x02, 0x02, 0xC0, 0xA8, 0x01, 0x64, 0xFF, 0xFF,
                                               0xFF, 0x00, 0xC0, 0xA8, 0x01, 0x01, 0x8D, 0x13,
                                               0xC0, 0xA8, 0x01, 0x02, 0x70, 0x17}},
        {"brightness",
         bytesOf(sampleBrightness()),
         {0x02, 0x14, 0x06, 0x1E, 0x19, 0x0C, 0x00, 0x1F, 0x12, 0x00, 0x0F, 0x16, 0x00, 0x05}},
        {"display",
         bytesOf(sampleDisplay()),
         {0x00, 0x01, 0xA0, 0x00, 2, 1, 2,    1,    2,    200,  16,   4,    2,    3,
          6,    7,    0,    1,    4, 5, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}},
        {"serial", bytesOf(sampleSerial()), {0x80, 0x25, 0x00, 0x00, 2, 3, 0xF4, 0x01}},
        {"programGroups", bytesOf(sampleGroups()), groupsBytes()},
        {"ioOutput", bytesOf(sampleIo()), ioBytes()},
        {"screenPower", bytesOf(samplePower()), powerBytes()},
        {"timedRestart", bytesOf(RestartParameters{1, 3, 30}), {1, 3, 30}},
        {"controllerId", bytesOf(ControllerIdBlock{9, 201}), {9, 201}},
    };
    return cases;
}

// Goes through the table with EXPECT, so one wrong layout does not hide the others; the name says
// which block failed.
TEST(BlockBytes, EachBlockEncodesItsDocumentedLayout) {
    for (const ByteCase& c : byteCases()) EXPECT_EQ(c.encoded, c.expected) << c.name;
}

// Starts from the hand-written bytes and not from encoder output. Otherwise the same mistake in
// both directions would cancel out and go unseen.
TEST(BlockBytes, DecodingTheDocumentedBytesGivesTheFieldsBack) {
    NetworkParameters network = decodeBlock<NetworkParameters>(byteCases()[0].expected);
    EXPECT_EQ(network.workMode, 2);
    EXPECT_EQ(network.ip[3], 100);
    // The cast turns the stored field into a plain number before it is compared.
    EXPECT_EQ(uint16_t(network.port), 5005);
    EXPECT_EQ(uint16_t(network.serverPort), 6000);

    ProgramGroupParameters groups = decodeBlock<ProgramGroupParameters>(groupsBytes());
    EXPECT_EQ(groups.ports[2].count, 3);
    EXPECT_EQ(groups.ports[2].programs[2], 5);
    // Entry 15 of the full port is 63 - 15 = 48 and the last byte of the block.
    EXPECT_EQ(groups.ports[5].programs[15], 48);

    IoOutputSchedule io = decodeBlock<IoOutputSchedule>(ioBytes());
    EXPECT_EQ(io.ports[4].timeSlots[3].endHour, 23);
    EXPECT_EQ(io.ports[4].timeSlots[3].value, 31);

    // The firmware versions are not in the table above, so their bytes are laid out here: two
    // fields of eight.
    Bytes versions(16, 0);
    std::memcpy(versions.data(), "V1.2.345", 8);
    // Copies two characters over zeros, so the remaining NULs must end the text after A2.
    std::memcpy(versions.data() + 8, "A2", 2);
    FirmwareVersions v = decodeBlock<FirmwareVersions>(versions);
    EXPECT_EQ(v.iapText(), "V1.2.345");  // eight characters and no NUL: all eight
    EXPECT_EQ(v.appText(), "A2");
}

// Decoding accepts payloads of the wrong length. Three extra bytes behind the 14 of the brightness
// block change nothing, and a restart block cut to one byte keeps that byte and reads the other
// two as zero.
TEST(BlockBytes, ShortInputReadsAsZeroAndSurplusIsIgnored) {
    Bytes longer = byteCases()[1].expected;
    longer.insert(longer.end(), {0xEE, 0xEE, 0xEE});
    EXPECT_EQ(bytesOf(decodeBlock<BrightnessParameters>(longer)), byteCases()[1].expected);
    RestartParameters restart = decodeBlock<RestartParameters>(Bytes{2});
    EXPECT_EQ(bytesOf(restart), (Bytes{2, 0, 0}));
}

// ------------------------------------------------------------------- JSON

TEST(BlockJson, EveryBlockGoesThroughJsonAndBackUnchanged) {
    // One valid payload per command code. The JSON forms check ranges, so each sample has to stay
    // within them or its way back would be refused.
    const std::pair<uint8_t, Bytes> samples[] = {
        {cmd::kDisplay, bytesOf(sampleDisplay())},
        {cmd::kControllerId, Bytes{9, 201}},
        {cmd::kFirmwareVersions, bytesOf(sampleVersions())},
        {cmd::kSerial, bytesOf(sampleSerial())},
        {cmd::kNetwork, bytesOf(sampleNetwork())},
        {cmd::kProgramGroups, bytesOf(sampleGroups())},
        {cmd::kIoOutput, bytesOf(sampleIo())},
        {cmd::kBrightness, bytesOf(sampleBrightness())},
        {cmd::kScreenPower, bytesOf(samplePower())},
        {cmd::kTimedRestart, Bytes{2, 23, 59}},
    };
    // Ties the samples to the registered blocks: a block given a JSON form without a sample here
    // fails the test.
    ASSERT_EQ(std::size(samples), jsonBlocks().size());
    for (const auto& [code, bytes] : samples) {
        const JsonBlockInfo* info = jsonBlockByCode(code);
        ASSERT_NE(info, nullptr) << int(code);
        EXPECT_EQ(info->size, bytes.size()) << info->name;
        // Compares pointers, so looking up by code and looking up by name must lead to the same
        // entry and not merely to equal ones.
        EXPECT_EQ(jsonBlockByName(info->name), info);
        QJsonObject json = payloadToJson(code, bytes);
        // Through text too, as a tool would pass it on.
        QJsonObject reparsed = QJsonDocument::fromJson(QJsonDocument(json).toJson()).object();
        QString error;
        auto back = payloadFromJson(code, reparsed, &error);
        // Has to be an ASSERT, since the next check dereferences the result.
        ASSERT_TRUE(back) << info->name << ": " << error.toStdString();
        EXPECT_EQ(*back, bytes) << info->name;
    }
}

// Checks names and shapes of the JSON itself, which the round trip cannot do: a field misnamed in
// both directions would still come back unchanged.
TEST(BlockJson, FieldsReadAsTheOperatorKnowsThem) {
    QJsonObject network = toJson(sampleNetwork());
    EXPECT_EQ(network["ip"].toArray(), QJsonArray({192, 168, 1, 100}));
    EXPECT_EQ(network["port"].toInt(), 5005);
    EXPECT_EQ(network["workMode"].toInt(), 2);

    QJsonObject groups = toJson(sampleGroups());
    QJsonArray ports = groups["ports"].toArray();
    ASSERT_EQ(ports.size(), 6);
    // The list is cut to the port's count, so three entries appear and not sixteen. An empty port
    // gives an empty list.
    EXPECT_EQ(ports[2].toObject()["programs"].toArray(), QJsonArray({0, 2, 5}));
    EXPECT_EQ(ports[0].toObject()["programs"].toArray(), QJsonArray());

    QJsonObject io = toJson(sampleIo());
    // Follows the nesting from port 4 to its slot 3, the slot that the sample sets to 23:59.
    QJsonObject slot = io["ports"].toArray()[4].toObject()["timeSlots"].toArray()[3].toObject();
    EXPECT_EQ(slot["endHour"].toInt(), 23);
    EXPECT_EQ(slot["endMinute"].toInt(), 59);

    EXPECT_EQ(toJson(sampleVersions())["iap"].toString(), "V1.2.345");
    EXPECT_EQ(toJson(sampleDisplay())["width"].toInt(), 256);
    // The versions have a JSON form for reading, yet they are marked as not writable.
    EXPECT_FALSE(jsonBlockByName("firmwareVersions")->writable);
}

TEST(BlockJson, ProgramListsKeepOnlyTheirValidEntries) {
    // A controller that reports more than 16: the JSON shows the 16 that fit.
    ProgramGroupParameters damaged = sampleGroups();
    // The count byte can say up to 255 while the array holds 16, so the conversion to JSON has to
    // limit it or it would read past the port's entries.
    damaged.ports[0].count = 200;
    QJsonObject json = toJson(damaged);
    EXPECT_EQ(json["ports"].toArray()[0].toObject()["programs"].toArray().size(), 16);
    // Entries past a list's end are sent as zero once set through JSON.
    ProgramGroupParameters held = sampleGroups();
    // Entry 7 lies behind the count of 3. It never reaches the JSON, so the block built from that
    // JSON has zero there, with the count taken from the length of the list.
    held.ports[2].programs[7] = 9;
    auto back = blockFromJson<ProgramGroupParameters>(toJson(held));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ports[2].programs[7], 0);
    EXPECT_EQ(back->ports[2].count, 3);
}

// A JSON edit that must be refused, and the error it must name.
struct Refusal {
    // Names the case when an expectation fails.
    const char* what;
    uint8_t code;
    // Applied to the JSON of a valid block, so the edit should be the only thing wrong with it.
    std::function<void(QJsonObject&)> edit;
    // The complete message. It includes the path to the field, with indexes for nested arrays.
    const char* error;
};

// Sets one key of an object inside an array. The Qt JSON accessors return copies, so the changed
// item goes back into the array and the array back into the root; without either step the edit
// would be lost.
void setNested(QJsonObject& root, const QString& array, int index, const QString& key,
               const QJsonValue& value) {
    QJsonArray items = root[array].toArray();
    QJsonObject item = items[index].toObject();
    item[key] = value;
    items[index] = item;
    root[array] = items;
}

// Each case breaks a single rule and must be refused with its exact message. Together they cover
// unknown and missing fields, ranges, value sets, number types, array lengths and text fields, at
// the top level and inside nested objects.
TEST(BlockJson, RefusesUnknownMissingAndOutOfRangeFields) {
    const Refusal refusals[] = {
        {"unknown field", cmd::kDisplay, [](QJsonObject& j) { j["colour"] = 1; },
         "colour: unknown field"},
        {"missing field", cmd::kDisplay, [](QJsonObject& j) { j.remove("height"); },
         "height: missing"},
        {"value above its range", cmd::kDisplay, [](QJsonObject& j) { j["panelType"] = 3; },
         "panelType: 3 is outside 1..2"},
        {"value not in its set", cmd::kDisplay, [](QJsonObject& j) { j["scanMode"] = 3; },
         "scanMode: 3 is not one of 1, 2, 4, 8, 16"},
        {"16 bits exceeded", cmd::kDisplay, [](QJsonObject& j) { j["width"] = 65536; },
         "width: 65536 is outside 0..65535"},
        {"fraction", cmd::kSerial, [](QJsonObject& j) { j["timeout"] = 1.5; },
         "timeout: expected a whole number"},
        {"text for a number", cmd::kSerial, [](QJsonObject& j) { j["parity"] = "2"; },
         "parity: expected a whole number"},
        {"negative", cmd::kSerial, [](QJsonObject& j) { j["baudRate"] = -1; },
         "baudRate: -1 is outside 0..4294967295"},
        {"short address", cmd::kNetwork,
         [](QJsonObject& j) {
             // Three octets where four are needed: the length is refused as a whole, so the
             // message carries no index.
             j["ip"] = QJsonArray{10, 0, 0};
         },
         "ip: expected an array of 4 numbers"},
        {"octet above 255", cmd::kNetwork,
         [](QJsonObject& j) {
             // 256 is the first value that no longer fits an octet; the message gives its index,
             // counted from 0.
             j["mask"] = QJsonArray{255, 255, 256, 0};
         },
         "mask: [2] 256 is outside 0..255"},
        {"scan order entry", cmd::kDisplay,
         [](QJsonObject& j) { j["scanOrder"] = QJsonArray{0, 1, 2, 3, 4, 5, 6, 8}; },
         "scanOrder: [7] 8 is outside 0..7"},
        {"seventeen programs", cmd::kProgramGroups,
         [](QJsonObject& j) {
             // The numbers 0 to 16 are all valid programs, so only the length of 17 can be the
             // reason for the refusal.
             QJsonArray many;
             for (int i = 0; i < 17; ++i) many.append(i);
             setNested(j, "ports", 1, "programs", many);
         },
         "ports[1].programs: holds at most 16 entries"},
        {"program without a box", cmd::kProgramGroups,
         [](QJsonObject& j) {
             // 64 is one past the highest program number. Entry 0 is valid, so the message must
             // point at entry 1.
             setNested(j, "ports", 0, "programs", QJsonArray{1, 64});
         },
         "ports[0].programs: [1] 64 is outside 0..63"},
        {"unknown nested field", cmd::kProgramGroups,
         [](QJsonObject& j) { setNested(j, "ports", 3, "count", 2); },
         "ports[3].count: unknown field"},
        {"five ports", cmd::kProgramGroups,
         [](QJsonObject& j) {
             // Unlike the program lists, which may be shorter, the ports must number exactly six.
             QJsonArray ports = j["ports"].toArray();
             ports.removeLast();
             j["ports"] = ports;
         },
         "ports: expected an array of 6 objects"},
        {"minute 60", cmd::kIoOutput,
         [](QJsonObject& j) {
             // This field lies one level deeper than setNested reaches, so each copy is taken out
             // by hand and put back from the inside outward. The resulting path names both
             // indexes.
             QJsonArray ports = j["ports"].toArray();
             QJsonObject port = ports[0].toObject();
             QJsonArray slots = port["timeSlots"].toArray();
             QJsonObject slot = slots[1].toObject();
             slot["endMinute"] = 60;
             slots[1] = slot;
             port["timeSlots"] = slots;
             ports[0] = port;
             j["ports"] = ports;
         },
         "ports[0].timeSlots[1].endMinute: 60 is outside 0..59"},
        {"port not an object", cmd::kIoOutput,
         [](QJsonObject& j) {
             QJsonArray ports = j["ports"].toArray();
             // Replaces a whole port by a number, so the array still has six items and the check
             // gets as far as the type of the last one.
             ports[5] = 4;
             j["ports"] = ports;
         },
         "ports[5]: expected an object"},
        {"version too long", cmd::kFirmwareVersions, [](QJsonObject& j) { j["app"] = "123456789"; },
         "app: is longer than 8 characters"},
        {"version not bytes", cmd::kFirmwareVersions,
         [](QJsonObject& j) { j["app"] = QString::fromUtf8("版本"); },
         "app: holds characters that are not single bytes"},
        {"period count", cmd::kScreenPower, [](QJsonObject& j) { j["periodCount"] = 5; },
         "periodCount: 5 is outside 0..4"},
        {"restart state", cmd::kTimedRestart, [](QJsonObject& j) { j["enabled"] = 0; },
         "enabled: 0 is outside 1..2"},
    };
    // Holds an untouched payload for each code used in the refusals. A refusal with a code that is
    // missing here makes at() throw, so a new case may need a payload added.
    const std::map<uint8_t, Bytes> valid = {
        {cmd::kDisplay, bytesOf(sampleDisplay())},
        {cmd::kSerial, bytesOf(sampleSerial())},
        {cmd::kNetwork, bytesOf(sampleNetwork())},
        {cmd::kProgramGroups, bytesOf(sampleGroups())},
        {cmd::kIoOutput, bytesOf(sampleIo())},
        {cmd::kFirmwareVersions, bytesOf(sampleVersions())},
        {cmd::kScreenPower, bytesOf(samplePower())},
        {cmd::kTimedRestart, Bytes{1, 2, 3}},
    };
    for (const Refusal& r : refusals) {
        // Builds the JSON anew for each case, so one edit cannot affect the next.
        QJsonObject json = payloadToJson(r.code, valid.at(r.code));
        r.edit(json);
        QString error;
        EXPECT_FALSE(payloadFromJson(r.code, json, &error)) << r.what;
        // Compares the whole text. This shows that the object was refused for the intended reason
        // and not for some other fault.
        EXPECT_EQ(error.toStdString(), r.error) << r.what;
    }
}

// Reading JSON into an existing block must be all or nothing. The new width of 640 is valid by
// itself, but the refused dataRows has to keep it from reaching the block, which stays at 256.
TEST(BlockJson, ARefusedObjectLeavesTheBlockAsItWas) {
    DisplayParameters block = sampleDisplay();
    QJsonObject json = toJson(block);
    json["width"] = 640;
    json["dataRows"] = 5;  // refused after width was taken
    QString error;
    EXPECT_FALSE(fromJson(json, block, &error));
    EXPECT_EQ(uint16_t(block.width), 256);
    EXPECT_FALSE(error.isEmpty());
}

// The clock command stands for the codes without a JSON form. Reading gives an error with the code
// as two hex digits, writing gives an empty object, and the lookup by name gives a null pointer,
// which callers must check.
TEST(BlockJson, CodesWithoutAJsonFormAreNamed) {
    QString error;
    EXPECT_FALSE(payloadFromJson(cmd::kClock, QJsonObject{{"seconds", 1}}, &error));
    EXPECT_EQ(error, "command 0x09 has no JSON form");
    EXPECT_TRUE(payloadToJson(cmd::kClock, Bytes{1, 2, 3, 4}).isEmpty());
    EXPECT_EQ(jsonBlockByName("clock"), nullptr);
}

}  // namespace
}  // namespace glow
