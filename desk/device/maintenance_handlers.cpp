#include "desk/device/maintenance_handlers.h"

#include <QWidget>

#include "desk/common/desk_shell.h"
#include "core/common/message_service.h"
#include "core/device/exchange_status.h"
#include "ops/operations.h"

namespace glow {

MaintenanceHandlers::MaintenanceHandlers(DeskShell& shell, const DeskServices& services)
    : QObject(shell.mainWindow()),
      shell_(shell),
      services_(services) {
    setObjectName("MaintenanceHandlers");
    shell.bindToolButton("SpeedButton5", [this] { SpeedButton5Click(); });
    shell.bindToolButton("SpeedButton29", [this] { SpeedButton29Click(); });
    shell.bindMenuAction("N15", [this] { N15Click(); });
    shell.bindMenuAction("N16", [this] { N16Click(); });
    shell.bindMenuAction("N14", [this] { N14Click(); });
}

void MaintenanceHandlers::runOnCurrentDevice(MaintenanceCommand command) {
    // The menu entries stay enabled while a zone (or nothing) is selected.
    const int device = shell_.context().state.device;
    if (device < 0) return;
    MessageService& messages = services_.messages;
    QString question = Maintenance::confirmation(command);
    if (!question.isEmpty() && !messages.confirm(shell_.mainWindow(), question)) return;
    // The window blocks for the exchange: wait cursor and status line until
    // it ends, then the outcome stays in the status line under the message.
    ExchangeStatus status(shell_);
    status.begin(ExchangeStatus::signName(shell_.context().site, device),
                 Maintenance::operationName(command));
    // The outcome is told when the exchange ended, before the link drop.
    shell_.operations().maintenance(shell_.caller(), ops::SignId::at(device), command,
                                    [&](const MaintenanceOutcome& outcome) {
                                        status.end(outcome.result);
                                        messages.inform(shell_.mainWindow(), outcome.text);
                                    });
}

}  // namespace glow
