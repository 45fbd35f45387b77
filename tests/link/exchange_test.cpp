// The read and write exchanges against scripted peers: reply checks, retries
// with reopening, serial collection, and the bounded copies.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// Builds the caller's request header as raw bytes. The length field counts the payload plus 5, so
// a payloadLength of 4 is stored as 9 and the default of 0 as 5.
GlowRequestHeader header(uint8_t type, uint8_t code, size_t payloadLength = 0) {
    frame::Header h = frame::makeHeader(1, 3, 7, type, code, payloadLength);
    GlowRequestHeader wire;
    std::memcpy(wire.bytes, &h, sizeof wire.bytes);
    return wire;
}

// Lets a scripted peer echo the command of the request it answers, because a reply carrying
// another command is refused with -5.
uint8_t codeOf(const Bytes& request) { return request[frame::kOffsetCode]; }

// Nothing connects slot 30 here, so both a read and a write must fail on the slot itself. The 100
// ms bound shows that neither goes through a reply wait or a retry.
TEST(Exchange, ClosedSlotFailsAtOnce) {
    uint8_t data[8];
    auto start = Clock::now();
    EXPECT_EQ(_QV_GET_LED_PARA(30, GLOW_TRANSPORT_TCP, header('G', 0x09), data), -1);
    EXPECT_EQ(_QV_SET_LED_PARA(30, GLOW_TRANSPORT_UDP, header('T', 0x10), data), -1);
    EXPECT_LT(Clock::now() - start, 100ms);
}

// The slot is really open over TCP, so the refusal can only come from the transport value 3. A
// write answered with the wrong type gives -7 as well; the request count of 0 shows that this one
// is decided before anything is sent.
TEST(Exchange, TransportAboveTwoIsRefused) {
    RawTcpPeer peer([](const Bytes&) { return std::vector<Bytes>{}; });
    ASSERT_EQ(_QV_CONNECT_LED(31, GLOW_TRANSPORT_TCP, "127.0.0.1", peer.port(), 300), 0);
    uint8_t data[8];
    EXPECT_EQ(_QV_GET_LED_PARA(31, 3, header('G', 0x09), data), -7);
    EXPECT_EQ(peer.requests(), 0);
    _QV_DISCONNECT_LED(31, GLOW_TRANSPORT_TCP);
}

// A plain successful read: one request, one connection, and only the payload without its frame in
// the caller's buffer.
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
    // The buffer started as zeros and the reply carries four bytes, so a fifth byte of 0 shows
    // that no CRC or end byte was copied along.
    EXPECT_EQ(Bytes(data, data + 5), (Bytes{0x10, 0x20, 0x30, 0x40, 0}));
    EXPECT_EQ(peer.accepted(), 1);
    _QV_DISCONNECT_LED(32, GLOW_TRANSPORT_TCP);
}

// A non-zero status counts as a failed attempt, and after the last attempt the status itself is
// the result. The slot is reopened after each failure, the third included, so the caller gets back
// a fresh connection.
TEST(Exchange, StatusThreeIsAskedThreeTimesReopeningEachTime) {
    RawTcpPeer peer([](const Bytes& request) {
        return std::vector<Bytes>{makeFrame('T', codeOf(request), 3, {})};
    });
    ASSERT_EQ(_QV_CONNECT_LED(33, GLOW_TRANSPORT_TCP, "127.0.0.1", peer.port(), 300), 0);
    uint8_t payload[4] = {1, 2, 3, 4};
    // The header announces 4 payload bytes, the size of the array. This call has no capacity
    // argument, so the two must agree.
    EXPECT_EQ(_QV_SET_LED_PARA(33, GLOW_TRANSPORT_TCP, header('T', 0x09, 4), payload), 3);
    EXPECT_EQ(peer.requests(), 3);
    // The first connect and three reopens.
    EXPECT_TRUE(eventually([&] { return peer.accepted() == 4; }));
    EXPECT_GT(table().slot(33).socket, 0);
    _QV_DISCONNECT_LED(33, GLOW_TRANSPORT_TCP);
}

// The last connect argument is the wait for each attempt, here 100 ms. Three waits without a byte
// give -3, the code for no reply.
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
    // Changes only the fourth start byte. The CRC does not cover the start bytes, so it still
    // matches and the reply fails with -4 for its start, not with -10 for its CRC.
    auto withStart = [](Bytes frame, uint8_t last) {
        frame[3] = last;
        return frame;
    };
    // A length field of 12 promises a frame of 12 + 19 = 31 bytes. The datagram has 30, so it is
    // refused for its size before its zeroed start bytes matter.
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
        // The peer lives for one case only. Each case therefore connects slot 35 to a new port and
        // closes it again, and the request count starts from zero.
        RawUdpPeer peer([&](const Bytes&) { return std::vector<Bytes>{c.answer}; });
        ASSERT_EQ(_QV_CONNECT_LED(35, GLOW_TRANSPORT_UDP, "127.0.0.1", peer.port(), 200), 0);
        // Large enough for a whole frame, because some writes copy the complete reply into the
        // caller's buffer.
        uint8_t data[frame::kMaxFrame] = {};
        int32_t result = c.isRead ? _QV_GET_LED_PARA(35, GLOW_TRANSPORT_UDP, header('G', c.code), data)
                                  : _QV_SET_LED_PARA(35, GLOW_TRANSPORT_UDP, header('T', c.code), data);
        EXPECT_EQ(result, c.result);
        // Every kind of malformed reply is retried like silence is. The code returned is the one
        // left after the third attempt.
        EXPECT_EQ(peer.requests(), 3);
        _QV_DISCONNECT_LED(35, GLOW_TRANSPORT_UDP);
    }
}

// Over TCP the stream is cut into frames by start bytes and length field, so
// garbage never becomes a frame. Once the wait ends, the garbage still gets
// the code it deserves; silence alone is "no reply".
TEST(Exchange, GarbageOverTcpGivesItsCodeOnceTheWaitEnds) {
    // A valid reply of 28 bytes: 24 of frame around 4 of payload. The cases below damage copies of
    // it, each in one place.
    const Bytes good = makeFrame('G', 0x09, 0, {1, 2, 3, 4});
    auto withStart = [&](uint8_t last) {
        Bytes f = good;
        f[3] = last;
        return f;
    };
    // Stores the length low byte first: 1100 is 0x044C and becomes 4C 04. Both values used, 2 and
    // 1100, lie outside the range that the framer accepts.
    auto withLength = [&](uint16_t length) {
        Bytes f = good;
        f[frame::kOffsetLength] = uint8_t(length);
        f[frame::kOffsetLength + 1] = uint8_t(length >> 8);
        return f;
    };
    // Correct start bytes and a length field of 12 make the framer wait for 31 bytes. Only 30
    // come, so the frame is still incomplete when the wait ends.
    Bytes thirtyWithLengthTwelve(30, 0x11);
    std::memcpy(thirtyWithLengthTwelve.data(), frame::kStart, 4);
    thirtyWithLengthTwelve[frame::kOffsetLength] = 12;
    // The high byte must be cleared as well: the fill value 0x11 would turn the length into 0x110C
    // = 4364, an impossible length instead of a frame one byte short.
    thirtyWithLengthTwelve[frame::kOffsetLength + 1] = 0;
    // Contains F5 and 55 but not the sequence F5 F5 F5 55, so the framer finds no place where a
    // frame could start.
    const Bytes noise = {'n', 'o', 'i', 's', 'e', 0xF5, 0x00, 0x55};
    Bytes noiseThenGood = noise;
    noiseThenGood.insert(noiseThenGood.end(), good.begin(), good.end());

    struct Case {
        const char* what;
        Bytes answer;  // empty: no answer at all
        int32_t result;
    };
    const std::vector<Case> cases = {
        {"silence", {}, -3},
        {"start bytes F5 F5 F5 56", withStart(0x56), -4},
        {"bytes without a start sequence", noise, -4},
        {"length field 2", withLength(2), -6},
        {"length field 1100", withLength(1100), -6},
        {"30 bytes whose length field says 12", thirtyWithLengthTwelve, -6},
        {"a frame cut after 10 bytes", Bytes(good.begin(), good.begin() + 10), -6},
        {"noise before a whole reply", noiseThenGood, 0},
    };
    // Every case waits out three attempts: run them side by side.
    std::vector<int32_t> results(cases.size(), 99);
    // Each thread writes only its own element and the vectors keep their size while the threads
    // run, so no lock is needed. The main thread reads them after the joins.
    std::vector<int> requests(cases.size(), 0);
    std::vector<std::thread> runs;
    for (size_t i = 0; i < cases.size(); ++i) {
        // The index is copied because the loop variable moves on while the thread runs. The
        // vectors taken by reference outlive the threads, which are joined below.
        runs.emplace_back([&, i] {
            const Bytes& answer = cases[i].answer;
            RawTcpPeer peer([&](const Bytes&) {
                return answer.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{answer};
            });
            // One slot for each case, 50 to 57, so that exchanges running at the same time share
            // neither a connection nor a retry.
            const int slot = 50 + int(i);
            // A failed connect leaves the result at 99, which no case expects, so the failure
            // shows up in the checks after the join.
            if (_QV_CONNECT_LED(slot, GLOW_TRANSPORT_TCP, "127.0.0.1", peer.port(), 200) != 0)
                return;
            uint8_t data[16];
            results[i] =
                _QV_GET_LED_PARA(uint8_t(slot), GLOW_TRANSPORT_TCP, header('G', 0x09), data);
            requests[i] = peer.requests();
            _QV_DISCONNECT_LED(slot, GLOW_TRANSPORT_TCP);
        });
    }
    for (auto& run : runs) run.join();
    // The checks run on the main thread because SCOPED_TRACE holds only for the thread that sets
    // it.
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(results[i], cases[i].result);
        // A good reply behind noise succeeds on the first request. Every failing case uses all
        // three attempts.
        EXPECT_EQ(requests[i], cases[i].result == 0 ? 1 : 3);
    }
}

// Closing a slot while an exchange runs on it, during its wait or during the
// pause before a retry: the exchange ends at once with -1 and neither sends
// again nor reopens the slot that its caller closed.
TEST(Exchange, DisconnectEndsAPendingExchangeWithoutReopening) {
    struct Case {
        const char* what;
        uint8_t transport;
        bool refuse;  // answer status 3 (the exchange then pauses before its retry)
    };
    const std::vector<Case> cases = {
        {"TCP, during the wait", GLOW_TRANSPORT_TCP, false},
        {"TCP, between attempts", GLOW_TRANSPORT_TCP, true},
        {"UDP, during the wait", GLOW_TRANSPORT_UDP, false},
        {"UDP, between attempts", GLOW_TRANSPORT_UDP, true},
    };
    // The starting values of result, socketAfter, requests and accepted differ from the expected
    // ones. A run that stops at its connect therefore fails the checks.
    struct Outcome {
        int32_t result = 99;
        Clock::duration afterClose{};
        int32_t socketAfter = 0;
        int requests = 0, accepted = 0;
    };
    std::vector<Outcome> outcomes(cases.size());
    std::vector<std::thread> runs;
    for (size_t i = 0; i < cases.size(); ++i) {
        runs.emplace_back([&, i] {
            const Case& c = cases[i];
            // Status 3 ends the first wait early and puts the exchange into the pause before its
            // retry. An empty answer leaves it waiting for a reply.
            auto answer = [&](const Bytes& request) {
                return c.refuse ? std::vector<Bytes>{makeFrame('G', codeOf(request), 3, {})}
                                : std::vector<Bytes>{};
            };
            // Only the peer for the case's transport is created. The other pointer stays null and
            // later selects which counters are read.
            std::unique_ptr<RawTcpPeer> tcpPeer;
            std::unique_ptr<RawUdpPeer> udpPeer;
            int port;
            if (c.transport == GLOW_TRANSPORT_TCP) {
                tcpPeer = std::make_unique<RawTcpPeer>(answer);
                port = tcpPeer->port();
            } else {
                udpPeer = std::make_unique<RawUdpPeer>(answer);
                port = udpPeer->port();
            }
            const int slot = 60 + int(i);
            // The wait limit of 2000 ms is far longer than the 150 ms before the close, so an
            // exchange still waiting then can only be ended early by the disconnect.
            if (_QV_CONNECT_LED(slot, c.transport, "127.0.0.1", port, 2000) != 0) return;
            Outcome& o = outcomes[i];
            // Written by the exchange thread and read only after its join, which is what makes the
            // plain variable usable here.
            Clock::time_point ended;
            std::thread exchange([&] {
                uint8_t data[16];
                o.result = _QV_GET_LED_PARA(uint8_t(slot), c.transport, header('G', 0x09), data);
                ended = Clock::now();
            });
            // Gives the exchange time to send its request and, in the refusing cases, to receive
            // the status 3 and begin its pause.
            std::this_thread::sleep_for(150ms);
            const auto closed = Clock::now();
            _QV_DISCONNECT_LED(slot, c.transport);
            exchange.join();
            o.afterClose = ended - closed;
            // A reopen would come 500 ms after the close, a retry right after it.
            std::this_thread::sleep_for(700ms);
            // A reopen by the exchange would have put a new socket into the slot. The value must
            // still be -1 after the long sleep.
            o.socketAfter = table().slot(slot).socket;
            o.requests = tcpPeer ? tcpPeer->requests() : udpPeer->requests();
            // UDP has no connection for the peer to accept, so the expected 1 is filled in and the
            // common check below serves both transports.
            o.accepted = tcpPeer ? tcpPeer->accepted() : 1;
        });
    }
    for (auto& run : runs) run.join();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const Outcome& o = outcomes[i];
        EXPECT_EQ(o.result, -1);
        // At the close about 1850 ms of the 2000 ms wait are left, so 300 ms is far too short for
        // the wait to have run out by itself.
        EXPECT_LT(o.afterClose, 300ms);
        EXPECT_EQ(o.socketAfter, -1);
        EXPECT_EQ(o.requests, 1);
        EXPECT_EQ(o.accepted, 1);
    }
}

// For command 0x80 a reply of type G is accepted by the write exchange and handed over as a
// complete frame, start bytes to end byte, not as payload only.
TEST(Exchange, ProgramWriteAnsweredWithTypeGCopiesTheWholeReply) {
    const Bytes answer = makeFrame('G', 0x80, 0, {7, 8, 9}, 3, 7);
    RawUdpPeer peer([&](const Bytes&) { return std::vector<Bytes>{answer}; });
    ASSERT_EQ(_QV_CONNECT_LED(36, GLOW_TRANSPORT_UDP, "127.0.0.1", peer.port(), 300), 0);
    // The buffer works both ways: its first 3 bytes go out as the request's payload, then the
    // reply overwrites it. It must therefore have room for a whole frame, not just for the
    // request.
    uint8_t data[frame::kMaxFrame] = {0, 16, 0};  // the request: program 0, maximum packet 4096
    int32_t length = -1;
    EXPECT_EQ(_QV_SET_LED_PARA_EX(36, GLOW_TRANSPORT_UDP, header('G', 0x80, 3), data, sizeof data,
                                  &length),
              0);
    // The length counts the whole frame: 3 payload bytes and 24 of frame give 27.
    EXPECT_EQ(length, int32_t(answer.size()));
    EXPECT_EQ(Bytes(data, data + answer.size()), answer);
    _QV_DISCONNECT_LED(36, GLOW_TRANSPORT_UDP);
}

// The reply has 100 payload bytes and the stated capacity is 28. The copy stops at 28, yet the
// call succeeds and reports 100, so a caller detects the cut by comparing the length with its
// capacity.
TEST(BoundedExchange, NeverWritesPastTheCapacity) {
    RawTcpPeer peer([](const Bytes& request) {
        return std::vector<Bytes>{makeFrame('G', codeOf(request), 0, Bytes(100, 0xAB))};
    });
    ASSERT_EQ(_QV_CONNECT_LED(37, GLOW_TRANSPORT_TCP, "127.0.0.1", peer.port(), 500), 0);
    // Larger than the capacity passed below, so that a write past byte 27 lands in marker bytes
    // the test owns.
    uint8_t data[40];
    std::memset(data, 0xEE, sizeof data);
    int32_t length = 0;
    EXPECT_EQ(_QV_GET_LED_PARA_EX(37, GLOW_TRANSPORT_TCP, header('G', 0x01), data, 28, &length), 0);
    EXPECT_EQ(length, 100);
    EXPECT_EQ(data[27], 0xAB);
    EXPECT_EQ(data[28], 0xEE);
    _QV_DISCONNECT_LED(37, GLOW_TRANSPORT_TCP);
}

// Both refusals happen before sending, as the request count of 0 at the end shows. The first
// header asks for 28 bytes from a buffer of 8; the second asks for a frame that is too long in
// itself.
TEST(BoundedExchange, WritePayloadLongerThanTheBufferIsNotSent) {
    RawTcpPeer peer([](const Bytes& request) {
        return std::vector<Bytes>{makeFrame('T', codeOf(request), 0, {})};
    });
    ASSERT_EQ(_QV_CONNECT_LED(38, GLOW_TRANSPORT_TCP, "127.0.0.1", peer.port(), 500), 0);
    uint8_t payload[8] = {};
    EXPECT_EQ(_QV_SET_LED_PARA_EX(38, GLOW_TRANSPORT_TCP, header('T', 0x01, 28), payload,
                                  sizeof payload, nullptr),
              -6);
    // The length field is patched by hand in bytes 12 and 13, low byte first.
    GlowRequestHeader tooLong = header('T', 0x80, 0);
    tooLong.bytes[12] = 0xFF;
    tooLong.bytes[13] = 0x03;  // L = 1023: a frame of 1042 bytes
    // A length of 1023 means 1018 payload bytes, which fit into 2000. The capacity is thus no
    // reason to refuse, and only the frame size is left as one.
    uint8_t big[2000] = {};
    EXPECT_EQ(_QV_SET_LED_PARA_EX(38, GLOW_TRANSPORT_TCP, tooLong, big, sizeof big, nullptr), -6);
    EXPECT_EQ(peer.requests(), 0);
    _QV_DISCONNECT_LED(38, GLOW_TRANSPORT_TCP);
}

// The write exchange that hands back the reply's header: a plain 'T' reply
// copies nothing to data, yet its packet fields reach the caller.
TEST(BoundedExchange, TheReplyHeaderOfAWriteReachesTheCaller) {
    RawTcpPeer peer([](const Bytes& request) {
        // Built from a header because the test needs packet fields of its own choosing: 7 and 9
        // are distinct, so a swap of the two would show.
        frame::Header h = frame::makeHeader(1, 0, 0, 'T', codeOf(request));
        h.packetIndex = 7;
        h.lastPacket = 9;
        // The buffer starts at the largest frame size and is cut to the size that build returns,
        // so the peer sends no trailing bytes.
        Bytes out(frame::kMaxFrame);
        out.resize(frame::build(h, 0, {}, out));
        return std::vector<Bytes>{out};
    });
    ASSERT_EQ(_QV_CONNECT_LED(39, GLOW_TRANSPORT_TCP, "127.0.0.1", peer.port(), 500), 0);
    uint8_t payload[8] = {0xEE};
    GlowRequestHeader reply{};
    EXPECT_EQ(_QV_SET_LED_PARA_EX2(39, GLOW_TRANSPORT_TCP, header('T', 0x80, 8), payload,
                                   sizeof payload, nullptr, &reply),
              0);
    // The reply header comes back in wire layout: the packet index in byte 14, the last packet in
    // byte 15 and the command code in byte 17.
    EXPECT_EQ(reply.bytes[14], 7);
    EXPECT_EQ(reply.bytes[15], 9);
    EXPECT_EQ(reply.bytes[17], 0x80);
    EXPECT_EQ(payload[0], 0xEE);  // nothing copied
    // The length and the reply header are both optional: the same write succeeds with null for
    // each.
    EXPECT_EQ(_QV_SET_LED_PARA_EX2(39, GLOW_TRANSPORT_TCP, header('T', 0x80, 8), payload,
                                   sizeof payload, nullptr, nullptr),
              0);
    _QV_DISCONNECT_LED(39, GLOW_TRANSPORT_TCP);
}

// Runs the serial transport over a pseudo-terminal. The library opens the slave side by name as
// slot 40, and the test reads requests and writes replies on the master side.
class SerialExchange : public ::testing::Test {
protected:
    void SetUp() override {
        char path[64];
        ASSERT_EQ(openpty(&master_, &slave_, path, nullptr, nullptr), 0);
        // Skips the five characters of "/dev/", since the connect call takes the name below that
        // folder: "/dev/pts/4" becomes "pts/4".
        name_ = path + 5;
        ASSERT_EQ(_QV_CONNECT_LED(40, GLOW_TRANSPORT_SERIAL, name_.c_str(), 115200, 150), 0);
    }
    void TearDown() override {
        _QV_DISCONNECT_LED(40, GLOW_TRANSPORT_SERIAL);
        ::close(master_);
        ::close(slave_);
    }
    // Plays the controller on the master side: answers `replies` requests.
    std::thread answer(std::function<Bytes(const Bytes&)> reply, int replies) {
        // The thread uses the fixture's descriptor and counter, so the test must join it before
        // the fixture is torn down. The reply function is copied and may be a temporary of the
        // caller.
        return std::thread([this, reply, replies] {
            frame::StreamFramer framer;
            uint8_t buffer[2048];
            int answered = 0;
            // Ends the loop when fewer requests arrive than expected, so that the join in the test
            // does not wait forever.
            auto end = Clock::now() + 3s;
            while (answered < replies && Clock::now() < end) {
                pollfd p{master_, POLLIN, 0};
                // The short poll returns control to the loop condition, where the deadline is
                // checked again.
                if (::poll(&p, 1, 20) <= 0) continue;
                ssize_t n = ::read(master_, buffer, sizeof buffer);
                if (n <= 0) continue;
                // One read may hold part of a request or more than one. The framer keeps the rest
                // between reads and calls back once for each complete frame, so replies follow
                // requests and not reads.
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
    // The fixture keeps its own descriptor of the slave side open. Without it the library's
    // disconnect would close the last one, and on Linux reads on the master would then fail.
    int master_ = -1, slave_ = -1;
    std::string name_;  // below /dev
    // Atomic because the controller thread counts while the test's thread may read.
    std::atomic<int> requests{0};
};

// The controller sends the 515 bytes as 257 and 258 with a gap of 5 ms. The read must go on over
// the gap until the number of bytes that the length field announces has come.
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

// Silence on the serial line gives -6, where TCP gives -3. The retries also differ: the descriptor
// in the slot stays the same throughout.
TEST_F(SerialExchange, SilentControllerGivesMinusSixWithoutReopening) {
    uint8_t data[8];
    int before = table().slot(40).socket;
    EXPECT_EQ(_QV_GET_LED_PARA(40, GLOW_TRANSPORT_SERIAL, header('G', 0x09), data), -6);
    EXPECT_EQ(table().slot(40).socket, before);
    EXPECT_TRUE(table().serialOpen(40));
    // Three requests went out on the same line.
    uint8_t seen[256];
    // No controller thread runs in this test, so all three requests are still waiting on the
    // master side. A read request without payload is 24 bytes, hence 72.
    ssize_t n = ::read(master_, seen, sizeof seen);
    EXPECT_EQ(n, 3 * 24);
}

TEST_F(SerialExchange, DisconnectEndsAPendingExchange) {
    // Reconnects with a wait of 2000 ms. The fixture's 150 ms would run out at about the moment of
    // the disconnect, and the test could not tell which of them ended the exchange.
    ASSERT_EQ(_QV_DISCONNECT_LED(40, GLOW_TRANSPORT_SERIAL), 0);
    ASSERT_EQ(_QV_CONNECT_LED(40, GLOW_TRANSPORT_SERIAL, name_.c_str(), 115200, 2000), 0);
    int32_t result = 99;
    Clock::time_point ended;
    std::thread exchange([&] {
        uint8_t data[8];
        result = _QV_GET_LED_PARA(40, GLOW_TRANSPORT_SERIAL, header('G', 0x09), data);
        ended = Clock::now();
    });
    std::this_thread::sleep_for(150ms);
    const auto closed = Clock::now();
    EXPECT_EQ(_QV_DISCONNECT_LED(40, GLOW_TRANSPORT_SERIAL), 0);
    exchange.join();
    EXPECT_EQ(result, -1);
    EXPECT_LT(ended - closed, 300ms);
    EXPECT_FALSE(table().serialOpen(40));
    uint8_t seen[256];
    pollfd p{master_, POLLIN, 0};
    // Checks first that bytes are there, because the blocking read below would hang if no request
    // had been sent.
    ASSERT_EQ(::poll(&p, 1, 100), 1);
    EXPECT_EQ(::read(master_, seen, sizeof seen), 24) << "one request, no retry";
}

}  // namespace
}  // namespace glow::link
