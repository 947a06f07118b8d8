#pragma once

#include "os/desktop_notifier.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace quillora::linux {

// org.freedesktop.Notifications on the session bus. Text is escaped when the server reads markup, so a body
// is always shown as the plain text it is. Notifications with a replace key reuse the server's id.
class FreedesktopNotifier final : public DesktopNotifier {
public:
    explicit FreedesktopNotifier(std::string applicationName = "Quillora");
    void notify(const DesktopNotification& notification) override;

private:
    std::string applicationName_;
    std::mutex mutex_;
    std::map<std::string, std::uint32_t> idsByKey_;
};

// "&", "<" and ">" as entities, for a server that interprets its body as markup.
std::string escapeNotificationMarkup(const std::string& text);

} // namespace quillora::linux
