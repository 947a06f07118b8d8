#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

struct PromptContextSnapshot;

// Fills the SYSTEM.md template: context values escaped as XML element text, the prompt body unescaped.
// With a blank body the "User-Requested Transformation" section is cut out first. Never fails.
std::string renderSystemPromptTemplate(std::string_view templateText, const std::optional<std::string>& userPrompt,
                                       const PromptContextSnapshot& context);

// One left-to-right pass over "{{CONTEXT.<key>}}" placeholders; keys missing from `values` and unterminated
// placeholders stay as written, and inserted values are never re-read.
std::string renderContextPlaceholders(std::string_view templateText, const std::map<std::string, std::string>& values);

// "&", "<", ">" escaped; characters XML 1.0 cannot carry (and invalid bytes) become U+FFFD.
std::string escapeContextElementText(std::string_view text);

} // namespace quillora
