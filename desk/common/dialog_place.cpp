#include "desk/common/dialog_place.h"

#include <QScreen>
#include <QWidget>

namespace glow {

void centreOnParentWindow(QWidget* dialog) {
    QWidget* parent = dialog->parentWidget();
    if (parent == nullptr) return;
    const QWidget* owner = parent->window();
    // Before the first showing the frame is not known yet; the client size
    // is then the best guess and the next showing corrects it.
    QRect frame = dialog->frameGeometry();
    frame.moveCenter(owner->frameGeometry().center());
    if (const QScreen* screen = owner->screen()) {
        const QRect room = screen->availableGeometry();
        if (frame.right() > room.right()) frame.moveRight(room.right());
        if (frame.bottom() > room.bottom()) frame.moveBottom(room.bottom());
        if (frame.left() < room.left()) frame.moveLeft(room.left());
        if (frame.top() < room.top()) frame.moveTop(room.top());
    }
    dialog->move(frame.topLeft());
}

}  // namespace glow
