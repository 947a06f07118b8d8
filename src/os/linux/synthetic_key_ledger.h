#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

namespace quillora::linux {

// What the key poster sent, so the key observer can tell our own synthetic keys from those of other XTest
// clients (a test driver, xdotool), which reach it through the same device and must count as the user's.
// Shared by the poster and the observer of one session; safe from any thread.
class SyntheticKeyLedger {
public:
    void recordPosted(std::uint8_t keycode, bool press);
    // True (and forgets it) when this event from the XTest device is one we posted in the last few seconds.
    bool consumeIfPosted(std::uint8_t keycode, bool press);

private:
    struct Entry {
        std::uint8_t keycode;
        bool press;
        std::chrono::steady_clock::time_point at;
    };
    std::mutex mutex_;
    std::deque<Entry> entries_;
};

} // namespace quillora::linux
