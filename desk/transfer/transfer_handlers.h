// The main window's handlers of the program transfers: "发送" (SpeedButton6)
// downloads the current device's programs; "获取" (SpeedButton7) and
// "获取节目&" (N13) read a controller's programs back into the current sign.
#pragma once

#include <QObject>

#include "core/common/services.h"

namespace glow {

class DeskShell;
class ControllerFontTable;
class TSendThreadForm;

class TransferHandlers : public QObject {
    Q_OBJECT
public:
    // Binds the buttons and the menu entry of the main window, whose child it becomes.
    TransferHandlers(DeskShell& shell, const DeskServices& services, TSendThreadForm& sendForm,
                     ControllerFontTable& fonts);

    // Program download: the dialog "发送节目"; nothing is sent before "发送".
    void SpeedButton6Click();
    // Program upload (also N13): only with a sign selected.
    void SpeedButton7Click();

private:
    DeskShell& shell_;
    DeskServices services_;
    TSendThreadForm& sendForm_;
};

}  // namespace glow
