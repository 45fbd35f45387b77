// The programs of one sign, byte for byte: the SignRecord is the whole of a
// sign's set.dat and of a program list file, and its program and area headers
// are what the controller receives and reports. Plain structs of single bytes
// and little-endian fields (alignment 1), so the struct layout is the file and
// wire layout; the static_asserts below pin every offset.
//
// Counts and lengths read from files or replies may exceed their slots; loops
// go through usedPrograms(), usedAreas() and usedContent(), which never reach
// past the arrays, and checkSlots()/clampToSlots() find and cut such values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

#include "core/codec/blocks.h"
#include "le.h"

namespace glow {

inline constexpr int kMaxSigns = 256;
inline constexpr int kMaxPrograms = ProgramDirectory::kMaxPrograms;  // 64
inline constexpr int kMaxAreas = 5;
inline constexpr int kMaxContent = 8192;

// Area content types (AreaRecord::contentType).
enum ContentType : uint8_t {
    kFontText = 1,    // "字库形式": markup drawn in the controller's fonts
    kDotText = 2,     // "点阵形式": rich text rendered on the PC, as bit planes
    kPicture = 3,     // "图片形式": a picture, as bit planes
    kClock = 4,       // "时间形式"
    kClockOther = 5,  // "时间形式", the second clock variant
};

// Colour modes of a content (AreaRecord::colourMode).
enum ColourMode : uint8_t {
    kNoColour = 0,  // a text area whose markup names no colour
    kRed = 1,       // one red plane
    kGreen = 2,     // one green plane
    kRedGreen = 3,  // a red plane followed by a green plane; both set = yellow
};

// Run modes (AreaRecord::runMode).
enum RunMode : uint8_t { kRunLoop = 0, kRunKeepLast = 1, kRunDeleteOnTimeout = 2 };

struct AreaRecord {
    static constexpr int kHeaderSize = 29;

    le16 length;              // content length + 29; the download writes it
    uint8_t number = 0;       // 1-based position in the program
    uint8_t contentType = 0;  // ContentType
    le16 x;                   // left edge on the screen, pixels
    le16 y;                   // top edge
    le16 width;
    le16 height;
    le16 contentWidth;  // text box or picture; a multiple of 8 once saved
    le16 contentHeight;
    uint8_t layout = 0;   // bits 0-1 horizontal, 2-3 vertical alignment, 4-7 line spacing
    uint8_t runMode = 0;  // RunMode
    uint8_t reserved18[3] = {};
    uint8_t createdMark = 0;  // 1 from creation on; nothing reads it
    uint8_t effect = 0;       // 1..12, kEffectNames
    uint8_t reserved23 = 0;
    uint8_t speed = 0;       // 1 fastest .. 18 slowest, kSpeedNames
    uint8_t dwell = 0;       // units of 0.5 s
    uint8_t colourMode = 0;  // ColourMode
    le16 contentLength;      // 0..8192
    // Types 1, 4, 5: zero-terminated markup. Types 2, 3: bit planes, plane 2
    // (colour mode 3) starting at content width x content height / 8.
    uint8_t content[kMaxContent] = {};

    int horizontalAlignment() const { return layout & 0x03; }       // 0 left, 1 centre, 2 right
    int verticalAlignment() const { return (layout >> 2) & 0x03; }  // 0 top, 1 middle, 2 bottom
    int lineSpacing() const { return layout >> 4; }
};

struct ProgramRecord {
    static constexpr int kHeaderSize = 5;
    // Flag bits; a clear bit is the first item of the list that shows it.
    static constexpr uint8_t kNotStored = 0x01;     // "是否存储": 0 "是", 1 "否"
    static constexpr uint8_t kImmediate = 0x02;     // "显示方式": 0 "顺序", 1 "立即"
    static constexpr uint8_t kKeyTriggered = 0x04;  // "播放模式": 0 "非按键", 1 "按键"

    uint8_t number = 0;  // the download writes the slot index here
    uint8_t flags = 0;
    le16 length;  // 1 + the area lengths of the used areas; the download writes it
    uint8_t areaCount = 0;
    AreaRecord areas[kMaxAreas];
};

struct SignRecord {
    // Run time only (0 offline, 1 online, 2 online with blocks fetched through
    // a server): cleared when loaded from set.dat, written to files as it is.
    uint8_t onlineState = 0;
    ProgramDirectory directory;  // as the controller reports or receives it
    DisplayParameters display;   // width at offset 66, height at 68
    uint8_t programCount = 0;
    ProgramRecord programs[kMaxPrograms];
};

// The bytes before the program slots: the part that the online pollers write.
inline constexpr size_t kSignHeaderSize = 95;

static_assert(sizeof(AreaRecord) == 8221);
static_assert(offsetof(AreaRecord, length) == 0);
static_assert(offsetof(AreaRecord, number) == 2);
static_assert(offsetof(AreaRecord, contentType) == 3);
static_assert(offsetof(AreaRecord, x) == 4);
static_assert(offsetof(AreaRecord, y) == 6);
static_assert(offsetof(AreaRecord, width) == 8);
static_assert(offsetof(AreaRecord, height) == 10);
static_assert(offsetof(AreaRecord, contentWidth) == 12);
static_assert(offsetof(AreaRecord, contentHeight) == 14);
static_assert(offsetof(AreaRecord, layout) == 16);
static_assert(offsetof(AreaRecord, runMode) == 17);
static_assert(offsetof(AreaRecord, reserved18) == 18);
static_assert(offsetof(AreaRecord, createdMark) == 21);
static_assert(offsetof(AreaRecord, effect) == 22);
static_assert(offsetof(AreaRecord, reserved23) == 23);
static_assert(offsetof(AreaRecord, speed) == 24);
static_assert(offsetof(AreaRecord, dwell) == 25);
static_assert(offsetof(AreaRecord, colourMode) == 26);
static_assert(offsetof(AreaRecord, contentLength) == 27);
static_assert(offsetof(AreaRecord, content) == AreaRecord::kHeaderSize);

static_assert(sizeof(ProgramRecord) == 41110);
static_assert(offsetof(ProgramRecord, number) == 0);
static_assert(offsetof(ProgramRecord, flags) == 1);
static_assert(offsetof(ProgramRecord, length) == 2);
static_assert(offsetof(ProgramRecord, areaCount) == 4);
static_assert(offsetof(ProgramRecord, areas) == ProgramRecord::kHeaderSize);

static_assert(sizeof(SignRecord) == 2631135);
static_assert(offsetof(SignRecord, onlineState) == 0);
static_assert(offsetof(SignRecord, directory) == 1);
static_assert(offsetof(SignRecord, display) == 66);
static_assert(offsetof(SignRecord, programCount) == 94);
static_assert(offsetof(SignRecord, programs) == kSignHeaderSize);

static_assert(WireBlock<AreaRecord> && WireBlock<ProgramRecord> && WireBlock<SignRecord>);

// Texts of the effect list: effect k is kEffectNames[k - 1].
inline constexpr const char* kEffectNames[] = {
    "静止显示", "向左移动", "向右移动", "向上移动", "向下移动", "左开",
    "右开",     "上开",     "下开",     "闪烁",     "模拟GIF",  "递减条",
};
inline constexpr int kEffectCount = 12;
static_assert(std::size(kEffectNames) == kEffectCount);

// Texts of the speed list: speed k is kSpeedNames[k - 1].
inline constexpr const char* kSpeedNames[] = {
    "等级1-最快", "等级2",  "等级3",  "等级4",  "等级5",  "等级6",
    "等级7",      "等级8",  "等级9",  "等级10", "等级11", "等级12",
    "等级13",     "等级14", "等级15", "等级16", "等级17", "等级18-最慢",
};
inline constexpr int kSpeedCount = 18;
static_assert(std::size(kSpeedNames) == kSpeedCount);

// Texts of the run mode list, by run mode.
inline constexpr const char* kRunModeNames[] = {"循环显示", "显示最后", "超时删除"};

// The values of a freshly created area in slot `position`, over the whole
// screen: everything else zero.
inline void makeNewArea(AreaRecord& area, int position, uint16_t screenWidth,
                        uint16_t screenHeight) {
    area = AreaRecord{};
    area.number = uint8_t(position + 1);
    area.contentType = kFontText;
    area.x = 0;
    area.y = 0;
    area.width = screenWidth;
    area.height = screenHeight;
    area.contentWidth = screenWidth;
    area.contentHeight = screenHeight;
    area.layout = 0;
    area.runMode = kRunLoop;
    area.createdMark = 1;
    area.effect = 1;  // "静止显示"
    area.speed = 1;
    area.dwell = 20;  // 10 s
}

// Counts and lengths cut to their slots, for every loop over a record.
inline int usedPrograms(const SignRecord& sign) {
    return std::min<int>(sign.programCount, kMaxPrograms);
}
inline int usedAreas(const ProgramRecord& program) {
    return std::min<int>(program.areaCount, kMaxAreas);
}
inline std::span<const uint8_t> usedContent(const AreaRecord& area) {
    return {area.content, std::min<size_t>(area.contentLength, kMaxContent)};
}

// A count or length of a record that points past its slots. program and area
// are -1 where they do not apply.
struct SlotFault {
    enum Kind : uint8_t { kNone, kDirectoryCount, kProgramCount, kAreaCount, kContentLength };
    Kind kind = kNone;
    int program = -1;
    int area = -1;
    int value = 0;  // the value found
    explicit operator bool() const { return kind != kNone; }
};

// The first fault, looking at the used programs and areas only. The counts
// are passed apart from the slots for records read in two parts.
inline SlotFault checkSlots(uint8_t directoryCount, uint8_t programCount,
                            std::span<const ProgramRecord, kMaxPrograms> programs) {
    if (directoryCount > kMaxPrograms) return {SlotFault::kDirectoryCount, -1, -1, directoryCount};
    if (programCount > kMaxPrograms) return {SlotFault::kProgramCount, -1, -1, programCount};
    for (int p = 0; p < programCount; ++p) {
        const ProgramRecord& program = programs[p];
        if (program.areaCount > kMaxAreas) return {SlotFault::kAreaCount, p, -1, program.areaCount};
        for (int a = 0; a < program.areaCount; ++a) {
            uint16_t length = program.areas[a].contentLength;
            if (length > kMaxContent) return {SlotFault::kContentLength, p, a, length};
        }
    }
    return {};
}
inline SlotFault checkSlots(const SignRecord& sign) {
    return checkSlots(sign.directory.count, sign.programCount, sign.programs);
}

// Cuts every count and length to its slots (directory and program count to
// 64, area counts of the used programs to 5, content lengths of the used
// areas to 8,192). Returns the first fault found, as checkSlots() would.
inline SlotFault clampToSlots(uint8_t& directoryCount, uint8_t& programCount,
                              std::span<ProgramRecord, kMaxPrograms> programs) {
    SlotFault first = checkSlots(directoryCount, programCount, programs);
    if (!first) return first;
    directoryCount = std::min<uint8_t>(directoryCount, kMaxPrograms);
    programCount = std::min<uint8_t>(programCount, kMaxPrograms);
    for (int p = 0; p < programCount; ++p) {
        ProgramRecord& program = programs[p];
        program.areaCount = std::min<uint8_t>(program.areaCount, kMaxAreas);
        for (int a = 0; a < program.areaCount; ++a) {
            AreaRecord& area = program.areas[a];
            if (area.contentLength > kMaxContent) area.contentLength = kMaxContent;
        }
    }
    return first;
}
inline SlotFault clampToSlots(SignRecord& sign) {
    return clampToSlots(sign.directory.count, sign.programCount, sign.programs);
}

// The raw bytes of a record, for files and frames. A SignRecord is 2.6 MB:
// keep it on the heap, never copy it by value (decodeBlock would put it on
// the stack).
template <WireBlock Block>
std::span<const uint8_t, sizeof(Block)> recordBytes(const Block& block) {
    return std::span<const uint8_t, sizeof(Block)>(reinterpret_cast<const uint8_t*>(&block),
                                                   sizeof(Block));
}
template <WireBlock Block>
std::span<uint8_t, sizeof(Block)> recordBytes(Block& block) {
    return std::span<uint8_t, sizeof(Block)>(reinterpret_cast<uint8_t*>(&block), sizeof(Block));
}

}  // namespace glow
