// Site files and fault lists: what glowsim builds from them, and what it refuses.
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "link_client.h"

namespace glow::sim::testing {
namespace {

// EXPECT is used because ASSERT cannot return from a function with a result. Text that is not a
// JSON object marks the test as failed, so a typo in a case cannot pass for a refusal by loadSite.
QJsonObject parse(const char* json) {
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_TRUE(doc.isObject()) << error.errorString().toStdString();
    return doc.object();
}

// Loads one site with a direct controller on three transports and a server with two controllers,
// then checks the result both through the simulator's objects and through a glowlink read.
TEST(SiteFile, BuildsDirectAndRelayedControllersWithTheirSettings) {
    const char* json = R"({
      "controllers": [
        { "id": "3.7", "tcp": 0, "udp": 0, "pty": true,
          "blocks": { "0x01": "40001000010101010110100801234567000000000000000000000000" },
          "clockOffset": 3600, "restartSilenceMs": 50,
          "fonts": [ { "name": "黑体", "type": 2, "size": 32 } ],
          "faults": { "replyDelayMs": 5, "badRequestStatus": 8 } }
      ],
      "servers": [
        { "name": "north", "tcp": 0, "udp": 0, "route": 100,
          "controllers": [ { "id": "1.1" }, { "id": "1.2", "online": false } ] }
      ]
    })";
    Simulator sim;
    std::string error;
    ASSERT_TRUE(sim.loadSite(parse(json), &error)) << error;

    std::vector<std::pair<std::string, Transport>> endpoints;
    for (const EndpointInfo& e : sim.endpoints()) endpoints.emplace_back(e.peer, e.transport);
    using P = std::pair<std::string, Transport>;
    // The order is part of the check: controllers come before servers, and within each TCP, UDP,
    // then pty. The read below relies on it when it takes index 2 for the pty.
    EXPECT_EQ(endpoints, (std::vector<P>{P{"3.7", Transport::Tcp}, P{"3.7", Transport::Udp},
                                         P{"3.7", Transport::Pty}, P{"north", Transport::Tcp},
                                         P{"north", Transport::Udp}}));

    auto controller = sim.controller({3, 7});
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->clockOffset(), 3600);
    EXPECT_EQ(controller->faults().get().replyDelayMs, 5);
    EXPECT_EQ(controller->faults().get().badRequestStatus, 8);
    ASSERT_EQ(controller->fonts().size(), 1u);
    // The site file holds the name as UTF-8, while the font keeps it as GBK: two characters, two
    // bytes each.
    EXPECT_EQ(controller->fonts()[0].nameText(), "\xBA\xDA\xCC\xE5") << "GBK";

    // The block override is what the controller answers, on every endpoint.
    LinkSlot link(1, sim.endpoints()[2]);
    Bytes read;
    ASSERT_EQ(link.read(1, {3, 7}, cmd::kDisplay, read), 0);
    auto display = decodeBlock<DisplayParameters>(read);
    // The override starts with 40 00 10 00, two numbers stored low byte first: 0x0040 is 64 and
    // 0x0010 is 16.
    EXPECT_EQ(display.width, 64);
    EXPECT_EQ(display.height, 16);

    auto server = sim.server("north");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->route(), 100);
    // 1.2 is part of the site but has "online": false, so only 1.1 is listed.
    EXPECT_EQ(server->onlineList().controllers, (std::vector<ControllerAddress>{{1, 1}}));
}

TEST(SiteFile, RefusesMistakesWithAReason) {
    struct Case {
        const char* json;
        const char* reason;  // part of the message
    };
    // Each case is valid JSON, so the refusal has to come from loadSite. The reason is a fragment
    // of the message, which leaves the rest of the wording free to change.
    const Case cases[] = {
        {R"({"controllers": [{"id": "3", "tcp": 0}]})", "zone.crossing"},
        {R"({"controllers": [{"id": "3.256", "tcp": 0}]})", "zone.crossing"},
        {R"({"controllers": [{"id": "3.7", "tpc": 0}]})", "unknown key \"tpc\""},
        {R"({"controllers": [{"id": "3.7", "tcp": 70000}]})", "port"},
        {R"({"controllers": [{"id": "3.7"}]})", "needs"},
        {R"({"controllers": [{"id": "3.7", "tcp": 0}, {"id": "3.7", "udp": 0}]})", "twice"},
        {R"({"controllers": [{"id": "3.7", "tcp": 0, "blocks": {"0x01": "0102"}}]})", "block"},
        {R"({"controllers": [{"id": "3.7", "tcp": 0, "blocks": {"0x07": "zz"}}]})", "block"},
        {R"({"controllers": [{"id": "3.7", "tcp": 0, "faults": {"delay": 5}}]})",
         "unknown key \"delay\""},
        {R"({"controllers": [{"id": "3.7", "tcp": 0, "faults": {"fixedStatus": 256}}]})",
         "fixedStatus"},
        {R"({"servers": [{"name": "a", "controllers": [{"id": "1.1"}]}]})", "needs"},
        {R"({"servers": [{"name": "a", "tcp": 0, "controllers": [{"id": "1.1"}, {"id": "1.1"}]}]})",
         "twice"},
        {R"({"servers": [{"name": "a", "tcp": 0}, {"name": "a", "tcp": 0}]})", "twice"},
        {R"({"servers": [{"name": "a", "tcp": 0, "route": 0}]})", "route"},
        {R"({"sites": []})", "unknown key \"sites\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // A new simulator for each case keeps ids and names from an earlier one out of the way, so
        // "twice" can only come from a repeat within the same text.
        Simulator sim;
        std::string error;
        EXPECT_FALSE(sim.loadSite(parse(c.json), &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(FaultList, ParsesEveryKnobAndRefusesNonsense) {
    struct Case {
        const char* text;
        bool ok;
        Faults expected;
    };
    // Fields not set here keep their defaults, and the comparison covers the whole struct, so a
    // knob that also changed a neighbouring field would fail.
    Faults all;
    all.replyDelayMs = 20;
    all.dropEveryNth = 3;
    all.wrongCrc = true;
    all.wrongCode = true;
    all.fixedStatus = 5;
    all.splitPieces = 4;
    all.splitPauseMs = 7;
    all.closeAfterFrames = 2;
    all.badRequestStatus = 9;
    Faults split;
    split.splitPieces = 3;
    Faults refuseTwo;
    refuseTwo.fixedStatus = 3;
    refuseTwo.fixedStatusCount = 2;
    Faults storage;
    storage.refuseProgram = 3;
    storage.wrongFirmwareCrc = true;
    // The number after @ is optional and its meaning depends on the knob: split=4@7 gives 4 pieces
    // with a pause of 7 ms, status=3@2 gives status 3 with a count of 2. An empty number is
    // accepted for split, so "split=3@" equals "split=3", but a count of 0 is refused. In
    // "crc,none" the later none clears what crc had set.
    const Case cases[] = {
        {"refuse-program=3,fw-crc", true, storage},
        {"refuse-program=256", false, {}},
        {"delay=20,drop=3,crc,code,status=5,split=4@7,close-after=2,bad-status=9", true, all},
        {"split=3", true, split},
        {"crc,none", true, Faults{}},
        {"", true, Faults{}},
        {"delay=x", false, {}},
        {"status=256", false, {}},
        {"drop=-1", false, {}},
        {"split=3@", true, split},
        {"status=3@2", true, refuseTwo},
        {"status=3@0", false, {}},
        {"bogus", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Faults f;
        std::string error;
        EXPECT_EQ(parseFaultList(c.text, f, &error), c.ok) << error;
        // After a refusal only the return value counts; what the parser left in f is not checked.
        if (c.ok) {
            EXPECT_EQ(f, c.expected);
        }
    }
}

}  // namespace
}  // namespace glow::sim::testing
