// The planned screen sizes of the registry's devices, handed to the sign
// table: what a sign that never reported its size is composed for.
#pragma once

#include "core/programs/sign_table.h"
#include "core/site/ccust.h"

namespace glow {

inline void applyPlannedSize(const Ccust& site, SignTable& signs, int device) {
    const DeviceRecord& entry = site.devices[device];
    signs.setPlannedSize(
        device, entry.inUse() ? ScreenSize{entry.plannedWidth, entry.plannedHeight} : ScreenSize{});
}

inline void applyPlannedSizes(const Ccust& site, SignTable& signs) {
    for (int device = 0; device < kDeviceCount; ++device) applyPlannedSize(site, signs, device);
}

}  // namespace glow
