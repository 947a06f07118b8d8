#pragma once

#include "ai/tools/core/enabled_tools.h"

#include <optional>
#include <string>

namespace quillora {

// The system prompt with the section that tells the model how to use the enabled tools, or how to treat its
// final output when the prompt switches final output off. `allowToolFinalOutput` is the prompt's optional switch
// as written (absent, true or false). Unchanged, not even trimmed, when there is nothing to add.
std::string appendToolSystemPrompt(const std::string& prompt, const EnabledTools& enabledTools,
                                   std::optional<bool> allowToolFinalOutput);

} // namespace quillora
