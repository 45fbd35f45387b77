/*
 * Connects a toolbar button of the main window to a preview dialog that is built once and reused
 * for each opening.
 */
#include "desk/content/preview_handlers.h"

#include <QWidget>

#include "desk/common/desk_shell.h"
#include "desk/content/preview_form.h"

namespace glow {

PreviewHandlers::PreviewHandlers(DeskShell& shell, const DeskServices& services)
    : QObject(shell.mainWindow()), shell_(shell) {
    setObjectName("PreviewHandlers");
    form_ = new TPreViewForm(shell.context(), services, shell.mainWindow());
    shell.bindToolButton("SpeedButton2", [this] { SpeedButton2Click(); });
}

void PreviewHandlers::SpeedButton2Click() {
    const MainState& state = shell_.context().state;
    // openPreview checks only the device, so a missing program is caught here.
    if (state.device < 0 || state.program < 0) return;
    form_->openPreview();
}

}  // namespace glow
