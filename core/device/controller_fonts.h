// The fonts a controller holds: the read of its font list (command 0x0E)
// over the device's route, and the table of families and sizes that the
// area editor offers for text drawn in the controller's fonts.
#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>

#include "core/codec/font_list.h"

namespace glow {

class DeviceRoutes;

struct FontListFetch {
    int32_t result = -1;  // the exchange's result: 0, a controller status or a link error
    FontList list;        // the entries of a successful read
    bool ok() const { return result == 0; }
};

// Reads the font list of device d: over its own slot with route word 0, or
// over its server's slot with the server's route word. A failed read takes
// the link drop (the slot is closed, the device or its server goes offline).
FontListFetch fetchFontList(DeviceRoutes& routes, int device);

// Families in the order the controller reports them, each with the sizes of
// its Chinese entries. English and default entries name a family but give
// it no size. At most 16 families and 16 sizes a family: later ones are
// left out.
class ControllerFontTable {
public:
    static constexpr int kMaxFamilies = 16;
    static constexpr int kMaxSizes = 16;

    struct Family {
        QByteArray name;  // GBK, as the controller reports it
        QList<int> sizes;
    };

    void clear() { families_.clear(); }
    // Adds the entries of a font list (the merge of the editor's opening).
    void merge(const std::vector<FontListEntry>& entries);

    const QList<Family>& families() const { return families_; }
    bool empty() const { return families_.isEmpty(); }
    // The index of the family of that name, or -1.
    int find(const QByteArray& name) const;

private:
    QList<Family> families_;
};

}  // namespace glow
