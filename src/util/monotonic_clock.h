#pragma once

#include <chrono>

namespace quillora {

// An injectable monotonic clock for elapsed times and budgets, so tests can move time without waiting.
class MonotonicClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~MonotonicClock() = default;
    virtual TimePoint now() const = 0;
};

class SteadyMonotonicClock final : public MonotonicClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

} // namespace quillora
