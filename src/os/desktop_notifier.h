#pragma once

#include <string>

namespace quillora {

// One user notification. Title and body are plain text, never markup.
struct DesktopNotification {
    std::string title;
    std::string body;
    // Notifications with the same non-empty key replace each other; an empty key always adds a new one.
    std::string replaceKey;
};

// The desktop's notification service.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    // Throws std::runtime_error with the service's description when the notification cannot be shown.
    virtual void notify(const DesktopNotification& notification) = 0;
};

} // namespace quillora
