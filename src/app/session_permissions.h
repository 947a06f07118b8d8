#pragma once

#include "app/hotkeys/key_observation.h"
#include "os/audio_input.h"
#include "util/environment.h"

#include <memory>

namespace quillora {

// Puts this session's providers into the permission registry: input monitoring first, then accessibility and the
// microphone. The runtime's very first step, so every later reader sees them.
void registerSessionPermissionProviders(std::shared_ptr<AudioInput> audio, const Environment& variables);

// The shell's view of the permissions, answered from the registry, as the preferences' permission page reads it.
class RegistrySessionPermissions final : public SessionPermissions {
public:
    bool accessibilityGranted() override;
    bool inputMonitoringGranted() override;
};

} // namespace quillora
