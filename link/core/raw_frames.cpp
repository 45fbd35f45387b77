/*
 * Builds and takes apart ARP frames and their tagged payloads by copying byte-aligned structs to
 * and from flat arrays. Outgoing frames start as an ArpHeader that is laid over a zeroed buffer,
 * and a payload then goes in behind it. Incoming frames go through parseArp, whose 40-byte payload
 * area is wide enough for the tag checks and both payload parsers. Nothing here keeps state, and a
 * parser that rejects its input returns an empty optional.
 */
#include "raw_frames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace glow::raw {
namespace {

// N must be at least 42, or the header copy would run past the array. Bytes behind the header stay
// zero, so a short payload needs no padding of its own.
template <size_t N>
std::array<uint8_t, N> frameWith(const ArpHeader& header) {
    std::array<uint8_t, N> out{};
    std::memcpy(out.data(), &header, sizeof header);
    return out;
}

ArpHeader requestHeader(const Mac& mac, const Ipv4& sender) {
    ArpHeader h;
    h.destination = kBroadcastMac;
    h.source = mac;
    h.senderMac = mac;
    h.senderIp = sender;
    return h;  // target MAC and IP zero
}

// Leaves byte 0 untested because its meaning differs: 12 in a search or acknowledgement, 32 in a
// set payload. The comparison reads tag.size() payload bytes, so the size check holds only for
// tags of kTagSize characters.
bool hasTag(std::span<const uint8_t> payload, std::string_view tag) {
    return payload.size() >= 1 + kTagSize &&
           std::equal(tag.begin(), tag.end(), payload.begin() + 1,
                      [](char a, uint8_t b) { return uint8_t(a) == b; });
}

// The search tag's characters add up to 743, which leaves 231 in eight bits; the set tag's add up
// to 756, which leaves 244.
uint8_t tagSum(std::string_view tag) {
    return sum8({reinterpret_cast<const uint8_t*>(tag.data()), tag.size()});
}

// Length byte 12, the tag and its sum.
bool isTagged(std::span<const uint8_t> payload, std::string_view tag) {
    return payload.size() >= 2 + kTagSize && payload[0] == kTagSize && hasTag(payload, tag) &&
           payload[1 + kTagSize] == tagSum(tag);
}

void putDotted(char (&field)[16], const Ipv4& ip) {
    std::snprintf(field, sizeof field, "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
}

}  // namespace

std::string dottedText(const Ipv4& ip) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
    return text;
}

uint8_t sum8(std::span<const uint8_t> bytes) {
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum = uint8_t(sum + b);
    return sum;
}

std::array<uint8_t, kProbeSize> buildProbe(const Ipv4& own) {
    ArpHeader h;
    h.destination = kBroadcastMac;
    h.senderIp = kProbeSenderIp;
    h.targetIp = own;
    return frameWith<kProbeSize>(h);
}

std::array<uint8_t, kRequestSize> buildSearch(const Mac& mac, const Ipv4& sender) {
    auto out = frameWith<kRequestSize>(requestHeader(mac, sender));
    uint8_t* p = out.data() + kArpHeaderSize;
    p[0] = kTagSize;
    std::memcpy(p + 1, kSearchTag.data(), kTagSize);
    p[1 + kTagSize] = tagSum(kSearchTag);
    return out;
}

std::array<uint8_t, kRequestSize> buildSet(const Mac& mac, const Ipv4& sender,
                                           std::span<const uint8_t> payload) {
    auto out = frameWith<kRequestSize>(requestHeader(mac, sender));
    std::copy_n(payload.begin(), std::min(payload.size(), kRequestPayloadSize),
                out.begin() + kArpHeaderSize);
    return out;
}

std::array<uint8_t, kReplySize> buildReply(const Mac& fromMac, const Ipv4& fromIp, const Mac& toMac,
                                           const Ipv4& toIp, std::span<const uint8_t> payload) {
    ArpHeader h;
    h.destination = toMac;
    h.source = fromMac;
    // The opcode is big-endian, so the low byte is the second one; the first keeps its default 0.
    h.opcode[1] = uint8_t(kOpReply);
    h.senderMac = fromMac;
    h.senderIp = fromIp;
    h.targetMac = toMac;
    h.targetIp = toIp;
    auto out = frameWith<kReplySize>(h);
    std::copy_n(payload.begin(), std::min(payload.size(), kReplyPayloadSize),
                out.begin() + kArpHeaderSize);
    return out;
}

std::optional<ArpFrame> parseArp(std::span<const uint8_t> frame) {
    if (frame.size() < kArpHeaderSize) return std::nullopt;
    ArpHeader h;
    std::memcpy(&h, frame.data(), sizeof h);
    if (h.etherType[0] != 0x08 || h.etherType[1] != 0x06) return std::nullopt;
    ArpFrame f;
    f.opcode = uint16_t(h.opcode[0] << 8 | h.opcode[1]);
    f.sourceMac = h.source;
    f.senderMac = h.senderMac;
    f.senderIp = h.senderIp;
    f.targetMac = h.targetMac;
    f.targetIp = h.targetIp;
    auto rest = frame.subspan(kArpHeaderSize);
    // A 60-byte frame supplies 18 payload bytes and the other 22 stay zero; bytes past offset 81
    // are ignored.
    std::copy_n(rest.begin(), std::min(rest.size(), kReplyPayloadSize), f.payload.begin());
    return f;
}

bool isSearchPayload(std::span<const uint8_t> payload) {
    return isTagged(payload, kSearchTag);
}

std::optional<NetworkSettings> parseSearchReply(std::span<const uint8_t> payload) {
    // In a reply the settings begin at byte 13, where a search request holds its tag sum, so
    // isTagged would misread the work mode as a sum.
    if (payload.size() < sizeof(SearchReply) || !hasTag(payload, kSearchTag)) return std::nullopt;
    NetworkSettings s;
    std::memcpy(&s, payload.data() + offsetof(SearchReply, settings), sizeof s);
    return s;
}

SearchReply makeSearchReply(const NetworkSettings& settings) {
    SearchReply r;
    r.settings = settings;
    return r;
}

std::array<uint8_t, kReplyPayloadSize> makeSetAck() {
    std::array<uint8_t, kReplyPayloadSize> p{};
    p[0] = kTagSize;
    std::memcpy(p.data() + 1, kSetTag.data(), kTagSize);
    p[1 + kTagSize] = tagSum(kSetTag);
    return p;
}

bool isSetAck(std::span<const uint8_t> payload) {
    return isTagged(payload, kSetTag);
}

SetPayload makeSetPayload(const Ipv4& current, const NetworkSettings& settings) {
    SetPayload p;
    p.current = current;
    p.settings = settings;
    // Must come after both assignments, since bytes 1..32 cover the tag (12), the current address
    // (4) and the settings (16).
    p.sum = sum8(bytesOf(p).subspan(1, 32));
    return p;
}

std::optional<SetPayload> parseSetPayload(std::span<const uint8_t> payload) {
    // 34 bytes are enough: the four trailing zeros may be missing, and they are neither copied nor
    // checked.
    if (payload.size() < offsetof(SetPayload, zero)) return std::nullopt;
    SetPayload p;
    std::memcpy(static_cast<void*>(&p), payload.data(), offsetof(SetPayload, zero));
    if (p.length != 32 || !hasTag(payload, kSetTag) || p.sum != sum8(payload.subspan(1, 32)))
        return std::nullopt;
    return p;
}

ResultRecord makeRecord(const NetworkSettings& settings) {
    ResultRecord r;
    r.workMode = settings.workMode;
    r.protocol = settings.protocol;
    putDotted(r.ip, settings.ip);
    putDotted(r.mask, settings.mask);
    putDotted(r.gateway, settings.gateway);
    // Copying the raw bytes keeps the port little-endian on any host: 5000 (0x1388) is stored as
    // 88 13.
    std::memcpy(r.port, settings.port.b, 2);
    return r;
}

}  // namespace glow::raw
