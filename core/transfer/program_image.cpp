/*
 * Packs a program slot into the contiguous bytes a controller takes, and unpacks received bytes
 * into a slot. On the way out prepareProgram must run first, because programImage copies as many
 * bytes of each area as its length field says. On the way in checkImage walks the area headers,
 * and storeImage relies on that walk before it copies by the counts and lengths found in the
 * image. firstDifference compares two such byte runs, and describe words a fault for the user.
 */
#include "core/transfer/program_image.h"

#include <algorithm>
#include <cstring>

namespace glow {

// Each field is compared before it is overwritten, so a second call with the same slot and content
// returns false. One used area with 10 content bytes gets length 39, and the program length
// becomes 40.
bool prepareProgram(ProgramRecord& program, int slot) {
    bool changed = program.number != uint8_t(slot);
    program.number = uint8_t(slot);
    uint32_t length = 0;
    for (int a = 0; a < usedAreas(program); ++a) {
        AreaRecord& area = program.areas[a];
        const auto areaLength = uint16_t(usedContent(area).size() + AreaRecord::kHeaderSize);
        changed = changed || area.length != areaLength;
        area.length = areaLength;
        length += areaLength;
    }
    changed = changed || program.length != uint16_t(length + 1);
    program.length = uint16_t(length + 1);
    return changed;
}

std::vector<uint8_t> programImage(const ProgramRecord& program) {
    std::vector<uint8_t> image;
    image.reserve(kMaxProgramImage);
    const auto* head = reinterpret_cast<const uint8_t*>(&program);
    image.insert(image.end(), head, head + ProgramRecord::kHeaderSize);
    for (int a = 0; a < usedAreas(program); ++a) {
        const AreaRecord& area = program.areas[a];
        // Header and content lie next to each other in the record, so one copy of the area length
        // takes both and leaves out the unused rest of the content buffer.
        const auto* bytes = reinterpret_cast<const uint8_t*>(&area);
        // The area length as prepared; never past the slot.
        size_t length = std::min<size_t>(area.length, sizeof(AreaRecord));
        image.insert(image.end(), bytes, bytes + length);
    }
    return image;
}

ProgramDirectory directoryFor(int count) {
    ProgramDirectory directory;
    directory.count = uint8_t(std::clamp(count, 0, kMaxPrograms));
    for (int i = 0; i < directory.count; ++i) directory.programs[i] = uint8_t(i);
    return directory;
}

// The offset never passes the image's end, because each step is checked before it is taken; the
// unsigned subtractions therefore cannot wrap. With one area of 10 content bytes a full image has
// 44 bytes; cut to 43, it leaves 9 bytes after the area header and gives kAreaCut with area 0 and
// value 9.
ImageFault checkImage(std::span<const uint8_t> image) {
    if (image.size() > kMaxProgramImage) return {ImageFault::kTooLong, -1, image.size()};
    if (image.size() < ProgramRecord::kHeaderSize) return {ImageFault::kTooShort, -1, image.size()};
    const uint8_t areas = image[offsetof(ProgramRecord, areaCount)];
    if (areas > kMaxAreas) return {ImageFault::kTooManyAreas, -1, areas};
    size_t at = ProgramRecord::kHeaderSize;
    for (int a = 0; a < areas; ++a) {
        if (image.size() - at < size_t(AreaRecord::kHeaderSize))
            return {ImageFault::kAreaCut, a, image.size() - at};
        const size_t content = readLe16(&image[at + offsetof(AreaRecord, contentLength)]);
        if (content > size_t(kMaxContent)) return {ImageFault::kContentTooLong, a, content};
        at += AreaRecord::kHeaderSize;
        if (image.size() - at < content) return {ImageFault::kAreaCut, a, image.size() - at};
        at += content;
    }
    return {};
}

QString describe(const ImageFault& fault) {
    switch (fault.kind) {
        case ImageFault::kTooShort:
            return QStringLiteral("节目数据只有%1字节").arg(fault.value);
        case ImageFault::kTooLong:
            return QStringLiteral("节目数据%1字节，超过%2字节")
                .arg(fault.value)
                .arg(kMaxProgramImage);
        case ImageFault::kTooManyAreas:
            return QStringLiteral("区域数%1超过%2").arg(fault.value).arg(kMaxAreas);
        case ImageFault::kAreaCut:
            return QStringLiteral("区域%1的数据不完整").arg(fault.area);
        case ImageFault::kContentTooLong:
            return QStringLiteral("区域%1的内容长度%2超过%3字节")
                .arg(fault.area)
                .arg(fault.value)
                .arg(kMaxContent);
        case ImageFault::kNone:
            break;
    }
    return {};
}

void storeImage(std::span<const uint8_t> image, ProgramRecord& program) {
    // A faulty image leaves the slot untouched. Passing the check also bounds the area count and
    // content lengths, which the loop below reads from the headers it has just copied.
    if (checkImage(image)) return;
    auto* head = reinterpret_cast<uint8_t*>(&program);
    std::memcpy(head, image.data(), ProgramRecord::kHeaderSize);
    size_t at = ProgramRecord::kHeaderSize;
    for (int a = 0; a < program.areaCount; ++a) {
        auto* area = reinterpret_cast<uint8_t*>(&program.areas[a]);
        std::memcpy(area, &image[at], AreaRecord::kHeaderSize);
        at += AreaRecord::kHeaderSize;
        const size_t content = program.areas[a].contentLength;
        // An empty last area puts the offset at the image's end, where there is no element to take
        // the address of.
        if (content > 0) std::memcpy(program.areas[a].content, &image[at], content);
        at += content;
    }
}

std::optional<ImageDifference> firstDifference(std::span<const uint8_t> sent,
                                               std::span<const uint8_t> received) {
    const size_t common = std::min(sent.size(), received.size());
    for (size_t i = 0; i < common; ++i)
        if (sent[i] != received[i]) return ImageDifference{i, sent[i], received[i]};
    if (sent.size() == received.size()) return std::nullopt;
    // One image is the start of the other, so the difference lies just past the shorter one. Sent
    // 3 bytes and received 2 gives offset 2, the third sent byte, and -1 for received.
    ImageDifference d{common};
    if (common < sent.size()) d.sent = sent[common];
    if (common < received.size()) d.received = received[common];
    return d;
}

}  // namespace glow
