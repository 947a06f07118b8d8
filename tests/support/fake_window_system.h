#pragma once

#include "os/window_system.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace quillora::test {

// Windows held in memory, front-most first; `active` names the active one (0: none). Activating a window moves
// it to the front and reports the change to the watcher on the caller's thread.
class FakeWindowSystem final : public WindowSystem {
public:
    SessionAvailability availabilityValue = SessionAvailability::available;
    std::vector<WindowInfo> stack;
    std::uint32_t active = 0;
    // Windows that refuse activation (a window manager that ignores the request).
    std::vector<std::uint32_t> refuseActivation;

    SessionAvailability availability() override { return availabilityValue; }
    std::optional<WindowInfo> activeWindow() override {
        std::lock_guard lock(mutex_);
        return find(active);
    }
    std::vector<WindowInfo> windows() override {
        std::lock_guard lock(mutex_);
        std::vector<WindowInfo> result;
        std::copy_if(stack.begin(), stack.end(), std::back_inserter(result), [](const auto& w) { return w.normal; });
        return result;
    }
    std::vector<std::uint32_t> onAllDesktops;
    void showOnAllDesktops(std::uint32_t window) override {
        std::lock_guard lock(mutex_);
        onAllDesktops.push_back(window);
    }
    bool activate(std::uint32_t window, std::chrono::milliseconds) override {
        if (std::find(refuseActivation.begin(), refuseActivation.end(), window) != refuseActivation.end())
            return false;
        setActive(window);
        return true;
    }
    void watchActiveWindow(ActiveWindowHandler handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    void unwatch() override {
        std::lock_guard lock(mutex_);
        handler_ = nullptr;
    }

    // The window manager activates a window (the user clicked it); 0 leaves no window active.
    void setActive(std::uint32_t window) {
        ActiveWindowHandler handler;
        std::optional<WindowInfo> info;
        {
            std::lock_guard lock(mutex_);
            active = window;
            const auto found =
                std::find_if(stack.begin(), stack.end(), [&](const WindowInfo& w) { return w.id == window; });
            if (found != stack.end())
                std::rotate(stack.begin(), found, found + 1);
            info = find(window);
            handler = handler_;
        }
        if (handler)
            handler(info);
    }

private:
    std::optional<WindowInfo> find(std::uint32_t window) const {
        for (const auto& w : stack)
            if (w.id == window && window != 0)
                return w;
        return std::nullopt;
    }
    mutable std::mutex mutex_;
    ActiveWindowHandler handler_;
};

} // namespace quillora::test
