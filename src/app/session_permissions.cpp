/*
 * Registers this session's permission providers by pane and answers two of them back to the shell.
 * Whether the session is an X11 compatibility session is decided once, from the given variables,
 * and input monitoring and accessibility report it through a captured flag.
 */
#include "app/session_permissions.h"

#include "os/linux/x11_session_probe.h"
#include "permissions/permission_status_registry.h"

namespace quillora {

void registerSessionPermissionProviders(std::shared_ptr<AudioInput> audio, const Environment& variables) {
    // Adapts the map to the probe's getter; an absent variable becomes nullopt, distinct from one
    // set to an empty value.
    const bool compatibility = isX11CompatibilitySession([&](const std::string& name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
    });
    // Captures the result, so the providers always report the value found at registration.
    const auto compatibilityOnly = [compatibility] { return compatibility; };
    PermissionFlowInputMonitoringStatus::registerProvider(linux::keyObservationAvailability, compatibilityOnly);
    PermissionStatusRegistry::registerProviders({
        {PermissionFlowPane::accessibility,
         std::make_shared<SessionPermissionStatusProvider>(linux::syntheticKeysAvailability, compatibilityOnly)},
        {PermissionFlowPane::microphone, std::make_shared<MicrophonePermissionStatusProvider>(std::move(audio))},
    });
}

bool RegistrySessionPermissions::accessibilityGranted() {
    // Only the exact granted state counts; every other authorization state answers false.
    return PermissionStatusRegistry::provider(PermissionFlowPane::accessibility)->authorizationState() ==
           PermissionAuthorizationState::granted;
}

bool RegistrySessionPermissions::inputMonitoringGranted() {
    return PermissionStatusRegistry::provider(PermissionFlowPane::inputMonitoring)->authorizationState() ==
           PermissionAuthorizationState::granted;
}

} // namespace quillora
