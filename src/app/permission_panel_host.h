#pragma once

#include "app/tray/permission_guidance.h"
#include "util/environment.h"

#include <filesystem>
#include <memory>

namespace quillora {

// The tray's guidance panel: one controller over the session's windows and the sound settings' desktop entry.
// Main thread only; built on first use, so a session without X11 never opens a display for it.
class PermissionPanelHost {
public:
    PermissionPanelHost(Environment variables, std::filesystem::path ownDesktopEntry);
    ~PermissionPanelHost();

    // False when the panel cannot be shown in this session.
    bool show(PermissionGuidanceKind kind);

private:
    struct Parts;
    Environment variables_;
    std::filesystem::path ownDesktopEntry_;
    std::unique_ptr<Parts> parts_;
};

} // namespace quillora
