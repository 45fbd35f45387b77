// The pictures of the tree's nodes (the main window's image list), shared by
// every tree that shows zones and signs, so that a sign looks the same in
// each of them.
#pragma once

#include <QIcon>

namespace glow {

// Indexes of the image list.
enum NodeImage : int {
    kImageZone = 0,
    kImageOnline = 1,
    kImageProgram = 2,
    kImageArea = 3,
    kImageOffline = 4,
};

// The picture of an image-list index (an unknown index: the zone's).
QIcon nodeIcon(int image);

}  // namespace glow
