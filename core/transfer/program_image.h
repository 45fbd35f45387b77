// A program as the controller receives and reports it: the 5-byte program
// header, then each used area's 29-byte header immediately followed by its
// content. The download rewrites three fields of the slot before building
// the image; the upload stores a received image back into a slot.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/programs/sign_record.h"

namespace glow {

// The build buffer of one image; a whole program slot never needs more.
inline constexpr size_t kMaxProgramImage = 49152;
static_assert(ProgramRecord::kHeaderSize + kMaxAreas * sizeof(AreaRecord) <= kMaxProgramImage);

// Before sending slot k: program number := k, each used area's length :=
// content length + 29, program length := 1 + the sum of the area lengths.
// True when any of these fields changed.
bool prepareProgram(ProgramRecord& program, int slot);

// The image of a prepared program.
std::vector<uint8_t> programImage(const ProgramRecord& program);

// The directory a download writes for `count` programs: entries 0 .. count - 1.
ProgramDirectory directoryFor(int count);

// Why a received image does not fit a program slot.
struct ImageFault {
    enum Kind : uint8_t { kNone, kTooShort, kTooLong, kTooManyAreas, kAreaCut, kContentTooLong };
    Kind kind = kNone;
    int area = -1;
    size_t value = 0;  // the size, count or length found
    explicit operator bool() const { return kind != kNone; }
};

// The first reason the image cannot be stored, looking at every area it names.
ImageFault checkImage(std::span<const uint8_t> image);
QString describe(const ImageFault& fault);

// Stores a checked image into a slot: program header, then each area's
// header and content. Bytes of the slot that the image does not cover are
// left as they are.
void storeImage(std::span<const uint8_t> image, ProgramRecord& program);

// The first place where two images differ: its offset, and the byte of each
// (-1 past an image's end). Nothing when they are equal.
struct ImageDifference {
    size_t offset = 0;
    int sent = -1;
    int received = -1;
};
std::optional<ImageDifference> firstDifference(std::span<const uint8_t> sent,
                                               std::span<const uint8_t> received);

}  // namespace glow
