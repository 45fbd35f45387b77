// glowlink's raw Ethernet search and setting against glowsim's controllers on
// a veth pair between two namespaces that the test makes: glowlink on lan0,
// the simulated segment on seg0. Also the glowsim program's --raw-ether.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include "netns.h"
#include "raw_calls.h"
#include "raw_frames.h"
#include "simulator.h"

namespace glow::sim {
namespace {

using namespace std::chrono_literals;
using glow::testing::NetnsPair;
using glow::testing::rawCall;
using glow::testing::RawRecord;
using glow::testing::readRawResults;

// Defaults of mode 1, protocol 1 and port 5005 let a test name just the values it cares about.
// Mask and gateway are the same for each controller here, so records differ by address, mode,
// protocol and port.
raw::NetworkSettings settings(raw::Ipv4 ip, uint8_t mode = 1, uint8_t protocol = 1,
                              uint16_t port = 5005) {
    raw::NetworkSettings s;
    s.workMode = mode;
    s.protocol = protocol;
    s.ip = ip;
    s.mask = {255, 255, 255, 0};
    s.gateway = {192, 168, 1, 1};
    s.port = port;
    return s;
}

// Copies the settings over the front of the existing block and writes the whole block back, so the
// bytes behind them keep their values. The block must be at least as long as NetworkSettings,
// since memcpy does not check that.
void setNetwork(Controller& c, const raw::NetworkSettings& s) {
    Bytes block = c.block(cmd::kNetwork);
    std::memcpy(block.data(), &s, sizeof s);
    ASSERT_TRUE(c.setBlock(cmd::kNetwork, block));
}

// Records carry addresses as text while the settings hold four bytes, so the settings are turned
// into dotted text before comparing.
bool sameRecord(const RawRecord& r, const raw::NetworkSettings& s) {
    return r.workMode == s.workMode && r.protocol == s.protocol && r.ip == raw::dottedText(s.ip) &&
           r.mask == raw::dottedText(s.mask) && r.gateway == raw::dottedText(s.gateway) &&
           r.port == s.port;
}

// The current address picks the controller that is to change and next holds what it should become.
// The bytes are copied into a vector, so the result does not depend on the local payload.
std::vector<uint8_t> setPayload(raw::Ipv4 current, const raw::NetworkSettings& next) {
    const raw::SetPayload payload = raw::makeSetPayload(current, next);
    auto bytes = raw::bytesOf(payload);
    return {bytes.begin(), bytes.end()};
}

// Each test gets its own namespace pair and simulator. sim_ is declared after net_ and so is
// destroyed first, while the NetnsPair still exists; keep that order.
class RawSegment : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        net_ = NetnsPair::create(&reason);
        // A skip in SetUp keeps the test body from running, so the tests and helpers can
        // dereference net_ without checking it.
        if (!net_) GTEST_SKIP() << reason;
        ASSERT_TRUE(net_->host("addr add 192.168.1.20/24 dev lan0"));
    }

    // Controllers answering on seg0 with the given settings.
    void serve(const std::vector<std::pair<ControllerAddress, raw::NetworkSettings>>& members) {
        std::vector<std::shared_ptr<Controller>> controllers;
        for (const auto& [id, s] : members) {
            auto c = sim_.addController(id);
            setNetwork(*c, s);
            controllers.push_back(c);
        }
        std::string error;
        // Interface names are looked up in the caller's network namespace, so the call that names
        // the segment interface has to run inside the segment's namespace.
        bool served = net_->inside(net_->segment(), [&] {
            return sim_.serveRawEthernet(NetnsPair::kSegmentIf, controllers, &error) != nullptr;
        });
        // A failed ASSERT leaves only this helper: the test is marked failed but its body carries
        // on.
        ASSERT_TRUE(served) << error;
    }

    int32_t search() { return rawCall(*net_, net_->host(), NetnsPair::kHostIf); }
    // A result of 0 does not mean that a controller took the setting, as refused settings return 0
    // too. Tests have to look at ack in the results.
    int32_t set(const std::vector<uint8_t>& payload) {
        return rawCall(*net_, net_->host(), NetnsPair::kHostIf, 1, payload);
    }

    std::unique_ptr<NetnsPair> net_;
    Simulator sim_;
};

TEST_F(RawSegment, ThreeControllersFillRecordsZeroToTwo) {
    // Keyed by address text because the records may come in another order than the controllers
    // were added. Port 40000 lies above 32767, so it would not survive being read as a signed
    // 16-bit number.
    const std::map<std::string, raw::NetworkSettings> expected = {
        {"192.168.1.101", settings({192, 168, 1, 101})},
        {"192.168.1.102", settings({192, 168, 1, 102}, 2, 2, 40000)},
        {"192.168.1.103", settings({192, 168, 1, 103}, 1, 2, 6000)},
    };
    serve({{{1, 1}, expected.at("192.168.1.101")},
           {{1, 2}, expected.at("192.168.1.102")},
           {{1, 3}, expected.at("192.168.1.103")}});

    ASSERT_EQ(search(), 0);
    auto r = readRawResults();
    ASSERT_EQ(r.records.size(), 3u) << "record 3 has an empty IP text";
    for (const RawRecord& record : r.records) {
        // Has to be fatal: expected.at throws for an address that is not in the map.
        ASSERT_TRUE(expected.count(record.ip)) << record.ip;
        EXPECT_TRUE(sameRecord(record, expected.at(record.ip))) << record.ip;
    }
    EXPECT_EQ(r.ack, 0);
    // One search adds three to the counter, one for each controller that the responder answers
    // for.
    EXPECT_EQ(sim_.rawResponders()[0]->searchesAnswered(), 3u);
}

TEST_F(RawSegment, AcknowledgedSettingChangesTheControllerAndTheNextSearchShowsIt) {
    serve({{{1, 1}, settings({192, 168, 1, 100})}, {{1, 2}, settings({192, 168, 1, 101})}});
    auto changed = sim_.controller({1, 1}), other = sim_.controller({1, 2});
    const Bytes changedBefore = changed->block(cmd::kNetwork);
    // The settings take the first 16 bytes: mode, protocol, three addresses of 4 bytes and a
    // 2-byte port. What follows must come through the change untouched.
    const Bytes serverPartBefore(changedBefore.begin() + 16, changedBefore.end());
    const Bytes otherBefore = other->block(cmd::kNetwork);

    ASSERT_EQ(search(), 0);
    ASSERT_EQ(readRawResults().records.size(), 2u);

    // Address, mode and protocol all differ from the starting values, so a field that was not
    // applied shows up in the byte comparison below.
    const raw::NetworkSettings next = settings({192, 168, 1, 50}, 2, 2, 5005);
    ASSERT_EQ(set(setPayload({192, 168, 1, 100}, next)), 0);
    auto afterSet = readRawResults();
    EXPECT_EQ(afterSet.ack, 255);
    EXPECT_EQ(afterSet.records.size(), 2u) << "a setting leaves the records";
    Bytes now = changed->block(cmd::kNetwork);
    EXPECT_EQ(Bytes(now.begin(), now.begin() + 16),
              (Bytes{0x02, 0x02, 0xC0, 0xA8, 0x01, 0x32, 0xFF, 0xFF, 0xFF, 0x00, 0xC0, 0xA8, 0x01,
                     0x01, 0x8D, 0x13}));
    EXPECT_EQ(Bytes(now.begin() + 16, now.end()), serverPartBefore) << "server IP and port kept";
    EXPECT_EQ(other->block(cmd::kNetwork), otherBefore);

    // The new search must bring ack back from 255 to 0 and report the changed settings, still from
    // two controllers.
    ASSERT_EQ(search(), 0);
    auto again = readRawResults();
    EXPECT_EQ(again.ack, 0);
    ASSERT_EQ(again.records.size(), 2u);
    EXPECT_TRUE(std::any_of(again.records.begin(), again.records.end(),
                            [&](const RawRecord& r) { return sameRecord(r, next); }));
}

TEST_F(RawSegment, SettingsThatDoNotCheckOutAreNeitherTakenNorAcknowledged) {
    serve({{{1, 1}, settings({192, 168, 1, 100})}});
    auto c = sim_.controller({1, 1});
    const Bytes before = c->block(cmd::kNetwork);
    const raw::NetworkSettings next = settings({192, 168, 1, 50});
    std::vector<uint8_t> badSum = setPayload({192, 168, 1, 100}, next);
    // One flipped bit keeps the length right but makes contents and sum disagree.
    badSum[33] ^= 0x01;
    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
    } cases[] = {{"another current address", setPayload({192, 168, 1, 99}, next)},
                 {"wrong sum", badSum}};
    for (const Case& k : cases) {
        ASSERT_EQ(set(k.payload), 0) << k.what;
        EXPECT_EQ(readRawResults().ack, 0) << k.what;
        EXPECT_EQ(c->block(cmd::kNetwork), before) << k.what;
    }
    // The unchanged block alone would not rule out a setting applied and then undone; the counter
    // does.
    EXPECT_EQ(sim_.rawResponders()[0]->settingsApplied(), 0u);
}

// glowsim started in the segment namespace, its stdout on a pipe.
class GlowsimInNamespace {
public:
    GlowsimInNamespace(const std::string& ns, std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0) return;
        // Path and argument list are built before fork, because a child forked from a process with
        // several threads may call only async-signal-safe functions until exec, and allocating
        // memory is not one. The pointers refer to args, which is held by value and outlives the
        // execv call.
        const std::string nsPath = "/run/netns/" + ns;
        std::vector<char*> argv{const_cast<char*>(GLOWSIM_PATH)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open(nsPath.c_str(), O_RDONLY);
            // setns moves only the child; the test process stays in its own namespace. _exit skips
            // the exit handlers and stdio buffers inherited from the test process.
            if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) _exit(126);
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execv(GLOWSIM_PATH, argv.data());
            _exit(127);
        }
        // With the parent's write end closed, read reports end of file once the child is gone, and
        // startupLines stops early instead of waiting out its 10 s.
        close(out[1]);
        stdout_ = out[0];
    }
    ~GlowsimInNamespace() {
        // The check matters: kill with -1, the value left by a failed pipe or fork, would signal
        // every process it may reach. waitpid then reaps the child.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0) close(stdout_);
    }
    // Lines up to "ready"; empty when it did not come within 10 s.
    std::vector<std::string> startupLines() {
        std::vector<std::string> lines;
        std::string buffer;
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{stdout_, POLLIN, 0};
            // Waiting in slices of 100 ms lets the loop look at the deadline even when nothing
            // arrives.
            if (poll(&p, 1, 100) <= 0) continue;
            char chunk[1024];
            ssize_t n = read(stdout_, chunk, sizeof chunk);
            if (n <= 0) break;
            buffer.append(chunk, size_t(n));
            // One read can bring several lines or part of one. Complete lines are taken off the
            // front and the rest waits in buffer for the next read.
            for (size_t eol; (eol = buffer.find('\n')) != std::string::npos;) {
                std::string line = buffer.substr(0, eol);
                buffer.erase(0, eol + 1);
                if (line == "ready") return lines;
                lines.push_back(line);
            }
        }
        // Reached at the deadline, on end of file and on a read error; lines gathered so far are
        // dropped.
        return {};
    }

private:
    pid_t pid_ = -1;
    int stdout_ = -1;
};

TEST_F(RawSegment, GlowsimProgramAnswersOnTheInterfaceItIsGiven) {
    GlowsimInNamespace glowsim(net_->segment(),
                               {"--raw-ether", "seg0/1.1=192.168.1.101,2.7=192.168.1.102"});
    // Waiting for "ready" comes before the search, which could otherwise go out before glowsim
    // listens.
    const auto lines = glowsim.startupLines();
    // The last two bytes of each hardware address are zone and crossing: controller 2.7 ends in
    // 02:07.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "controller 1.1 raw seg0 02:47:4c:53:01:01 192.168.1.101",
                         "controller 2.7 raw seg0 02:47:4c:53:02:07 192.168.1.102",
                     }));
    ASSERT_EQ(search(), 0);
    auto r = readRawResults();
    ASSERT_EQ(r.records.size(), 2u);
    std::vector<std::string> ips = {r.records[0].ip, r.records[1].ip};
    std::sort(ips.begin(), ips.end());
    EXPECT_EQ(ips, (std::vector<std::string>{"192.168.1.101", "192.168.1.102"}));
    // The command line gives only addresses, so mode 1 and port 5005 are glowsim's own defaults.
    EXPECT_EQ(r.records[0].workMode, 1);
    EXPECT_EQ(r.records[0].port, 5005);
}

}  // namespace
}  // namespace glow::sim
