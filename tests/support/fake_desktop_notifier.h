#pragma once

#include "os/desktop_notifier.h"

#include <mutex>
#include <stdexcept>
#include <vector>

namespace quillora::test {

// Keeps the notifications it was given; `failing` makes delivery fail as an absent notification service would.
class FakeDesktopNotifier final : public DesktopNotifier {
public:
    bool failing = false;
    void notify(const DesktopNotification& notification) override {
        if (failing) throw std::runtime_error("org.freedesktop.Notifications was not provided by any .service files");
        std::lock_guard lock(mutex_);
        shown_.push_back(notification);
    }
    std::vector<DesktopNotification> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<DesktopNotification> shown_;
};

} // namespace quillora::test
