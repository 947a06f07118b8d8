/*
 * Maps each transcription engine to its raw setting name and back; the reverse lookup tries every
 * listed case in turn.
 */
#include "config/transcription_engine.h"

namespace quillora {

std::string_view rawValue(TranscriptionEngine engine) {
    switch (engine) {
    case TranscriptionEngine::remote: return "Remote";
    case TranscriptionEngine::appleSpeechAnalyzer: return "AppleSpeechAnalyzer";
    }
    // Reached only for a value outside the enumerators, which then reads as the remote engine.
    return "Remote";
}

std::optional<TranscriptionEngine> transcriptionEngineFromRawValue(std::string_view raw) {
    for (auto engine : kTranscriptionEngineCases) {
        if (rawValue(engine) == raw) return engine;
    }
    return std::nullopt;
}

} // namespace quillora
