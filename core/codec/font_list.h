// The controller's font list: the reply of read command 0x0E. A count byte,
// then that many 14-byte entries (12-byte zero-padded name in GBK, kind,
// size in dots). Shared by glowdesk, glowsim and glowctl.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace glow {

// Font kinds of an entry; anything else is shown as the default kind.
enum FontKind : uint8_t { kFontEnglish = 1, kFontChinese = 2 };

struct FontListEntry {
    static constexpr size_t kNameSize = 12;
    std::array<uint8_t, kNameSize> name{};  // text bytes, zero-padded
    uint8_t kind = 0;
    uint8_t size = 0;  // the font is size x size dots

    // The name's bytes up to the first zero.
    std::string nameBytes() const {
        const char* text = reinterpret_cast<const char*>(name.data());
        return std::string(text, strnlen(text, name.size()));
    }
    // A name longer than 12 bytes is cut to 12.
    static FontListEntry make(std::string_view nameBytes, uint8_t kind, uint8_t size) {
        FontListEntry e;
        std::memcpy(e.name.data(), nameBytes.data(), std::min(nameBytes.size(), e.name.size()));
        e.kind = kind;
        e.size = size;
        return e;
    }
    friend bool operator==(const FontListEntry&, const FontListEntry&) = default;
};
static_assert(sizeof(FontListEntry) == 14);
static_assert(offsetof(FontListEntry, kind) == 12);
static_assert(offsetof(FontListEntry, size) == 13);

inline constexpr size_t kFontListEntrySize = sizeof(FontListEntry);

struct FontList {
    std::vector<FontListEntry> entries;
    // The count byte promised more entries than the reply holds.
    bool truncated = false;
};

// The entries a reply holds: at most as many as its count byte says and as
// whole entries follow it. An empty reply is an empty list.
inline FontList decodeFontList(std::span<const uint8_t> reply) {
    FontList list;
    if (reply.empty()) return list;
    const size_t promised = reply[0];
    const size_t present = (reply.size() - 1) / kFontListEntrySize;
    list.truncated = present < promised;
    const size_t count = std::min(promised, present);
    list.entries.resize(count);
    for (size_t i = 0; i < count; ++i)
        std::memcpy(&list.entries[i], reply.data() + 1 + i * kFontListEntrySize,
                    kFontListEntrySize);
    return list;
}

// A reply carrying the entries; at most 255 of them (the count is one byte).
inline std::vector<uint8_t> encodeFontList(std::span<const FontListEntry> entries) {
    const size_t count = std::min<size_t>(entries.size(), 255);
    std::vector<uint8_t> bytes(1 + count * kFontListEntrySize);
    bytes[0] = uint8_t(count);
    for (size_t i = 0; i < count; ++i)
        std::memcpy(bytes.data() + 1 + i * kFontListEntrySize, &entries[i], kFontListEntrySize);
    return bytes;
}

}  // namespace glow
