#pragma once

#include <string_view>

namespace quillora {

// The system-prompt template written when SYSTEM.md is missing or is an unedited older default.
extern const std::string_view kDefaultSystemPromptTemplate;
// The previous default template: SYSTEM.md equal to it (ignoring surrounding blanks) is replaced.
extern const std::string_view kPreviousDefaultSystemPromptTemplate;
// The main prompt written when USER.md is missing.
extern const std::string_view kDefaultUserPrompt;

} // namespace quillora
