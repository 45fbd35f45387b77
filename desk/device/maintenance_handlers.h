// The main window's handlers of the maintenance commands: "读时" and "校时" on
// the toolbar, "格式化&", "恢复出厂&" and "重启&" in the menu "大屏操作&". They
// act on the current device; with none selected they do nothing.
#pragma once

#include <QObject>

#include "device/maintenance.h"
#include "shell/services.h"

namespace glow {

class TMainForm;

class MaintenanceHandlers : public QObject {
    Q_OBJECT
public:
    // Binds the buttons and menu entries of `mainForm`, whose child it becomes.
    MaintenanceHandlers(TMainForm& mainForm, const DeskServices& services);

    void SpeedButton5Click() { runOnCurrentDevice(MaintenanceCommand::ReadClock); }
    void SpeedButton29Click() { runOnCurrentDevice(MaintenanceCommand::SetClock); }
    void N15Click() { runOnCurrentDevice(MaintenanceCommand::Format); }
    void N16Click() { runOnCurrentDevice(MaintenanceCommand::FactoryReset); }
    void N14Click() { runOnCurrentDevice(MaintenanceCommand::Restart); }

private:
    void runOnCurrentDevice(MaintenanceCommand command);

    TMainForm& mainForm_;
    DeskServices services_;
    Maintenance maintenance_;
};

}  // namespace glow
