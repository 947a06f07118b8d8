#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// How the run corrects once the cloud transcript is known: reuse the speculative correction, correct again
// with the on-device text as a hint, or correct again plainly.
struct LocalAssistCorrectionPlan {
    enum class Kind { recorrect, recorrectWithHint, adoptSpeculative };
    Kind kind = Kind::recorrect;
    std::string reason; // adoptSpeculative: "transcript" or "correctedText"
    bool operator==(const LocalAssistCorrectionPlan&) const = default;
};

// Lowercased, with every white-space, line-break, punctuation and symbol character removed.
std::string localAssistComparableText(std::string_view text);

LocalAssistCorrectionPlan localAssistCorrectionPlan(std::string_view cloudProcessed, std::string_view localProcessed,
                                                    bool speculativeAvailable,
                                                    const std::optional<std::string>& speculativeCorrectedText);

// The system prompt with the on-device transcript appended as a silent reference; unchanged for a blank text.
std::string appendOnDeviceTranscriptionHint(std::string_view systemPrompt, std::string_view onDeviceTranscription);

} // namespace quillora
