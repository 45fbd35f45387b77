// Records what the online monitor sees as the signs' availability: it sits
// between the monitor and the view that shows the states, passes every
// change on, and records each sign's transitions (only real changes) in
// the operation log's current monitor session. Until the monitor reports a
// sign, and after the session stops, the sign's state is unknown.
#pragma once

#include <QString>
#include <array>
#include <functional>
#include <mutex>

#include "core/device/route.h"

namespace glow {

class Ccust;
namespace oplog {
class OperationLog;
}

class AvailabilityRecorder : public OnlineView {
public:
    // `shown` gets every call as before; without a log nothing is recorded.
    AvailabilityRecorder(OnlineView& shown, const Ccust& site, oplog::OperationLog* log);
    ~AvailabilityRecorder() override;

    // Which devices the monitor watches (the tree's); every device in use
    // when not set.
    void setWatched(std::function<bool(int device)> watched);

    // The monitor started: a new session in which every sign is unknown.
    void start();
    // The monitor stopped: the session ends (also at destruction).
    void stop();

    void showDeviceOnline(int device, bool online) override;
    void deviceNotReached(int device) override;
    void serverNotReached(int server) override;

private:
    void record(int device, bool online);

    OnlineView& shown_;
    const Ccust& site_;
    oplog::OperationLog* log_;
    std::function<bool(int)> watched_;
    std::mutex mutex_;
    QString session_;               // empty while no monitor runs
    std::array<int8_t, 256> last_;  // -1 unknown, 0 offline, 1 online
};

}  // namespace glow
