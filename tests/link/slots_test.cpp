// The connection table against real sockets on loopback and pseudo-terminals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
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
using glow::testing::makeFrame;
using glow::testing::RawTcpPeer;
using glow::testing::RawUdpPeer;
using Clock = std::chrono::steady_clock;

using glow::testing::eventually;

// Atomic because the callbacks raise these counters while the test thread polls them.
std::atomic<int> firstCalls{0}, secondCalls{0};
std::atomic<uint8_t> lastCode{0};
int32_t firstCallback(uint8_t* frame) {
    // Byte 17 of a frame holds the command code, here the '/' given to makeFrame. It is stored
    // before the counter goes up, so a test that has seen the count reach 1 can read the code at
    // once.
    lastCode = frame[17];
    ++firstCalls;
    return 0;
}
int32_t secondCallback(uint8_t*) {
    ++secondCalls;
    return 0;
}

// Owns both ends of a terminal pair for the length of a test. The slave stays open here too, so
// the line lives on when the slot closes its own descriptor.
class PseudoTerminal {
public:
    PseudoTerminal() {
        char path[64];
        EXPECT_EQ(openpty(&master_, &slave_, path, nullptr, nullptr), 0);
        // A serial slot is addressed by the name below /dev: cutting five characters turns
        // "/dev/pts/3" into "pts/3".
        name_ = std::string(path).substr(5);  // below /dev
    }
    ~PseudoTerminal() {
        ::close(master_);
        ::close(slave_);
    }
    const std::string& name() const { return name_; }
    int master() const { return master_; }

private:
    int master_ = -1, slave_ = -1;
    std::string name_;
};

// The table outlives the single test, so each test here works on a slot number of its own, from 10
// to 22, and state left behind by one cannot disturb another.
TEST(Callback, NullKeepsTheRegistrationAndALaterOneReplacesIt) {
    RawTcpPeer peer([](const Bytes&) { return std::vector<Bytes>{}; });
    ASSERT_EQ(_QV_CONNECT_LED(10, GLOW_TRANSPORT_TCP, "127.0.0.1", peer.port(), 500), 0);
    // The kernel completes a TCP handshake before the peer calls accept, so a successful connect
    // does not yet mean that the peer has a client to push to. The wait closes that gap.
    ASSERT_TRUE(eventually([&] { return peer.accepted() == 1; }));
    const Bytes notification = makeFrame('G', '/', 0, {1, 0, 1, 3, 7});

    EXPECT_EQ(TestCallBack(firstCallback), firstCallback);
    // Passing null returns null, yet firstCallback must still get the notification pushed next.
    // The return value is thus what was passed in, not what is registered.
    EXPECT_EQ(TestCallBack(nullptr), nullptr);
    peer.push(notification);
    EXPECT_TRUE(eventually([] { return firstCalls == 1; }));
    EXPECT_EQ(lastCode, '/');

    TestCallBack(secondCallback);
    peer.push(notification);
    EXPECT_TRUE(eventually([] { return secondCalls == 1; }));
    // Checked only after the second callback has run: by then the frame has been delivered, and a
    // count still at 1 shows that the old callback was replaced and not merely joined.
    EXPECT_EQ(firstCalls, 1);
    _QV_DISCONNECT_LED(10, GLOW_TRANSPORT_TCP);
}

TEST(Callback, NotificationLeavesTheReplyLengthAlone) {
    // Static because the lambda has to convert to a plain function pointer, which rules out
    // captures.
    static std::atomic<int> calls{0};
    TestCallBack([](uint8_t*) -> int32_t {
        ++calls;
        return 0;
    });
    RawTcpPeer peer([](const Bytes&) { return std::vector<Bytes>{}; });
    ASSERT_EQ(_QV_CONNECT_LED(11, GLOW_TRANSPORT_TCP, "127.0.0.1", peer.port(), 500), 0);
    ASSERT_TRUE(eventually([&] { return peer.accepted() == 1; }));
    ConnectionSlot& slot = table().slot(11);
    // 77 is only a marker. Once the callback has been counted, finding it unchanged shows that a
    // notification is not filed as a reply, which would have put the frame's length here.
    slot.replyLength = 77;
    peer.push(makeFrame('G', '/', 0, {1, 0, 0}));
    ASSERT_TRUE(eventually([] { return calls == 1; }));
    EXPECT_EQ(slot.replyLength, 77);
    _QV_DISCONNECT_LED(11, GLOW_TRANSPORT_TCP);
}

TEST(Connect, UnknownTransportStoresTheConnectDataAndChangesNothingElse) {
    ConnectionSlot& slot = table().slot(12);
    // An unknown transport gives -2, while a connect that was tried and failed gives -1. The
    // address, port, transport and both time values are stored even so; only socket and state keep
    // their closed values.
    EXPECT_EQ(_QV_CONNECT_LED(12, 3, "10.1.2.3", 4001, 750), -2);
    EXPECT_STREQ(slot.address, "10.1.2.3");
    EXPECT_EQ(slot.port, 4001);
    EXPECT_EQ(slot.timeout, 750);
    EXPECT_EQ(slot.waitLimit, 750);
    EXPECT_EQ(slot.transport, 3);
    EXPECT_EQ(slot.socket, -1);
    EXPECT_EQ(slot.state, kClosed);
}

TEST(Connect, RefusedTcpConnectFailsWithinTheSecond) {
    // The peer lives just long enough to be given a free port. When the block ends its listener is
    // gone, so connecting to that port is refused at once instead of running into a timeout.
    int port;
    {
        RawTcpPeer gone([](const Bytes&) { return std::vector<Bytes>{}; });
        port = gone.port();
    }
    auto start = Clock::now();
    EXPECT_EQ(_QV_CONNECT_LED(13, GLOW_TRANSPORT_TCP, "127.0.0.1", port, 500), -1);
    EXPECT_LT(Clock::now() - start, 1500ms);
    EXPECT_EQ(table().slot(13).socket, -1);
    EXPECT_EQ(table().slot(13).state, kOpenTcp);  // the state stays; the socket says closed
}

TEST(Connect, UnansweredTcpConnectGivesUpAfterOneSecond) {
    // A listener whose accept queue is full drops further connection attempts.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // On Linux a backlog of 0 still lets one connection wait, so a single connect would succeed.
    // The four non-blocking fillers take up the queue without holding up the test, and the short
    // sleep lets their attempts settle.
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(c);
    }
    std::this_thread::sleep_for(50ms);
    auto start = Clock::now();
    EXPECT_EQ(_QV_CONNECT_LED(14, GLOW_TRANSPORT_TCP, "127.0.0.1", ntohs(addr.sin_port), 500), -1);
    auto took = Clock::now() - start;
    // The connect was given a timeout of 500 but waits about 1000 ms, so that argument does not
    // limit the connect itself. The lower bound leaves 100 ms for timer tolerance.
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 2000ms);
    for (int c : fillers) ::close(c);
    ::close(listener);
}

// A disconnect while a connect waits for its peer ends the wait: the connect
// fails and the slot stays closed.
TEST(Connect, DisconnectEndsAConnectUnderWay) {
    // A listener whose accept queue is full leaves further connects unanswered.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(c);
    }
    std::this_thread::sleep_for(50ms);
    // 99 is neither success nor an error code. The thread writes result and ended, and the test
    // reads them only after join, so they need no lock.
    int32_t result = 99;
    Clock::time_point ended;
    std::thread connecting([&] {
        result = _QV_CONNECT_LED(22, GLOW_TRANSPORT_TCP, "127.0.0.1", ntohs(addr.sin_port), 500);
        ended = Clock::now();
    });
    // Gives the thread time to get into its wait, so that the disconnect meets a connect under
    // way. About 800 ms of the second are then left, which is why an end within 300 ms proves the
    // wait was cut short.
    std::this_thread::sleep_for(200ms);
    const auto closed = Clock::now();
    EXPECT_EQ(_QV_DISCONNECT_LED(22, GLOW_TRANSPORT_TCP), 0);
    connecting.join();
    EXPECT_EQ(result, -1);
    EXPECT_LT(ended - closed, 300ms) << "not the whole second";
    EXPECT_EQ(table().slot(22).socket, -1);
    // A refused connect leaves kOpenTcp behind, but here the disconnect has the last word: the
    // failing connect must not overwrite the closed state.
    EXPECT_EQ(table().slot(22).state, kClosed);
    for (int c : fillers) ::close(c);
    ::close(listener);
}

TEST(Connect, InvalidAddressesAreRefused) {
    struct Case {
        uint8_t transport;
        const char* address;
    };
    for (const Case& c : {Case{GLOW_TRANSPORT_UDP, "300.1.1.1"}, Case{GLOW_TRANSPORT_UDP, "255.255.255.255"},
                          Case{GLOW_TRANSPORT_UDP, "not an address"}, Case{GLOW_TRANSPORT_TCP, "1.2.3"},
                          Case{GLOW_TRANSPORT_SERIAL, "ttyNOSUCHPORT9"},
                          Case{GLOW_TRANSPORT_SERIAL, "../etc/passwd"},
                          Case{GLOW_TRANSPORT_SERIAL, "null"}}) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(_QV_CONNECT_LED(15, c.transport, c.address, 4000, 100), -1);
        EXPECT_EQ(table().slot(15).socket, -1);
    }
}

TEST(Connect, OpensAPseudoTerminalAsARawEightNOneLine) {
    PseudoTerminal pty;
    ASSERT_EQ(_QV_CONNECT_LED(16, GLOW_TRANSPORT_SERIAL, pty.name().c_str(), 19200, 100), 0);
    ConnectionSlot& slot = table().slot(16);
    // For a serial line the port argument is the baud rate, and socket reads 0: neither the closed
    // value -1 nor a positive descriptor as on a TCP slot. Code that tests for socket > 0 would
    // miss an open serial slot.
    EXPECT_EQ(slot.socket, 0);
    EXPECT_EQ(slot.state, kOpenSerial);
    EXPECT_EQ(table().serialBaud(16), 19200);

    // Line settings belong to the terminal and not to a descriptor, so a second one sees what the
    // connect has set. O_NOCTTY keeps the terminal from becoming the controlling one of the test
    // process.
    int fd = ::open(("/dev/" + pty.name()).c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    EXPECT_EQ(tio.c_cflag & CSIZE, unsigned(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // With these flags on, the line would alter binary frames: ICRNL turns 0D into 0A, ISTRIP
    // clears the top bit, and IXON swallows 11 and 13 as flow control. Below, ICANON would hold
    // input back until a line end.
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B19200));
    ::close(fd);

    EXPECT_EQ(_QV_DISCONNECT_LED(16, GLOW_TRANSPORT_SERIAL), 0);
    EXPECT_EQ(slot.socket, -1);
    EXPECT_FALSE(table().serialOpen(16));
}

TEST(ReceiveThread, PeerThatClosesClosesTheSlot) {
    RawTcpPeer peer([](const Bytes&) { return std::vector<Bytes>{}; });
    ASSERT_EQ(_QV_CONNECT_LED(17, GLOW_TRANSPORT_TCP, "127.0.0.1", peer.port(), 500), 0);
    ASSERT_TRUE(eventually([&] { return peer.accepted() == 1; }));
    ConnectionSlot& slot = table().slot(17);
    ASSERT_GT(slot.socket, 0);
    peer.closeClient();
    // Both fields are polled together, since socket and state need not change at the same instant.
    // The limit of 200 ms makes this a check of speed too.
    EXPECT_TRUE(eventually([&] { return slot.socket == -1 && slot.state == kClosed; }, 200ms));
}

TEST(ReceiveThread, EmptyDatagramFilesAReplyOfLengthZero) {
    // One empty element, so the peer sends a datagram of no bytes; the bare {} used by the other
    // peers sends nothing at all. On UDP a receive of 0 bytes is a valid message and not the end
    // of the connection, as it is on TCP.
    RawUdpPeer peer([](const Bytes&) { return std::vector<Bytes>{Bytes{}}; });
    ASSERT_EQ(_QV_CONNECT_LED(18, GLOW_TRANSPORT_UDP, "127.0.0.1", peer.port(), 200), 0);
    ConnectionSlot& slot = table().slot(18);
    slot.replyLength = 55;
    // Any request makes the peer answer with an empty datagram.
    uint8_t data[32];
    GlowRequestHeader header{};
    header.bytes[17] = 0x09;
    header.bytes[12] = 5;
    _QV_GET_LED_PARA_EX(18, GLOW_TRANSPORT_UDP, header, data, sizeof data, nullptr);
    // The marker 55 has to give way to 0. The return value of the request is left unchecked, since
    // only the filed length matters here.
    EXPECT_EQ(slot.replyLength, 0);
    _QV_DISCONNECT_LED(18, GLOW_TRANSPORT_UDP);
}

TEST(ReceiveThread, DatagramsFromAnotherSenderAreIgnored) {
    auto boundSocket = [] {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        return fd;
    };
    auto portOf = [](int fd) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        return addr;
    };
    int peer = boundSocket(), stranger = boundSocket();
    ASSERT_EQ(_QV_CONNECT_LED(19, GLOW_TRANSPORT_UDP, "127.0.0.1", ntohs(portOf(peer).sin_port), 200),
              0);
    ConnectionSlot& slot = table().slot(19);
    // The slot's socket is not bound until it sends; bind it the way a send would.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // An unbound socket reports port 0, and neither sender could reach it. Binding to port 0 makes
    // the kernel pick a free one, which getsockname then returns.
    ASSERT_EQ(::bind(slot.socket, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    sockaddr_in local = portOf(slot.socket);
    const Bytes answer = makeFrame('G', 0x09, 0, {1, 2, 3, 4});
    auto sendFrom = [&](int fd) {
        ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&local), sizeof local);
    };

    slot.replyLength = 42;
    sendFrom(stranger);
    // That nothing happens cannot be polled for, so the test waits a fixed time. The peer then
    // sends the same bytes and they are filed, which leaves the sender as the only difference.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(slot.replyLength, 42);
    sendFrom(peer);
    EXPECT_TRUE(eventually([&] { return slot.replyLength == int32_t(answer.size()); }));
    _QV_DISCONNECT_LED(19, GLOW_TRANSPORT_UDP);
    ::close(peer);
    ::close(stranger);
}

TEST(Disconnect, UnknownTransportLeavesTheSlotOpen) {
    RawTcpPeer peer([](const Bytes&) { return std::vector<Bytes>{}; });
    ASSERT_EQ(_QV_CONNECT_LED(20, GLOW_TRANSPORT_TCP, "127.0.0.1", peer.port(), 500), 0);
    // The transport is checked before anything is closed: 5 gives -2, and the connection has to
    // stay usable until a disconnect names a known transport.
    EXPECT_EQ(_QV_DISCONNECT_LED(20, 5), -2);
    EXPECT_GT(table().slot(20).socket, 0);
    EXPECT_EQ(table().slot(20).state, kOpenTcp);
    EXPECT_EQ(_QV_DISCONNECT_LED(20, GLOW_TRANSPORT_TCP), 0);
    EXPECT_EQ(table().slot(20).socket, -1);
    EXPECT_EQ(_QV_DISCONNECT_LED(20, GLOW_TRANSPORT_TCP), 0);  // closing twice is harmless
}

// Slot 21 is connected twice without a disconnect in between. Two peers on different ports let the
// test see both halves: the second gets the new connection and the first loses its client.
TEST(Connect, ReconnectingAnOpenSlotDropsTheOldConnection) {
    RawTcpPeer first([](const Bytes&) { return std::vector<Bytes>{}; });
    RawTcpPeer second([](const Bytes&) { return std::vector<Bytes>{}; });
    ASSERT_EQ(_QV_CONNECT_LED(21, GLOW_TRANSPORT_TCP, "127.0.0.1", first.port(), 500), 0);
    ASSERT_TRUE(eventually([&] { return first.accepted() == 1; }));
    ASSERT_EQ(_QV_CONNECT_LED(21, GLOW_TRANSPORT_TCP, "127.0.0.1", second.port(), 500), 0);
    EXPECT_TRUE(eventually([&] { return second.accepted() == 1; }));
    // The first connection is closed rather than left open and unwatched.
    EXPECT_TRUE(eventually([&] { return !first.hasClient(); }));
    _QV_DISCONNECT_LED(21, GLOW_TRANSPORT_TCP);
}

}  // namespace
}  // namespace glow::link
