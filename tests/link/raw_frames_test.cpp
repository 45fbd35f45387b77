// Raw Ethernet frames and payloads, byte for byte: the probe, search and set
// requests, controllers' replies, the set payload and the result record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "raw_frames.h"

namespace glow::raw {
namespace {

using Bytes = std::vector<uint8_t>;

// For a std::array this overload wins as the more specialised template and copies the elements;
// other types go through bytesOf below. Both sides of a comparison thus end up as Bytes, and gtest
// can print the values that differ.
template <size_t N>
Bytes bytes(const std::array<uint8_t, N>& a) {
    return Bytes(a.begin(), a.end());
}
template <typename T>
Bytes bytes(const T& value) {
    auto s = bytesOf(value);
    return Bytes(s.begin(), s.end());
}

const Mac kMac = {0x00, 0x1B, 0x21, 0x3A, 0x4B, 0x5C};
// Twelve characters without a terminating zero. The two tags differ only in the last one, so
// behind a length byte it is byte 12 of the payload that tells them apart.
const Bytes kTagG = {'Q', 'V', 'L', 'E', 'D', '-', '2', '0', '1', '7', '-', 'G'};
const Bytes kTagT = {'Q', 'V', 'L', 'E', 'D', '-', '2', '0', '1', '7', '-', 'T'};

// The brackets of a part matter: {12} is one byte of value 12, while Bytes(6, 0) is six zeros.
// Swapping the two forms still compiles but changes the length of the result.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The settings of the worked example: client, UDP, 192.168.1.50/24, gateway
// 192.168.1.1, port 5005.
NetworkSettings exampleSettings() {
    NetworkSettings s;
    s.workMode = 2;
    s.protocol = 2;
    s.ip = {192, 168, 1, 50};
    s.mask = {255, 255, 255, 0};
    s.gateway = {192, 168, 1, 1};
    // 5005 is 0x138D and is stored low byte first, so the expected arrays below show 8D 13.
    s.port = 5005;
    return s;
}

// The header takes 6+6+10+6+4+6+4 = 42 bytes, and the 14 used payload bytes end at 56, which
// leaves 24 zeros up to 80. The sum covers the tag alone: its characters add up to 743, and 743 -
// 512 = 231 = E7. Adding the length byte as well would give F3.
TEST(RawFrames, SearchFrameIsTheKnownEightyBytes) {
    const Bytes expected = concat({
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // broadcast
        {0x00, 0x1B, 0x21, 0x3A, 0x4B, 0x5C},  // source MAC
        {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01},
        {0x00, 0x1B, 0x21, 0x3A, 0x4B, 0x5C},  // sender MAC
        {0xC0, 0xA8, 0x01, 0x14},              // sender IP 192.168.1.20
        Bytes(6, 0),
        Bytes(4, 0),  // target MAC and IP
        {12},
        kTagG,
        {0xE7},  // length, tag, 8-bit sum
        Bytes(80 - 56, 0),
    });
    EXPECT_EQ(bytes(buildSearch(kMac, {192, 168, 1, 20})), expected);
}

// The probe has no payload: 42 bytes of header and 18 zeros make 60. The MAC is zero in the
// Ethernet header as well as in the ARP sender field, so buildProbe takes nothing but the address.
TEST(RawFrames, ProbeAsksForTheOwnAddressFromMacZeroAnd112) {
    const Bytes expected = concat({
        Bytes(6, 0xFF),
        Bytes(6, 0),
        {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01},
        Bytes(6, 0),
        {0x70, 0x70, 0x70, 0x70},  // sender MAC zero, 112.112.112.112
        Bytes(6, 0),
        {0x0A, 0x00, 0x00, 0x05},  // target: the adapter's own 10.0.0.5
        Bytes(60 - 42, 0),
    });
    EXPECT_EQ(bytes(buildProbe({10, 0, 0, 5})), expected);
}

// Payload offsets: length 0, tag 1, current address 13, mode and protocol 17 and 18, new address
// 19, mask 23, gateway 27, port 31, sum 33, then four zeros up to 38 bytes. The tag adds up to 756
// and the 20 bytes behind it to 2163; 2919 - 11 * 256 = 103 = 67 hex.
TEST(RawFrames, SetPayloadOfTheWorkedExample) {
    SetPayload p = makeSetPayload({192, 168, 1, 100}, exampleSettings());
    const Bytes expected = concat({
        {32},
        kTagT,
        {0xC0, 0xA8, 0x01, 0x64, 0x02, 0x02, 0xC0, 0xA8, 0x01, 0x32,
         0xFF, 0xFF, 0xFF, 0x00, 0xC0, 0xA8, 0x01, 0x01, 0x8D, 0x13},
        {0x67},  // sum of bytes 1..32
        Bytes(4, 0),
    });
    EXPECT_EQ(bytes(p), expected);

    // The set frame carries it at bytes 42..79 behind the search frame's header.
    Bytes frame = bytes(buildSet(kMac, {192, 168, 1, 20}, bytesOf(p)));
    ASSERT_EQ(frame.size(), 80u);
    EXPECT_EQ(Bytes(frame.begin() + 42, frame.end()), expected);
    Bytes search = bytes(buildSearch(kMac, {192, 168, 1, 20}));
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 42), Bytes(search.begin(), search.begin() + 42));
}

// 80 - 42 leaves room for 38 bytes. Forty are cut to 38 and five are followed by 33 zeros, so a
// caller has to keep its payload within 38 bytes to have it sent whole.
TEST(RawFrames, SetFrameTakesAtMostThirtyEightBytesAndZerosTheRest) {
    Bytes forty(40, 0xAB), five(5, 0xCD);
    Bytes a = bytes(buildSet(kMac, {10, 0, 0, 5}, forty));
    EXPECT_EQ(Bytes(a.begin() + 42, a.end()), Bytes(38, 0xAB));
    Bytes b = bytes(buildSet(kMac, {10, 0, 0, 5}, five));
    EXPECT_EQ(Bytes(b.begin() + 42, b.end()), concat({five, Bytes(33, 0)}));
}

// Each case alters one byte of a good payload. The length byte lies outside the sum, so it needs a
// check of its own. Offset 20 is the second byte of the new address: turning A8 into 33 means the
// stored 67 no longer fits.
TEST(RawFrames, SetPayloadChecks) {
    const Bytes good = bytes(makeSetPayload({192, 168, 1, 100}, exampleSettings()));
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
    } cases[] = {
        {"length byte", 0, 31},
        {"tag", 12, 'G'},
        {"sum", 33, 0x68},
        {"a settings byte without its sum", 20, 0x33},
    };
    auto parsed = parseSetPayload(good);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->current, (Ipv4{192, 168, 1, 100}));
    EXPECT_EQ(bytes(parsed->settings), bytes(exampleSettings()));
    for (const Case& c : cases) {
        Bytes bad = good;
        bad[c.offset] = c.value;
        EXPECT_FALSE(parseSetPayload(bad)) << c.what;
    }
    // 33 bytes end just before the sum at offset 33, so there is nothing left to check the
    // settings against.
    EXPECT_FALSE(parseSetPayload(Bytes(good.begin(), good.begin() + 33))) << "cut short";
}

TEST(RawFrames, SearchReplyRoundTripAndPortAsReceived) {
    NetworkSettings s = exampleSettings();
    s.port = 40000;  // 40 9C
    const Mac from = {0x02, 0x47, 0x4C, 0x53, 1, 2};
    auto reply = buildReply(from, s.ip, kMac, {192, 168, 1, 20}, bytesOf(makeSearchReply(s)));
    const Bytes b = bytes(reply);
    // 82 is 42 of header and 40 of payload, two more than a set frame carries. The settings follow
    // the tag directly at byte 55, so the 2 found there is a setting and not a sum, and the port
    // lies 14 bytes further on, at 69.
    ASSERT_EQ(b.size(), 82u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 6), Bytes(kMac.begin(), kMac.end()));  // to the asker
    EXPECT_EQ(b[21], 2);                                                          // reply
    EXPECT_EQ(Bytes(b.begin() + 42, b.begin() + 56), concat({{12}, kTagG, {2}}));
    EXPECT_EQ(Bytes(b.begin() + 69, b.begin() + 71), (Bytes{0x40, 0x9C}));

    auto f = parseArp(b);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->opcode, kOpReply);
    EXPECT_EQ(f->senderMac, from);
    EXPECT_EQ(f->senderIp, s.ip);
    auto back = parseSearchReply(f->payload);
    ASSERT_TRUE(back);
    EXPECT_EQ(bytes(*back), bytes(s));

    // Only the tag counts: a reply with another length byte and no sum is taken.
    auto loose = f->payload;
    loose[0] = 0;
    // Offset 13 holds the sum in a search request but the first settings byte in a reply, so its
    // value is no ground for refusing one.
    loose[13] = 0x77;
    EXPECT_TRUE(parseSearchReply(loose));
    loose[12] = 'T';
    EXPECT_FALSE(parseSearchReply(loose));
}

// The sum again covers the tag alone: 756 - 512 = 244 = F4. The length therefore has to be
// compared separately, and unlike in a search reply a wrong one is refused.
TEST(RawFrames, SetAcknowledgementNeedsLengthTagAndSum) {
    const auto ack = makeSetAck();
    EXPECT_EQ(Bytes(ack.begin(), ack.begin() + 15), concat({{12}, kTagT, {0xF4}, {0}}));
    EXPECT_TRUE(isSetAck(ack));
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
    } cases[] = {{"length", 0, 13}, {"search tag", 12, 'G'}, {"sum", 13, 0xF3}};
    for (const Case& c : cases) {
        auto bad = ack;
        bad[c.offset] = c.value;
        EXPECT_FALSE(isSetAck(bad)) << c.what;
    }
}

TEST(RawFrames, ArpParsingBoundsTheFrame) {
    auto search = buildSearch(kMac, {192, 168, 1, 20});
    EXPECT_FALSE(parseArp(std::span<const uint8_t>(search.data(), 41))) << "shorter than 42";
    Bytes ipv4 = bytes(search);
    ipv4[13] = 0x00;  // ethertype 0800
    EXPECT_FALSE(parseArp(ipv4));
    auto f = parseArp(search);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->opcode, kOpRequest);
    EXPECT_EQ(f->senderIp, (Ipv4{192, 168, 1, 20}));
    EXPECT_TRUE(isSearchPayload(f->payload));
    // A 60-byte frame gives its 18 bytes of payload and zeros behind them.
    auto set = buildSet(kMac, {192, 168, 1, 20}, Bytes(38, 0xAB));
    auto cut = parseArp(std::span<const uint8_t>(set.data(), 60));
    ASSERT_TRUE(cut);
    EXPECT_EQ(Bytes(cut->payload.begin(), cut->payload.begin() + 18), Bytes(18, 0xAB));
    // The buffer behind the span still holds AB up to byte 79. The 22 zeros show that parsing
    // stops at the span's end, byte 60, and fills up the 40-byte payload itself.
    EXPECT_EQ(Bytes(cut->payload.begin() + 18, cut->payload.end()), Bytes(22, 0));
}

TEST(RawFrames, ResultRecordAndAdapterEntryLayouts) {
    NetworkSettings s = exampleSettings();
    s.ip = {255, 255, 255, 255};  // the longest text fills 15 of 16 bytes
    ResultRecord r = makeRecord(s);
    const Bytes b = bytes(r);
    // Two bytes for mode and protocol, three 16-byte texts at 2, 18 and 34, the port at 50 and 18
    // zeros make 70. Each text is read up to its terminating zero, so without the 0 at byte 17 the
    // longest address would run on into the mask.
    ASSERT_EQ(b.size(), 70u);
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b[1], 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[2])), "255.255.255.255");
    EXPECT_EQ(b[17], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[18])), "255.255.255.0");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[34])), "192.168.1.1");
    EXPECT_EQ(Bytes(b.begin() + 50, b.begin() + 52), (Bytes{0x8D, 0x13}));
    EXPECT_EQ(Bytes(b.begin() + 52, b.end()), Bytes(18, 0));
    EXPECT_EQ(kAckOffset, 71610u);
    EXPECT_EQ(kAdapterListSize, 4336u);
}

}  // namespace
}  // namespace glow::raw
