// A simulated controller's parameter blocks, clock, refusals, factory reset,
// restart and the checks it makes on every request.
#include <gtest/gtest.h>

#include "frame_client.h"
#include "link_client.h"

namespace glow::sim::testing {
namespace {

using namespace std::chrono_literals;

// Drives a simulated controller in-process and checks its answers against its own state. The tests
// build a Simulator, add a controller under kId, serve it on a transport and only then connect,
// because the client needs the endpoint that serve returns. Most requests go through glowlink by
// way of LinkSlot; where frames must be malformed, or silence and closed connections observed,
// FrameClient sends raw bytes instead. The client is declared after the Simulator, so it
// disconnects before the simulator is destroyed.
constexpr ControllerAddress kId{3, 7};

// Every stored block written through glowlink and read back, over each
// transport: what a read returns is exactly what the write carried.
class BlockRoundTrip : public ::testing::TestWithParam<Transport> {};

TEST_P(BlockRoundTrip, EveryStoredBlockReadsBackAsWritten) {
    Simulator sim;
    auto controller = sim.addController(kId);
    auto endpoint = sim.serve(controller, GetParam());
    ASSERT_TRUE(endpoint);
    LinkSlot link(1, *endpoint);
    ASSERT_EQ(link.opened(), 0);

    uint8_t seed = 1;
    for (const CommandSizes& c : kBlockCommands) {
        // The id block moves the controller; the clock does not store bytes.
        if (c.writeRequest == 0 || c.code == cmd::kControllerId || c.code == cmd::kClock) continue;
        SCOPED_TRACE(::testing::Message() << "code 0x" << std::hex << int(c.code));
        // The seed is also the first byte of the pattern, so consecutive blocks differ even when
        // they have the same size, and a block stored under the wrong code shows up as a mismatch.
        Bytes written = pattern(c.writeRequest, seed++);
        ASSERT_EQ(link.write(1, kId, c.code, written), 0);
        Bytes read;
        ASSERT_EQ(link.read(0, kId, c.code, read), 0);
        EXPECT_EQ(read, written);
    }

    // Clock: kept as an offset to this host's clock.
    const int32_t when = 1'000'000'000;
    ClockValue clock;
    clock.seconds = uint32_t(when);
    ASSERT_EQ(link.write(1, kId, cmd::kClock, encodeBlock(clock)), 0);
    Bytes read;
    ASSERT_EQ(link.read(1, kId, cmd::kClock, read), 0);
    ASSERT_EQ(read.size(), 4u);
    // The clock keeps running between write and read, so the value is checked as a range: never
    // earlier than what was set, and at most 5 seconds later to leave room for a slow machine.
    EXPECT_GE(decodeBlock<ClockValue>(read).value(), when);
    EXPECT_LE(decodeBlock<ClockValue>(read).value(), when + 5);

    // The id block: from now on the controller answers to the new id only.
    const ControllerAddress moved{5, 9};
    // Zone first, then crossing, so the payload here is 5, 9. This step stays at the end because
    // the exchanges above all address kId, which the controller gives up once the write is
    // acknowledged.
    const uint8_t idBytes[] = {moved.zone, moved.crossing};
    ASSERT_EQ(link.write(1, kId, cmd::kControllerId, idBytes), 0);
    ASSERT_EQ(link.read(0, moved, cmd::kControllerId, read), 0);
    EXPECT_EQ(read, Bytes(std::begin(idBytes), std::end(idBytes)));
    EXPECT_EQ(controller->id(), moved);
}

// The transport name becomes the test's suffix. GoogleTest requires these suffixes to be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Transports, BlockRoundTrip,
                         ::testing::Values(Transport::Tcp, Transport::Udp, Transport::Pty),
                         [](const auto& info) { return std::string(transportName(info.param)); });

TEST(Controller, FreshControllerHasUsableDefaults) {
    Simulator sim;
    auto controller = sim.addController(kId);
    LinkSlot link(1, *sim.serve(controller, Transport::Tcp));

    Bytes read;
    ASSERT_EQ(link.read(0, kId, cmd::kDisplay, read), 0);
    auto display = decodeBlock<DisplayParameters>(read);
    EXPECT_EQ(display.width, 128);
    EXPECT_EQ(display.height, 32);
    EXPECT_EQ(display.panelType, 2);

    ASSERT_EQ(link.read(1, kId, cmd::kSerial, read), 0);
    EXPECT_EQ(uint32_t(decodeBlock<SerialParameters>(read).baudRate), 9600u);

    ASSERT_EQ(link.read(1, kId, cmd::kFirmwareVersions, read), 0);
    auto versions = decodeBlock<FirmwareVersions>(read);
    EXPECT_EQ(versions.iapText(), "IAP1.0");
    EXPECT_EQ(versions.appText(), "APP1.0");

    ASSERT_EQ(link.read(1, kId, cmd::kControllerId, read), 0);
    // The inner parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ(read, (Bytes{3, 7}));
}

// Requests a controller does not serve are refused with a status and change
// nothing. Over a serial line, where the library retries without reopening.
TEST(Controller, RefusesWhatItCannotServe) {
    // For type 'G' the payload field is ignored and the request goes out empty; for 'T' it is the
    // number of filler bytes sent. The status is expected back as the library call's own result.
    struct Case {
        const char* what;
        uint8_t type, code;
        size_t payload;
        int32_t status;
    };
    const Case cases[] = {
        {"firmware versions are read-only", 'T', cmd::kFirmwareVersions, 16,
         status::kUnknownCommand},
        {"display block one byte short", 'T', cmd::kDisplay, 27, status::kBadLength},
        {"directory one byte long", 'T', cmd::kDirectory, 66, status::kBadLength},
        {"clock of three bytes", 'T', cmd::kClock, 3, status::kBadLength},
        {"unknown code", 'T', 0x55, 0, status::kUnknownCommand},
        {"restart read", 'G', cmd::kRestart, 0, status::kUnknownCommand},
        {"firmware data without prepare", 'T', cmd::kFirmwareData, 10, status::kNotPrepared},
        {"enable without an upload", 'T', cmd::kFirmwareEnable, 0, status::kNotPrepared},
        {"checksum written", 'T', cmd::kFirmwareChecksum, 0, status::kUnknownCommand},
    };
    Simulator sim;
    auto controller = sim.addController(kId);
    LinkSlot link(1, *sim.serve(controller, Transport::Pty), 150);
    const QJsonObject before = controller->dump();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes payload(c.payload, 0xAB);
        Bytes reply;
        // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the state
        // comparison below then covers them all.
        EXPECT_EQ(c.type == 'G' ? link.read(header(1, kId, 'G', c.code), reply)
                                : link.write(header(1, kId, c.type, c.code, c.payload), payload),
                  c.status);
    }
    QJsonObject after = controller->dump();
    // Refused requests still count as received frames, so this counter is expected to move.
    // Copying the old value over it lets one comparison cover everything else in the dump.
    after["framesReceived"] = before["framesReceived"];
    EXPECT_EQ(after, before);
}

TEST(Controller, FactoryResetRestoresBlocksAndId) {
    Simulator sim;
    auto controller = sim.addController(kId);
    LinkSlot link(1, *sim.serve(controller, Transport::Pty), 150);
    // Taken from the controller before anything is changed, so the test does not depend on what
    // the default values are.
    const Bytes defaults = controller->block(cmd::kBrightness);
    ASSERT_EQ(link.write(1, kId, cmd::kBrightness, pattern(14, 9)), 0);
    const ControllerAddress moved{4, 4};
    const uint8_t idBytes[] = {moved.zone, moved.crossing};
    ASSERT_EQ(link.write(1, kId, cmd::kControllerId, idBytes), 0);
    const Bytes image = pattern(500, 0);
    // Stored directly, without a transfer. The first image byte is the program number, which is 0
    // here because the pattern starts with its seed.
    controller->storeProgram(image);

    // Addressed to the moved id, the only one the controller answers by now. The code has two
    // meanings: an empty write resets the controller, while a read returns the font list.
    ASSERT_EQ(link.write(1, moved, cmd::kFontListOrFactoryReset), 0);

    Bytes read;
    // Reading under kId is already part of the check: without the id being restored, this request
    // would go unanswered.
    ASSERT_EQ(link.read(1, kId, cmd::kBrightness, read), 0);
    EXPECT_EQ(read, defaults);
    EXPECT_EQ(controller->id(), kId);
    EXPECT_EQ(controller->program(image[0]), image) << "programs survive a factory reset";
}

// What a controller does with requests that are broken or meant for another
// controller: silence by default, or the configured status.
TEST(Controller, AnswersBadRequestsWithSilenceOrTheConfiguredStatus) {
    struct Case {
        const char* what;
        Bytes frame;
        bool answered;  // a good request, for contrast
    };
    auto request = [](uint16_t route, ControllerAddress id) {
        return buildFrame(frame::makeHeader(route, id.zone, id.crossing, 'G', cmd::kDisplay), 0,
                          {});
    };
    Bytes brokenCrc = request(1, kId);
    // The bit is flipped after buildFrame has computed the CRC, so frame and checksum no longer
    // agree while the length stays the same.
    brokenCrc[21] ^= 0x01;
    const Case cases[] = {
        {"another crossing", request(1, {3, 8}), false},
        {"another zone", request(1, {4, 7}), false},
        {"broken CRC", brokenCrc, false},
        {"route word 0", request(0, kId), true},
        {"route word 0x1234 (not checked)", request(0x1234, kId), true},
    };

    Simulator sim;
    auto controller = sim.addController(kId);
    auto endpoint = sim.serve(controller, Transport::Tcp);
    // One client carries both rounds of five cases, so the good requests also show that the
    // connection still works after the bad ones before them.
    auto client = FrameClient::open(Transport::Tcp, endpoint->port);
    ASSERT_TRUE(client);
    // With 0 the controller stays silent on bad requests; another value, here 7, is sent back as
    // the reply's status.
    for (uint8_t badStatus : {0, 7}) {
        controller->faults().setBadRequestStatus(badStatus);
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << c.what << ", bad-request status " << int(badStatus));
            auto reply = client->exchange(c.frame, 200ms);
            if (c.answered) {
                ASSERT_TRUE(reply);
                // Good requests must report 0 in both rounds, so the configured status may not
                // leak into normal replies.
                EXPECT_EQ((*reply)[frame::kOffsetStatus], 0);
                EXPECT_EQ(frame::payloadOf(*reply).size(), sizeof(DisplayParameters));
            } else if (badStatus == 0) {
                EXPECT_FALSE(reply);
            } else {
                ASSERT_TRUE(reply);
                EXPECT_TRUE(frame::isValidFrame(*reply));
                EXPECT_EQ((*reply)[frame::kOffsetStatus], badStatus);
            }
        }
    }
}

// A restart is acknowledged, then the controller drops its connections and
// refuses traffic until its silence is over.
TEST(Controller, RestartDropsConnectionsAndStaysSilentForAWhile) {
    Simulator sim;
    auto controller = sim.addController(kId);
    // This has to outlast the steps up to the connection made during the restart, yet end well
    // within the 3 seconds that eventually() waits by default.
    controller->setRestartSilence(400ms);
    auto endpoint = sim.serve(controller, Transport::Tcp);
    auto read = buildFrame(frame::makeHeader(1, kId.zone, kId.crossing, 'G', cmd::kDisplay), 0, {});

    auto client = FrameClient::open(Transport::Tcp, endpoint->port);
    auto ack = client->exchange(
        buildFrame(frame::makeHeader(1, kId.zone, kId.crossing, 'T', cmd::kRestart), 0, {}), 500ms);
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)[frame::kOffsetStatus], 0);
    // The 500 ms is only an upper limit. The close has to end this wait sooner, because the next
    // connection must still fall within the 400 ms of silence.
    EXPECT_FALSE(client->receive(500ms));
    // An empty receive alone could also mean a quiet connection; this tells a real close from a
    // timeout.
    EXPECT_TRUE(client->closedByPeer());

    // While restarting: a new connection is closed at once, unanswered.
    auto during = FrameClient::open(Transport::Tcp, endpoint->port);
    // Connecting still succeeds during the restart; it is the request that gets no answer.
    ASSERT_TRUE(during);
    EXPECT_FALSE(during->exchange(read, 100ms));

    ASSERT_TRUE(eventually([&] { return !controller->refusesTraffic(); }));
    // The first two connections were closed by the controller, so a new one is needed to show that
    // the same read is served again.
    auto after = FrameClient::open(Transport::Tcp, endpoint->port);
    EXPECT_TRUE(after->exchange(read, 500ms));
}

}  // namespace
}  // namespace glow::sim::testing
