// The one-shot maintenance commands on a device: read and set its clock,
// format its program directory, restore its factory settings, restart it.
// Each is one exchange over the device's route; a failure (and a successful
// restart, which drops the controller's link) takes the link drop.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace glow {

class Clock;
class DeviceRoutes;
class SignTable;
namespace oplog {
class OperationLog;
struct OperationInfo;
}  // namespace oplog

enum class MaintenanceCommand { ReadClock, SetClock, Format, FactoryReset, Restart };

struct MaintenanceOutcome {
    int32_t result = 0;            // the exchange's result: 0, a controller status or a link error
    QString text;                  // what the user is told
    std::optional<int32_t> clock;  // ReadClock: the controller's seconds since 1970
    bool succeeded() const { return result == 0; }
};

class Maintenance {
public:
    // Every command is recorded in `log` (none: nowhere).
    Maintenance(DeviceRoutes& routes, SignTable& signs, const Clock& clock,
                oplog::OperationLog* log = nullptr);

    // The question to ask (Yes goes on) before the command, or empty.
    static QString confirmation(MaintenanceCommand command);
    // The command as the toolbar and menu name it ("读时", "格式化").
    static QString operationName(MaintenanceCommand command);

    // Runs the command on device d. `show` gets the outcome as soon as the
    // exchange has ended and before the link drop is taken, so the user
    // reads the message first. Format sets the stored program count to 0
    // whatever the outcome (not written to disk here).
    MaintenanceOutcome run(MaintenanceCommand command, int device,
                           const std::function<void(const MaintenanceOutcome&)>& show = {});

    // "大屏当前时间:1970-01-01 08:00:00" for a controller clock value, in the
    // PC's local time; a value that local time cannot express is shown raw.
    static QString clockText(int32_t seconds);
    // The command as the operation log names it.
    static const oplog::OperationInfo& logOperation(MaintenanceCommand command);

private:
    DeviceRoutes& routes_;
    SignTable& signs_;
    const Clock& clock_;
    oplog::OperationLog* log_;
};

}  // namespace glow
