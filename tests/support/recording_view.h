// Where tests watch signs turn online and offline: the image each device
// would show (1 online, 4 offline, 0 never shown).
#pragma once

#include <mutex>

#include "core/device/route.h"

namespace glow::testing {

class RecordingView : public OnlineView {
public:
    void showDeviceOnline(int device, bool online) override {
        std::lock_guard lock(mutex_);
        shown_[device] = online ? 1 : 4;
    }
    int image(int device) {
        std::lock_guard lock(mutex_);
        return shown_[device];
    }

private:
    std::mutex mutex_;
    int shown_[256] = {};
};

}  // namespace glow::testing
