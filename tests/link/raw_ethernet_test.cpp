// glowlink's raw Ethernet exports on real frames: two network namespaces made
// by the test and joined by a veth pair, glowlink on lan0 in the "host" one, a
// capture with scripted answers on seg0 in the "segment" one. Also the
// listener's rules on their own.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pcap/pcap.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "glowlink.h"
#include "netns.h"
#include "raw_ethernet.h"
#include "raw_frames.h"
#include "raw_tap.h"

namespace glow {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using glow::testing::NetnsPair;
using glow::testing::RawTap;
using std::chrono::milliseconds;

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Text that does not hold six hex fields leaves the result all zeros; SetUp tests for exactly that
// value.
Bytes macBytes(const std::string& text) {
    Bytes mac(6);
    unsigned v[6] = {};
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) ==
        6)
        for (int i = 0; i < 6; ++i) mac[i] = uint8_t(v[i]);
    return mac;
}

// The input must hold at least six bytes, since copy_n checks no bounds.
raw::Mac toMac(const Bytes& b) {
    raw::Mac m{};
    std::copy_n(b.begin(), 6, m.begin());
    return m;
}

// An 80-byte request as the wire carries it, written out field by field.
Bytes expectedRequest(const Bytes& mac, const Bytes& senderIp, const Bytes& payload38) {
    // The parts add up to 6 + 6 + 10 + 6 + 4 + 6 + 4 + 38 = 80 bytes. The adapter's MAC stands
    // twice, as Ethernet source and as ARP sender, while the ARP target MAC and IP stay zero.
    return concat({Bytes(6, 0xFF),
                   mac,
                   {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01},
                   mac,
                   senderIp,
                   Bytes(6, 0),
                   Bytes(4, 0),
                   payload38});
}

// One length byte, 12 tag characters, their sum and 24 zeros make 38 bytes. The characters add up
// to 743 = 0x2E7, and the low byte 0xE7 is stored; the length byte is not part of the sum.
const Bytes kSearchPayload =
    concat({{12, 'Q', 'V', 'L', 'E', 'D', '-', '2', '0', '1', '7', '-', 'G', 0xE7}, Bytes(24, 0)});

// 42 bytes are the 14 of the Ethernet header plus the 28 of an IPv4 ARP body, so a frame that
// passes can be read up to offset 41 without another length check.
bool isArp(const Bytes& f) {
    return f.size() >= 42 && f[12] == 0x08 && f[13] == 0x06;
}
// Big-endian field, 1 for a request and 2 for a reply. It checks no length, so callers test isArp
// first.
uint16_t opcodeOf(const Bytes& f) {
    return uint16_t(f[20] << 8 | f[21]);
}
// The payload starts at offset 42 with its length byte, the tag fills 43 to 54 and the sum sits at
// 55, hence the minimum of 56. Searches end in 'G' and sets in 'T', so the last character is
// compared apart from the eleven shared ones. Length byte and sum are not checked here.
bool hasTag(const Bytes& f, char last) {
    return f.size() >= 56 && std::memcmp(&f[43], "QVLED-2017-", 11) == 0 && f[54] == uint8_t(last);
}

raw::NetworkSettings settings(raw::Ipv4 ip, uint8_t mode = 1, uint8_t protocol = 1,
                              uint16_t port = 5005) {
    raw::NetworkSettings s;
    s.workMode = mode;
    s.protocol = protocol;
    s.ip = ip;
    s.mask = {255, 255, 255, 0};
    s.gateway = {ip[0], ip[1], ip[2], 1};
    s.port = port;
    return s;
}

Bytes toBytes(std::span<const uint8_t> s) {
    return Bytes(s.begin(), s.end());
}
template <size_t N>
Bytes toBytes(const std::array<uint8_t, N>& a) {
    return Bytes(a.begin(), a.end());
}

// A tagged search reply from `mac`/`ip` to the asker of `request`.
Bytes searchReply(const Bytes& request, const raw::Mac& mac, const raw::NetworkSettings& s) {
    // The parse result is used unchecked, so the request must be a valid ARP frame; the handlers
    // test isArp before they come here. The asker's own sender fields become the reply's target.
    auto f = raw::parseArp(request);
    return toBytes(raw::buildReply(mac, s.ip, f->senderMac, f->senderIp,
                                   raw::bytesOf(raw::makeSearchReply(s))));
}

// Entries are 271 bytes apart, with the IP text at offset 0 and the description at 16, both read
// up to their terminating zero. The buffer starts as 0xEE, so bytes the library did not write can
// be told from bytes it cleared.
struct Listing {
    int32_t count = 0;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(GLOW_ADAPTER_LIST_SIZE, 0xEE);
    std::string ip(int n) const { return reinterpret_cast<const char*>(&buffer[271 * n]); }
    std::string text(int n) const { return reinterpret_cast<const char*>(&buffer[271 * n + 16]); }
    // 1-based number of the adapter whose text starts with "<name> ", or 0.
    int32_t numberOf(const std::string& name) const {
        // The added space makes the whole name count: "lan1" must not match an entry for "lan10".
        // rfind with position 0 compares at the start of the text and nowhere else.
        for (int n = 0; n < count; ++n)
            if (text(n).rfind(name + " ", 0) == 0) return n + 1;
        return 0;
    }
};

// The result starts at 1 so that a call that never stored one cannot pass for success, which is 0.
// The duration comes from the steady clock, while start and end use the system clock because they
// are compared with capture timestamps.
struct Call {
    int32_t result = 1;
    milliseconds took{0};
    std::chrono::system_clock::time_point start, end;
};

// Drops CAP_NET_RAW and CAP_NET_ADMIN from the calling thread only.
bool dropRawCapabilities() {
    // Version 3 of the capability call splits each set over two 32-bit words, hence the array of
    // two, and pid 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    const uint32_t raw = (1u << CAP_NET_RAW) | (1u << CAP_NET_ADMIN);
    for (auto& d : data) {
        // The permitted set must shrink too, as a thread may raise a capability again while it is
        // still permitted.
        d.effective &= ~raw;
        d.permitted &= ~raw;
        d.inheritable &= ~raw;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Builds a fresh namespace pair for each test. Listing and sending run through inside() in the
// host namespace and captures are opened in the segment one; the results are read back from the
// test's own thread, as they are held by the library and not by a namespace.
class RawEthernetNet : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        net_ = NetnsPair::create(&reason);
        // Where the namespaces cannot be made the test is skipped with the reason, not failed.
        if (!net_) GTEST_SKIP() << reason;
        hostMac_ = macBytes(net_->macOf(net_->host(), NetnsPair::kHostIf));
        // An all-zero MAC is how macBytes reports unreadable text. Going on with it would make
        // requestsSeen look for the wrong sender, and the tests that expect no frames would pass
        // for nothing.
        ASSERT_NE(hostMac_, Bytes(6, 0));
    }

    void addAddress(const std::string& cidr, const std::string& dev = NetnsPair::kHostIf) {
        ASSERT_TRUE(net_->host("addr add " + cidr + " dev " + dev));
    }

    // The handler gets captured frames and returns the frames to send in answer; with an empty one
    // the tap just records. A failed open is reported here but still returns null, so tests assert
    // on the pointer before using it.
    std::unique_ptr<RawTap> openTap(RawTap::Handler handler = {},
                                    const std::string& interface = NetnsPair::kSegmentIf) {
        std::string reason;
        auto tap = net_->inside(
            net_->segment(), [&] { return RawTap::open(interface, std::move(handler), &reason); });
        EXPECT_TRUE(tap) << reason;
        return tap;
    }

    Listing list() {
        return net_->inside(net_->host(), [] {
            Listing l;
            l.count = _QV_NET_LED_GetNetCard(reinterpret_cast<char*>(l.buffer.data()));
            return l;
        });
    }

    // Lists the adapters and searches (or sets) on the named one, in the host namespace.
    Call callOn(const std::string& interface, int32_t mode = 0, const Bytes& payload = {}) {
        // Listing and sending share one visit because a number refers to the latest listing and a
        // send uses that listing up. An interface that is not listed yields number 0, which the
        // library refuses.
        return net_->inside(net_->host(), [&] {
            Listing l;
            l.count = _QV_NET_LED_GetNetCard(reinterpret_cast<char*>(l.buffer.data()));
            Call c;
            // Taken after the listing, so the measured time covers the send call alone.
            c.start = std::chrono::system_clock::now();
            auto t0 = std::chrono::steady_clock::now();
            c.result = _QV_NET_LED_SendArpPacket(l.numberOf(interface), mode,
                                                 payload.empty() ? nullptr : payload.data(),
                                                 uint32_t(payload.size()));
            c.took =
                std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - t0);
            c.end = std::chrono::system_clock::now();
            return c;
        });
    }

    // The 0xEE fill shows up wherever the library does not overwrite the block, so a comparison
    // with zeros proves that zeros were really copied.
    Bytes results() {
        Bytes block(GLOW_RESULT_BLOCK_SIZE, 0xEE);
        EXPECT_EQ(_QV_NET_LED_GetNetIP(block.data()), block.data());
        return block;
    }
    // Records are 70 bytes long and hold the IP as zero-terminated text from byte 2 on.
    static std::string recordIp(const Bytes& block, int n) {
        return reinterpret_cast<const char*>(&block[70 * n + 2]);
    }

    // The library's tagged frames seen on the segment.
    std::vector<RawTap::Frame> requestsSeen(const RawTap& tap) const {
        // The host kernel sends ARP frames from the same MAC, but without the 38-byte payload; the
        // 80-byte minimum keeps those out of the count.
        std::vector<RawTap::Frame> out;
        for (const auto& f : tap.framesFrom(hostMac_))
            if (isArp(f.bytes) && f.bytes.size() >= 80) out.push_back(f);
        return out;
    }

    std::unique_ptr<NetnsPair> net_;
    Bytes hostMac_;
};

TEST_F(RawEthernetNet, SearchSendsOneFramePerAddressThirtyFiveMillisecondsApart) {
    addAddress("192.168.1.20/24");
    addAddress("10.0.0.5/8");
    auto tap = openTap();
    ASSERT_TRUE(tap);

    Call c = callOn(NetnsPair::kHostIf);
    EXPECT_EQ(c.result, 0);
    // The two listening periods alone give 1000 + 1500 = 2500 ms, and the 35 ms between the frames
    // comes on top.
    EXPECT_GE(c.took, 2500ms);

    auto frames = requestsSeen(*tap);
    ASSERT_EQ(frames.size(), 2u);
    // Compared by position, so the frames must follow the order in which the addresses were added.
    EXPECT_EQ(frames[0].bytes, expectedRequest(hostMac_, {192, 168, 1, 20}, kSearchPayload));
    EXPECT_EQ(frames[1].bytes, expectedRequest(hostMac_, {10, 0, 0, 5}, kSearchPayload));
    auto gap = frames[1].at - frames[0].at;
    EXPECT_GE(gap, 34ms);  // kernel stamps: 1 ms for their granularity
    EXPECT_LT(gap, 1000ms);
    // The listener runs 1 s before the first frame and 1.5 s after the last.
    auto since = [](std::chrono::system_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch());
    };
    // Both bounds allow 2 ms less than the nominal 1000 and 1500 ms, because the kernel's capture
    // stamps are compared with times read in this process.
    EXPECT_GE(frames[0].at - since(c.start), 998ms);
    EXPECT_GE(since(c.end) - frames[1].at, 1498ms);
}

// An address with a /32 mask gets no frame, yet the call reports success after the full wait. Its
// result therefore does not tell whether anything was sent.
TEST_F(RawEthernetNet, HostRouteAddressSendsNothingButStillListens) {
    addAddress("192.168.1.20/32");
    auto tap = openTap();
    ASSERT_TRUE(tap);
    Call c = callOn(NetnsPair::kHostIf);
    EXPECT_EQ(c.result, 0);
    EXPECT_GE(c.took, 2500ms);
    EXPECT_TRUE(requestsSeen(*tap).empty());
}

TEST_F(RawEthernetNet, ListenerTakesEachTaggedReplyOnce) {
    addAddress("192.168.1.20/24");
    const raw::Mac a = {0x02, 0, 0, 0, 0, 0xA1}, b = {0x02, 0, 0, 0, 0, 0xB2},
                   c = {0x02, 0, 0, 0, 0, 0xC3}, d = {0x02, 0, 0, 0, 0, 0xD4},
                   x = {0x02, 0, 0, 0, 0, 0xE5};
    // The handler captures these by reference, so they are declared before the tap and outlive it.
    const auto sa = settings({192, 168, 1, 101});
    const auto sc = settings({192, 168, 1, 105}, 2, 2, 40000);
    const auto sd = settings({192, 168, 1, 106});
    const raw::Mac own = toMac(hostMac_);
    auto tap = openTap([&](const Bytes& f) -> std::vector<Bytes> {
        if (!isArp(f) || opcodeOf(f) != 1 || !hasTag(f, 'G')) return {};
        Bytes opcode1 = searchReply(f, b, settings({192, 168, 1, 102}));
        // Byte 21 is the low byte of the opcode, which turns the reply into a request.
        opcode1[21] = 1;
        Bytes fromItself = searchReply(f, own, settings({192, 168, 1, 103}));
        Bytes wrongTag = searchReply(f, x, settings({192, 168, 1, 104}));
        // Byte 54 is the last tag character; the first eleven still match, so this frame and the
        // 'T' one below are turned down by that character alone.
        wrongTag[54] = 'X';
        Bytes setTag = searchReply(f, x, settings({192, 168, 1, 107}));
        setTag[54] = 'T';
        Bytes loose = searchReply(f, d, sd);  // no length byte, no sum: still taken
        loose[42] = 0;
        // The rejected frames stand between the good ones on purpose. Records 0, 1 and 2 must come
        // out as .101, .105 and .106, which shows that a repeat or a rejected frame uses up no
        // slot.
        return {searchReply(f, a, sa),
                searchReply(f, a, sa),
                opcode1,
                fromItself,
                wrongTag,
                searchReply(f, c, sc),
                loose,
                setTag};
    });
    ASSERT_TRUE(tap);

    ASSERT_EQ(callOn(NetnsPair::kHostIf).result, 0);
    Bytes block = results();
    EXPECT_EQ(recordIp(block, 0), "192.168.1.101");
    EXPECT_EQ(recordIp(block, 1), "192.168.1.105");
    EXPECT_EQ(recordIp(block, 2), "192.168.1.106");
    // A zero fourth record proves that nothing else was taken, and also that the block was
    // cleared, since results() had filled it with 0xEE.
    EXPECT_EQ(Bytes(block.begin() + 70 * 3, block.begin() + 70 * 4), Bytes(70, 0));
    EXPECT_EQ(Bytes(block.begin() + 70, block.begin() + 140),
              toBytes(raw::bytesOf(raw::makeRecord(sc))));
    // The port is stored low byte first: 40000 is 0x9C40, so byte 50 of the record holds 0x40 and
    // byte 51 holds 0x9C.
    EXPECT_EQ(block[70 + 50], 0x40);
    EXPECT_EQ(block[70 + 51], 0x9C);
    EXPECT_EQ(block[GLOW_RESULT_ACK_OFFSET], 0);
}

// Plays a controller that answers searches and acknowledges a set only when the set names its
// current address. The four calls share the library's result block, so their order matters.
TEST_F(RawEthernetNet, AcknowledgedSetSetsTheByteAndTheNextSearchClearsIt) {
    addAddress("192.168.1.20/24");
    const raw::Mac controller = {0x02, 0x47, 0x4C, 0x53, 1, 1};
    const raw::Ipv4 current = {192, 168, 1, 100};
    auto tap = openTap([&](const Bytes& f) -> std::vector<Bytes> {
        if (!isArp(f) || opcodeOf(f) != 1) return {};
        auto arp = raw::parseArp(f);
        if (hasTag(f, 'G')) return {searchReply(f, controller, settings(current))};
        auto set = raw::parseSetPayload(arp->payload);
        // Silence for a foreign address is what the last call of this test relies on.
        if (!set || set->current != current) return {};
        return {toBytes(raw::buildReply(controller, current, arp->senderMac, arp->senderIp,
                                        raw::makeSetAck()))};
    });
    ASSERT_TRUE(tap);

    ASSERT_EQ(callOn(NetnsPair::kHostIf).result, 0);
    EXPECT_EQ(recordIp(results(), 0), "192.168.1.100");

    raw::NetworkSettings next = settings({192, 168, 1, 50}, 2, 2, 5005);
    const Bytes payload = toBytes(raw::bytesOf(raw::makeSetPayload(current, next)));
    ASSERT_EQ(callOn(NetnsPair::kHostIf, 1, payload).result, 0);
    Bytes block = results();
    // The return value says that the frame went out; this byte says that a controller accepted it.
    EXPECT_EQ(block[GLOW_RESULT_ACK_OFFSET], 255);
    EXPECT_EQ(recordIp(block, 0), "192.168.1.100") << "a set leaves the records";
    auto sets = requestsSeen(*tap);
    ASSERT_EQ(sets.size(), 2u);  // the search, then the set
    // A set differs from a search in the 38 payload bytes alone.
    EXPECT_EQ(sets[1].bytes, expectedRequest(hostMac_, {192, 168, 1, 20}, payload));

    // Follows a set that was acknowledged, so the 255 would still be there if a search did not
    // reset it.
    ASSERT_EQ(callOn(NetnsPair::kHostIf).result, 0);
    EXPECT_EQ(results()[GLOW_RESULT_ACK_OFFSET], 0);

    // Nobody answers a setting for another address.
    const Bytes other = toBytes(raw::bytesOf(raw::makeSetPayload({192, 168, 1, 99}, next)));
    // Still returns 0: a set that nobody acknowledges is not an error of the call, and the caller
    // has to read the byte.
    ASSERT_EQ(callOn(NetnsPair::kHostIf, 1, other).result, 0);
    EXPECT_EQ(results()[GLOW_RESULT_ACK_OFFSET], 0);
}

// The host side holds four Ethernet adapters: lan0 and lan3 with IPv4, lan1 with IPv6 only and
// lan2 with no address. Their numbers are looked up by name, so the test does not depend on the
// order of the listing.
TEST_F(RawEthernetNet, NumbersCountOnlyListedAdaptersWithPseudoDevicesAround) {
    addAddress("192.168.1.20/24");
    ASSERT_TRUE(net_->addVeth("lan1", "seg1"));
    ASSERT_TRUE(net_->host("link set lan1 up"));
    // With nodad the address is usable at once and does not stay tentative during duplicate
    // address detection.
    ASSERT_TRUE(net_->host("-6 addr add fd00::1/64 dev lan1 nodad"));
    ASSERT_TRUE(net_->addVeth("lan2", "seg2"));  // down, no address at all
    ASSERT_TRUE(net_->addVeth("lan3", "seg3"));
    ASSERT_TRUE(net_->host("link set lan3 up"));
    ASSERT_TRUE(net_->segment("link set seg3 up"));
    addAddress("172.16.0.1/16", "lan3");
    ASSERT_TRUE(net_->host("link set lo up"));
    // A device without Ethernet framing, where the kernel offers one.
    bool tun = net_->host("tuntap add mode tun name tun0") && net_->host("link set tun0 up") &&
               net_->host("addr add 10.9.9.9/24 dev tun0");

    // libpcap itself lists pseudo-devices here.
    auto pcapNames = net_->inside(net_->host(), [] {
        std::set<std::string> names;
        pcap_if_t* all = nullptr;
        char error[PCAP_ERRBUF_SIZE];
        if (pcap_findalldevs(&all, error) == 0)
            for (pcap_if_t* d = all; d; d = d->next) names.insert(d->name);
        pcap_freealldevs(all);
        return names;
    });
    // Makes sure the pseudo-devices are there to be hidden; otherwise the checks for their absence
    // further down would prove nothing.
    EXPECT_TRUE(pcapNames.count("any"));
    EXPECT_TRUE(pcapNames.count("lo"));

    Listing l = list();
    ASSERT_EQ(l.count, 4);
    const int lan0 = l.numberOf("lan0"), lan3 = l.numberOf("lan3");
    ASSERT_GT(lan0, 0);
    ASSERT_GT(lan3, 0);
    EXPECT_EQ(l.ip(lan0 - 1), "192.168.1.20");
    EXPECT_EQ(l.text(lan0 - 1), "lan0 veth " + net_->macOf(net_->host(), "lan0"));
    EXPECT_EQ(l.ip(lan3 - 1), "172.16.0.1");
    std::vector<int> empty;
    for (int n = 1; n <= 4; ++n)
        if (n != lan0 && n != lan3) {
            // Adapters without IPv4 keep their number but have an all-zero entry. Numbers start at
            // 1 and offsets at 0, so adapter 2 begins at byte 271.
            const uint8_t* e = &l.buffer[271 * (n - 1)];
            EXPECT_TRUE(std::all_of(e, e + 271, [](uint8_t b) { return b == 0; }));
            empty.push_back(n);
        }
    // Four entries end at byte 1084, and from there on the 0xEE fill must be gone.
    EXPECT_TRUE(std::all_of(l.buffer.begin() + 271 * 4, l.buffer.end(), [](uint8_t b) {
        return b == 0;
    })) << "entries behind the count are cleared";
    for (int n = 0; n < 4; ++n)
        for (const char* hidden : {"any", "lo", "nflog", "tun0"})
            EXPECT_NE(l.text(n).rfind(std::string(hidden) + " ", 0), 0u) << hidden;
    (void)tun;

    // The number of lan3 sends on lan3 and nowhere else.
    auto tap0 = openTap();
    auto tap3 = openTap({}, "seg3");
    ASSERT_TRUE(tap0 && tap3);
    // A send needs a listing of its own, so the adapters are listed again here. The number found
    // in the earlier listing is reused, as the adapters have not changed in between.
    int32_t result = net_->inside(net_->host(), [&] {
        Listing again;
        _QV_NET_LED_GetNetCard(reinterpret_cast<char*>(again.buffer.data()));
        return _QV_NET_LED_SendArpPacket(lan3, 0, nullptr, 0);
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(requestsSeen(*tap0).empty());
    const Bytes lan3Mac = macBytes(net_->macOf(net_->host(), "lan3"));
    std::vector<RawTap::Frame> seen;
    for (const auto& f : tap3->framesFrom(lan3Mac, 80))
        if (isArp(f.bytes)) seen.push_back(f);
    // lan3 has one IPv4 address, hence one frame.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].bytes, expectedRequest(lan3Mac, {172, 16, 0, 1}, kSearchPayload));

    // The adapters without IPv4: one has only IPv6 (-2), one no address (-1).
    std::multiset<int32_t> failures;
    // Which of the two empty entries is lan1 and which lan2 is not visible in the listing, so the
    // results are collected as a multiset and compared without order.
    for (int n : empty)
        failures.insert(net_->inside(net_->host(), [&] {
            Listing again;
            _QV_NET_LED_GetNetCard(reinterpret_cast<char*>(again.buffer.data()));
            return _QV_NET_LED_SendArpPacket(n, 0, nullptr, 0);
        }));
    EXPECT_EQ(failures, (std::multiset<int32_t>{GLOW_RAW_NO_ADDRESSES, GLOW_RAW_NO_IPV4}));

    // Numbers outside the list, and a second call without a new listing.
    for (int32_t bad : {0, 5, -1}) {
        // Listed anew for each number, so the refusal comes from the number itself and not from a
        // missing listing.
        list();
        EXPECT_EQ(_QV_NET_LED_SendArpPacket(bad, 0, nullptr, 0), GLOW_RAW_NO_ADAPTER) << bad;
    }
    // lan3 is a valid number, but the refused send just before has already used up the last
    // listing: a failing call releases it too.
    EXPECT_EQ(_QV_NET_LED_SendArpPacket(lan3, 0, nullptr, 0), GLOW_RAW_NO_ADAPTER)
        << "the listing was released";
}

TEST_F(RawEthernetNet, ASecondCallWhileOneRunsIsRefused) {
    addAddress("192.168.1.20/24");
    std::atomic<bool> started{false};
    int32_t first = 1;
    // The flag is raised after the listing and right before the send. The send takes at least 2.5
    // s, so the 300 ms pause below lands well inside it and leaves ample time for the refusals.
    std::thread running([&] {
        first = net_->inside(net_->host(), [&] {
            Listing l;
            l.count = _QV_NET_LED_GetNetCard(reinterpret_cast<char*>(l.buffer.data()));
            started = true;
            return _QV_NET_LED_SendArpPacket(l.numberOf("lan0"), 0, nullptr, 0);
        });
    });
    while (!started) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(300ms);

    auto t0 = std::chrono::steady_clock::now();
    const Bytes payload(38, 1);
    // Up to the join these checks must not be ASSERTs: leaving the test early would destroy a
    // joinable thread, which ends the whole process.
    EXPECT_EQ(_QV_NET_LED_SendArpPacket(1, 0, nullptr, 0), GLOW_RAW_BUSY);
    EXPECT_EQ(_QV_NET_LED_SendArpPacket(1, 1, payload.data(), 38), GLOW_RAW_BUSY);
    Listing l;
    EXPECT_EQ(_QV_NET_LED_GetNetCard(reinterpret_cast<char*>(l.buffer.data())), GLOW_RAW_BUSY);
    EXPECT_EQ(l.buffer, Bytes(GLOW_ADAPTER_LIST_SIZE, 0xEE)) << "untouched";
    Bytes block(GLOW_RESULT_BLOCK_SIZE, 0xEE);
    EXPECT_EQ(_QV_NET_LED_GetNetIP(block.data()), nullptr);
    EXPECT_EQ(block, Bytes(GLOW_RESULT_BLOCK_SIZE, 0xEE));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms) << "refused at once";

    running.join();
    EXPECT_EQ(first, 0);
    // Once the first call has finished, the block can be read again.
    EXPECT_EQ(_QV_NET_LED_GetNetIP(block.data()), block.data());
}

TEST_F(RawEthernetNet, WithoutTheRawCapabilityTheCallFailsAndSendsNothing) {
    addAddress("192.168.1.20/24");
    auto tap = openTap();
    ASSERT_TRUE(tap);
    struct Outcome {
        bool dropped = false;
        int32_t listed = 0, result = 0;
        milliseconds took{0};
    };
    // Capabilities belong to a thread: only this one loses them.
    Outcome o = net_->inside(net_->host(), [] {
        Outcome o;
        o.dropped = dropRawCapabilities();
        Listing l;
        o.listed = l.count = _QV_NET_LED_GetNetCard(reinterpret_cast<char*>(l.buffer.data()));
        auto t0 = std::chrono::steady_clock::now();
        o.result = _QV_NET_LED_SendArpPacket(l.numberOf("lan0"), 0, nullptr, 0);
        o.took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - t0);
        return o;
    });
    ASSERT_TRUE(o.dropped);
    EXPECT_EQ(o.listed, 1) << "listing needs no capability";
    EXPECT_EQ(o.result, GLOW_RAW_NO_PERMISSION);
    EXPECT_LT(o.took, 1000ms) << "fails before the listener's wait";
    // Gives a frame that was sent after all time to reach the capture before the check for none.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(requestsSeen(*tap).empty());
}

TEST_F(RawEthernetNet, MacLearnedFromTheProbeAnswer) {
    addAddress("192.168.1.20/24");
    const raw::Mac answerer = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::mutex mutex;
    // Written by the tap's handler and read by the test while the tap is still open, so both sides
    // take the mutex.
    Bytes firstProbe;
    auto tap = openTap([&](const Bytes& f) -> std::vector<Bytes> {
        if (!isArp(f) || opcodeOf(f) != 1 || std::memcmp(&f[28], "\x70\x70\x70\x70", 4) != 0)
            return {};
        std::lock_guard lock(mutex);
        // A probe may be repeated while the call waits; the first one is kept for the comparison.
        if (firstProbe.empty()) firstProbe = f;
        // The answer goes to an all-zero target MAC because the probe names no sender MAC of its
        // own.
        return {toBytes(
            raw::buildReply(answerer, {192, 168, 1, 20}, raw::Mac{}, raw::kProbeSenderIp, {}))};
    });
    ASSERT_TRUE(tap);
    auto learned = net_->inside(net_->host(), [] {
        return link::rawnet::learnMacByProbe("lan0", {192, 168, 1, 20}, 2000ms, nullptr);
    });
    ASSERT_TRUE(learned);
    EXPECT_EQ(*learned, answerer);
    std::lock_guard lock(mutex);
    EXPECT_EQ(firstProbe, concat({Bytes(6, 0xFF),
                                  Bytes(6, 0),
                                  {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01},
                                  Bytes(6, 0),
                                  {0x70, 0x70, 0x70, 0x70},
                                  Bytes(6, 0),
                                  {0xC0, 0xA8, 0x01, 0x14},
                                  Bytes(18, 0)}));
}

TEST_F(RawEthernetNet, MacProbeWithoutAnswerGivesUp) {
    addAddress("192.168.1.20/24");
    auto t0 = std::chrono::steady_clock::now();
    auto learned = net_->inside(net_->host(), [] {
        return link::rawnet::learnMacByProbe("lan0", {192, 168, 1, 20}, 300ms, nullptr);
    });
    // With no answer the call returns an empty value after its 300 ms; the bound of 2000 ms merely
    // leaves room for a slow machine.
    EXPECT_FALSE(learned);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2000ms);
}

// The listener's rules on their own, frame by frame.
class Listener : public ::testing::Test {
protected:
    // Builds a complete search reply to own_, then sets the low opcode byte, so a test can break
    // one property and keep the rest valid.
    Bytes reply(const raw::Mac& from, const raw::NetworkSettings& s, uint16_t opcode = 2) {
        Bytes f = toBytes(raw::buildReply(from, s.ip, own_, {192, 168, 1, 20},
                                          raw::bytesOf(raw::makeSearchReply(s))));
        f[21] = uint8_t(opcode);
        return f;
    }
    std::string ip(int n) const { return reinterpret_cast<const char*>(&block_[70 * n + 2]); }

    const raw::Mac own_ = {0x02, 0x99, 0, 0, 0, 1};
    // The collector writes straight into this block. It starts zeroed for each test, so any byte
    // that is not zero was written by the collector or by the test itself.
    alignas(8) std::array<uint8_t, raw::kResultBlockSize> block_{};
};

TEST_F(Listener, FramesThatAreNotNewTaggedRepliesLeaveNoTrace) {
    link::rawnet::Collector c(block_, false, own_);
    const raw::Mac peer = {0x02, 1, 2, 3, 4, 5};
    // Takes one good reply first, so the count of 1 below shows that the later frames were ignored
    // and not that nothing is ever taken.
    c.take(reply(peer, settings({10, 0, 0, 1})));
    Bytes cut = reply(peer, settings({10, 0, 0, 4}));
    // The tag runs from offset 43 to 54, so 50 bytes end in the middle of it.
    cut.resize(50);
    struct Case {
        const char* what;
        Bytes frame;
    } ignored[] = {
        {"same sender IP again", reply({0x02, 9, 9, 9, 9, 9}, settings({10, 0, 0, 1}, 2, 2))},
        {"opcode 1", reply(peer, settings({10, 0, 0, 2}), 1)},
        {"own MAC", reply(own_, settings({10, 0, 0, 3}))},
        {"cut before the tag ends", cut},
        {"set acknowledgement in a search",
         toBytes(raw::buildReply(peer, {10, 0, 0, 5}, own_, {}, raw::makeSetAck()))},
    };
    for (const Case& k : ignored) {
        c.take(k.frame);
        EXPECT_EQ(c.count(), 1u) << k.what;
    }
    EXPECT_EQ(ip(0), "10.0.0.1");
    // The repeat came from another MAC with mode and protocol 2. A 1 here means the sender IP
    // decides what counts as a repeat and that the earlier record is not overwritten.
    EXPECT_EQ(block_[70 * 0], 1) << "the first answer stays";
    EXPECT_TRUE(std::all_of(block_.begin() + 70, block_.end(), [](uint8_t b) { return !b; }));
}

TEST_F(Listener, AtMost1023ResultsAndRecord1023KeepsTheAcknowledgementByte) {
    block_[raw::kAckOffset] = 0xAB;  // whatever it holds is not a result's
    link::rawnet::Collector c(block_, false, own_);
    // Offers 1100 replies, 77 over the limit. The number is split over two octets of MAC and IP,
    // so no two senders are alike and the limit, not the repeat rule, ends the taking.
    for (int n = 0; n < 1100; ++n)
        c.take(reply({0x02, 0, 0, 0, uint8_t(n >> 8), uint8_t(n)},
                     settings({10, 1, uint8_t(n >> 8), uint8_t(n)})));
    EXPECT_EQ(c.count(), 1023u);
    // Index 1022 is the last record: 1022 = 3 * 256 + 254.
    EXPECT_EQ(ip(1022), "10.1.3.254");
    EXPECT_EQ(block_[raw::kAckOffset], 0xAB);
    EXPECT_TRUE(std::all_of(block_.begin() + raw::kAckOffset + 1, block_.end(),
                            [](uint8_t b) { return !b; }));
}

// Stricter than a search, which accepts a reply with a wrong length byte: here length, tag and sum
// must all be right. Offsets count within the payload, so 12 is the last tag character and 13 the
// sum.
TEST_F(Listener, SetModeTakesOnlyAWholeAcknowledgement) {
    const raw::Mac peer = {0x02, 1, 2, 3, 4, 5};
    auto ack = raw::makeSetAck();
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
        uint8_t expected;
    } cases[] = {
        {"whole", 0, 12, 255}, {"length", 0, 11, 0}, {"tag", 12, 'G', 0}, {"sum", 13, 0, 0}};
    for (const Case& k : cases) {
        // Cleared per case, or the 255 of the first one would still be there for the others.
        block_.fill(0);
        link::rawnet::Collector c(block_, true, own_);
        auto payload = ack;
        payload[k.offset] = k.value;
        c.take(toBytes(raw::buildReply(peer, {10, 0, 0, 1}, own_, {}, payload)));
        c.take(reply(peer, settings({10, 0, 0, 1})));  // a search answer is no result here
        EXPECT_EQ(block_[raw::kAckOffset], k.expected) << k.what;
        EXPECT_EQ(c.count(), 0u);
        // Byte 2 is where the first record's IP text would begin, so zero means that the search
        // answer left no record.
        EXPECT_EQ(block_[2], 0) << k.what;
    }
    // Not from the adapter itself, and not a request.
    block_.fill(0);
    // Both frames carry the acknowledgement that was accepted above; only the sender MAC of one
    // and the opcode of the other can cause the refusal.
    link::rawnet::Collector c(block_, true, own_);
    c.take(toBytes(raw::buildReply(own_, {10, 0, 0, 1}, own_, {}, ack)));
    Bytes request = toBytes(raw::buildReply(peer, {10, 0, 0, 1}, own_, {}, ack));
    request[21] = 1;
    c.take(request);
    EXPECT_EQ(block_[raw::kAckOffset], 0);
}

TEST(RawEthernetCalls, BadArgumentsAreRefusedBeforeAnythingChanges) {
    // 41 bytes are three more than the 38 that a set payload has in the frame.
    const Bytes payload(41, 0);
    EXPECT_EQ(_QV_NET_LED_GetNetCard(nullptr), GLOW_RAW_BAD_ARGUMENT);
    EXPECT_EQ(_QV_NET_LED_SendArpPacket(1, 2, nullptr, 0), GLOW_RAW_BAD_ARGUMENT);
    EXPECT_EQ(_QV_NET_LED_SendArpPacket(1, 1, payload.data(), 41), GLOW_RAW_BAD_ARGUMENT);
    // A null pointer with a length is refused, while null with length 0 is the normal form of a
    // search.
    EXPECT_EQ(_QV_NET_LED_SendArpPacket(1, 1, nullptr, 38), GLOW_RAW_BAD_ARGUMENT);
    EXPECT_EQ(_QV_NET_LED_GetNetIP(nullptr), nullptr);
    // Without a listing there is no adapter 1.
    EXPECT_EQ(_QV_NET_LED_SendArpPacket(1, 0, nullptr, 0), GLOW_RAW_NO_ADAPTER);
}

}  // namespace
}  // namespace glow
