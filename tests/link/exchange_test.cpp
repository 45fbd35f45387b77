// The read and write exchanges against scripted peers: reply checks, retries
// with reopening, serial collection, and the bounded copies.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "cust.h"
#include "eventually.h"
#include "glowlink.h"
#include "raw_peer.h"

namespace glow::link {
namespace {

using namespace std::chrono_literals;
using glow::testing::Bytes;
using glow::testing::eventually;
using glow::testing::makeFrame;
using glow::testing::RawTcpPeer;
using glow::testing::RawUdpPeer;
using Clock = std::chrono::steady_clock;

GlowRequestHeader header(uint8_t type, uint8_t code, size_t payloadLength = 0) {
    frame::Header h = frame::makeHeader(1, 3, 7, type, code, payloadLength);
    GlowRequestHeader wire;
    std::memcpy(wire.bytes, &h, sizeof wire.bytes);
    return wire;
}

uint8_t codeOf(const Bytes& request) { return request[frame::kOffsetCode]; }

TEST(Exchange, ClosedSlotFailsAtOnce) {
    uint8_t data[8];
    auto start = Clock::now();
    EXPECT_EQ(_QV_GET_LED_PARA(30, GLOW_TRANSPORT_TCP, header('G', 0x09), data), -1);
    EXPECT_EQ(_QV_SET_LED_PARA(30, GLOW_TRANSPORT_UDP, header('T', 0x10), data), -1);
    EXPECT_LT(Clock::now() - start, 100ms);
}

TEST(Exchange, TransportAboveTwoIsRefused) {
    RawTcpPeer peer([](const Bytes&) { return std::vector<Bytes>{}; });
    ASSERT_EQ(_QV_CONNECT_LED(31, GLOW_TRANSPORT_TCP, "127.0.0.1", peer.port(), 300), 0);
    uint8_t data[8];
    EXPECT_EQ(_QV_GET_LED_PARA(31, 3, header('G', 0x09), data), -7);
    EXPECT_EQ(peer.requests(), 0);
    _QV_DISCONNECT_LED(31, GLOW_TRANSPORT_TCP);
}

TEST(Exchange, ReadOverTcpCopiesThePayloadAndWakesAtOnce) {
    RawTcpPeer peer([](const Bytes& request) {
        return std::vector<Bytes>{makeFrame('G', codeOf(request), 0, {0x10, 0x20, 0x30, 0x40})};
    });
    ASSERT_EQ(_QV_CONNECT_LED(32, GLOW_TRANSPORT_TCP, "127.0.0.1", peer.port(), 5000), 0);
    uint8_t data[16] = {};
    auto start = Clock::now();
    EXPECT_EQ(_QV_GET_LED_PARA(32, GLOW_TRANSPORT_TCP, header('G', 0x09), data), 0);
    // Far below the 5 s wait limit: the reply wakes the exchange.
    EXPECT_LT(Clock::now() - start, 1000ms);
    EXPECT_EQ(Bytes(data, data + 5), (Bytes{0x10, 0x20, 0x30, 0x40, 0}));
    EXPECT_EQ(peer.accepted(), 1);
    _QV_DISCONNECT_LED(32, GLOW_TRANSPORT_TCP);
}

TEST(Exchange, StatusThreeIsAskedThreeTimesReopeningEachTime) {
    RawTcpPeer peer([](const Bytes& request) {
        return std::vector<Bytes>{makeFrame('T', codeOf(request), 3, {})};
    });
    ASSERT_EQ(_QV_CONNECT_LED(33, GLOW_TRANSPORT_TCP, "127.0.0.1", peer.port(), 300), 0);
    uint8_t payload[4] = {1, 2, 3, 4};
    EXPECT_EQ(_QV_SET_LED_PARA(33, GLOW_TRANSPORT_TCP, header('T', 0x09, 4), payload), 3);
    EXPECT_EQ(peer.requests(), 3);
    // The first connect and three reopens.
    EXPECT_TRUE(eventually([&] { return peer.accepted() == 4; }));
    EXPECT_GT(table().slot(33).socket, 0);
    _QV_DISCONNECT_LED(33, GLOW_TRANSPORT_TCP);
}

TEST(Exchange, SilentPeerTimesOutAfterThreeAttempts) {
    RawTcpPeer peer([](const Bytes&) { return std::vector<Bytes>{}; });
    ASSERT_EQ(_QV_CONNECT_LED(34, GLOW_TRANSPORT_TCP, "127.0.0.1", peer.port(), 100), 0);
    uint8_t data[8];
    EXPECT_EQ(_QV_GET_LED_PARA(34, GLOW_TRANSPORT_TCP, header('G', 0x09), data), -3);
    EXPECT_EQ(peer.requests(), 3);
    _QV_DISCONNECT_LED(34, GLOW_TRANSPORT_TCP);
}

// Replies over UDP are taken whole, datagram by datagram, so malformed ones
// reach the checks as they are.
TEST(Exchange, MalformedRepliesGiveTheirCodes) {
    auto withStart = [](Bytes frame, uint8_t last) {
        frame[3] = last;
        return frame;
    };
    Bytes lengthTwelve(30, 0);
    lengthTwelve[frame::kOffsetLength] = 12;
    struct Case {
        const char* what;
        bool isRead;
        uint8_t code;
        Bytes answer;
        int32_t result;
    };
    const std::vector<Case> cases = {
        {"30 bytes with length 12", true, 0x09, lengthTwelve, -6},
        {"start bytes F5 F5 F5 56", true, 0x09, withStart(makeFrame('G', 0x09, 0, {1, 2, 3, 4}), 0x56),
         -4},
        {"read answered with type T", true, 0x09, makeFrame('T', 0x09, 0, {1, 2, 3, 4}), -5},
        {"write 0x01 answered with type G", false, 0x01, makeFrame('G', 0x01, 0, {}), -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawUdpPeer peer([&](const Bytes&) { return std::vector<Bytes>{c.answer}; });
        ASSERT_EQ(_QV_CONNECT_LED(35, GLOW_TRANSPORT_UDP, "127.0.0.1", peer.port(), 200), 0);
        uint8_t data[frame::kMaxFrame] = {};
        int32_t result = c.isRead ? _QV_GET_LED_PARA(35, GLOW_TRANSPORT_UDP, header('G', c.code), data)
                                  : _QV_SET_LED_PARA(35, GLOW_TRANSPORT_UDP, header('T', c.code), data);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(peer.requests(), 3);
        _QV_DISCONNECT_LED(35, GLOW_TRANSPORT_UDP);
    }
}

TEST(Exchange, ProgramWriteAnsweredWithTypeGCopiesTheWholeReply) {
    const Bytes answer = makeFrame('G', 0x80, 0, {7, 8, 9}, 3, 7);
    RawUdpPeer peer([&](const Bytes&) { return std::vector<Bytes>{answer}; });
    ASSERT_EQ(_QV_CONNECT_LED(36, GLOW_TRANSPORT_UDP, "127.0.0.1", peer.port(), 300), 0);
    uint8_t data[frame::kMaxFrame] = {0, 16, 0};  // the request: program 0, maximum packet 4096
    int32_t length = -1;
    EXPECT_EQ(_QV_SET_LED_PARA_EX(36, GLOW_TRANSPORT_UDP, header('G', 0x80, 3), data, sizeof data,
                                  &length),
              0);
    EXPECT_EQ(length, int32_t(answer.size()));
    EXPECT_EQ(Bytes(data, data + answer.size()), answer);
    _QV_DISCONNECT_LED(36, GLOW_TRANSPORT_UDP);
}

TEST(BoundedExchange, NeverWritesPastTheCapacity) {
    RawTcpPeer peer([](const Bytes& request) {
        return std::vector<Bytes>{makeFrame('G', codeOf(request), 0, Bytes(100, 0xAB))};
    });
    ASSERT_EQ(_QV_CONNECT_LED(37, GLOW_TRANSPORT_TCP, "127.0.0.1", peer.port(), 500), 0);
    uint8_t data[40];
    std::memset(data, 0xEE, sizeof data);
    int32_t length = 0;
    EXPECT_EQ(_QV_GET_LED_PARA_EX(37, GLOW_TRANSPORT_TCP, header('G', 0x01), data, 28, &length), 0);
    EXPECT_EQ(length, 100);
    EXPECT_EQ(data[27], 0xAB);
    EXPECT_EQ(data[28], 0xEE);
    _QV_DISCONNECT_LED(37, GLOW_TRANSPORT_TCP);
}

TEST(BoundedExchange, WritePayloadLongerThanTheBufferIsNotSent) {
    RawTcpPeer peer([](const Bytes& request) {
        return std::vector<Bytes>{makeFrame('T', codeOf(request), 0, {})};
    });
    ASSERT_EQ(_QV_CONNECT_LED(38, GLOW_TRANSPORT_TCP, "127.0.0.1", peer.port(), 500), 0);
    uint8_t payload[8] = {};
    EXPECT_EQ(_QV_SET_LED_PARA_EX(38, GLOW_TRANSPORT_TCP, header('T', 0x01, 28), payload,
                                  sizeof payload, nullptr),
              -6);
    GlowRequestHeader tooLong = header('T', 0x80, 0);
    tooLong.bytes[12] = 0xFF;
    tooLong.bytes[13] = 0x03;  // L = 1023: a frame of 1042 bytes
    uint8_t big[2000] = {};
    EXPECT_EQ(_QV_SET_LED_PARA_EX(38, GLOW_TRANSPORT_TCP, tooLong, big, sizeof big, nullptr), -6);
    EXPECT_EQ(peer.requests(), 0);
    _QV_DISCONNECT_LED(38, GLOW_TRANSPORT_TCP);
}

class SerialExchange : public ::testing::Test {
protected:
    void SetUp() override {
        char path[64];
        ASSERT_EQ(openpty(&master_, &slave_, path, nullptr, nullptr), 0);
        ASSERT_EQ(_QV_CONNECT_LED(40, GLOW_TRANSPORT_SERIAL, path + 5, 115200, 150), 0);
    }
    void TearDown() override {
        _QV_DISCONNECT_LED(40, GLOW_TRANSPORT_SERIAL);
        ::close(master_);
        ::close(slave_);
    }
    // Plays the controller on the master side: answers `replies` requests.
    std::thread answer(std::function<Bytes(const Bytes&)> reply, int replies) {
        return std::thread([this, reply, replies] {
            frame::StreamFramer framer;
            uint8_t buffer[2048];
            int answered = 0;
            auto end = Clock::now() + 3s;
            while (answered < replies && Clock::now() < end) {
                pollfd p{master_, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                ssize_t n = ::read(master_, buffer, sizeof buffer);
                if (n <= 0) continue;
                framer.feed({buffer, size_t(n)}, [&](std::span<const uint8_t> f) {
                    ++requests;
                    Bytes out = reply(Bytes(f.begin(), f.end()));
                    // In two writes, as a slow line delivers it.
                    size_t half = out.size() / 2;
                    [[maybe_unused]] auto a = ::write(master_, out.data(), half);
                    std::this_thread::sleep_for(5ms);
                    [[maybe_unused]] auto b = ::write(master_, out.data() + half, out.size() - half);
                    ++answered;
                });
            }
        });
    }
    int master_ = -1, slave_ = -1;
    std::atomic<int> requests{0};
};

TEST_F(SerialExchange, LongReplyIsReadWholeByItsLengthField) {
    auto controller = answer([](const Bytes& r) { return makeFrame('G', codeOf(r), 0, Bytes(491, 0x5C)); }, 1);
    uint8_t data[frame::kMaxPayload];
    int32_t length = 0;
    EXPECT_EQ(_QV_GET_LED_PARA_EX(40, GLOW_TRANSPORT_SERIAL, header('G', 0x80), data, sizeof data,
                                  &length),
              0);
    controller.join();
    EXPECT_EQ(length, 491);  // length field 496, 515 bytes on the line
    EXPECT_EQ(data[490], 0x5C);
}

TEST_F(SerialExchange, SilentControllerGivesMinusSixWithoutReopening) {
    uint8_t data[8];
    int before = table().slot(40).socket;
    EXPECT_EQ(_QV_GET_LED_PARA(40, GLOW_TRANSPORT_SERIAL, header('G', 0x09), data), -6);
    EXPECT_EQ(table().slot(40).socket, before);
    EXPECT_TRUE(table().serialOpen(40));
    // Three requests went out on the same line.
    uint8_t seen[256];
    ssize_t n = ::read(master_, seen, sizeof seen);
    EXPECT_EQ(n, 3 * 24);
}

}  // namespace
}  // namespace glow::link
