#pragma once

#include "config/user_prompt_overrides.h"

#include <optional>
#include <string>

namespace quillora {

// A parsed prompt document: its body and the settings its front matter overrides.
struct LoadedUserPrompt {
    std::optional<std::string> body; // trimmed; absent when nothing is left
    UserPromptOverrides overrides;
    bool operator==(const LoadedUserPrompt&) const = default;
};

} // namespace quillora
