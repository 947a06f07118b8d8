#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quillora {

// Which speech-to-text runs: a cloud service (batch or realtime) or the on-device analyzer.
enum class TranscriptionEngine { remote, appleSpeechAnalyzer };

inline constexpr std::array kTranscriptionEngineCases{TranscriptionEngine::remote,
                                                      TranscriptionEngine::appleSpeechAnalyzer};

// "Remote", "AppleSpeechAnalyzer".
std::string_view rawValue(TranscriptionEngine engine);
// Exact, case-sensitive match of a raw value; anything else is no engine.
std::optional<TranscriptionEngine> transcriptionEngineFromRawValue(std::string_view raw);

} // namespace quillora
