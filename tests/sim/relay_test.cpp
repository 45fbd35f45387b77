// Relay servers: the online list, forwarding by route word and id, silence
// for what cannot be forwarded, a new route word per connection, and the
// notifications that follow online changes.
#include <gtest/gtest.h>

#include <mutex>

#include "frame_client.h"
#include "link_client.h"

namespace glow::sim::testing {
namespace {

using namespace std::chrono_literals;

constexpr ControllerAddress kServerItself{0, 0};
constexpr ControllerAddress kA{1, 1}, kB{1, 2}, kOffline{1, 3};

// A server with two controllers online and one offline.
struct Site {
    Simulator sim;
    std::shared_ptr<RelayServer> server = sim.addServer("north", 40);
    std::shared_ptr<Controller> a = server->addController(kA);
    std::shared_ptr<Controller> b = server->addController(kB);
    std::shared_ptr<Controller> offline = server->addController(kOffline, false);
};

Bytes frameTo(uint16_t route, ControllerAddress id, uint8_t type, uint8_t code) {
    return buildFrame(frame::makeHeader(route, id.zone, id.crossing, type, code), 0, {});
}

OnlineList listOf(std::span<const uint8_t> payload) {
    return decodeOnlineList(payload);
}

// Notifications reach glowlink's callback on its receive thread.
struct Notifications {
    static inline std::mutex mutex;
    static inline std::vector<Bytes> frames;

    static int32_t collect(uint8_t* frame) {
        std::lock_guard lock(mutex);
        const size_t size = frame::frameSize(readLe16(frame + frame::kOffsetLength));
        frames.emplace_back(frame, frame + std::min(size, frame::kMaxFrame));
        return 0;
    }
    static size_t count() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    static Bytes at(size_t i) {
        std::lock_guard lock(mutex);
        return frames.at(i);
    }
};

class RelayOver : public ::testing::TestWithParam<Transport> {};

TEST_P(RelayOver, OnlineListThenForwardingByRouteAndId) {
    Site site;
    LinkSlot link(200, *site.sim.serve(site.server, GetParam()));
    ASSERT_EQ(link.opened(), 0);

    Bytes payload;
    ASSERT_EQ(link.read(0, kServerItself, cmd::kOnlineList, payload), 0);
    OnlineList list = listOf(payload);
    EXPECT_EQ(list.route, site.server->route());
    EXPECT_EQ(list.controllers, (std::vector<ControllerAddress>{kA, kB}));
    ASSERT_EQ(payload.size(), 3u + 2u * list.controllers.size());

    // Through the learned route word, each id reaches its own controller.
    const Bytes written = pattern(sizeof(BrightnessParameters), 7);
    ASSERT_EQ(link.write(list.route, kA, cmd::kBrightness, written), 0);
    Bytes read;
    ASSERT_EQ(link.read(list.route, kA, cmd::kBrightness, read), 0);
    EXPECT_EQ(read, written);
    ASSERT_EQ(link.read(list.route, kB, cmd::kBrightness, read), 0);
    EXPECT_EQ(read, site.b->block(cmd::kBrightness));
    EXPECT_NE(read, written);
}

// The route word moves on with every new connection (a new sender, over
// UDP); frames with an older one are not forwarded.
TEST_P(RelayOver, EveryConnectionGetsANewRouteWord) {
    Site site;
    auto endpoint = site.sim.serve(site.server, GetParam());
    auto first = FrameClient::open(GetParam(), endpoint->port);
    auto firstList = first->exchange(frameTo(0, kServerItself, 'G', cmd::kOnlineList), 500ms);
    ASSERT_TRUE(firstList);
    const uint16_t oldRoute = listOf(frame::payloadOf(*firstList)).route;

    auto second = FrameClient::open(GetParam(), endpoint->port);
    auto secondList = second->exchange(frameTo(0, kServerItself, 'G', cmd::kOnlineList), 500ms);
    ASSERT_TRUE(secondList);
    const uint16_t newRoute = listOf(frame::payloadOf(*secondList)).route;
    EXPECT_NE(newRoute, oldRoute);
    EXPECT_NE(newRoute, 0);

    EXPECT_FALSE(first->exchange(frameTo(oldRoute, kA, 'G', cmd::kDisplay), 200ms));
    EXPECT_TRUE(first->exchange(frameTo(newRoute, kA, 'G', cmd::kDisplay), 500ms));
}

TEST_P(RelayOver, NotificationsFollowOnlineChanges) {
    TestCallBack(&Notifications::collect);
    Site site;
    site.b->setRestartSilence(150ms);
    LinkSlot link(201, *site.sim.serve(site.server, GetParam()));
    Bytes payload;
    ASSERT_EQ(link.read(0, kServerItself, cmd::kOnlineList, payload), 0);
    const uint16_t route = listOf(payload).route;
    const size_t start = Notifications::count();

    auto expectNotification = [&](size_t n, std::vector<ControllerAddress> listed) {
        ASSERT_TRUE(eventually([&] { return Notifications::count() >= start + n; }));
        Bytes f = Notifications::at(start + n - 1);
        EXPECT_TRUE(frame::isValidFrame(f));
        EXPECT_EQ(f[frame::kOffsetCode], frame::kCodeNotification);
        OnlineList list = listOf(frame::payloadOf(f));
        EXPECT_EQ(list.route, route);
        EXPECT_EQ(list.controllers, listed);
    };

    site.server->setOnline(kOffline, true);
    expectNotification(1, {kA, kB, kOffline});
    site.server->setOnline(kA, false);
    expectNotification(2, {kB, kOffline});

    // A restart takes a controller off the list until it is back.
    ASSERT_EQ(link.write(route, kB, cmd::kRestart), 0);
    expectNotification(3, {kOffline});
    expectNotification(4, {kB, kOffline});
    EXPECT_EQ(Notifications::count(), start + 4);
}

INSTANTIATE_TEST_SUITE_P(Transports, RelayOver, ::testing::Values(Transport::Tcp, Transport::Udp),
                         [](const auto& info) { return std::string(transportName(info.param)); });

// Frames the server cannot forward get no answer at all, so the host's
// exchange times out.
TEST(Relay, NoAnswerForWhatCannotBeForwarded) {
    Site site;
    auto endpoint = site.sim.serve(site.server, Transport::Tcp);
    auto client = FrameClient::open(Transport::Tcp, endpoint->port);
    auto list = client->exchange(frameTo(0, kServerItself, 'G', cmd::kOnlineList), 500ms);
    ASSERT_TRUE(list);
    const uint16_t route = listOf(frame::payloadOf(*list)).route;

    struct Case {
        const char* what;
        Bytes frame;
        bool answered;
    };
    const Case cases[] = {
        {"known controller, current route word", frameTo(route, kA, 'G', cmd::kDisplay), true},
        {"another route word", frameTo(uint16_t(route + 1), kA, 'G', cmd::kDisplay), false},
        {"route word 0", frameTo(0, kA, 'G', cmd::kDisplay), false},
        {"controller not behind the server", frameTo(route, {9, 9}, 'G', cmd::kDisplay), false},
        {"controller offline", frameTo(route, kOffline, 'G', cmd::kDisplay), false},
        {"online list with a route word", frameTo(route, kServerItself, 'G', cmd::kOnlineList),
         false},
        {"online list to a controller id", frameTo(0, kA, 'G', cmd::kOnlineList), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(client->exchange(c.frame, 200ms).has_value(), c.answered);
    }
}

// Through glowlink, an unanswered frame costs the exchange its retries and
// ends in "no reply in time".
TEST(Relay, UnknownControllerTimesOutThroughTheLibrary) {
    Site site;
    LinkSlot link(202, *site.sim.serve(site.server, Transport::Tcp), 100);
    Bytes payload;
    ASSERT_EQ(link.read(0, kServerItself, cmd::kOnlineList, payload), 0);
    EXPECT_EQ(link.read(listOf(payload).route, {9, 9}, cmd::kDisplay, payload), -3);
}

}  // namespace
}  // namespace glow::sim::testing
