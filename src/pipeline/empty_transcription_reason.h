#pragma once

#include <string_view>

namespace quillora {

// Why a run ended without text.
enum class EmptyTranscriptionReason { noSpeechDetected, blankTranscript, replacementsProducedEmptyText };

// The case name, as the log writes it.
constexpr std::string_view caseName(EmptyTranscriptionReason reason) {
    switch (reason) {
    case EmptyTranscriptionReason::noSpeechDetected: return "noSpeechDetected";
    case EmptyTranscriptionReason::blankTranscript: return "blankTranscript";
    case EmptyTranscriptionReason::replacementsProducedEmptyText: return "replacementsProducedEmptyText";
    }
    return "";
}

} // namespace quillora
