/*
 * Turns system probes into permission statuses. The session provider maps the session layer's
 * availability answer to a state and reason, and the microphone provider asks the audio input for
 * its sources and classifies failures. A helper reads environment variables to tell an X11
 * compatibility server inside a Wayland session. Each status call probes afresh and nothing is
 * cached.
 */
#include "permissions/permission_status_providing.h"

#include "os/audio_system_error.h"

namespace quillora {

PermissionStatus SessionPermissionStatusProvider::status() const {
    // An empty availability function is treated like a missing display, so a provider built
    // without one reads notGranted with noDisplay.
    switch (availability_ ? availability_() : SessionAvailability::noDisplay) {
    case SessionAvailability::available:
        // Granted always carries a reason; an empty compatibility callback counts as false and
        // gives x11Ready.
        return {PermissionAuthorizationState::granted, x11CompatibilityOnly_ && x11CompatibilityOnly_()
                                                           ? PermissionReason::x11CompatibilityOnly
                                                           : PermissionReason::x11Ready};
    case SessionAvailability::noDisplay:
        return {PermissionAuthorizationState::notGranted, PermissionReason::noDisplay};
    case SessionAvailability::waylandWithoutX11:
        return {PermissionAuthorizationState::notGranted, PermissionReason::waylandWithoutX11};
    case SessionAvailability::missingExtension:
        return {PermissionAuthorizationState::notGranted, PermissionReason::missingExtension};
    }
    // Reached only for a SessionAvailability value outside the four cases, such as one cast from
    // an integer.
    return {PermissionAuthorizationState::notGranted, PermissionReason::noDisplay};
}

PermissionStatus MicrophonePermissionStatusProvider::status() const {
    // Without an audio input nothing can be asked, which reads as no sound server.
    if (!audio_)
        return {PermissionAuthorizationState::notGranted, PermissionReason::noSoundServer};
    try {
        // An empty source list means the server answered but offers nothing to record from.
        if (audio_->sources().empty())
            return {PermissionAuthorizationState::notGranted, PermissionReason::noInputSource};
        return {PermissionAuthorizationState::granted, std::nullopt};
    } catch (const AudioSystemError& error) {
        // No server at all reads differently from a server that turned us away (access control, a full server).
        return {PermissionAuthorizationState::notGranted, error.kind() == AudioSystemErrorKind::noServer
                                                              ? PermissionReason::noSoundServer
                                                              : PermissionReason::refused};
    } catch (const std::exception&) {
        // Any other exception is reported as noSoundServer rather than refused.
        return {PermissionAuthorizationState::notGranted, PermissionReason::noSoundServer};
    }
}

// Example: DISPLAY ":0" with WAYLAND_DISPLAY "wayland-0" gives true; DISPLAY ":0" with
// XDG_SESSION_TYPE "x11" and no WAYLAND_DISPLAY gives false; a missing or empty DISPLAY gives
// false whatever else is set.
bool isX11CompatibilitySession(const std::function<std::optional<std::string>(const std::string&)>& variable) {
    const auto display = variable("DISPLAY");
    if (!display || display->empty())
        return false;
    const auto wayland = variable("WAYLAND_DISPLAY");
    const auto sessionType = variable("XDG_SESSION_TYPE");
    return (wayland && !wayland->empty()) || (sessionType && *sessionType == "wayland");
}

} // namespace quillora
