// The command frame: CRC, request building, reply checks and TCP stream framing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crc16.h"
#include "frame.h"

namespace glow::frame {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a complete reply as a controller would send it. The frame adds 24 bytes to the payload,
// so 4 payload bytes give 28.
Bytes reply(uint8_t type, uint8_t code, uint8_t status, Bytes payload) {
    Header h = makeHeader(1, 3, 7, type, code);
    Bytes out(kMaxFrame);
    out.resize(build(h, status, payload, out));
    return out;
}

// 0xBB3D is the published check value of CRC-16/ARC for these nine characters. A wrong polynomial,
// start value or bit order would give another result.
TEST(Crc16Arc, CheckValueOfTheNineDigits) {
    const std::string digits = "123456789";
    EXPECT_EQ(crc16Arc({reinterpret_cast<const uint8_t*>(digits.data()), digits.size()}), 0xBB3D);
}

// The CRC takes eight bytes a step: every length, start offset and running
// value must give what the bit-by-bit definition gives.
TEST(Crc16Arc, AgreesWithTheBitwiseDefinitionForEveryLengthAndOffset) {
    auto bitwise = [](const uint8_t* p, size_t n, uint16_t crc) {
        for (size_t i = 0; i < n; ++i) {
            // The reflected form works from the lowest bit. For the single byte 0x01 and a start
            // of 0, the first step gives 0xA001 and the eighth gives 0xC0C1.
            crc ^= p[i];
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
        }
        return crc;
    };
    // Must hold the longest slice at the largest offset: 7 + 1024 = 1031 bytes.
    Bytes data(1100);
    uint32_t seed = 12345;
    // A fixed seed gives the same bytes in every run. Bits 16 to 23 are taken because the low bits
    // of such a generator repeat after short periods.
    for (uint8_t& b : data) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    // The offsets move the data off its alignment. The lengths lie around 8 and 16, so the
    // eight-byte step runs not at all, once or twice, with remainders such as 0, 1 and 7.
    for (size_t offset : {0u, 1u, 3u, 7u})
        for (size_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 1000u, 1024u})
            for (uint16_t start : {uint16_t(0), uint16_t(0xFFFF), uint16_t(0x1234)}) {
                const std::span<const uint8_t> slice(data.data() + offset, length);
                // A start value other than 0 stands for a CRC continued from an earlier piece of
                // data.
                EXPECT_EQ(crc16Arc(slice, start), bitwise(slice.data(), length, start))
                    << "offset " << offset << " length " << length << " start " << start;
            }
}

// Pins the wire format byte by byte: start bytes, header, length 05 00 for an empty payload, type
// 47 and code 09, then the CRC and the end byte 5A.
TEST(RequestBuilding, ReadOfTheClockIsTheKnownTwentyFourBytes) {
    Header h = makeHeader(1, 3, 7, kTypeRead, 0x09);
    uint8_t out[kMaxFrame];
    // The builder takes the header as its 18 raw bytes, so the struct's memory layout must equal
    // the wire layout.
    ASSERT_EQ(buildReadRequest(std::span<const uint8_t, 18>(reinterpret_cast<uint8_t*>(&h), 18), out),
              24u);
    const Bytes expected = {0xF5, 0xF5, 0xF5, 0x55, 0x01, 0x00, 0x03, 0x07, 0x00, 0x00, 0x00, 0x01,
                            0x05, 0x00, 0x00, 0x00, 0x47, 0x09, 0x00, 0x00, 0x00, 0xCD, 0x50, 0x5A};
    EXPECT_EQ(Bytes(out, out + 24), expected);
}

// The header says write and announces 28 payload bytes. The read builder still makes an empty
// request of 24 bytes, so a caller's leftover type or length cannot reach the wire.
TEST(RequestBuilding, ReadForcesTypeGAndIgnoresTheLengthField) {
    Header h = makeHeader(1, 3, 7, kTypeWrite, 0x01, 28);
    uint8_t out[kMaxFrame];
    ASSERT_EQ(buildReadRequest(std::span<const uint8_t, 18>(reinterpret_cast<uint8_t*>(&h), 18), out),
              24u);
    EXPECT_EQ(out[kOffsetType], kTypeRead);
    EXPECT_EQ(out[23], kEndByte);
}

TEST(RequestBuilding, WriteCarriesItsPayloadAndRefusesAnOversizedLength) {
    const Bytes payload = {1, 2, 3, 4};
    Header h = makeHeader(1, 3, 7, kTypeWrite, 0x09, payload.size());
    uint8_t out[kMaxFrame];
    // A view of h, not a copy: the length changed further down is seen by the second build without
    // making a new span.
    auto head = std::span<const uint8_t, 18>(reinterpret_cast<uint8_t*>(&h), 18);
    ASSERT_EQ(buildWriteRequest(head, payload.data(), out), 28u);
    // The length field holds the 4 payload bytes plus 5, and the frame is 19 bytes longer than
    // that field: 9 + 19 = 28.
    EXPECT_EQ(readLe16(out + kOffsetLength), 9);
    EXPECT_EQ(Bytes(out + 21, out + 25), payload);
    EXPECT_TRUE(isValidFrame({out, 28}));

    h.length = uint16_t(kMaxLength + 1);
    Bytes big(kMaxFrame, 0);
    // A size of 0 is how the builder reports a refusal, so callers must test for it before
    // sending.
    EXPECT_EQ(buildWriteRequest(head, big.data(), out), 0u);
}

// Each case gives the result and what the caller may copy. A reply can fail in several ways at
// once, so the order of the checks decides which code is returned.
TEST(ReplyCheck, OutcomesInTheirOrder) {
    struct Case {
        const char* what;
        Bytes bytes;
        uint8_t requestCode;
        bool isRead;
        int32_t result;
        ReplyCopy copy;
    };
    Bytes wrongStart = reply(kTypeRead, 0x09, 0, {1, 2, 3, 4});
    wrongStart[3] = 0x56;  // the CRC does not cover the start bytes
    Bytes badCrc = reply(kTypeRead, 0x09, 0, {1, 2, 3, 4});
    // Byte 22 is the second payload byte. Flipping it leaves the stored CRC as it was, so the two
    // no longer match while start, length and end stay correct.
    badCrc[22] ^= 0xFF;
    Bytes lengthSaysTwelve(30, 0);
    lengthSaysTwelve[kOffsetLength] = 12;  // 31 bytes expected, CRC garbage
    // A status other than 0 does not stop the copy: the read with status 3 still offers its
    // payload. A write offers the whole frame for a type G reply to 0x80 or 0x33, and refuses one
    // to 0x01 with -7.
    const std::vector<Case> cases = {
        {"30 bytes, length field 12", lengthSaysTwelve, 0x09, true, -6, ReplyCopy::None},
        {"empty reply", {}, 0x09, true, -6, ReplyCopy::None},
        {"CRC mismatch", badCrc, 0x09, true, -10, ReplyCopy::None},
        {"start bytes F5 F5 F5 56", wrongStart, 0x09, true, -4, ReplyCopy::None},
        {"read answered with type T", reply(kTypeWrite, 0x09, 0, {}), 0x09, true, -5, ReplyCopy::None},
        {"another command", reply(kTypeRead, 0x01, 0, {}), 0x09, true, -5, ReplyCopy::None},
        {"read with status 3", reply(kTypeRead, 0x09, 3, {9, 9}), 0x09, true, 3, ReplyCopy::Payload},
        {"write answered T", reply(kTypeWrite, 0x01, 0, {}), 0x01, false, 0, ReplyCopy::None},
        {"write 0x80 answered G", reply(kTypeRead, 0x80, 0, {5}), 0x80, false, 0,
         ReplyCopy::WholeFrame},
        {"write 0x33 answered G", reply(kTypeRead, 0x33, 2, {}), 0x33, false, 2,
         ReplyCopy::WholeFrame},
        {"write 0x01 answered G", reply(kTypeRead, 0x01, 0, {}), 0x01, false, -7, ReplyCopy::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReplyCheck check = checkReply(c.bytes, c.requestCode, c.isRead);
        EXPECT_EQ(check.result, c.result);
        EXPECT_EQ(check.copy, c.copy);
        if (c.copy == ReplyCopy::WholeFrame) {
            EXPECT_EQ(check.offset, 0u);
            EXPECT_EQ(check.size, c.bytes.size());
        }
        if (c.copy == ReplyCopy::Payload) {
            EXPECT_EQ(check.offset, kPayloadOffset);
            // For the read with status 3 the frame has 26 bytes, and 26 - 24 leaves the 2 payload
            // bytes.
            EXPECT_EQ(check.size, c.bytes.size() - kOverhead);
        }
    }
}

// Each test gets a new fixture and so an empty framer. Within a test the framer keeps its state
// between calls, which is what lets a frame span several receives.
class StreamFramerTest : public ::testing::Test {
protected:
    std::vector<Bytes> feed(const std::vector<Bytes>& pieces) {
        std::vector<Bytes> frames;
        for (const Bytes& piece : pieces)
            framer.feed(piece, [&](std::span<const uint8_t> f) { frames.emplace_back(f.begin(), f.end()); });
        return frames;
    }
    StreamFramer framer;
};

// The frame of 52 bytes is fed as ten pieces of 5 and one of 2, so the cuts fall inside the start
// sequence's header as well as in the payload.
TEST_F(StreamFramerTest, JoinsAFrameSplitOverReceives) {
    Bytes frame = reply(kTypeRead, 0x01, 0, Bytes(28, 7));
    std::vector<Bytes> pieces;
    for (size_t at = 0; at < frame.size(); at += 5)
        pieces.emplace_back(frame.begin() + at, frame.begin() + std::min(at + 5, frame.size()));
    auto frames = feed(pieces);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], frame);
    EXPECT_EQ(framer.buffered(), 0u);
}

// Two frames in one receive must give two callbacks in the order of arrival. An answer directly
// behind a notification is thus not lost.
TEST_F(StreamFramerTest, SplitsFramesThatArriveTogether) {
    Bytes notification = reply(kTypeRead, kCodeNotification, 0, {1, 0, 1, 3, 7});
    Bytes answer = reply(kTypeRead, 0x09, 0, {1, 2, 3, 4});
    Bytes both = notification;
    both.insert(both.end(), answer.begin(), answer.end());
    auto frames = feed({both});
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], notification);
    EXPECT_EQ(frames[1], answer);
}

// The broken start runs into the real one as F5 F5 F5 F5 F5 55, so the search must also find a
// start inside a run of F5. The length 65535 must be refused at once: waiting for that many bytes
// would swallow the good answer behind it.
TEST_F(StreamFramerTest, ResynchronisesOnGarbage) {
    Bytes answer = reply(kTypeRead, 0x09, 0, {1, 2, 3, 4});
    Bytes impossible = {0xF5, 0xF5, 0xF5, 0x55, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0xFF};  // L = 65535
    Bytes stream = {0x00, 0x12, 0xF5, 0xF5};  // noise, then a broken start
    stream.insert(stream.end(), impossible.begin(), impossible.end());
    stream.insert(stream.end(), answer.begin(), answer.end());
    auto frames = feed({stream});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], answer);
}

// The first receive ends in F5 F5 and the second begins with F5 55. The framer may drop the 33 but
// must keep the two bytes that could begin a frame.
TEST_F(StreamFramerTest, KeepsAStartSequenceCutAtTheEndOfAReceive) {
    Bytes answer = reply(kTypeRead, 0x09, 0, {1, 2, 3, 4});
    Bytes first = {0x33, 0xF5, 0xF5};
    Bytes second(answer.begin() + 2, answer.end());
    auto frames = feed({first, second});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], answer);
}

TEST_F(StreamFramerTest, NeverHoldsMoreThanTwoFramesOfGarbage) {
    // Every byte looks like the beginning of a start sequence. Only the last three can still
    // become one, so fewer than 4 bytes may stay buffered.
    Bytes noise(10 * kMaxFrame, 0xF5);
    auto frames = feed({noise});
    EXPECT_TRUE(frames.empty());
    EXPECT_LT(framer.buffered(), 4u);
}

// What was thrown away tells garbage from silence once a wait ends.
TEST_F(StreamFramerTest, RecordsWhatItDropped) {
    Bytes answer = reply(kTypeRead, 0x09, 0, {1, 2, 3, 4});
    Bytes impossible = answer;
    impossible[kOffsetLength] = 2;
    Bytes badStart = answer;
    badStart[3] = 0x56;
    struct Case {
        const char* what;
        Bytes bytes;
        bool withoutStart, badLength, partial;
    };
    // An impossible length sets both flags, because the bytes behind the refused start are then
    // dropped for having no start. Ten bytes with a whole start sequence count as a partial frame;
    // three bytes of the sequence alone do not.
    const Case cases[] = {
        {"a whole frame", answer, false, false, false},
        {"start bytes F5 F5 F5 56", badStart, true, false, false},
        {"length field 2", impossible, true, true, false},
        {"a frame cut short", Bytes(answer.begin(), answer.begin() + 10), false, false, true},
        {"a start sequence cut short", Bytes(answer.begin(), answer.begin() + 3), false, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one framer. The reset removes bytes left by a cut frame, which would
        // otherwise join the next case, and the second call clears the record of what was dropped.
        framer.reset();
        framer.clearDropped();
        feed({c.bytes});
        EXPECT_EQ(framer.dropped().withoutStart, c.withoutStart);
        EXPECT_EQ(framer.dropped().badLength, c.badLength);
        EXPECT_EQ(framer.holdsPartialFrame(), c.partial);
    }
    framer.clearDropped();
    EXPECT_FALSE(framer.dropped().withoutStart || framer.dropped().badLength);
}

}  // namespace
}  // namespace glow::frame
