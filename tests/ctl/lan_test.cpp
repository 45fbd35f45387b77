// glowctl's "lan" commands against glowsim's controllers over real raw
// Ethernet: glowctl in a "host" namespace with lan0, the controllers on seg0
// in a "segment" namespace, both made by the test.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstring>

#include "cli.h"
#include "netns.h"
#include "qt_main.h"
#include "raw_frames.h"
#include "simulator.h"

namespace glow::ctl {
namespace {

using glow::testing::NetnsPair;
using sim::Bytes;

// Runs the command line in-process and checks its exit code, its output and what the simulated
// controllers hold afterwards. The fixture builds the two namespaces first, then serve() loads
// network settings into controllers and starts them answering on the segment side, and run()
// executes one command on the host side with its streams captured in a Result. A test calls
// serve() before any command that expects an answer. The simulator is shared by both sides, so a
// test can compare what a command printed with the controller's own block.
struct Result {
    int code = -1;
    QString out, err;
    // Output that is not valid JSON gives a null document, whose array() is empty, so the size
    // checks in the tests fail instead of reading stray data.
    QJsonDocument json() const { return QJsonDocument::fromJson(out.toUtf8()); }
};

// The defaults, mode 1 and protocol 1, differ from the client and udp that kSetTo50 writes as 2
// and 2, so a successful set shows in those bytes as well as in the address.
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

// Lowers CAP_NET_RAW and CAP_NET_ADMIN in the calling thread only.
bool dropRawCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the capability header uses two 32-bit halves, so the array needs two elements;
    // both capabilities have numbers below 32 and therefore sit in data[0].
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    // Starting from the set just read and clearing two effective bits leaves the thread's other
    // capabilities as they were.
    data[0].effective &= ~((1u << CAP_NET_RAW) | (1u << CAP_NET_ADMIN));
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Members are destroyed in reverse order, so net_, declared first, outlives the simulator that
// serves inside its segment namespace.
class GlowctlLan : public ::testing::Test {
protected:
    void SetUp() override {
        glow::testing::ensureApplication();
        std::string reason;
        net_ = NetnsPair::create(&reason);
        // A skip in SetUp also keeps the test body from running, so net_ is never null in a test.
        if (!net_) GTEST_SKIP() << reason;
        // The address puts lan0 in the controllers' /24 network and is the one the adapter listing
        // must report.
        ASSERT_TRUE(net_->host("addr add 192.168.1.20/24 dev lan0"));
    }

    void serve(const std::vector<std::pair<ControllerAddress, raw::NetworkSettings>>& members) {
        std::vector<std::shared_ptr<sim::Controller>> controllers;
        for (const auto& [id, s] : members) {
            auto c = simulator_.addController(id);
            Bytes block = c->block(cmd::kNetwork);
            // Only the front of the block is overwritten with the settings; the bytes behind them
            // keep the controller's own values. The block must be at least sizeof s long.
            std::memcpy(block.data(), &s, sizeof s);
            c->setBlock(cmd::kNetwork, block);
            controllers.push_back(c);
        }
        std::string error;
        // A socket belongs to the network namespace its thread is in when it is created, so
        // serving has to start from within the segment.
        bool served = net_->inside(net_->segment(), [&] {
            return simulator_.serveRawEthernet(NetnsPair::kSegmentIf, controllers, &error) !=
                   nullptr;
        });
        ASSERT_TRUE(served) << error;
    }

    // glowctl in the host namespace; `dropped` without the raw capability.
    Result run(QStringList args, bool dropped = false) {
        return net_->inside(net_->host(), [&] {
            // If the capabilities cannot be lowered, the Result keeps code -1, which no test
            // expects, so the test fails rather than passing with full rights.
            if (dropped && !dropRawCapabilities()) return Result{};
            Result r;
            QTextStream o(&r.out), e(&r.err);
            // Prepending runs backwards: the final order is glowctl, --data-dir, the folder, then
            // the caller's arguments.
            args.prepend(dir_.path());
            args.prepend("--data-dir");
            args.prepend("glowctl");
            Context context(o, e);
            r.code = glow::ctl::run(args, context);
            // QTextStream buffers, so without the flushes r could be returned before all the text
            // has reached its strings.
            o.flush();
            e.flush();
            return r;
        });
    }

    std::unique_ptr<NetnsPair> net_;
    sim::Simulator simulator_;
    QTemporaryDir dir_;
};

const QStringList kSetTo50 = {"--mode",    "client",        "--protocol", "udp",
                              "--ip",      "192.168.1.50",  "--mask",     "255.255.255.0",
                              "--gateway", "192.168.1.1",   "--port",     "5005"};

TEST_F(GlowctlLan, ListSearchAndSetEndToEnd) {
    serve({{{1, 1}, settings({192, 168, 1, 101})},
           {{1, 2}, settings({192, 168, 1, 102}, 2, 2, 40000)}});

    Result adapters = run({"--json", "lan", "adapters"});
    ASSERT_EQ(adapters.code, 0) << adapters.err.toStdString();
    const QJsonArray list = adapters.json().array();
    // A network namespace has a loopback interface of its own, so a count of 1 also shows that it
    // is not listed.
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].toObject()["number"].toInt(), 1);
    EXPECT_EQ(list[0].toObject()["name"].toString(), "lan0");
    EXPECT_EQ(list[0].toObject()["ip"].toString(), "192.168.1.20");
    EXPECT_TRUE(list[0].toObject()["description"].toString().startsWith("veth "));

    Result found = run({"--json", "lan", "search", "lan0"});
    ASSERT_EQ(found.code, 0) << found.err.toStdString();
    QJsonArray records = found.json().array();
    ASSERT_EQ(records.size(), 2);
    // The order of the answers is not relied on: the record is picked by address, and if neither
    // matches, the comparison below fails.
    QJsonObject second = records[0].toObject()["ip"] == "192.168.1.102" ? records[0].toObject()
                                                                         : records[1].toObject();
    // Comparing whole objects also catches extra or missing fields. Port 40000 is above 32767, so
    // a port read as a signed 16-bit number would show up here.
    EXPECT_EQ(second, (QJsonObject{{"mode", "client"},
                                   {"protocol", "udp"},
                                   {"ip", "192.168.1.102"},
                                   {"mask", "255.255.255.0"},
                                   {"gateway", "192.168.1.1"},
                                   {"port", 40000}}));

    Result set = run(QStringList{"lan", "set", "lan0", "--current", "192.168.1.101"} + kSetTo50);
    EXPECT_EQ(set.code, 0) << set.err.toStdString();
    EXPECT_EQ(set.out, QString::fromUtf8("修改成功\n"));
    Bytes block = simulator_.controller({1, 1})->block(cmd::kNetwork);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 16),
              (Bytes{0x02, 0x02, 0xC0, 0xA8, 0x01, 0x32, 0xFF, 0xFF, 0xFF, 0x00, 0xC0, 0xA8, 0x01,
                     0x01, 0x8D, 0x13}));

    Result again = run({"lan", "search", "1"});  // by number, as text
    ASSERT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.startsWith("MODE")) << again.out.toStdString();
    // Column widths are left open by matching one or more spaces; finding .50 shows that the
    // controller now answers with its new settings.
    EXPECT_TRUE(again.out.contains(QRegularExpression(
        "client +udp +192\\.168\\.1\\.50 +255\\.255\\.255\\.0 +192\\.168\\.1\\.1 +5005")))
        << again.out.toStdString();
}

TEST_F(GlowctlLan, RefusalsAndFailuresHaveTheirExitCodes) {
    serve({{{1, 1}, settings({192, 168, 1, 101})}});
    // Code 2 goes with arguments that are malformed or missing, code 1 with well-formed commands
    // that name an adapter that does not exist.
    struct Case {
        const char* what;
        QStringList args;
        int code;
        QString message;  // part of the error line
    } cases[] = {
        {"five parts", {"lan", "set", "lan0", "--current", "192.168.1.101", "--mode", "server",
                        "--protocol", "tcp", "--ip", "1.2.3.4.5", "--mask", "255.255.255.0",
                        "--gateway", "192.168.1.1", "--port", "5005"},
         2, QString::fromUtf8("IP地址“1.2.3.4.5”超过四段")},
        {"not decimal", {"lan", "set", "lan0", "--current", "192.168.1.101", "--mode", "server",
                         "--protocol", "tcp", "--ip", "192.168.1.x", "--mask", "255.255.255.0",
                         "--gateway", "192.168.1.1", "--port", "5005"},
         2, "\"x\" is not a decimal number"},
        {"mode", {"lan", "set", "lan0", "--current", "192.168.1.101", "--mode", "relay",
                  "--protocol", "tcp", "--ip", "1.2.3.4", "--mask", "255.255.255.0", "--gateway",
                  "192.168.1.1", "--port", "5005"},
         2, "--mode"},
        {"port missing", {"lan", "set", "lan0", "--current", "192.168.1.101", "--mode", "server",
                          "--protocol", "tcp", "--ip", "1.2.3.4", "--mask", "255.255.255.0",
                          "--gateway", "192.168.1.1"},
         2, "--port"},
        {"no such adapter", {"lan", "search", "eth9"}, 1, "no adapter \"eth9\""},
        {"no such number", {"lan", "search", "7"}, 1, "no adapter \"7\""},
    };
    for (const Case& c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.code, c.code) << c.what << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << c.what << ": " << r.err.toStdString();
    }

    // Nobody at that address: the setting goes out unanswered.
    Result unanswered =
        run(QStringList{"lan", "set", "lan0", "--current", "192.168.1.99"} + kSetTo50);
    EXPECT_EQ(unanswered.code, 1);
    EXPECT_TRUE(unanswered.err.contains(
        QString::fromUtf8("修改失败: no controller at 192.168.1.99 acknowledged the setting")))
        << unanswered.err.toStdString();

    // Without the raw capability: one line that tells how to grant it.
    Result denied = run({"lan", "search", "lan0"}, true);
    EXPECT_EQ(denied.code, 1);
    EXPECT_TRUE(denied.err.contains("sudo setcap cap_net_raw,cap_net_admin+eip "))
        << denied.err.toStdString();
    // Exactly one newline means the hint stands alone, with no usage text or second error after
    // it.
    EXPECT_EQ(denied.err.count('\n'), 1);
    // The simulator is new for each test, so zero covers the searches on eth9 and 7 as well as the
    // denied one: no controller answered a search from any of them.
    EXPECT_EQ(simulator_.rawResponders()[0]->searchesAnswered(), 0u);
}

}  // namespace
}  // namespace glow::ctl
