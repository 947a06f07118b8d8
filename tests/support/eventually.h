#pragma once

#include "util/cancellation.h"

#include <chrono>
#include <functional>

namespace quillora::test {

// Polls `condition` until it holds or `limit` passes; returns its last answer. For events that arrive on
// another thread, without a fixed sleep.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::stop_source never;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return condition();
        sleepFor(std::chrono::milliseconds(5), never.get_token());
    }
    return true;
}

} // namespace quillora::test
