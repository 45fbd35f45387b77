// Program images: written by the packet rule, stored by program number, read
// back packet by packet through the write exchange's whole-frame replies.
#include <gtest/gtest.h>

#include "frame_client.h"
#include "link_client.h"

namespace glow::sim::testing {
namespace {

constexpr ControllerAddress kId{3, 7};

// Reads program `number` the way the program upload does: a 'G' 0x80 with
// (number, maxPacket LE16), packet 0 first, then every index up to the last
// index the first reply announced. Checks each reply's packet fields.
int32_t readProgram(LinkSlot& link, uint8_t number, uint16_t maxPacket, Bytes& image) {
    image.clear();
    const uint8_t request[3] = {number, uint8_t(maxPacket), uint8_t(maxPacket >> 8)};
    uint8_t last = 0;
    for (unsigned index = 0; index <= last; ++index) {
        Bytes reply;
        auto h = header(1, kId, frame::kTypeRead, cmd::kProgramData, 3, {0, uint8_t(index), last});
        int32_t result = link.write(h, request, &reply);
        if (result != 0) return result;
        EXPECT_TRUE(frame::isValidFrame(reply));
        EXPECT_EQ(reply[frame::kOffsetType], frame::kTypeRead);
        EXPECT_EQ(reply[frame::kOffsetPacketIndex], index);
        if (index == 0) last = reply[frame::kOffsetLastPacket];
        EXPECT_EQ(reply[frame::kOffsetLastPacket], last);
        EXPECT_EQ(reply[frame::kOffsetMultiPacket], last > 0 ? 1 : 0);
        auto data = frame::payloadOf(reply);
        EXPECT_LE(data.size(), size_t(maxPacket - 24));
        image.insert(image.end(), data.begin(), data.end());
    }
    return 0;
}

struct ProgramCase {
    const char* name;
    size_t size;
    uint16_t writePacket, readPacket;
    unsigned readPackets;  // packets the read takes
};
void PrintTo(const ProgramCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgramTransfer : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramTransfer, WrittenImageReadsBackByteForByte) {
    const ProgramCase& c = GetParam();
    Simulator sim;
    auto controller = sim.addController(kId);
    LinkSlot link(1, *sim.serve(controller, Transport::Tcp));
    ASSERT_EQ(link.opened(), 0);

    Bytes image = pattern(c.size, 0);
    image[0] = 5;  // the program number
    ASSERT_EQ(link.writePackets(1, kId, cmd::kProgramData, image, c.writePacket), 0);
    EXPECT_EQ(controller->program(5), image);

    Bytes back;
    ASSERT_EQ(readProgram(link, 5, c.readPacket, back), 0);
    EXPECT_EQ(back, image);
    const size_t chunk = c.readPacket - 24u;
    EXPECT_EQ((back.size() + chunk - 1) / chunk, c.readPackets);
}

INSTANTIATE_TEST_SUITE_P(PacketRule, ProgramTransfer,
                         ::testing::Values(ProgramCase{"OnePacket", 1000, 1024, 1024, 1},
                                           ProgramCase{"OneByteOver", 1001, 1024, 1024, 2},
                                           ProgramCase{"ExactMultiple", 3000, 1024, 1024, 3},
                                           ProgramCase{"WholeProgramSlot", 41110, 1024, 1024, 42},
                                           ProgramCase{"ReadInSmallerPackets", 41110, 1024, 512,
                                                       85},
                                           ProgramCase{"TinyProgram", 5, 1024, 64, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Several programs are kept apart by their first byte; a later write of the
// same number replaces the image.
TEST(Programs, KeyedByProgramNumber) {
    Simulator sim;
    auto controller = sim.addController(kId);
    LinkSlot link(1, *sim.serve(controller, Transport::Pty), 150);
    Bytes first = pattern(2500, 0), second = pattern(700, 1), replacement = pattern(1200, 2);
    first[0] = 0;
    second[0] = 1;
    replacement[0] = 0;
    ASSERT_EQ(link.writePackets(1, kId, cmd::kProgramData, first, 1024), 0);
    ASSERT_EQ(link.writePackets(1, kId, cmd::kProgramData, second, 1024), 0);
    ASSERT_EQ(link.writePackets(1, kId, cmd::kProgramData, replacement, 1024), 0);

    Bytes back;
    ASSERT_EQ(readProgram(link, 0, 1024, back), 0);
    EXPECT_EQ(back, replacement);
    ASSERT_EQ(readProgram(link, 1, 1024, back), 0);
    EXPECT_EQ(back, second);
}

// Packets that break the sequence (or the continuation flag rule) are
// refused, and nothing is stored.
TEST(Programs, RefusesBrokenPacketSequences) {
    struct Case {
        const char* what;
        std::vector<Packet> packets;  // sent in this order; the last one is refused
        size_t payload;
        int32_t lastResult;
    };
    const Case cases[] = {
        {"packet 1 without packet 0", {{1, 1, 2}}, 100, status::kOutOfSequence},
        {"packet 2 after packet 0", {{1, 0, 2}, {1, 2, 2}}, 100, status::kOutOfSequence},
        {"last index changes midway", {{1, 0, 2}, {1, 1, 3}}, 100, status::kOutOfSequence},
        {"continuation flag missing", {{0, 0, 1}}, 100, status::kOutOfSequence},
        {"continuation flag on a single packet", {{1, 0, 0}}, 100, status::kOutOfSequence},
        {"empty packet", {{0, 0, 0}}, 0, status::kBadLength},
    };
    Simulator sim;
    auto controller = sim.addController(kId);
    LinkSlot link(1, *sim.serve(controller, Transport::Pty), 150);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t result = 0;
        for (Packet packet : c.packets) {
            Bytes payload = pattern(c.payload, packet.index);
            result =
                link.write(header(1, kId, 'T', cmd::kProgramData, payload.size(), packet), payload);
        }
        EXPECT_EQ(result, c.lastResult);
    }
    EXPECT_TRUE(controller->programs().empty());
}

// Program reads the controller cannot serve, answered with a status. Seen
// with a bare client: the library's retries would send the refusal's own
// bytes as the next request payload (its data buffer takes the whole reply).
TEST(Programs, RefusesImpossibleReads) {
    Simulator sim;
    auto controller = sim.addController(kId);
    auto client = FrameClient::open(Transport::Tcp, sim.serve(controller, Transport::Tcp)->port);
    controller->storeProgram(Bytes(1500, 4));  // program 4, two packets of 1000
    struct Read {
        const char* what;
        Bytes request;
        uint8_t index;
        uint8_t status;
    };
    const Read reads[] = {
        {"unknown program", {9, 0x00, 0x04}, 0, status::kUnknownProgram},
        {"maximum packet of 24 leaves no data", {4, 24, 0}, 0, status::kBadLength},
        {"maximum packet above 1024", {4, 0x01, 0x04}, 0, status::kBadLength},
        {"index past the last packet", {4, 0x00, 0x04}, 2, status::kOutOfSequence},
        {"two-byte request", {4, 0x00}, 0, status::kBadLength},
        {"last packet", {4, 0x00, 0x04}, 1, 0},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.what);
        frame::Header h = frame::makeHeader(1, kId.zone, kId.crossing, 'G', cmd::kProgramData);
        h.packetIndex = r.index;
        auto reply = client->exchange(buildFrame(h, 0, r.request), std::chrono::seconds(1));
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)[frame::kOffsetType], 'G');
        EXPECT_EQ((*reply)[frame::kOffsetCode], cmd::kProgramData);
        EXPECT_EQ((*reply)[frame::kOffsetStatus], r.status);
        EXPECT_EQ(frame::payloadOf(*reply).size(), r.status == 0 ? 500u : 0u);
    }
}

// The host repeats a packet whose acknowledgement got lost; the controller
// acknowledges the repeat without taking its data twice.
TEST(Programs, RepeatedPacketAfterALostAcknowledgementIsTakenOnce) {
    Simulator sim;
    auto controller = sim.addController(kId);
    controller->faults().setDropEveryNth(2);
    LinkSlot link(1, *sim.serve(controller, Transport::Pty), 150);
    Bytes image = pattern(2950, 3);
    image[0] = 2;
    ASSERT_EQ(link.writePackets(1, kId, cmd::kProgramData, image, 1024), 0);
    EXPECT_EQ(controller->program(2), image);
    EXPECT_EQ(controller->framesReceived(), 5u) << "3 packets, 2 of them sent twice";
}

// The first attempt copies the whole refusal frame into the caller's buffer,
// which is also where the request payload came from: the retry must still
// send the caller's request, not the refusal's first bytes.
class ProgramReadRetry : public ::testing::TestWithParam<Transport> {};

TEST_P(ProgramReadRetry, RefusedOnceThenServedWithTheCallersRequest) {
    Simulator sim;
    auto controller = sim.addController(kId);
    LinkSlot link(1, *sim.serve(controller, GetParam()), 300);
    ASSERT_EQ(link.opened(), 0);
    Bytes image = pattern(900, 1);  // one packet
    image[0] = 4;
    ASSERT_EQ(link.writePackets(1, kId, cmd::kProgramData, image, 1024), 0);

    controller->faults().setFixedStatus(9, 1);
    const uint64_t before = controller->framesReceived();
    Bytes back;
    EXPECT_EQ(readProgram(link, 4, 1024, back), 0);
    EXPECT_EQ(back, image);
    EXPECT_EQ(controller->framesReceived() - before, 2u) << "refused once, then served";
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramReadRetry,
                         ::testing::Values(Transport::Tcp, Transport::Udp, Transport::Pty),
                         [](const auto& info) { return std::string(transportName(info.param)); });

TEST(Programs, DirectoryWithNoEntriesEmptiesTheProgramStore) {
    Simulator sim;
    auto controller = sim.addController(kId);
    LinkSlot link(1, *sim.serve(controller, Transport::Pty), 150);
    Bytes image = pattern(900, 0);  // one packet
    image[0] = 0;
    ASSERT_EQ(link.writePackets(1, kId, cmd::kProgramData, image, 1024), 0);
    ProgramDirectory directory;
    directory.count = 1;
    ASSERT_EQ(link.write(1, kId, cmd::kDirectory, encodeBlock(directory)), 0);
    Bytes back;
    ASSERT_EQ(readProgram(link, 0, 1024, back), 0);

    directory.count = 0;  // format
    ASSERT_EQ(link.write(1, kId, cmd::kDirectory, encodeBlock(directory)), 0);
    EXPECT_TRUE(controller->programs().empty());
    EXPECT_NE(readProgram(link, 0, 1024, back), 0);

    // The same image again is stored again, not taken for a repeat.
    ASSERT_EQ(link.writePackets(1, kId, cmd::kProgramData, image, 1024), 0);
    EXPECT_EQ(controller->program(0), image);
}

}  // namespace
}  // namespace glow::sim::testing
