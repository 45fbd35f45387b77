// The command frame shared by every controller exchange:
//
//   0  start bytes F5 F5 F5 55     12  length L = 5 + payload length (LE)
//   4  route word (LE)             14  packet index
//   6  zone number                 15  last packet index
//   7  crossing number             16  type 'G' read / 'T' write
//   8  reserved (2)                17  command code ('/' = notification)
//   10 multi-packet flag           18  status
//   11 fixed 1                     19  reserved (2)
//   21 payload (L - 5)  ...  then CRC-16/ARC over 4 .. 15+L (LE), end byte 5A
//
// A frame is L + 19 bytes and never longer than 1024.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "le.h"

namespace glow::frame {

inline constexpr size_t kMaxFrame = 1024;
inline constexpr size_t kHeaderSize = 18;
inline constexpr size_t kPayloadOffset = 21;
inline constexpr size_t kOverhead = 24;
inline constexpr size_t kMaxPayload = kMaxFrame - kOverhead;
inline constexpr uint16_t kMaxLength = uint16_t(kMaxPayload + 5);
inline constexpr uint8_t kStart[4] = {0xF5, 0xF5, 0xF5, 0x55};
inline constexpr uint8_t kTypeRead = 'G';
inline constexpr uint8_t kTypeWrite = 'T';
inline constexpr uint8_t kCodeNotification = '/';
inline constexpr uint8_t kEndByte = 0x5A;

inline constexpr size_t kOffsetRoute = 4;
inline constexpr size_t kOffsetZone = 6;
inline constexpr size_t kOffsetCrossing = 7;
inline constexpr size_t kOffsetMultiPacket = 10;
inline constexpr size_t kOffsetLength = 12;
inline constexpr size_t kOffsetPacketIndex = 14;
inline constexpr size_t kOffsetLastPacket = 15;
inline constexpr size_t kOffsetType = 16;
inline constexpr size_t kOffsetCode = 17;
inline constexpr size_t kOffsetStatus = 18;

// Offsets 0..17 of a frame: what a caller hands to an exchange.
struct Header {
    uint8_t start[4] = {0, 0, 0, 0};
    le16 route;
    uint8_t zone = 0;
    uint8_t crossing = 0;
    uint8_t reserved8[2] = {0, 0};
    uint8_t multiPacket = 0;
    uint8_t fixed = 1;
    le16 length{5};
    uint8_t packetIndex = 0;
    uint8_t lastPacket = 0;
    uint8_t type = kTypeRead;
    uint8_t code = 0;
};
static_assert(sizeof(Header) == kHeaderSize);
static_assert(offsetof(Header, route) == kOffsetRoute);
static_assert(offsetof(Header, multiPacket) == kOffsetMultiPacket);
static_assert(offsetof(Header, length) == kOffsetLength);
static_assert(offsetof(Header, type) == kOffsetType);
static_assert(offsetof(Header, code) == kOffsetCode);

// A request header with the fixed bytes set and length 5 + payloadLength.
Header makeHeader(uint16_t route, uint8_t zone, uint8_t crossing, uint8_t type, uint8_t code,
                  size_t payloadLength = 0);

// Total byte count of a frame whose length field is L.
constexpr size_t frameSize(uint16_t length) { return size_t(length) + 19; }

// The read request: the 18 header bytes with start bytes set, type 'G',
// status and reserved bytes 0, CRC over 4..20, end byte. Always 24 bytes,
// whatever the header's length field says. Returns the size.
size_t buildReadRequest(std::span<const uint8_t, kHeaderSize> header,
                        std::span<uint8_t, kMaxFrame> out);

// The write request: header (type byte kept), payload of L - 5 bytes, CRC,
// end byte. Returns the size, or 0 when L is below 5 or the frame would
// exceed 1024 bytes (nothing is built then).
size_t buildWriteRequest(std::span<const uint8_t, kHeaderSize> header, const uint8_t* payload,
                         std::span<uint8_t, kMaxFrame> out);

// Any frame: header fields from `header` (its length is replaced by 5 + the
// payload's size), the status byte, the payload, CRC and end byte. Returns the
// size, or 0 when the payload is longer than 1000 bytes or out is too small.
size_t build(const Header& header, uint8_t status, std::span<const uint8_t> payload,
             std::span<uint8_t> out);

// What an exchange does with a reply that passed its checks.
enum class ReplyCopy { None, Payload, WholeFrame };

struct ReplyCheck {
    int32_t result = 0;  // status byte (0..255) or a negative link error
    ReplyCopy copy = ReplyCopy::None;
    size_t offset = 0;  // bytes to copy: reply[offset, offset + size)
    size_t size = 0;
};

// Checks a reply of `reply.size()` bytes against the request's command code,
// in this order: byte count = L + 19 (-6), CRC (-10), start bytes (-4),
// command code and, for a read, type 'G' (-5); a write answered with a type
// other than 'T' is copied whole for codes 0x80 and 0x33 and otherwise -7.
ReplyCheck checkReply(std::span<const uint8_t> reply, uint8_t requestCode, bool isRead);

// True when the bytes are a whole frame: L + 19 bytes, start bytes, CRC.
bool isValidFrame(std::span<const uint8_t> bytes);

// Payload of a whole frame (offset 21, L - 5 bytes; empty when L < 5).
std::span<const uint8_t> payloadOf(std::span<const uint8_t> frame);

// Splits a TCP byte stream into frames by their start bytes and length field.
// Bytes before a start sequence, and start sequences whose length field is
// impossible (L < 5 or a frame above 1024 bytes), are dropped, so the stream
// resynchronises on garbage. A frame split over several receives is joined;
// several frames in one receive are delivered one by one.
class StreamFramer {
public:
    // What was dropped since the last clearDropped(), so that a caller can
    // tell garbage from silence.
    struct Dropped {
        bool withoutStart = false;  // bytes that were no start sequence
        bool badLength = false;     // a start sequence with an impossible length field
    };

    template <typename OnFrame>
    void feed(std::span<const uint8_t> bytes, OnFrame&& onFrame) {
        while (!bytes.empty()) {
            size_t take = std::min(bytes.size(), sizeof(buffer_) - used_);
            for (size_t i = 0; i < take; ++i) buffer_[used_ + i] = bytes[i];
            used_ += take;
            bytes = bytes.subspan(take);
            for (;;) {
                size_t size = nextFrame();
                if (size == 0) break;
                onFrame(std::span<const uint8_t>(buffer_, size));
                consume(size);
            }
        }
    }
    void reset() { used_ = 0; }
    size_t buffered() const { return used_; }
    // True when the buffered bytes begin a frame (a whole start sequence)
    // that has not arrived in full.
    bool holdsPartialFrame() const { return used_ >= sizeof kStart; }
    Dropped dropped() const { return dropped_; }
    void clearDropped() { dropped_ = {}; }

private:
    // Size of a complete frame at the front after resynchronising, else 0.
    size_t nextFrame();
    void consume(size_t n);

    uint8_t buffer_[2 * kMaxFrame];
    size_t used_ = 0;
    Dropped dropped_;
};

}  // namespace glow::frame
