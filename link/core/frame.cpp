/*
 * Builds command frames, checks replies and cuts a received byte stream into frames. The builders
 * place header and payload first and the CRC last, because the CRC covers both; a size of 0 means
 * the frame was refused. StreamFramer tests only start bytes and length, so what it delivers still
 * needs checkReply() or isValidFrame() for the CRC. The end byte is written but not compared on
 * receipt.
 */
#include "frame.h"

#include <algorithm>
#include <cstring>

#include "crc16.h"

namespace glow::frame {
namespace {

// Call this last, with room for length + 19 bytes. The CRC skips the four start bytes: for length
// 5 it covers the 17 bytes 4..20, goes to 21 and 22, and the end byte to 23.
void seal(uint8_t* frame, uint16_t length) {
    std::memcpy(frame, kStart, sizeof kStart);
    uint16_t crc = crc16Arc(std::span<const uint8_t>(frame + 4, size_t(length) + 12));
    writeLe16(frame + 16 + length, crc);
    frame[18 + length] = kEndByte;
}

bool hasStart(const uint8_t* p) { return std::memcmp(p, kStart, sizeof kStart) == 0; }

}  // namespace

Header makeHeader(uint16_t route, uint8_t zone, uint8_t crossing, uint8_t type, uint8_t code,
                  size_t payloadLength) {
    Header h;
    std::memcpy(h.start, kStart, sizeof kStart);
    h.route = route;
    h.zone = zone;
    h.crossing = crossing;
    h.type = type;
    h.code = code;
    h.length = uint16_t(5 + payloadLength);
    return h;
}

size_t buildReadRequest(std::span<const uint8_t, kHeaderSize> header,
                        std::span<uint8_t, kMaxFrame> out) {
    std::fill(out.begin(), out.end(), 0);
    std::copy(header.begin(), header.end(), out.begin());
    out[kOffsetType] = kTypeRead;
    out[18] = out[19] = out[20] = 0;
    // The length field stays as the caller gave it; the CRC covers 4..20.
    std::memcpy(out.data(), kStart, sizeof kStart);
    writeLe16(out.data() + 21, crc16Arc(std::span<const uint8_t>(out.data() + 4, 17)));
    out[23] = kEndByte;
    return 24;
}

size_t buildWriteRequest(std::span<const uint8_t, kHeaderSize> header, const uint8_t* payload,
                         std::span<uint8_t, kMaxFrame> out) {
    uint16_t length = readLe16(header.data() + kOffsetLength);
    if (length < 5 || frameSize(length) > kMaxFrame) return 0;
    // The header ends at byte 17, so this also zeroes the status and reserved bytes 18..20, which
    // the CRC includes.
    std::fill(out.begin(), out.end(), 0);
    std::copy(header.begin(), header.end(), out.begin());
    if (length > 5) std::memcpy(out.data() + kPayloadOffset, payload, length - 5);
    seal(out.data(), length);
    return frameSize(length);
}

size_t build(const Header& header, uint8_t status, std::span<const uint8_t> payload,
             std::span<uint8_t> out) {
    // Tested before the cast below, so the 16-bit length cannot wrap.
    if (payload.size() > kMaxPayload) return 0;
    uint16_t length = uint16_t(payload.size() + 5);
    size_t size = frameSize(length);
    if (out.size() < size) return 0;
    std::memcpy(out.data(), &header, kHeaderSize);
    writeLe16(out.data() + kOffsetLength, length);
    out[kOffsetStatus] = status;
    out[19] = out[20] = 0;
    if (!payload.empty()) std::memcpy(out.data() + kPayloadOffset, payload.data(), payload.size());
    seal(out.data(), length);
    return size;
}

ReplyCheck checkReply(std::span<const uint8_t> reply, uint8_t requestCode, bool isRead) {
    const size_t count = reply.size();
    // The minimum of 19 must come first: it keeps the length field readable and count - 7 from
    // wrapping below zero.
    if (count < 19 || count != frameSize(readLe16(reply.data() + kOffsetLength))) return {-6};
    uint16_t crc = crc16Arc(reply.subspan(4, count - 7));
    if (crc != readLe16(reply.data() + count - 3)) return {-10};
    if (!hasStart(reply.data())) return {-4};
    const uint8_t code = reply[kOffsetCode];
    const uint8_t type = reply[kOffsetType];
    const int32_t status = reply[kOffsetStatus];
    if (code != requestCode) return {-5};
    if (isRead) {
        if (type != kTypeRead) return {-5};
        size_t payload = count >= kOverhead ? count - kOverhead : 0;
        return {status, ReplyCopy::Payload, kPayloadOffset, payload};
    }
    if (type == kTypeWrite) return {status};
    // For these two codes a reply of another type is accepted and handed over from byte 0, header
    // included.
    if (requestCode == 0x80 || requestCode == 0x33) return {status, ReplyCopy::WholeFrame, 0, count};
    return {-7};
}

bool isValidFrame(std::span<const uint8_t> bytes) {
    if (bytes.size() < 19 || bytes.size() != frameSize(readLe16(bytes.data() + kOffsetLength)))
        return false;
    if (!hasStart(bytes.data())) return false;
    return crc16Arc(bytes.subspan(4, bytes.size() - 7)) == readLe16(bytes.data() + bytes.size() - 3);
}

std::span<const uint8_t> payloadOf(std::span<const uint8_t> frame) {
    if (frame.size() < kOverhead) return {};
    return frame.subspan(kPayloadOffset, frame.size() - kOverhead);
}

size_t StreamFramer::nextFrame() {
    for (;;) {
        // Drop everything before the first start sequence (or a partial one at the end).
        size_t start = 0;
        while (start < used_) {
            // Near the end fewer than four bytes are compared, so a split start sequence survives:
            // of 00 F5 F5 only the 00 is dropped, and the next receive can complete the rest.
            size_t n = std::min(sizeof kStart, used_ - start);
            if (std::memcmp(buffer_ + start, kStart, n) == 0) break;
            ++start;
        }
        if (start > 0) {
            consume(start);
            dropped_.withoutStart = true;
        }
        if (used_ < kOffsetLength + 2) return 0;
        uint16_t length = readLe16(buffer_ + kOffsetLength);
        // The upper limit also keeps feed() moving: an unfinished frame holds at most 1023 bytes,
        // so the 2048-byte buffer has room for more.
        if (length < 5 || frameSize(length) > kMaxFrame) {
            // One byte rather than the whole claimed frame, since a real start sequence may lie
            // just behind.
            consume(1);  // not a frame: look for the next start sequence
            dropped_.badLength = true;
            continue;
        }
        return used_ >= frameSize(length) ? frameSize(length) : 0;
    }
}

// Moves the remaining bytes to the front, which overwrites the span given to onFrame; a callback
// must copy what it wants to keep.
void StreamFramer::consume(size_t n) {
    n = std::min(n, used_);
    std::memmove(buffer_, buffer_ + n, used_ - n);
    used_ -= n;
}

}  // namespace glow::frame
