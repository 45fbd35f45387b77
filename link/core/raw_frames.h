// Raw Ethernet search and setting: broadcast ARP requests that carry a tagged
// payload, the ARP replies with which controllers answer, the set payload, and
// the two caller blocks of the library's raw Ethernet exports (adapter list and
// result block). Shared by glowlink, glowsim, glowdesk and glowctl.
//
// Every frame is Ethernet II with an ARP packet, header fields big-endian:
//
//    0  destination MAC          20  opcode (1 request, 2 reply)
//    6  source MAC               22  sender MAC
//   12  ethertype 08 06          28  sender IP
//   14  hardware type 00 01      32  target MAC
//   16  protocol type 08 00      38  target IP
//   18  hardware size 6          42  tagged payload (requests 38 bytes, replies 40)
//   19  protocol size 4
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "le.h"

namespace glow::raw {

using Mac = std::array<uint8_t, 6>;
using Ipv4 = std::array<uint8_t, 4>;  // first octet first

inline constexpr size_t kArpHeaderSize = 42;
inline constexpr size_t kProbeSize = 60;
inline constexpr size_t kRequestSize = 80;
inline constexpr size_t kRequestPayloadSize = kRequestSize - kArpHeaderSize;  // 38
inline constexpr size_t kReplyPayloadSize = 40;
inline constexpr size_t kReplySize = kArpHeaderSize + kReplyPayloadSize;  // 82
inline constexpr uint16_t kEtherTypeArp = 0x0806;
inline constexpr uint16_t kOpRequest = 1;
inline constexpr uint16_t kOpReply = 2;
inline constexpr size_t kTagSize = 12;
inline constexpr std::string_view kSearchTag = "QVLED-2017-G";
inline constexpr std::string_view kSetTag = "QVLED-2017-T";
// The sender IP of the address probe.
inline constexpr Ipv4 kProbeSenderIp = {112, 112, 112, 112};
inline constexpr Mac kBroadcastMac = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The Ethernet and ARP headers as they lie in a frame.
struct ArpHeader {
    Mac destination{};
    Mac source{};
    uint8_t etherType[2] = {0x08, 0x06};
    uint8_t hardwareType[2] = {0x00, 0x01};
    uint8_t protocolType[2] = {0x08, 0x00};
    uint8_t hardwareSize = 6;
    uint8_t protocolSize = 4;
    uint8_t opcode[2] = {0x00, 0x01};
    Mac senderMac{};
    Ipv4 senderIp{};
    Mac targetMac{};
    Ipv4 targetIp{};
};
static_assert(sizeof(ArpHeader) == kArpHeaderSize);
static_assert(offsetof(ArpHeader, opcode) == 20);
static_assert(offsetof(ArpHeader, senderMac) == 22);
static_assert(offsetof(ArpHeader, senderIp) == 28);
static_assert(offsetof(ArpHeader, targetIp) == 38);

// A received ARP frame: its header and its payload area, zero where the
// frame was shorter than 82 bytes.
struct ArpFrame {
    uint16_t opcode = 0;
    Mac sourceMac{};
    Mac senderMac{};
    Ipv4 senderIp{};
    Mac targetMac{};
    Ipv4 targetIp{};
    std::array<uint8_t, kReplyPayloadSize> payload{};
};

// The Ethernet settings a controller reports and takes: the first 16 bytes of
// the network parameter block (command 0x03).
struct NetworkSettings {
    uint8_t workMode = 0;  // 1 server, 2 client
    uint8_t protocol = 0;  // 1 TCP, 2 UDP
    Ipv4 ip{};
    Ipv4 mask{};
    Ipv4 gateway{};
    le16 port;
};
static_assert(sizeof(NetworkSettings) == 16);
static_assert(offsetof(NetworkSettings, port) == 14);

// The payload of a controller's answer to a search (40 bytes).
struct SearchReply {
    uint8_t tagLength = kTagSize;
    char tag[kTagSize] = {'Q', 'V', 'L', 'E', 'D', '-', '2', '0', '1', '7', '-', 'G'};
    NetworkSettings settings;
    uint8_t zero[11] = {};
};
static_assert(sizeof(SearchReply) == kReplyPayloadSize);
static_assert(offsetof(SearchReply, settings) == 13);

// The set payload (38 bytes) that carries new settings to the controller
// whose IP address is `current`.
struct SetPayload {
    uint8_t length = 32;  // bytes 1..32
    char tag[kTagSize] = {'Q', 'V', 'L', 'E', 'D', '-', '2', '0', '1', '7', '-', 'T'};
    Ipv4 current{};
    NetworkSettings settings;
    uint8_t sum = 0;  // 8-bit sum of bytes 1..32
    uint8_t zero[4] = {};
};
static_assert(sizeof(SetPayload) == kRequestPayloadSize);
static_assert(offsetof(SetPayload, current) == 13);
static_assert(offsetof(SetPayload, settings) == 17);
static_assert(offsetof(SetPayload, sum) == 33);

// One record of the result block (70 bytes): dotted texts, NUL-terminated.
struct ResultRecord {
    uint8_t workMode = 0;
    uint8_t protocol = 0;
    char ip[16] = {};
    char mask[16] = {};
    char gateway[16] = {};
    uint8_t port[2] = {0, 0};  // little-endian, as received
    uint8_t zero[18] = {};
};
static_assert(sizeof(ResultRecord) == 70);
static_assert(offsetof(ResultRecord, ip) == 2);
static_assert(offsetof(ResultRecord, mask) == 18);
static_assert(offsetof(ResultRecord, gateway) == 34);
static_assert(offsetof(ResultRecord, port) == 50);

inline constexpr size_t kResultRecords = 1024;
inline constexpr size_t kResultBlockSize = kResultRecords * sizeof(ResultRecord);  // 71,680
// Byte 0 of the last record is not a result: it is the set acknowledgement.
inline constexpr size_t kMaxResults = kResultRecords - 1;
inline constexpr size_t kAckOffset = kMaxResults * sizeof(ResultRecord);
inline constexpr uint8_t kAcknowledged = 255;
static_assert(kResultBlockSize == 71680);

// One entry of the adapter list (271 bytes).
struct AdapterEntry {
    char ip[16] = {};     // the adapter's first IPv4 address as dotted text, or empty
    char name[255] = {};  // "<system name> <description>"
};
static_assert(sizeof(AdapterEntry) == 271);
inline constexpr size_t kAdapterEntries = 16;
inline constexpr size_t kAdapterListSize = kAdapterEntries * sizeof(AdapterEntry);  // 4,336
static_assert(kAdapterListSize == 4336);

// "%d.%d.%d.%d", first octet first.
std::string dottedText(const Ipv4& ip);
// The 8-bit sum of the bytes, carries dropped.
uint8_t sum8(std::span<const uint8_t> bytes);

// The 60-byte probe that asks who has `own`, from MAC zero and 112.112.112.112.
std::array<uint8_t, kProbeSize> buildProbe(const Ipv4& own);
// The 80-byte search frame from `mac` / `sender`.
std::array<uint8_t, kRequestSize> buildSearch(const Mac& mac, const Ipv4& sender);
// The 80-byte set frame: the first 38 bytes of `payload` at 42..79, zeros behind.
std::array<uint8_t, kRequestSize> buildSet(const Mac& mac, const Ipv4& sender,
                                           std::span<const uint8_t> payload);
// An 82-byte ARP reply from `fromMac`/`fromIp` to `toMac`/`toIp` with the
// first 40 bytes of `payload`.
std::array<uint8_t, kReplySize> buildReply(const Mac& fromMac, const Ipv4& fromIp, const Mac& toMac,
                                           const Ipv4& toIp, std::span<const uint8_t> payload);

// An Ethernet II ARP frame of at least 42 bytes, or nothing.
std::optional<ArpFrame> parseArp(std::span<const uint8_t> frame);

// Whether a request payload (38 or more bytes) is a search: length 12, the
// search tag and its sum.
bool isSearchPayload(std::span<const uint8_t> payload);
// Settings from a reply payload whose bytes 1..12 are the search tag (the
// length byte and the sum are not part of the test).
std::optional<NetworkSettings> parseSearchReply(std::span<const uint8_t> payload);
SearchReply makeSearchReply(const NetworkSettings& settings);

// The acknowledgement of a setting: 12, the set tag, its sum, zeros.
std::array<uint8_t, kReplyPayloadSize> makeSetAck();
bool isSetAck(std::span<const uint8_t> payload);

SetPayload makeSetPayload(const Ipv4& current, const NetworkSettings& settings);
// A set payload whose length byte, tag and sum are right.
std::optional<SetPayload> parseSetPayload(std::span<const uint8_t> payload);

// A result record for the settings a controller reported.
ResultRecord makeRecord(const NetworkSettings& settings);

template <typename T>
std::span<const uint8_t> bytesOf(const T& value) {
    return {reinterpret_cast<const uint8_t*>(&value), sizeof(T)};
}

}  // namespace glow::raw
