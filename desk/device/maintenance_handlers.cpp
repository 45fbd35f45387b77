#include "device/maintenance_handlers.h"

#include "shell/main_form.h"
#include "shell/message_service.h"

namespace glow {

MaintenanceHandlers::MaintenanceHandlers(TMainForm& mainForm, const DeskServices& services)
    : QObject(&mainForm),
      mainForm_(mainForm),
      services_(services),
      maintenance_(mainForm.context().routes, mainForm.context().signs, services.clock) {
    setObjectName("MaintenanceHandlers");
    mainForm.bindToolButton("SpeedButton5", [this] { SpeedButton5Click(); });
    mainForm.bindToolButton("SpeedButton29", [this] { SpeedButton29Click(); });
    mainForm.bindMenuAction("N15", [this] { N15Click(); });
    mainForm.bindMenuAction("N16", [this] { N16Click(); });
    mainForm.bindMenuAction("N14", [this] { N14Click(); });
}

void MaintenanceHandlers::runOnCurrentDevice(MaintenanceCommand command) {
    // The menu entries stay enabled while a zone (or nothing) is selected.
    const int device = mainForm_.context().state.device;
    if (device < 0) return;
    MessageService& messages = services_.messages;
    QString question = Maintenance::confirmation(command);
    if (!question.isEmpty() && !messages.confirm(&mainForm_, question)) return;
    maintenance_.run(command, device,
                     [&](const QString& text) { messages.inform(&mainForm_, text); });
}

}  // namespace glow
