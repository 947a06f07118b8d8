#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <stop_token>

namespace quillora {

// Thrown where an operation ends because its stop token was triggered.
class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("cancelled") {}
};

// Whether a caught failure is a cancellation rather than an error of its own.
inline bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

inline void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

// Waits for `duration` or until a stop is requested; returns false when stopped.
template <typename Rep, typename Period>
bool sleepFor(std::chrono::duration<Rep, Period> duration, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    cv.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

// A sleeper that tests replace to make retries and back-offs instant but observable.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Returns false when the stop token ended the wait early.
    virtual bool sleep(std::chrono::milliseconds duration, const std::stop_token& stop) = 0;
};

class RealSleeper final : public Sleeper {
public:
    bool sleep(std::chrono::milliseconds duration, const std::stop_token& stop) override {
        return sleepFor(duration, stop);
    }
};

} // namespace quillora
