// The transfer dialog as the workers see it. The workers call it from their
// own threads; the dialog carries each call to the user-interface thread, in
// the order made: progress, then the message box, then the close.
#pragma once

#include <QString>

namespace glow {

class TransferView {
public:
    virtual ~TransferView() = default;
    // The bar's range 0 .. maximum, position unchanged.
    virtual void setProgressMaximum(int maximum) = 0;
    virtual void setProgress(int position) = 0;
    // One step forward (group send: several workers advance one bar).
    virtual void stepProgress() = 0;
    // A message box owned by the dialog (caption "提示"). Returns once the
    // box has been dealt with, so that what follows comes after it.
    virtual void report(const QString& text) = 0;
    virtual void closeDialog() = 0;
};

}  // namespace glow
