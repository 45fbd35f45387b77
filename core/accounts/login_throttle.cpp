#include "core/accounts/login_throttle.h"

#include <algorithm>

namespace glow::svc {

namespace {

qint64 waitAfter(int failures, qint64 lastMs, int free, const ThrottlePolicy& policy,
                 qint64 nowMs) {
    if (failures < free) return 0;
    // The first failure past the free ones waits firstDelayMs, each further
    // one twice as long; the shift is bounded so that it cannot overflow.
    const int doublings = std::min(failures - free, 40);
    const qint64 delay = std::min(policy.maxDelayMs, policy.firstDelayMs << doublings);
    return std::max<qint64>(0, lastMs + delay - nowMs);
}

}  // namespace

qint64 loginWaitMs(const FailureStats& stats, const ThrottlePolicy& policy, qint64 nowMs) {
    return std::max(
        waitAfter(stats.userCount, stats.userLastMs, policy.freeFailuresPerUser, policy, nowMs),
        waitAfter(stats.addressCount, stats.addressLastMs, policy.freeFailuresPerAddress, policy,
                  nowMs));
}

}  // namespace glow::svc
