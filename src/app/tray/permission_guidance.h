#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// The three things Quillora needs from the session. On Linux, "accessibility" is synthetic key posting
// (the X11 XTest extension), "inputMonitoring" is global key observation (XInput2), and the microphone is a
// working connection to the audio server.
enum class PermissionGuidanceKind { accessibility, inputMonitoring, microphone };

// The kind an English error message names: input monitoring, listen event, accessibility, keyboard event
// tap, microphone, tested in that order and without regard to case. Nothing for other texts.
std::optional<PermissionGuidanceKind> permissionGuidanceKind(std::string_view message);

struct PermissionGuidanceTexts {
    std::string_view alertTitle;
    std::string_view openButton;
    std::string_view menuItemTitle;
    std::string_view guidance; // the informative text and the stored issue message of the shell's own checks
};

PermissionGuidanceTexts permissionGuidanceTexts(PermissionGuidanceKind kind);
// The stored name of the kind ("accessibility", "inputMonitoring", "microphone"), also the onboarding step.
std::string_view permissionGuidanceKindName(PermissionGuidanceKind kind);

} // namespace quillora
