#pragma once

#include <array>
#include <string_view>

namespace quillora {

// The transcription providers as the editors number them: 0 no base, 1 OpenAI, 2 Gemini, 3 Groq,
// 4 OpenRouter, 5 the maker's service, 6 Azure, 7 Mistral, 8 Meta AI, 9 any other base.
int promptEditorTranscriptionProviderIndex(std::string_view apiBase);

// The providers that can stream; 0 (no base) is left to each rule that meets it.
inline constexpr std::array kRealtimeCapableTranscriptionProviderIndices{1, 2, 5, 6, 8, 9};
bool isRealtimeCapableTranscriptionProviderIndex(int providerIndex);

// Whether the editors offer realtime transcription for a provider and model.
bool promptEditorSupportsRealtimeTranscription(int providerIndex, std::string_view model);

// Models that only work over a realtime connection ("…transcribe-live", Azure MAI streaming, …).
bool transcriptionModelRequiresRealtime(std::string_view model);

// Built-in models that only work in batch.
bool isBuiltinNonRealtimeTranscriptionModel(std::string_view model);

} // namespace quillora
