// Firmware upload with its checksum and enable; font upload with its 16-bit
// packet numbering, and the font list that shows the result.
#include <gtest/gtest.h>

#include "crc16.h"
#include "link_client.h"

namespace glow::sim::testing {
namespace {

using namespace std::chrono_literals;

// Uploads firmware and fonts to a simulated controller through LinkSlot, then compares the
// checksum, list entry and stored state with the file that was sent. Firmware must go in the order
// prepare, data, checksum, enable, and LinkSlot::writePackets cuts its data. Fonts have their own
// cutter, uploadFont, because their packet numbers are 16 bits wide and split between header and
// payload.
constexpr ControllerAddress kId{3, 7};

// The file size leaves out the 4-byte length sent ahead of the file, and maxPacket includes 24
// bytes of frame overhead. So 2500 bytes at 1024 make a stream of 2504 cut into pieces of 1000,
// which is 3 packets.
struct UploadCase {
    const char* name;
    size_t fileSize;
    uint16_t maxPacket;
};
// GoogleTest finds this by argument-dependent lookup; without it, failure messages would show the
// struct as raw bytes.
void PrintTo(const UploadCase& c, std::ostream* os) {
    *os << c.name;
}

class FirmwareUpload : public ::testing::TestWithParam<UploadCase> {};

TEST_P(FirmwareUpload, ChecksumMatchesTheFileAndEnableRestarts) {
    const UploadCase& c = GetParam();
    Simulator sim;
    auto controller = sim.addController(kId);
    controller->setRestartSilence(200ms);
    LinkSlot link(1, *sim.serve(controller, Transport::Tcp));
    ASSERT_EQ(link.opened(), 0);

    const Bytes file = pattern(c.fileSize, 0x5A);
    Bytes stream(4);
    // The length goes first as 32 bits, little-endian, written in two halves: 12000 is 0x2EE0 and
    // becomes E0 2E 00 00.
    writeLe16(stream.data(), uint16_t(file.size()));
    writeLe16(stream.data() + 2, uint16_t(file.size() >> 16));
    stream.insert(stream.end(), file.begin(), file.end());

    ASSERT_EQ(link.write(1, kId, cmd::kFirmwarePrepare), 0);
    // With 301 packets the last index 300 is sent as 44, so packets 44 and 300 look alike in the
    // header. Reaching the last index therefore does not by itself mean the upload is complete.
    ASSERT_EQ(link.writePackets(1, kId, cmd::kFirmwareData, stream, c.maxPacket), 0);
    Bytes crc;
    ASSERT_EQ(link.read(0, kId, cmd::kFirmwareChecksum, crc), 0);
    ASSERT_EQ(crc.size(), 2u);
    // The checksum covers the file alone, without the length ahead of it.
    EXPECT_EQ(readLe16(crc.data()), crc16Arc(file));
    EXPECT_TRUE(controller->firmware().complete);

    ASSERT_EQ(link.write(1, kId, cmd::kFirmwareEnable), 0);
    EXPECT_TRUE(controller->firmware().enabled);
    EXPECT_TRUE(controller->refusesTraffic()) << "it boots into the new firmware";
}

INSTANTIATE_TEST_SUITE_P(Files, FirmwareUpload,
                         ::testing::Values(UploadCase{"Empty", 0, 1024},
                                           UploadCase{"ThreePackets", 2500, 1024},
                                           // 301 packets: the 8-bit index wraps
                                           UploadCase{"MoreThan256Packets", 12000, 64}),
                         [](const auto& info) { return std::string(info.param.name); });

// The font packet layout: with D = maxPacket - 24, packet i carries the high
// bytes of i and of the last index, then D - 2 bytes of the stream (name 12,
// type, size, then the file); header bytes 14 and 15 carry the low bytes.
int32_t uploadFont(LinkSlot& link, std::string_view name, uint8_t type, uint8_t size,
                   std::span<const uint8_t> file, uint16_t maxPacket) {
    // Zero-filled, so a name shorter than 12 bytes is padded with NULs; a longer one is cut
    // without a terminator.
    Bytes stream(14, 0);
    std::memcpy(stream.data(), name.data(), std::min<size_t>(name.size(), 12));
    stream[12] = type;
    stream[13] = size;
    stream.insert(stream.end(), file.begin(), file.end());
    const size_t data = maxPacket - 24u - 2u;
    // Rounds up. At maxPacket 1024 a packet holds 998 stream bytes, so a 1983-byte file plus 14
    // makes 1997 and needs a third packet for its last byte. The stream is never empty, so there
    // is at least one packet.
    const size_t packets = (stream.size() + data - 1) / data;
    for (size_t i = 0; i < packets; ++i) {
        Bytes payload{uint8_t(i >> 8), uint8_t((packets - 1) >> 8)};
        auto part = std::span<const uint8_t>(stream).subspan(
            i * data, std::min(data, stream.size() - i * data));
        payload.insert(payload.end(), part.begin(), part.end());
        // The casts keep the low bytes. Of 317 packets, number 256 has index 0 and last index 60
        // here, with 1 and 1 as the high bytes in the payload.
        Packet p{uint8_t(packets >= 2), uint8_t(i), uint8_t(packets - 1)};
        int32_t result =
            link.write(header(1, kId, 'T', cmd::kFontData, payload.size(), p), payload);
        if (result != 0) return result;
    }
    return 0;
}

struct FontCase {
    const char* name;
    std::string fontName;  // GBK bytes
    uint8_t type, size;
    size_t fileSize;
    uint16_t maxPacket;
};
void PrintTo(const FontCase& c, std::ostream* os) {
    *os << c.name;
}

class FontUpload : public ::testing::TestWithParam<FontCase> {};

TEST_P(FontUpload, CompletedUploadAppearsInTheFontListAndReplacesItsLikeness) {
    const FontCase& c = GetParam();
    Simulator sim;
    auto controller = sim.addController(kId);
    LinkSlot link(1, *sim.serve(controller, Transport::Tcp));
    ASSERT_EQ(link.opened(), 0);
    Bytes list;
    ASSERT_EQ(link.read(0, kId, cmd::kFontListOrFactoryReset, list), 0);
    const uint8_t before = list.at(0);

    const Bytes file = pattern(c.fileSize, 1);
    ASSERT_EQ(uploadFont(link, c.fontName, c.type, c.size, file, c.maxPacket), 0);

    ASSERT_EQ(link.read(0, kId, cmd::kFontListOrFactoryReset, list), 0);
    ASSERT_EQ(list.at(0), before + 1);
    ASSERT_EQ(list.size(), 1u + 14u * list[0]);
    // The new font is expected after the existing entries, each 14 bytes long, behind the count
    // byte: with two presets it starts at offset 29.
    const uint8_t* entry = list.data() + 1 + 14 * before;
    std::string expectedName = c.fontName.substr(0, 12);
    expectedName.resize(12, '\0');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry), 12), expectedName);
    EXPECT_EQ(entry[12], c.type);
    EXPECT_EQ(entry[13], c.size);
    const FontEntry stored = controller->fonts().back();
    EXPECT_EQ(stored.fileBytes, c.fileSize);
    EXPECT_EQ(stored.fileCrc, crc16Arc(file));

    // The same name, type and size again replaces the entry.
    const Bytes other = pattern(c.fileSize / 2 + 1, 2);
    ASSERT_EQ(uploadFont(link, c.fontName, c.type, c.size, other, c.maxPacket), 0);
    ASSERT_EQ(link.read(0, kId, cmd::kFontListOrFactoryReset, list), 0);
    EXPECT_EQ(list.at(0), before + 1);
    EXPECT_EQ(controller->fonts().back().fileCrc, crc16Arc(other));
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, FontUpload,
    ::testing::Values(FontCase{"ChineseThreePackets", "\xBA\xDA\xCC\xE5", 2, 24, 1983, 1024},
                      // 317 packets: the numbering needs its high bytes; the name is cut at 12
                      FontCase{"LongNameManyPackets", "CourierNewBold", 1, 16, 12000, 64}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FontUpload, PacketOutOfSequenceIsRefused) {
    Simulator sim;
    auto controller = sim.addController(kId);
    LinkSlot link(1, *sim.serve(controller, Transport::Pty), 150);
    // Packet 256 of 300 (low byte 0, high byte 1) without its predecessors.
    const Bytes payload{1, 1, 0xAA, 0xBB};
    // The last index 299 splits into 1 and 43. Judged by the header alone, this would pass for the
    // first of 44 packets; only the high byte in the payload shows that it is not.
    EXPECT_EQ(link.write(header(1, kId, 'T', cmd::kFontData, payload.size(), {1, 0, 43}), payload),
              status::kOutOfSequence);
    EXPECT_EQ(controller->fonts().size(), 2u) << "the two preset fonts only";
}

}  // namespace
}  // namespace glow::sim::testing
