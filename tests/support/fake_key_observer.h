/*
 * Stands in for the session's key observer. A test feeds events through deliver, which marks each
 * event grabbed if it matches a recorded grab, then passes it to the handler installed by start.
 * Grabs and the handler share one mutex, and handlers always run outside it.
 */
#pragma once

#include "os/key_observer.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace quillora::test {

// Reports the events a test feeds it with `emit`, on the test's thread; records grabs.
class FakeKeyObserver final : public KeyObserver {
public:
    SessionAvailability availabilityValue = SessionAvailability::available;

    SessionAvailability availability() override { return availabilityValue; }
    void start(Handler handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        handler_ = nullptr;
    }
    void grab(const KeyChord& chord) override {
        std::lock_guard lock(mutex_);
        grabs_.push_back(chord);
    }
    void release(const KeyChord& chord) override {
        std::lock_guard lock(mutex_);
        // Removes only the first equal chord, so a chord that was grabbed twice stays grabbed
        // until it is released twice.
        const auto found = std::find(grabs_.begin(), grabs_.end(), chord);
        if (found != grabs_.end())
            grabs_.erase(found);
    }

    // Delivers one event as the session would, marked `grabbed` when a grab swallows it; answers whether the
    // application in front would have received it.
    bool deliver(InputEvent event) {
        // The handler is copied under the lock and called after the lock is released, so a handler
        // that grabs, releases or stops does not deadlock on the non-recursive mutex.
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
            event.grabbed = grabsLocked(event);
        }
        if (handler)
            handler(event);
        return !event.grabbed;
    }
    bool wouldGrab(const InputEvent& event) const {
        std::lock_guard lock(mutex_);
        return grabsLocked(event);
    }
    bool running() const {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(handler_);
    }
    std::vector<KeyChord> grabs() const {
        std::lock_guard lock(mutex_);
        return grabs_;
    }

private:
    bool grabsLocked(const InputEvent& event) const {
        // Only key down and key up events can be grabbed. A chord matches on key code and on flags
        // with the caps-lock bit masked out of both sides, so a grabbed chord is also caught when
        // typed with caps lock on.
        const bool key = event.type == InputEvent::Type::keyDown || event.type == InputEvent::Type::keyUp;
        return key && std::any_of(grabs_.begin(), grabs_.end(), [&](const KeyChord& chord) {
                   return chord.keyCode == event.keyCode &&
                          (chord.flags & ~KeyChord::kCapsLock) == (event.flags & ~KeyChord::kCapsLock);
               });
    }

    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<KeyChord> grabs_;
};

} // namespace quillora::test
