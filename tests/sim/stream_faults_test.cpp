// glowlink's TCP stream handling and reply checks against a controller that
// misbehaves on purpose, and the fault knobs themselves seen by a bare client.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "frame_client.h"
#include "link_client.h"

namespace glow::sim::testing {
namespace {

using namespace std::chrono_literals;

constexpr ControllerAddress kId{3, 7};

struct Direct {
    Simulator sim;
    std::shared_ptr<Controller> controller = sim.addController(kId);
    EndpointInfo tcp = *sim.serve(controller, Transport::Tcp);
};

TEST(StreamFaults, ReplySplitIntoPiecesIsJoined) {
    Direct site;
    site.controller->faults().setSplitReplies(5, 3);
    LinkSlot link(1, site.tcp);
    for (uint8_t code : {cmd::kDisplay, cmd::kIoOutput, cmd::kSerial}) {
        SCOPED_TRACE(int(code));
        Bytes read;
        ASSERT_EQ(link.read(1, kId, code, read), 0);
        EXPECT_EQ(read, site.controller->block(code));
    }
    EXPECT_EQ(site.controller->framesReceived(), 3u) << "each on the first attempt";
}

struct Collected {
    static inline std::mutex mutex;
    static inline std::vector<Bytes> frames;
    static inline std::vector<std::thread::id> threads;
    static int32_t collect(uint8_t* frame) {
        std::lock_guard lock(mutex);
        frames.emplace_back(frame,
                            frame + frame::frameSize(readLe16(frame + frame::kOffsetLength)));
        threads.push_back(std::this_thread::get_id());
        return 0;
    }
};

// One TCP segment holding a '/' notification and then the reply: the
// callback gets the notification and the exchange its reply. The exchange
// reads that segment itself, yet the callback runs on the receive thread,
// never on the caller's.
TEST(StreamFaults, NotificationCoalescedWithAReplyReachesBoth) {
    TestCallBack(&Collected::collect);
    Direct site;
    LinkSlot link(1, site.tcp);
    const Bytes list = encodeOnlineList(OnlineList{0x0102, {{3, 7}, {4, 8}}});
    site.controller->coalesceNotificationWithNextReply(list);

    Bytes read;
    ASSERT_EQ(link.read(1, kId, cmd::kScreenPower, read), 0);
    EXPECT_EQ(read, site.controller->block(cmd::kScreenPower));
    ASSERT_TRUE(eventually([] {
        std::lock_guard lock(Collected::mutex);
        return !Collected::frames.empty();
    }));
    std::lock_guard lock(Collected::mutex);
    ASSERT_EQ(Collected::frames.size(), 1u);
    const Bytes& n = Collected::frames[0];
    EXPECT_EQ(n[frame::kOffsetCode], frame::kCodeNotification);
    EXPECT_NE(Collected::threads[0], std::this_thread::get_id());
    auto payload = frame::payloadOf(n);
    EXPECT_EQ(Bytes(payload.begin(), payload.end()), list);
}

// A reply that fails a check (or a refusal) is retried twice with a reopen
// of the slot each time, and the last result is what the caller gets.
struct BadReply {
    const char* name;
    void (*inject)(FaultSet&);
    int32_t result;
};
void PrintTo(const BadReply& c, std::ostream* os) {
    *os << c.name;
}

class BadReplies : public ::testing::TestWithParam<BadReply> {};

TEST_P(BadReplies, FailAfterThreeAttemptsWithReopens) {
    Direct site;
    GetParam().inject(site.controller->faults());
    LinkSlot link(1, site.tcp, 200);
    ASSERT_TRUE(eventually([&] { return site.controller->connections() == 1; }));
    Bytes read;
    EXPECT_EQ(link.read(1, kId, cmd::kDisplay, read), GetParam().result);
    EXPECT_EQ(site.controller->framesReceived(), 3u);
    EXPECT_TRUE(eventually([&] { return site.controller->connections() == 4; }))
        << "reopened after each attempt; " << site.controller->connections() << " connections";
}

INSTANTIATE_TEST_SUITE_P(
    StreamFaults, BadReplies,
    ::testing::Values(BadReply{"WrongCrc", [](FaultSet& f) { f.setWrongCrc(true); }, -10},
                      BadReply{"WrongCode", [](FaultSet& f) { f.setWrongCode(true); }, -5},
                      BadReply{"FixedStatus", [](FaultSet& f) { f.setFixedStatus(9); }, 9}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamFaults, ConnectionClosedAfterNFramesClosesTheSlot) {
    Direct site;
    site.controller->faults().setCloseAfterFrames(2);
    LinkSlot link(7, site.tcp);
    Bytes read;
    ASSERT_EQ(link.read(1, kId, cmd::kDisplay, read), 0);
    EXPECT_NE(link.table().socket.load(), -1);
    ASSERT_EQ(link.read(1, kId, cmd::kDisplay, read), 0);
    EXPECT_TRUE(eventually([&] { return link.table().socket.load() == -1; }))
        << "the receive thread sees the peer close";
    EXPECT_EQ(link.read(1, kId, cmd::kDisplay, read), -1);
}

// The fault knobs seen from a bare client, without the library's retries.
TEST(StreamFaults, DelayAndDropAsSeenByABareClient) {
    Direct site;
    auto client = FrameClient::open(Transport::Tcp, site.tcp.port);
    const Bytes request =
        buildFrame(frame::makeHeader(1, kId.zone, kId.crossing, 'G', cmd::kDisplay), 0, {});

    site.controller->faults().setReplyDelay(300);
    ASSERT_TRUE(client->send(request));
    EXPECT_FALSE(client->receive(50ms)) << "not before the delay";
    EXPECT_TRUE(client->receive(2s));
    site.controller->faults().setReplyDelay(0);

    site.controller->faults().setDropEveryNth(3);
    // The delayed reply above was reply 1; replies 3 and 6 are dropped.
    std::vector<bool> answered;
    for (int i = 0; i < 5; ++i) answered.push_back(client->exchange(request, 150ms).has_value());
    EXPECT_EQ(answered, (std::vector<bool>{true, false, true, true, false}));
}

}  // namespace
}  // namespace glow::sim::testing
