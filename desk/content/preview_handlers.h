// The main window's preview button (SpeedButton2 on the area toolbar): opens
// the preview dialog on the current program of the current device.
#pragma once

#include <QObject>

#include "core/common/services.h"

namespace glow {

class DeskShell;
class TPreViewForm;

class PreviewHandlers : public QObject {
    Q_OBJECT
public:
    // Creates the preview dialog as a child of the main window and binds the button.
    PreviewHandlers(DeskShell& shell, const DeskServices& services);

    void SpeedButton2Click();
    TPreViewForm& form() { return *form_; }

private:
    DeskShell& shell_;
    TPreViewForm* form_ = nullptr;
};

}  // namespace glow
