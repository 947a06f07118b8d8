#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// The privacy panes guidance can be given for. The eight stored names keep their values; `microphone` is the
// sound settings, the one pane this desktop has.
enum class PermissionFlowPane {
    appManagement,
    accessibility,
    bluetooth,
    developerTools,
    fullDiskAccess,
    inputMonitoring,
    mediaAppleMusic,
    screenRecording,
    microphone,
};

inline constexpr std::array kAllPermissionFlowPanes{
    PermissionFlowPane::appManagement,   PermissionFlowPane::accessibility,   PermissionFlowPane::bluetooth,
    PermissionFlowPane::developerTools,  PermissionFlowPane::fullDiskAccess,  PermissionFlowPane::inputMonitoring,
    PermissionFlowPane::mediaAppleMusic, PermissionFlowPane::screenRecording, PermissionFlowPane::microphone,
};

std::string_view rawValue(PermissionFlowPane pane);
// Exact, case-sensitive; none for any other text.
std::optional<PermissionFlowPane> permissionFlowPane(std::string_view raw);

std::string_view titleKey(PermissionFlowPane pane);
std::string_view englishTitle(PermissionFlowPane pane);
// The pane's title in the locale (the user's languages when none), English when no text is found.
std::string localizedTitle(PermissionFlowPane pane, const std::optional<std::string>& localeIdentifier);

} // namespace quillora
