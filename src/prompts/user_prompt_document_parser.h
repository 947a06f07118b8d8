#pragma once

#include "ai/tools/core/enabled_tools.h"
#include "prompts/loaded_user_prompt.h"

#include <string_view>

namespace quillora {

// Parses USER.md / USER-<name>.md text strictly: an invalid value ends the parse with QuilloraError (or the
// JSON decoder's DecodingError for the realtime lists and prompt). A front-matter key that would hold an API
// key itself is refused. Pure; reads no file.
LoadedUserPrompt parseUserPromptDocument(std::string_view document);

// Whether the front matter (without delimiters) turns realtime transcription off, by its own switch, an
// on-device engine, or a provider or model that cannot stream. Such a front matter checks realtime values
// leniently. Never fails.
bool frontMatterRealtimeExplicitlyDisabled(std::string_view frontMatter);

// Sets one tool switch when `normalizedKey` is a tool key; returns whether it was one.
bool parseToolFrontMatter(EnabledTools& tools, std::string_view normalizedKey, std::string_view value);

} // namespace quillora
