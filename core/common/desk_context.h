// What glowdesk keeps for the whole run, handed to the forms beside the services.
#pragma once

#include <atomic>
#include <cstdint>

namespace glow {

class Ccust;
class SignTable;
class CPro;
class DeviceRoutes;
class OnlineMonitor;
namespace oplog {
class OperationLog;
}

// The main window's state that other forms and threads read: the current
// device, program and area (set by the tree, -1 while nothing is selected)
// and the exit flag that every background thread polls.
struct MainState {
    std::atomic<int> device{-1};
    std::atomic<int> program{-1};
    std::atomic<int> area{-1};
    std::atomic<uint8_t> exitFlag{0};
};

struct DeskContext {
    Ccust& site;
    SignTable& signs;
    CPro& store;
    DeviceRoutes& routes;
    OnlineMonitor& monitor;
    MainState& state;
    // Where the operations are recorded; none: nowhere.
    oplog::OperationLog* log = nullptr;
};

}  // namespace glow
