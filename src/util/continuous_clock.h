#pragma once

#include <chrono>

namespace quillora {

// A monotonic clock that keeps counting while the computer sleeps (CLOCK_BOOTTIME): back-off deadlines and
// cache ages stay right across a suspend, where the steady clock stops.
struct ContinuousClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ContinuousClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

} // namespace quillora
