// Where a blocking operation tells the operator that it runs and how it
// ended: a status line and the wait cursor. The main window is one; the
// parameter dialog has its own line.
#pragma once

#include <QString>

namespace glow {

class StatusSink {
public:
    virtual ~StatusSink() = default;
    // Replaces the text of the status line; it stays until the next one.
    virtual void showStatus(const QString& text) = 0;
    // The wait cursor on (true) or off; shown at once, before the window
    // blocks.
    virtual void setBusy(bool busy) = 0;
};

}  // namespace glow
