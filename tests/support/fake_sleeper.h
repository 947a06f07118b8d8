#pragma once

#include "util/cancellation.h"
#include "util/monotonic_clock.h"

#include <chrono>
#include <mutex>
#include <set>
#include <vector>

namespace quillora::test {

// A monotonic clock that only moves when told to.
class ManualClock final : public MonotonicClock {
public:
    TimePoint now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void advance(std::chrono::nanoseconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }

private:
    mutable std::mutex mutex_;
    TimePoint now_{std::chrono::hours(1)};
};

// Records every wait and returns at once, moving the clock (when given) by the time waited, so back-offs
// cost nothing but stay observable. A duration marked with `blockOn` waits until its stop token fires
// instead: a timer that must not run out during the test.
class FakeSleeper final : public Sleeper {
public:
    explicit FakeSleeper(ManualClock* clock = nullptr) : clock_(clock) {}

    void blockOn(std::chrono::milliseconds duration) {
        std::lock_guard lock(mutex_);
        blocked_.insert(duration);
    }
    std::vector<std::chrono::milliseconds> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

    bool sleep(std::chrono::milliseconds duration, const std::stop_token& stop) override {
        bool block = false;
        {
            std::lock_guard lock(mutex_);
            sleeps_.push_back(duration);
            block = blocked_.count(duration) > 0;
        }
        if (block) return sleepFor(std::chrono::hours(1), stop);
        if (stop.stop_requested()) return false;
        if (clock_) clock_->advance(duration);
        return true;
    }

private:
    ManualClock* clock_;
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> sleeps_;
    std::set<std::chrono::milliseconds> blocked_;
};

} // namespace quillora::test
