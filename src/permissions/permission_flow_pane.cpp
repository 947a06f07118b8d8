/*
 * Maps each PermissionFlowPane to its stored name, its localization key and its English title
 * through one table, and localizes titles through PermissionFlowLocalizer with the English title
 * as the default. Every lookup is a linear scan over the nine rows.
 */
#include "permissions/permission_flow_pane.h"

#include "permissions/permission_flow_localizer.h"

namespace quillora {

namespace {

// One row per pane; raw is the stored name that permissionFlowPane parses back, so it has to stay
// unique and unchanged.
struct PaneRow {
    PermissionFlowPane pane;
    std::string_view raw;
    std::string_view titleKey;
    std::string_view title;
};

constexpr std::array kPaneRows{
    PaneRow{PermissionFlowPane::appManagement, "appManagement", "permission_flow.pane.app_management",
            "App Management"},
    PaneRow{PermissionFlowPane::accessibility, "accessibility", "permission_flow.pane.accessibility", "Accessibility"},
    PaneRow{PermissionFlowPane::bluetooth, "bluetooth", "permission_flow.pane.bluetooth", "Bluetooth"},
    PaneRow{PermissionFlowPane::developerTools, "developerTools", "permission_flow.pane.developer_tools",
            "Developer Tools"},
    PaneRow{PermissionFlowPane::fullDiskAccess, "fullDiskAccess", "permission_flow.pane.full_disk_access",
            "Full Disk Access"},
    PaneRow{PermissionFlowPane::inputMonitoring, "inputMonitoring", "permission_flow.pane.input_monitoring",
            "Input Monitoring"},
    PaneRow{PermissionFlowPane::mediaAppleMusic, "mediaAppleMusic", "permission_flow.pane.media_apple_music",
            "Media & Apple Music"},
    PaneRow{PermissionFlowPane::screenRecording, "screenRecording", "permission_flow.pane.screen_recording",
            "Screen Recording"},
    PaneRow{PermissionFlowPane::microphone, "microphone", "permission_flow.pane.microphone", "Microphone"},
};

// An enum value that has no row falls back to the first row, appManagement, rather than failing.
const PaneRow& row(PermissionFlowPane pane) {
    for (const auto& r : kPaneRows)
        if (r.pane == pane)
            return r;
    return kPaneRows.front();
}

} // namespace

std::string_view rawValue(PermissionFlowPane pane) {
    return row(pane).raw;
}

// Matches against raw only, so "Accessibility" with a capital A yields none.
std::optional<PermissionFlowPane> permissionFlowPane(std::string_view raw) {
    for (const auto& r : kPaneRows)
        if (r.raw == raw)
            return r.pane;
    return std::nullopt;
}

std::string_view titleKey(PermissionFlowPane pane) {
    return row(pane).titleKey;
}
std::string_view englishTitle(PermissionFlowPane pane) {
    return row(pane).title;
}

// For microphone this looks up "permission_flow.pane.microphone" and returns "Microphone" when no
// table has that key.
std::string localizedTitle(PermissionFlowPane pane, const std::optional<std::string>& localeIdentifier) {
    return PermissionFlowLocalizer::string(std::string(titleKey(pane)), std::string(englishTitle(pane)),
                                           localeIdentifier);
}

} // namespace quillora
