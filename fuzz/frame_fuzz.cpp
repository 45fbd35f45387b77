// Feeds an arbitrary TCP byte stream, cut into receives at arbitrary points,
// to the stream framer, and every frame it delivers to the reply checks.
// The framer delivers only frames that start with the start bytes and are as
// long as their possible length field says (the CRC is the checks' business),
// never more than it was given; the checks copy only bytes inside the reply.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "frame.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace glow::frame;
    if (size < 3) return 0;
    // Byte 0: the request's code; byte 1: read or write and the cut length.
    const uint8_t code = data[0];
    const bool isRead = data[1] & 1;
    const size_t cut = 1 + (data[1] >> 1);
    std::span<const uint8_t> stream(data + 2, size - 2);

    StreamFramer framer;
    size_t delivered = 0;
    for (size_t at = 0; at < stream.size(); at += cut) {
        framer.feed(stream.subspan(at, std::min(cut, stream.size() - at)),
                    [&](std::span<const uint8_t> frame) {
                        require(frame.size() >= frameSize(5) && frame.size() <= kMaxFrame);
                        require(std::equal(kStart, kStart + 4, frame.begin()));
                        require(frame.size() == frameSize(glow::readLe16(frame.data() + kOffsetLength)));
                        delivered += frame.size();
                        std::span<const uint8_t> payload = payloadOf(frame);
                        require(payload.empty() ||
                                (payload.data() >= frame.data() &&
                                 payload.data() + payload.size() <= frame.data() + frame.size()));
                        ReplyCheck check = checkReply(frame, code, isRead);
                        require(check.result >= -10 && check.result <= 255);
                        if (check.copy != ReplyCopy::None)
                            require(check.offset + check.size <= frame.size());
                    });
        require(framer.buffered() <= 2 * kMaxFrame);
    }
    require(delivered <= stream.size());

    // The checks alone, on the raw bytes as a whole reply.
    ReplyCheck check = checkReply(stream, code, isRead);
    if (check.copy != ReplyCopy::None) require(check.offset + check.size <= stream.size());
    std::span<const uint8_t> payload = payloadOf(stream);
    require(payload.empty() || payload.data() + payload.size() <= stream.data() + stream.size());
    return 0;
}
