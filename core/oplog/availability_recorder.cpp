/*
 * Passes each monitor callback on to the shown view first and then records it, so the display does
 * not wait for the log. Between start and stop, `record` compares each report with the device's
 * last state and logs only a difference, under the mutex that also guards the session.
 */
#include "core/oplog/availability_recorder.h"

#include <cstring>

#include "core/common/gbk.h"
#include "core/oplog/operation_log.h"
#include "core/site/ccust.h"

namespace glow {

AvailabilityRecorder::AvailabilityRecorder(OnlineView& shown, const Ccust& site,
                                           oplog::OperationLog* log)
    : shown_(shown), site_(site), log_(log) {
    last_.fill(-1);
}

AvailabilityRecorder::~AvailabilityRecorder() {
    stop();
}

void AvailabilityRecorder::setWatched(std::function<bool(int)> watched) {
    std::lock_guard lock(mutex_);
    watched_ = std::move(watched);
}

void AvailabilityRecorder::start() {
    if (!log_) return;
    std::lock_guard lock(mutex_);
    // A second start while a session is open keeps that session and its states.
    if (!session_.isEmpty()) return;
    session_ = log_->beginMonitorSession();
    // Forgetting the old states makes each sign's first report in the new session a transition,
    // even if nothing changed. Timelines need it, as they look reports up by session.
    last_.fill(-1);
}

void AvailabilityRecorder::stop() {
    if (!log_) return;
    std::lock_guard lock(mutex_);
    if (session_.isEmpty()) return;
    log_->endMonitorSession(session_);
    session_.clear();
}

void AvailabilityRecorder::showDeviceOnline(int device, bool online) {
    shown_.showDeviceOnline(device, online);
    record(device, online);
}

void AvailabilityRecorder::deviceNotReached(int device) {
    shown_.deviceNotReached(device);
    record(device, false);
}

void AvailabilityRecorder::serverNotReached(int server) {
    shown_.serverNotReached(server);
    if (server < 0 || server >= kServerCount) return;
    // The reference keeps the array type, so `sizeof name` is 48. The comparison is bounded by it,
    // as a name that fills the field has no terminator.
    const char(&name)[48] = site_.servers[server].name;
    for (int d = 0; d < kDeviceCount; ++d) {
        const DeviceRecord& device = site_.devices[d];
        if (device.inUse() && device.linkMode == kThroughServer &&
            std::strncmp(device.server, name, sizeof name) == 0)
            record(d, false);
    }
}

void AvailabilityRecorder::record(int device, bool online) {
    if (!log_ || device < 0 || device >= kDeviceCount) return;
    const DeviceRecord& d = site_.devices[device];
    if (!d.inUse()) return;
    std::lock_guard lock(mutex_);
    // `watched_` runs with the mutex held, so it must not call back into this recorder.
    if (session_.isEmpty() || (watched_ && !watched_(device))) return;
    const int8_t state = online ? 1 : 0;
    if (last_[size_t(device)] == state) return;
    last_[size_t(device)] = state;
    log_->recordTransition(session_, {fromGbk(fieldBytes(d.name)), d.zone, d.crossing}, online);
}

}  // namespace glow
