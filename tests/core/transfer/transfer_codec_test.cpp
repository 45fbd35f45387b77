// The byte layouts of the transfers: the packet rule, the firmware and font
// streams, program images built from and stored into program slots, the
// font list and the font table's merge rule.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/codec/font_list.h"
#include "core/codec/packets.h"
#include "core/device/link.h"
#include "core/device/route.h"
#include "core/site/ccust.h"
#include "core/transfer/program_image.h"
#include "core/transfer/transfer_link.h"
#include "core/transfer/upload.h"

namespace glow {
namespace {

using Bytes = std::vector<uint8_t>;

// One row of the table below: cutting `total` stream bytes under the controller's packet setting
// `maxPacket` must give packets of exactly `sizes`. An empty `sizes` stands for a plan without
// packets.
struct PlanCase {
    int maxPacket;
    size_t total;
    std::vector<size_t> sizes;
};

TEST(PacketRule, SlicesAndHeaderBytes) {
    // 24 bytes of the packet setting are not available for data, so 1024 carries 1000 per packet,
    // 100 carries 76 and 25 carries a single byte. 200 bytes at 76 give 76, 76 and the remaining
    // 48.
    const PlanCase cases[] = {
        {1024, 1000, {1000}},     {1024, 1001, {1000, 1}}, {1024, 3000, {1000, 1000, 1000}},
        {100, 200, {76, 76, 48}}, {25, 3, {1, 1, 1}},      {1024, 0, {}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.maxPacket << "/" << c.total);
        auto plan = PacketPlan::make(c.maxPacket, c.total);
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->count(), c.sizes.size());
        // The expected offset is the running sum of the sizes before it, so a gap or an overlap
        // between two slices fails here even when the sizes are right.
        size_t offset = 0;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            EXPECT_EQ(plan->slice(i).offset, offset);
            EXPECT_EQ(plan->slice(i).size, c.sizes[i]);
            frame::Header h;
            plan->stamp(h, i);
            // The multi-packet flag is set from two packets on; a stream that fits in one packet
            // carries 0 there, with index 0 and last index 0.
            EXPECT_EQ(h.multiPacket, c.sizes.size() >= 2 ? 1 : 0);
            EXPECT_EQ(h.packetIndex, i);
            // The header holds the index of the last packet, not the number of packets: 3000 bytes
            // in three packets give 2.
            EXPECT_EQ(h.lastPacket, c.sizes.size() - 1);
            // The length field counts 5 bytes besides the packet's data, so a full packet of 1000
            // says 1005.
            EXPECT_EQ(uint16_t(h.length), c.sizes[i] + 5);
            offset += c.sizes[i];
        }
    }
}

TEST(PacketRule, IndexesKeepTheirLow8Bits) {
    // 300 packets are more than the one-byte header fields can number. Index 299 is 0x12B, and the
    // header keeps 0x2B, which is 43.
    auto plan = PacketPlan::make(1024, 300 * 1000);
    frame::Header h;
    plan->stamp(h, 299);
    EXPECT_EQ(h.packetIndex, 299 & 0xFF);
    EXPECT_EQ(h.lastPacket, 299 & 0xFF);
}

TEST(PacketRule, SettingsOutsideTheFrameAreRefused) {
    // 24 would leave no room for data, and 1025 is one past the largest setting accepted. The
    // second loop takes the two ends of the valid range, 25 and 1024.
    for (int setting : {-1, 0, 24, 1025}) EXPECT_FALSE(PacketPlan::make(setting, 10)) << setting;
    for (int setting : {25, 1024}) EXPECT_TRUE(PacketPlan::make(setting, 10)) << setting;
}

TEST(FirmwareStream, SizeFieldThenTheFile) {
    // The size field is four bytes with the lowest first, and it counts the file alone, not
    // itself. An empty file therefore still gives a stream of four zero bytes.
    EXPECT_EQ(buildFirmwareStream({}), (Bytes{0, 0, 0, 0}));
    const Bytes file = {1, 2, 3, 4, 5};
    EXPECT_EQ(buildFirmwareStream(file), (Bytes{5, 0, 0, 0, 1, 2, 3, 4, 5}));
    // Because of the size field even an empty file needs one packet, where a plan over a total of
    // 0 would have none.
    auto plan = PacketPlan::make(1024, firmwareStreamSize(0));
    EXPECT_EQ(plan->count(), 1u);
}

// Test data in which neighbouring bytes differ by 13, so data shifted by one byte does not compare
// equal. The sequence repeats after 256 bytes, since 13 is odd.
Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 13 + 1);
    return b;
}

TEST(FontStream, A1983ByteFileInThreePackets) {
    const Bytes file = pattern(1983);
    const auto header = FontStreamHeader::make(Bytes{0xCB, 0xCE, 0xCC, 0xE5}, 2, 64);
    // `fontLayout` takes the data bytes of a packet, 1000 here, not the packet setting of 1024
    // that `PacketPlan::make` takes.
    auto layout = fontLayout(file.size(), 1000);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->packets, 3u);
    const Bytes stream = buildFontStream(header, file, 1000);
    // 1983 file bytes, 14 bytes for name, type and size, and a two-byte prefix for each of the
    // three packets make 2003.
    ASSERT_EQ(stream.size(), 1983u + 14 + 6);
    // The constructor is given the data size directly, without the 24 bytes that `make` takes off.
    // It has to be the size the stream was built with, or the slices would not start at the
    // prefixes.
    PacketPlan plan(1000, stream.size());
    ASSERT_EQ(plan.count(), 3u);
    frame::Header last;
    plan.stamp(last, 2);
    // The last packet holds its prefix and one file byte, and 3 + 5 = 8.
    EXPECT_EQ(uint16_t(last.length), 8);
    // Packet 0: prefix, name, type, size, then the file's first 984 bytes.
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 16),
              (Bytes{0, 0, 0xCB, 0xCE, 0xCC, 0xE5, 0, 0, 0, 0, 0, 0, 0, 0, 2, 64}));
    // The 14 header bytes are sent once, in packet 0, which leaves 1000 - 2 - 14 = 984 bytes for
    // the file.
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 984, stream.begin() + 16));
    // Packet 1: prefix and the next 998 bytes; packet 2: prefix and the last byte.
    EXPECT_EQ(stream[1000], 0);
    EXPECT_EQ(stream[1001], 0);
    // Later packets give up just the prefix, so packet 1 carries 998 file bytes, from 984 up to
    // 1982.
    EXPECT_TRUE(std::equal(file.begin() + 984, file.begin() + 1982, stream.begin() + 1002));
    EXPECT_EQ(Bytes(stream.begin() + 2000, stream.end()), (Bytes{0, 0, file.back()}));
}

TEST(FontStream, ThreeHundredPacketsNumberedIn16Bits) {
    // N = (F + 14) / (D - 2) rounded up = 300 for D = 1000.
    const size_t file = 299 * 998 + 1 - 14;
    auto layout = fontLayout(file, 1000);
    ASSERT_EQ(layout->packets, 300u);
    const Bytes stream = buildFontStream(FontStreamHeader{}, pattern(file), 1000);
    PacketPlan plan(1000, stream.size());
    ASSERT_EQ(plan.count(), 300u);
    const size_t at = plan.slice(299).offset;
    // The prefix carries the high bytes that the frame header drops, first the packet's index and
    // then the last index. 299 is 1 * 256 + 43, so both are 1 here and both header fields below
    // are 43.
    EXPECT_EQ(stream[at], 1);
    EXPECT_EQ(stream[at + 1], 1);
    frame::Header h;
    plan.stamp(h, 299);
    EXPECT_EQ(h.packetIndex, 43);
    EXPECT_EQ(h.lastPacket, 43);
    // The first prefix byte changes between packets 255 and 256, which shows that it belongs to
    // the packet's own index. The last index stays 299 throughout.
    EXPECT_EQ(stream[plan.slice(255).offset], 0);
    EXPECT_EQ(stream[plan.slice(256).offset], 1);
    // The receiving side joins the numbers again.
    auto numbers = fontPacketNumbers(h, std::span<const uint8_t>(stream).subspan(at, 2));
    EXPECT_EQ(numbers.index, 299);
    EXPECT_EQ(numbers.last, 299);
}

TEST(FontStream, NamesAreCutTo12BytesAndEndAtAZero) {
    const Bytes longName = pattern(20);
    auto h = FontStreamHeader::make(longName, 1, 16);
    // A name of 12 bytes or more fills the field completely and leaves no terminating zero, so
    // readers must stop at 12.
    EXPECT_TRUE(std::equal(h.name, h.name + 12, longName.begin()));
    const Bytes shortName = {'A', 'B', 0, 'C'};
    h = FontStreamHeader::make(shortName, 1, 16);
    // The 'C' behind the zero is dropped and the rest of the field is zeros, not whatever the
    // caller's buffer held.
    EXPECT_EQ(Bytes(h.name, h.name + 12), (Bytes{'A', 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // With two data bytes per packet the prefix takes all the space and no file byte could ever be
    // sent, so there is no layout.
    EXPECT_FALSE(fontLayout(100, 2));
}

// A slot with areas of the given content lengths, stale bytes in the fields
// the download rewrites.
std::unique_ptr<ProgramRecord> programWith(std::initializer_list<int> contents) {
    // The number, the program length and the area lengths get wrong values on purpose, so a test
    // sees whether `prepareProgram` replaced them. `contents` must leave at least one area slot
    // free, because the slot after the last one is written to below.
    auto program = std::make_unique<ProgramRecord>();
    program->number = 77;
    program->length = 1;
    int a = 0;
    for (int size : contents) {
        makeNewArea(program->areas[a], a, 32, 16);
        program->areas[a].length = 3;
        program->areas[a].contentLength = uint16_t(size);
        for (int i = 0; i < size; ++i) program->areas[a].content[i] = uint8_t(a * 50 + i);
        // Bytes past the content are not sent.
        if (size < kMaxContent) program->areas[a].content[size] = 0xEE;
        ++a;
    }
    program->areaCount = uint8_t(a);
    program->areas[a].contentLength = 9;  // an unused slot is not sent either
    return program;
}

TEST(ProgramImage, TheThreeFieldsAreRewrittenAndTheAreasFollowEachOther) {
    auto program = programWith({3, 0, 8192});
    prepareProgram(*program, 5);
    EXPECT_EQ(program->number, 5);
    // An area's length is its 29 fixed bytes plus its content: 3 gives 32, 0 gives 29 and 8192
    // gives 8221.
    EXPECT_EQ(program->areas[0].length, 32);
    EXPECT_EQ(program->areas[1].length, 29);
    EXPECT_EQ(program->areas[2].length, 8221);
    // The program length leaves out the first four bytes of the image and counts from the area
    // count on: 8287 - 4 = 8283.
    EXPECT_EQ(program->length, 1 + 32 + 29 + 8221);

    const Bytes image = programImage(*program);
    ASSERT_EQ(image.size(), 5u + 32 + 29 + 8221);
    // The length is stored low byte first, 8283 being 0x205B, and the area count is the fifth
    // byte.
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 5), (Bytes{5, 0, 0x5B, 0x20, 3}));
    const auto* area0 = reinterpret_cast<const uint8_t*>(&program->areas[0]);
    // Areas are copied as they lie in memory, fixed part and then content, so the image can be
    // compared with the record directly. Each one ends where its content ends and the next follows
    // at once.
    EXPECT_TRUE(std::equal(image.begin() + 5, image.begin() + 37, area0));
    const auto* area1 = reinterpret_cast<const uint8_t*>(&program->areas[1]);
    EXPECT_TRUE(std::equal(image.begin() + 37, image.begin() + 66, area1));
    EXPECT_EQ(image[66 + 2], 3);  // the third area's number
}

TEST(ProgramImage, AStoredImageReadsBackAsTheSameImage) {
    auto program = programWith({10, 20});
    prepareProgram(*program, 0);
    const Bytes image = programImage(*program);
    // A fault converts to true, so false means the image fits a slot. `storeImage` is called after
    // this check.
    ASSERT_FALSE(checkImage(image));
    auto slot = std::make_unique<ProgramRecord>();
    storeImage(image, *slot);
    EXPECT_EQ(programImage(*slot), image);
    // The source slot had 0xEE right behind its ten content bytes. The zero shows that this byte
    // did not travel with the image.
    EXPECT_EQ(slot->areas[0].content[10], 0);  // only what the image holds
}

TEST(ProgramImage, ImagesTheSlotsCannotHold) {
    auto program = programWith({10});
    prepareProgram(*program, 0);
    const Bytes good = programImage(*program);
    struct Case {
        const char* name;
        Bytes image;
        ImageFault::Kind kind;
        int area;
    };
    // Each bad image is the good one, 5 + 29 + 10 bytes, with a single thing changed, so the fault
    // reported can be traced to that change.
    Bytes sixAreas = good;
    sixAreas[4] = 6;
    Bytes cut = good;
    cut.pop_back();
    Bytes twoAreas = good;
    twoAreas[4] = 2;
    Bytes longContent = good;
    // The content length is at bytes 27 and 28 of the area, low byte first. The content itself is
    // not there either, yet the expected fault is the length, so the limit is checked before the
    // bytes are looked for.
    longContent[5 + 27] = 0x01;
    longContent[5 + 28] = 0x20;  // 8193
    Bytes trailing = good;
    trailing.push_back(0);
    const Case cases[] = {
        {"empty", {}, ImageFault::kTooShort, -1},
        {"header only", Bytes(good.begin(), good.begin() + 4), ImageFault::kTooShort, -1},
        {"six areas", sixAreas, ImageFault::kTooManyAreas, -1},
        {"content cut", cut, ImageFault::kAreaCut, 0},
        {"second area missing", twoAreas, ImageFault::kAreaCut, 1},
        {"content too long", longContent, ImageFault::kContentTooLong, 0},
        {"too long", Bytes(kMaxProgramImage + 1, 0), ImageFault::kTooLong, -1},
        {"trailing bytes", trailing, ImageFault::kNone, -1},
    };
    for (const Case& c : cases) {
        // An area of -1 marks a fault that concerns the image as a whole. Extra bytes behind the
        // last area are accepted and give no fault.
        ImageFault fault = checkImage(c.image);
        EXPECT_EQ(fault.kind, c.kind) << c.name;
        EXPECT_EQ(fault.area, c.area) << c.name;
        if (c.kind != ImageFault::kNone) {
            EXPECT_FALSE(describe(fault).isEmpty()) << c.name;
        }
    }
}

TEST(ProgramImage, DirectoryAndFirstDifference) {
    ProgramDirectory d = directoryFor(3);
    EXPECT_EQ(d.count, 3);
    EXPECT_EQ(d.programs[0], 0);
    EXPECT_EQ(d.programs[2], 2);
    // Entries past the count are zero, which is also a valid program number, so readers have to go
    // by `count`.
    EXPECT_EQ(d.programs[3], 0);
    EXPECT_EQ(directoryFor(0).count, 0);

    EXPECT_FALSE(firstDifference(Bytes{1, 2}, Bytes{1, 2}));
    auto d1 = firstDifference(Bytes{1, 2, 3}, Bytes{1, 9, 3});
    ASSERT_TRUE(d1);
    EXPECT_EQ(d1->offset, 1u);
    EXPECT_EQ(d1->sent, 2);
    EXPECT_EQ(d1->received, 9);
    // When one side ends early, the difference is at the first missing byte, and -1 stands for a
    // received byte that is not there.
    auto d2 = firstDifference(Bytes{1, 2}, Bytes{1});
    ASSERT_TRUE(d2);
    EXPECT_EQ(d2->offset, 1u);
    EXPECT_EQ(d2->sent, 2);
    EXPECT_EQ(d2->received, -1);
}

FontListEntry entry(const char* name, uint8_t kind, uint8_t size) {
    return FontListEntry::make(name, kind, size);
}

TEST(FontList, DecodedWithinItsBytes) {
    const std::vector<FontListEntry> entries = {entry("A", 1, 16), entry("B", 2, 24)};
    Bytes bytes = encodeFontList(entries);
    // One count byte, then 14 bytes per entry: 12 for the name, the kind at 12 and the size at 13.
    ASSERT_EQ(bytes.size(), 1u + 28);
    EXPECT_EQ(bytes[1 + 12], 1);
    EXPECT_EQ(bytes[1 + 14 + 13], 24);
    FontList list = decodeFontList(bytes);
    EXPECT_EQ(list.entries, entries);
    EXPECT_FALSE(list.truncated);
    // A count beyond the bytes reads only the whole entries there are.
    bytes[0] = 9;
    // 27 bytes are left behind the count, which is one whole entry of 14 and a part of 13 that is
    // ignored.
    bytes.pop_back();
    list = decodeFontList(bytes);
    EXPECT_EQ(list.entries.size(), 1u);
    EXPECT_TRUE(list.truncated);
    EXPECT_TRUE(decodeFontList({}).entries.empty());
}

TEST(FontListRefusal, MoreNamesOrSizesThanTheEditorHolds) {
    std::vector<FontListEntry> names, sizes;
    // One more than the limit of 16, once as 17 different names and once as 17 sizes of the same
    // name.
    for (int i = 0; i < 17; ++i) {
        names.push_back(entry(std::to_string(i).c_str(), 1, 16));
        sizes.push_back(entry("SONG", 2, uint8_t(i)));
    }
    EXPECT_EQ(fontListRefusal(names), QStringLiteral("控制卡有17种字库，超过16种，字库列表未载入"));
    EXPECT_EQ(fontListRefusal(sizes),
              QStringLiteral("控制卡的字库SONG超过16种大小，字库列表未载入"));
    // Exactly 16 names are accepted, and an empty string means no refusal.
    names.pop_back();
    EXPECT_EQ(fontListRefusal(names), QString());
    // English sizes and sizes listed twice do not count.
    sizes.pop_back();
    // Size 3 is already in the list, and kind 1 is not counted, so SONG still has 16 sizes after
    // both additions.
    sizes.push_back(entry("SONG", 2, 3));
    sizes.push_back(entry("SONG", 1, 99));
    EXPECT_EQ(fontListRefusal(sizes), QString());
}

}  // namespace
// ---------------------------------------------------------------- echo of a write

// A link whose write replies name the packets it is told to (else they echo
// the request), keeping the packet indexes of the requests.
class EchoLink : public Link {
public:
    int32_t connect(int32_t, uint8_t, const char*, int32_t, int32_t) override { return 0; }
    int32_t disconnect(int32_t, uint8_t) override { return 0; }
    int32_t read(uint8_t, uint8_t, const frame::Header&, uint8_t*, int32_t, int32_t*) override {
        return 0;
    }
    int32_t write(uint8_t, uint8_t, const frame::Header& header, uint8_t*, int32_t, int32_t*,
                  frame::Header* reply) override {
        // Every write is recorded, repeats included, so `sent` shows which packets went out again.
        sent.push_back(header.packetIndex);
        if (reply) {
            *reply = header;
            // Each write with a reply uses up one scripted answer. Once they have run out, the
            // copied request header stands and acknowledges the packet.
            if (!answers.empty()) {
                reply->packetIndex = answers.front().first;
                reply->lastPacket = answers.front().second;
                answers.erase(answers.begin());
            }
        }
        return 0;
    }
    void setNotificationCallback(GlowNotificationCallback) override {}
    // Taken from the front, one per write.
    std::vector<std::pair<uint8_t, uint8_t>> answers;  // (index, last) of the next replies
    std::vector<uint8_t> sent;
};

struct NoStates : SignStates {
    uint8_t onlineState(int) const override { return 0; }
    void setOnlineState(int, uint8_t) override {}
    void storeDisplayParameters(int, const DisplayParameters&) override {}
    void storeDirectory(int, const ProgramDirectory&) override {}
};
struct NoView : OnlineView {
    void showDeviceOnline(int, bool) override {}
};

// A reply that names another packet (a late reply to the one before, say)
// does not acknowledge the packet sent: it goes again, and a controller that
// keeps answering so fails the stream; a reply that names no packet answers.
TEST(PacketEcho, AWriteReplyForAnotherPacketSendsThePacketAgain) {
    Ccust site(QStringLiteral("/nonexistent"));
    EchoLink link;
    NoStates states;
    NoView view;
    DeviceRoutes routes(site, link, states, view);
    // The route is filled in by hand, so no device table has to be loaded for this test.
    Route route;
    route.valid = true;
    route.slot = 5;
    const std::vector<uint8_t> stream(2500, 0x5A);
    const PacketPlan plan(1000, stream.size());  // three packets

    link.answers = {{0, 2}, {0, 2}};  // packet 0 right, then packet 1 answered as packet 0
    EXPECT_EQ(sendStream(routes, route, 0x80, stream, plan), 0);
    // Packet 1 is sent twice: its first reply names packet 0, and the second is the plain echo
    // because the script is used up.
    EXPECT_EQ(link.sent, (std::vector<uint8_t>{0, 1, 1, 2}));

    link.sent.clear();
    link.answers = {{0, 2}, {0, 2}, {0, 2}, {0, 2}};
    EXPECT_EQ(sendStream(routes, route, 0x80, stream, plan), kWrongPacketReply);
    // A packet is sent three times at most. After the third wrong reply the stream ends with its
    // own error code, and packet 2 never goes out.
    EXPECT_EQ(link.sent, (std::vector<uint8_t>{0, 1, 1, 1}));

    link.sent.clear();
    // Index 0 with last index 0 cannot belong to a three-packet stream, whose replies would say
    // last index 2. It is therefore taken as no packet number at all and each packet is sent once.
    link.answers = {{0, 0}, {0, 0}, {0, 0}};  // a controller that names no packet
    EXPECT_EQ(sendStream(routes, route, 0x80, stream, plan), 0);
    EXPECT_EQ(link.sent, (std::vector<uint8_t>{0, 1, 2}));
}

}  // namespace glow
