// Group send through the transfer worker and the relay group workers against
// glowsim: who serves which sign, the per-sign steps and failure lines, the
// cycles with their repeats, program mode, and signs nobody serves.
#include <gtest/gtest.h>

#include "core/transfer/group_send.h"
#include "core/transfer/program_image.h"
#include "core/transfer/transfer_text.h"
#include "transfer_site.h"

namespace glow::testing {
namespace {

using namespace std::chrono_literals;
using Step = GroupSend::Step;

class GroupSending : public TransferSite {
protected:
    GroupSend& group() { return workers->groupSend(); }

    // The cycle menu item with `cycles`, then the timer's end-of-cycle step
    // until the last cycle: the repeat captions on the way and the final step.
    Step run(int cycles, std::vector<QString>* captions = nullptr,
             std::vector<std::vector<int>>* checkedBetween = nullptr) {
        if (!group().start(cycles, [&](const QString& t) { messages.inform(nullptr, t); }))
            return {};
        workers->startGroupCycle();
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
            Step step = group().endOfCycle();
            if (step.kind == Step::kRunning) continue;
            if (step.kind != Step::kRepeat) return step;
            if (captions) captions->push_back(step.text);
            if (checkedBetween) checkedBetween->push_back(checkedSigns());
            workers->startGroupCycle();
        }
        ADD_FAILURE() << "the cycles did not end";
        return {};
    }
    std::vector<int> checkedSigns() {
        std::vector<int> signs;
        for (int d = 0; d < kDeviceCount; ++d)
            if (group().checked(d)) signs.push_back(d);
        return signs;
    }
    size_t framesTo(int route, char type, int code) {
        size_t n = 0;
        for (const LoggedFrame& f : requests(type, code)) n += f.route == route;
        return n;
    }
};

TEST_F(GroupSending, ARepeatedCycleSendsOnlyToTheSignsThatFailed) {
    auto a = directDevice(1, {1, 1});
    auto b = relayedDevice(2, {1, 2});
    simulator.server("S0")->setOnline({1, 2}, false);
    load(0);
    compose(0, {100, 1500});
    group().setChecked(1, true);
    group().setChecked(2, true);

    std::vector<QString> captions;
    std::vector<std::vector<int>> checked;
    Step last = run(3, &captions, &checked);
    EXPECT_EQ(captions, (std::vector<QString>{QStringLiteral("循环群发-剩余2次重发"),
                                              QStringLiteral("循环群发-剩余1次重发")}));
    EXPECT_EQ(checked, (std::vector<std::vector<int>>{{2}, {2}}));
    EXPECT_EQ(last.kind, Step::kFailed);
    // Its programs failed: it is not told to play them (no directory step).
    EXPECT_EQ(last.text, QStringLiteral("D2 下发节目失败\n"));
    // A received everything once: its directory was written in cycle 1 only.
    EXPECT_EQ(a->directory().count, 2);
    EXPECT_EQ(framesTo(1, 'T', cmd::kDirectory), 1u);
    EXPECT_EQ(a->program(1), programImage(signs.record(0).programs[1]));
}

TEST_F(GroupSending, OneCycleShowsTheFailureLineAtOnce) {
    directDevice(1, {1, 1});
    auto failing = directDevice(2, {1, 2});
    load(0);
    compose(0, {10});
    failing->faults().setRefuseProgram(0);
    group().setChecked(1, true);
    group().setChecked(2, true);

    std::vector<QString> captions;
    Step last = run(1, &captions);
    EXPECT_TRUE(captions.empty());
    EXPECT_EQ(last.kind, Step::kFailed);
    EXPECT_EQ(last.text, QStringLiteral("D2 下发节目失败\n"));
    EXPECT_EQ(checkedSigns(), std::vector<int>{2});
    // The failed sign shows offline until its poller has it back.
    EXPECT_EQ(signs.onlineState(2), 0);
}

// A sign that drops program writes now and then (one that flaps): a cycle in
// which any of its programs failed never sends it a directory, so it is
// never told to play programs it does not hold; the cycle that gets every
// program through sends the directory too.
TEST_F(GroupSending, AFlappingSignGetsNoDirectoryInACycleWhoseProgramsFailed) {
    auto flapping = directDevice(1, {1, 1});
    ProgramDirectory before;
    before.count = 1;  // what it played before: program 0 of an older set
    flapping->setDirectory(before);
    load(0);
    compose(0, {10, 20, 30});
    flapping->faults().setRefuseProgram(2);
    group().setChecked(1, true);
    ASSERT_TRUE(group().start(2, [&](const QString& t) { messages.inform(nullptr, t); }));
    workers->startGroupCycle();
    ASSERT_TRUE(group().waitForCycleEnd(60s));
    EXPECT_TRUE(requests('T', cmd::kDirectory).empty());
    EXPECT_EQ(flapping->directory().count, 1);
    EXPECT_EQ(flapping->programs().count(2), 0u);
    Step step = group().endOfCycle();
    ASSERT_EQ(step.kind, Step::kRepeat);

    // The failed sign took the link drop; connected again as its poller
    // would, the next cycle gets through.
    EXPECT_EQ(signs.onlineState(1), 0);
    flapping->faults().clear();
    ASSERT_EQ(routes->openDevice(1), 0);
    signs.setOnlineState(1, 1);
    workers->startGroupCycle();
    ASSERT_TRUE(group().waitForCycleEnd(60s));
    EXPECT_EQ(group().endOfCycle().kind, Step::kAllSent);
    EXPECT_EQ(requests('T', cmd::kDirectory).size(), 1u);
    EXPECT_EQ(flapping->directory().count, 3);
    EXPECT_EQ(flapping->program(2), programImage(signs.record(0).programs[2]));
    // The record says what the controller now holds, as a fetch will see.
    EXPECT_EQ(signs.directory(1).count, 3);
}

TEST_F(GroupSending, AllSentOverEveryServerAndTheDirectLinks) {
    std::vector<std::shared_ptr<sim::Controller>> controllers = {
        directDevice(1, {1, 1}), relayedDevice(2, {2, 1}, 0), relayedDevice(3, {2, 2}, 0),
        relayedDevice(4, {3, 1}, 1), directDevice(5, {1, 5})};
    load(0);
    compose(0, {10, 20, 30});
    for (int d = 1; d <= 5; ++d) group().setChecked(d, true);

    Step last = run(3);
    EXPECT_EQ(last.kind, Step::kAllSent);
    EXPECT_EQ(last.text, QStringLiteral("全部下发成功"));
    EXPECT_TRUE(checkedSigns().empty());
    EXPECT_EQ(view.maximum(), 4 * 5);
    EXPECT_EQ(view.position(), 4 * 5);
    for (const auto& c : controllers) {
        EXPECT_EQ(c->directory().count, 3);
        EXPECT_EQ(c->program(2), programImage(signs.record(0).programs[2]));
    }
}

TEST_F(GroupSending, ProgramModeSendsTheCurrentProgramAndNoDirectory) {
    auto a = directDevice(1, {1, 1});
    auto b = relayedDevice(2, {2, 1});
    load(0);
    compose(0, {10, 20, 30, 40});
    state.program = 2;
    state.area = -1;
    group().setChecked(1, true);
    group().setChecked(2, true);

    EXPECT_EQ(run(1).kind, Step::kAllSent);
    for (const auto& c : {a, b}) {
        ASSERT_EQ(c->programs().size(), 1u);
        EXPECT_EQ(c->program(2), programImage(signs.record(0).programs[2]));
        EXPECT_EQ(c->directory().count, 0);
    }
    EXPECT_TRUE(requests('T', cmd::kDirectory).empty());
    EXPECT_EQ(view.maximum(), 5 * 2);
    EXPECT_EQ(view.count(RecordingTransferView::kStep), 5 * 2);
}

TEST_F(GroupSending, ASourceWithoutProgramsSendsEmptyDirectories) {
    auto a = directDevice(1, {1, 1});
    ProgramDirectory held;
    held.count = 2;
    a->setDirectory(held);
    load(0);
    group().setChecked(1, true);
    EXPECT_EQ(run(1).kind, Step::kAllSent);
    EXPECT_EQ(a->directory().count, 0);
    EXPECT_TRUE(requests('T', cmd::kProgramData).empty());
    EXPECT_EQ(view.maximum(), 1);
}

TEST_F(GroupSending, ASignNoWorkerServesFailsAtOnceWithItsReason) {
    directDevice(1, {1, 1});
    addRelayedEntry(2, {4, 4}, "nowhere");
    load(0);
    compose(0, {10});
    group().setChecked(1, true);
    group().setChecked(2, true);

    const auto began = std::chrono::steady_clock::now();
    Step last = run(2);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    EXPECT_EQ(last.kind, Step::kFailed);
    EXPECT_EQ(last.text, QStringLiteral("D2 下发节目失败（所属服务器“nowhere”不存在）\n"));
    EXPECT_EQ(checkedSigns(), std::vector<int>{2});
}

TEST_F(GroupSending, WaitingForTheEndOfACycleWakesAtTheLastSign) {
    auto a = directDevice(1, {1, 1});
    auto b = relayedDevice(2, {1, 2});
    b->faults().setReplyDelay(200);
    load(0);
    compose(0, {10});
    group().setChecked(1, true);
    group().setChecked(2, true);
    ASSERT_TRUE(group().start(1, [&](const QString& t) { messages.inform(nullptr, t); }));
    workers->startGroupCycle();

    // The relayed sign answers slowly: a short wait ends with signs outstanding.
    EXPECT_FALSE(group().waitForCycleEnd(20ms));
    EXPECT_EQ(group().endOfCycle().kind, Step::kRunning);
    // The last sign wakes the wait long before its limit.
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(group().waitForCycleEnd(60s));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
    EXPECT_EQ(group().endOfCycle().kind, Step::kAllSent);
}

TEST_F(GroupSending, ARelayWorkerReconnectsItsServerAfterAFailure) {
    auto b = relayedDevice(2, {2, 1});
    load(0);
    compose(0, {10});
    const uint16_t before = routes->routeWord(0);
    b->faults().setRefuseProgram(0);
    group().setChecked(2, true);
    forgetFrames();  // the connect's own list read
    Step last = run(1);
    EXPECT_EQ(last.text, QStringLiteral("D2 下发节目失败\n"));
    // The server handed out a new route word with its new connection.
    EXPECT_NE(routes->routeWord(0), before);
    EXPECT_EQ(framesTo(0, 'G', cmd::kOnlineList), 1u);
}

TEST_F(GroupSending, NothingCheckedIsToldAndNothingStarts) {
    directDevice(1, {1, 1});
    load(0);
    EXPECT_FALSE(group().start(3, [&](const QString& t) { messages.inform(nullptr, t); }));
    EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("请选择你要群发的大屏")});
    EXPECT_EQ(workers->state().remainingCycles, 3);
}

}  // namespace
}  // namespace glow::testing
