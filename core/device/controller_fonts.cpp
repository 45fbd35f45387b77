/*
 * Reads a controller's font list in one exchange and folds the decoded entries into a bounded
 * table of families and sizes. The fetch hands back the link result beside the list, and the table
 * takes plain entries, so the two meet only in the caller. Merging adds to what the table already
 * holds; a fresh table needs a clear first.
 */
#include "core/device/controller_fonts.h"

#include <array>

#include "core/codec/blocks.h"
#include "core/device/route.h"
#include "frame.h"

namespace glow {

FontListFetch fetchFontList(DeviceRoutes& routes, int device) {
    FontListFetch fetch;
    // The font list is one of the reads that carry route word 0 on a direct link.
    const Route route = routes.route(device, 0);
    std::array<uint8_t, frame::kMaxPayload> reply{};
    int32_t length = 0;
    fetch.result = routes.read(route, cmd::kFontListOrFactoryReset, reply.data(),
                               int32_t(reply.size()), &length);
    if (fetch.result != 0) {
        routes.drop(route);
        return fetch;
    }
    // The reported length is held within 0 and the buffer size before it bounds the span: -1 gives
    // an empty list.
    const size_t got = std::min<size_t>(size_t(std::max(length, 0)), reply.size());
    fetch.list = decodeFontList(std::span<const uint8_t>(reply.data(), got));
    return fetch;
}

void ControllerFontTable::merge(const std::vector<FontListEntry>& entries) {
    for (const FontListEntry& entry : entries) {
        const QByteArray name = QByteArray::fromStdString(entry.nameBytes());
        if (find(name) < 0 && families_.size() < kMaxFamilies) families_.append({name, {}});
    }
    // Sizes wait for a second pass, so that entries of every kind have fixed the family order
    // first. A name is not found here only when the family table was already full.
    for (const FontListEntry& entry : entries) {
        if (entry.kind != kFontChinese) continue;
        const int family = find(QByteArray::fromStdString(entry.nameBytes()));
        if (family < 0) continue;
        QList<int>& sizes = families_[family].sizes;
        // A size reported twice is offered once.
        if (sizes.size() < kMaxSizes && !sizes.contains(entry.size)) sizes.append(entry.size);
    }
}

int ControllerFontTable::find(const QByteArray& name) const {
    for (int i = 0; i < families_.size(); ++i)
        if (families_[i].name == name) return i;
    return -1;
}

}  // namespace glow
