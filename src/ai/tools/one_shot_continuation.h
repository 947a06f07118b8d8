#pragma once

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace quillora {

// A value or an error handed over once from whichever of several threads comes first; later hand-overs are
// ignored. `wait` blocks until the first one.
template <typename T> class OneShotContinuation {
public:
    // True when this call decided the outcome.
    bool resume(T value) {
        {
            std::lock_guard lock(mutex_);
            if (resumed_)
                return false;
            value_.emplace(std::move(value));
            resumed_ = true;
        }
        ready_.notify_all();
        return true;
    }

    bool resumeThrowing(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            if (resumed_)
                return false;
            error_ = std::move(error);
            resumed_ = true;
        }
        ready_.notify_all();
        return true;
    }

    // The value, or the error rethrown.
    T wait() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return resumed_; });
        if (error_)
            std::rethrow_exception(error_);
        return std::move(*value_);
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    bool resumed_ = false;
    std::optional<T> value_;
    std::exception_ptr error_;
};

} // namespace quillora
