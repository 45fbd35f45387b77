// Where dialogs appear: over the middle of the window that opened them, each
// time they are shown (a window manager would otherwise let a reopened
// dialog creep down by its frame).
#pragma once

class QWidget;

namespace glow {

// Moves `dialog` so that its frame is centred on the window of its parent
// widget, kept on that window's screen. Call it from the dialog's showEvent.
// A dialog without parent is left where it is.
void centreOnParentWindow(QWidget* dialog);

}  // namespace glow
