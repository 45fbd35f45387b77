/*
 * Supplies tree icons from one table, built on the first call and kept; its order must follow
 * NodeImage.
 */
#include "desk/common/node_icons.h"

#include <QStyle>

#include "desk/common/theme_icons.h"

namespace glow {

QIcon nodeIcon(int image) {
    // An offline sign is the online sign's picture, greyed.
    static const QIcon icons[] = {
        themeIcon("network-workgroup", QStyle::SP_DirIcon),
        themeIcon("computer", QStyle::SP_ComputerIcon),
        themeIcon("x-office-presentation", QStyle::SP_FileIcon),
        themeIcon("image-x-generic", QStyle::SP_FileDialogContentsView),
        [] {
            QIcon online = themeIcon("computer", QStyle::SP_ComputerIcon);
            QIcon grey;
            // Renders the disabled look at each size, because the tree draws an offline sign's
            // icon in its normal, enabled state.
            for (int size : {16, 22, 24, 32})
                grey.addPixmap(online.pixmap(size, size, QIcon::Disabled));
            return grey;
        }(),
    };
    return icons[image >= 0 && image <= kImageOffline ? image : 0];
}

}  // namespace glow
