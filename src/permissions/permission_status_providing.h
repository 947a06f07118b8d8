#pragma once

#include "os/audio_input.h"
#include "os/session_availability.h"
#include "permissions/permission_status.h"

#include <functional>
#include <memory>

namespace quillora {

// Reads one permission from the system now. Providers hold no state that changes and may run on any thread.
class PermissionStatusProviding {
public:
    virtual ~PermissionStatusProviding() = default;
    virtual PermissionStatusCapability capability() const = 0;
    // The state with the reason behind it.
    virtual PermissionStatus status() const = 0;
    PermissionAuthorizationState authorizationState() const { return status().state; }
};

// A pane this desktop cannot read: capability unsupported, state unknown.
class UnsupportedPermissionStatusProvider final : public PermissionStatusProviding {
public:
    PermissionStatusCapability capability() const override { return PermissionStatusCapability::unsupported; }
    PermissionStatus status() const override { return {PermissionAuthorizationState::unknown, std::nullopt}; }
};

// Synthetic keys (accessibility) or global key observation (input monitoring): the answer of the session layer's
// own `availability()`, so the hotkeys and the guidance never disagree. `x11CompatibilityOnly` says whether the
// X11 display is a compatibility server inside a Wayland session.
class SessionPermissionStatusProvider final : public PermissionStatusProviding {
public:
    SessionPermissionStatusProvider(std::function<SessionAvailability()> availability,
                                    std::function<bool()> x11CompatibilityOnly)
        : availability_(std::move(availability)), x11CompatibilityOnly_(std::move(x11CompatibilityOnly)) {}
    PermissionStatusCapability capability() const override { return PermissionStatusCapability::preflightSupported; }
    PermissionStatus status() const override;

private:
    std::function<SessionAvailability()> availability_;
    std::function<bool()> x11CompatibilityOnly_;
};

// The microphone: the sound server answers and offers a source that is not a monitor of an output.
class MicrophonePermissionStatusProvider final : public PermissionStatusProviding {
public:
    explicit MicrophonePermissionStatusProvider(std::shared_ptr<AudioInput> audio) : audio_(std::move(audio)) {}
    PermissionStatusCapability capability() const override { return PermissionStatusCapability::preflightSupported; }
    PermissionStatus status() const override;

private:
    std::shared_ptr<AudioInput> audio_;
};

// Whether an environment's X11 display is a compatibility server of a Wayland session.
bool isX11CompatibilitySession(const std::function<std::optional<std::string>(const std::string&)>& variable);

} // namespace quillora
