#pragma once

#include "config/app_config.h"
#include "config/user_prompt_overrides.h"

#include <string>
#include <vector>

namespace quillora {

// Warns when a prompt moves transcription or AI correction to another host but names no key of its own, so
// the global credential would travel to a provider that most likely refuses it. `baseConfig` is the saved
// settings, `runConfig` the same with the prompt's overrides applied. At most two texts, transcription
// first; empty when nothing is wrong. Never throws.
std::vector<std::string> promptEndpointCredentialWarnings(const UserPromptOverrides& overrides,
                                                          const AppConfig& baseConfig, const AppConfig& runConfig);

} // namespace quillora
