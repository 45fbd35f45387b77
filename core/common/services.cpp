/*
 * Gives the system clock's time in whole seconds, dropping the fraction.
 */
#include "core/common/services.h"

#include <chrono>

namespace glow {

int64_t SystemClock::nowSeconds() const {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace glow
