// The main window's handlers of the maintenance commands: "读时" and "校时" on
// the toolbar, "格式化&", "恢复出厂&" and "重启&" in the menu "大屏操作&". They
// act on the current device; with none selected they do nothing.
#pragma once

#include <QObject>

#include "core/common/services.h"
#include "core/device/maintenance.h"

namespace glow {

class DeskShell;

class MaintenanceHandlers : public QObject {
    Q_OBJECT
public:
    // Binds the buttons and menu entries of the main window, whose child it becomes.
    MaintenanceHandlers(DeskShell& shell, const DeskServices& services);

    void SpeedButton5Click() { runOnCurrentDevice(MaintenanceCommand::ReadClock); }
    void SpeedButton29Click() { runOnCurrentDevice(MaintenanceCommand::SetClock); }
    void N15Click() { runOnCurrentDevice(MaintenanceCommand::Format); }
    void N16Click() { runOnCurrentDevice(MaintenanceCommand::FactoryReset); }
    void N14Click() { runOnCurrentDevice(MaintenanceCommand::Restart); }

private:
    void runOnCurrentDevice(MaintenanceCommand command);

    DeskShell& shell_;
    DeskServices services_;
};

}  // namespace glow
