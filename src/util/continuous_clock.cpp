/*
 * Reads CLOCK_BOOTTIME, which keeps counting through suspend, as nanoseconds since boot.
 */
#include "util/continuous_clock.h"

#include <ctime>

namespace quillora {

ContinuousClock::time_point ContinuousClock::now() noexcept {
    timespec reading{};
    clock_gettime(CLOCK_BOOTTIME, &reading);
    return time_point(std::chrono::seconds(reading.tv_sec) + std::chrono::nanoseconds(reading.tv_nsec));
}

} // namespace quillora
