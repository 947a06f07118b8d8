#pragma once

#include "util/cancellation.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace quillora {

// A piece of work on a thread of its own whose value (or failure) a caller waits for. Cancelling only asks
// the body to stop through its token; the body ends at its next check. Destroying the handle waits for the
// body, so a body must never hold its own handle.
template <typename T>
class BackgroundTask {
public:
    explicit BackgroundTask(std::function<T(std::stop_token)> body) : state_(std::make_shared<State>()) {
        thread_ = std::jthread([state = state_, body = std::move(body)](std::stop_token stop) {
            std::optional<T> value;
            std::exception_ptr error;
            try {
                value.emplace(body(stop));
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(state->mutex);
            state->value = std::move(value);
            state->error = error;
            state->done = true;
            state->changed.notify_all();
        });
    }
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    void cancel() { thread_.request_stop(); }
    bool done() const {
        std::lock_guard lock(state_->mutex);
        return state_->done;
    }

    // Waits for the body. A stop of `caller` cancels the body and the wait goes on until it has ended, with its
    // value or its error. Every waiter gets the value.
    T wait(const std::stop_token& caller) {
        std::stop_callback cancelOnStop(caller, [this] { cancel(); });
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->done; });
        if (state_->error)
            std::rethrow_exception(state_->error);
        return *state_->value;
    }

    // Like wait, but also returns (with no value) as soon as `wake` is called, leaving the body to end by itself.
    std::optional<T> waitUnlessWoken(const std::stop_token& caller) {
        std::stop_callback cancelOnStop(caller, [this] { cancel(); });
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->done || state_->woken; });
        if (!state_->done)
            return std::nullopt;
        if (state_->error)
            std::rethrow_exception(state_->error);
        return *state_->value;
    }
    // Ends a waitUnlessWoken at once; any thread.
    void wake() {
        std::lock_guard lock(state_->mutex);
        state_->woken = true;
        state_->changed.notify_all();
    }

    // Waits until the body ended or `limit` passed; true when it ended.
    template <typename Rep, typename Period>
    bool waitFor(std::chrono::duration<Rep, Period> limit) const {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, limit, [&] { return state_->done; });
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        bool woken = false;
        std::optional<T> value;
        std::exception_ptr error;
    };
    std::shared_ptr<State> state_;
    std::jthread thread_; // last: joined first when the handle goes
};

} // namespace quillora
