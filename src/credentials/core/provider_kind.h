#pragma once

#include <optional>
#include <string_view>

namespace quillora {

// How to talk to an API base. The text form is the case's name, written in request log lines.
enum class ProviderKind { openAiCompatible, azureOpenAiV1, azureSpeechToText, googleGemini, metaAI, appleFoundation };

std::string_view toString(ProviderKind kind);
// Exactly the six names, case-sensitive; anything else is none.
std::optional<ProviderKind> parseProviderKind(std::string_view text);

// The provider behind an API base, by its host. Azure speech-to-text is chosen by model name, never here.
ProviderKind detectProviderKind(std::string_view apiBase);

} // namespace quillora
