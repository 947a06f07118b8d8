#pragma once

#include <optional>
#include <string_view>

namespace quillora {

// Providers answer granted, notGranted or unknown; checking is for callers showing a check in progress.
enum class PermissionAuthorizationState { granted, notGranted, unknown, checking };
enum class PermissionStatusCapability { preflightSupported, unsupported };

// Why a permission reads as it does on this desktop; the panel, the tray and the assistant show it.
enum class PermissionReason {
    x11Ready,
    x11CompatibilityOnly, // an X11 compatibility server inside a Wayland session: X11 windows only
    waylandWithoutX11,
    noDisplay,
    missingExtension,
    noSoundServer,
    refused,
    noInputSource,
};

struct PermissionStatus {
    PermissionAuthorizationState state = PermissionAuthorizationState::unknown;
    std::optional<PermissionReason> reason;

    bool operator==(const PermissionStatus&) const = default;
};

std::string_view rawValue(PermissionAuthorizationState state);
std::optional<PermissionAuthorizationState> permissionAuthorizationState(std::string_view raw);
std::string_view rawValue(PermissionStatusCapability capability);
std::optional<PermissionStatusCapability> permissionStatusCapability(std::string_view raw);
std::string_view rawValue(PermissionReason reason);

} // namespace quillora
