// Transfers through the library against glowsim: a send read back with its
// progress and log entries, a send stopped on the way, a second transfer
// to a busy controller, and the link that opens a closed slot again.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "eventually.h"
#include "ops/link_session.h"
#include "ops_site.h"

namespace glow::ops::testing {
namespace {

// What a progress sink was told.
class Recorded : public Progress {
public:
    void setMaximum(int maximum) override {
        std::lock_guard lock(mutex);
        this->maximum = maximum;
    }
    void setPosition(int position) override {
        std::lock_guard lock(mutex);
        positions.push_back(position);
        if (onPosition) onPosition(position);
    }
    void addLine(const QString& line) override {
        std::lock_guard lock(mutex);
        lines << line;
    }
    int lastPosition() {
        std::lock_guard lock(mutex);
        return positions.empty() ? -1 : positions.back();
    }
    std::mutex mutex;
    int maximum = 0;
    std::vector<int> positions;
    QStringList lines;
    std::function<void(int)> onPosition;
};

class Transfers : public OpsSite {
protected:
    // Sign 甲 with `programs` programs of one text area each.
    void compose(int programs) {
        for (int p = 0; p < programs; ++p) {
            ASSERT_TRUE(ops->addProgram(operatorCaller, "甲"));
            ASSERT_TRUE(ops->addArea(operatorCaller, "甲", p));
            TextContent text;
            text.lines = {QStringLiteral("节目%1").arg(p), QStringLiteral("{yellow}减速慢行")};
            ASSERT_TRUE(ops->setAreaText(operatorCaller, "甲", p, 0, text));
        }
    }
};

// The send goes out and is read back; the sink sees the bar's range and
// every step, and the dialog's message; the controller holds the programs;
// the download and its read-back are each logged once with the caller.
TEST_F(Transfers, SendReadsBackWithProgressAndOneEntryEach) {
    compose(2);
    const size_t before = entries().size();
    Recorded progress;
    const Result<SendSummary> sent = ops->send(operatorCaller, "甲", true, {&progress, nullptr});
    ASSERT_TRUE(sent) << sent.message.toStdString();
    EXPECT_EQ(sent.value.programs, 2);
    EXPECT_EQ(sent.value.verified, true);
    EXPECT_EQ(sent.message, QStringLiteral("下发成功，读回校验一致"));
    EXPECT_EQ(progress.maximum, 6);  // 2 programs and the directory, twice
    EXPECT_EQ(progress.lastPosition(), 6);
    EXPECT_TRUE(std::is_sorted(progress.positions.begin(), progress.positions.end()));
    EXPECT_EQ(progress.lines, QStringList{sent.message});
    EXPECT_EQ(controller->directory().count, 2);

    const std::vector<oplog::LogEntry> found = entries();
    ASSERT_EQ(found.size(), before + 2);
    EXPECT_EQ(found[before].operation, QStringLiteral("download"));
    EXPECT_EQ(found[before + 1].operation, QStringLiteral("verify"));
    for (size_t i = before; i < found.size(); ++i) {
        EXPECT_EQ(found[i].user, QStringLiteral("alice"));
        EXPECT_EQ(found[i].result, 0);
    }
}

// The stop flag ends a send after the exchange under way: Stopped, with
// the result of a stopped transfer, and the programs not all sent.
TEST_F(Transfers, TheStopFlagEndsASendOnTheWay) {
    compose(4);
    controller->faults().setReplyDelay(30);
    std::atomic<bool> stop{false};
    Recorded progress;
    progress.onPosition = [&](int position) {
        if (position >= 1) stop = true;
    };
    const Result<SendSummary> sent = ops->send(operatorCaller, "甲", false, {&progress, &stop});
    EXPECT_EQ(sent.status, Status::Stopped) << sent.message.toStdString();
    EXPECT_FALSE(sent.message.isEmpty());
    EXPECT_EQ(sent.linkResult, -100);
    EXPECT_FALSE(sent.value.sent);
    EXPECT_LT(sent.value.programsSent, 4);
    EXPECT_LT(progress.lastPosition(), 5);
}

// While one transfer holds the controller, a second is refused at once as
// busy, with the desktop's message, and sends nothing.
TEST_F(Transfers, ASecondTransferToABusyControllerIsRefused) {
    compose(3);
    controller->faults().setReplyDelay(40);
    std::atomic<bool> stop{false};
    Recorded first;
    Result<SendSummary> firstResult;
    std::thread sender(
        [&] { firstResult = ops->send(operatorCaller, "甲", false, {&first, &stop}); });
    // The bar's range is set once the transfer lock is held.
    ASSERT_TRUE(glow::testing::eventually([&] {
        std::lock_guard lock(first.mutex);
        return first.maximum > 0;
    }));
    const Result<SendSummary> second = ops->send(admin, "甲", false);
    stop = true;
    sender.join();
    EXPECT_EQ(second.status, Status::Busy);
    EXPECT_TRUE(second.message.contains("正在传输中")) << second.message.toStdString();
    EXPECT_EQ(second.value.programsSent, 0);
    EXPECT_EQ(firstResult.status, Status::Stopped);
}

// A controller that cannot be reached fails the operation with the link's
// result and its meaning, and nothing is logged as sent.
TEST_F(Transfers, AnUnreachableControllerFailsWithTheLinkResult) {
    ASSERT_TRUE(ops->addDevice(admin, tcp("丙", 3, 1)));  // nothing listens on port 1
    ASSERT_TRUE(ops->addProgram(operatorCaller, "丙"));
    const size_t before = entries().size();
    const Result<SendSummary> sent = ops->send(operatorCaller, "丙", false);
    EXPECT_EQ(sent.status, Status::Failed);
    ASSERT_TRUE(sent.linkResult.has_value());
    EXPECT_LT(*sent.linkResult, 0);
    EXPECT_EQ(sent.message, QString("device \"丙\" not reached: %1")
                                .arg(describeLinkResult(*sent.linkResult)));
    EXPECT_EQ(entries().size(), before);
}

// The reopening link on its own: an exchange that finds its slot closed
// (-1) is made once more after the reopen, with the route word the reopen
// learned; a reopen that fails leaves the first result.
TEST(ReopeningLinkAlone, ReopensOnceAndRetriesWithTheNewRouteWord) {
    class Scripted : public Link {
    public:
        int32_t connect(int32_t, uint8_t, const char*, int32_t, int32_t) override { return 0; }
        int32_t disconnect(int32_t, uint8_t) override { return 0; }
        int32_t read(uint8_t, uint8_t, const frame::Header& h, uint8_t*, int32_t,
                     int32_t*) override {
            routes.push_back(h.route);
            return results.empty() ? 0 : take();
        }
        int32_t write(uint8_t slot, uint8_t t, const frame::Header& h, uint8_t* d, int32_t c,
                      int32_t* r, frame::Header*) override {
            return read(slot, t, h, d, c, r);
        }
        void setNotificationCallback(GlowNotificationCallback) override {}
        int32_t take() {
            const int32_t r = results.front();
            results.erase(results.begin());
            return r;
        }
        std::vector<int32_t> results;
        std::vector<uint16_t> routes;
    } inner;
    int reopens = 0;
    int32_t reopenResult = 0;
    ReopeningLink link(inner);
    link.setReopen([&](uint8_t slot, frame::Header& header) {
        ++reopens;
        EXPECT_EQ(slot, 7);
        header.route = 9;
        return reopenResult;
    });
    frame::Header header;
    header.route = 4;
    uint8_t data[8] = {};

    inner.results = {-1, 0};
    EXPECT_EQ(link.write(7, 0, header, data, sizeof data), 0);
    EXPECT_EQ(reopens, 1);
    EXPECT_EQ(inner.routes, (std::vector<uint16_t>{4, 9}));

    inner.routes.clear();
    inner.results = {-3};  // no reply: no reopen
    EXPECT_EQ(link.read(7, 0, header, data, sizeof data), -3);
    EXPECT_EQ(reopens, 1);

    reopenResult = -2;  // cannot reopen: the first result stands
    inner.results = {-1};
    EXPECT_EQ(link.read(7, 0, header, data, sizeof data), -1);
    EXPECT_EQ(reopens, 2);
    EXPECT_EQ(inner.routes.size(), 2u);  // the -3 one and this one, no retry
}

}  // namespace
}  // namespace glow::ops::testing
