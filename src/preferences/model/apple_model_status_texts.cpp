/*
 * Builds the Apple model indicator's tooltip texts from a download fraction and the speech
 * analyzer readiness. Each tooltip ends with the readiness line from displayText.
 */
#include "preferences/model/apple_model_status_texts.h"

#include <cmath>

namespace quillora {

long appleModelDownloadPercent(double fraction) {
    // lround rounds halves away from zero: 0.125 gives 12.5, then 13. Nothing clamps the input, so
    // 1.2 gives 120.
    return std::lround(fraction * 100.0);
}

std::string appleModelDownloadingTooltip(double fraction, const AppleSpeechAnalyzerReadiness& readiness) {
    return "正在下載 Apple 語系模型…" + std::to_string(appleModelDownloadPercent(fraction)) + "%\n" +
           readiness.displayText();
}

std::string appleModelFinishedTooltip(AppleModelOutcome outcome, const AppleSpeechAnalyzerReadiness& readiness) {
    // When readiness is unavailable, the outcome line is left out and the readiness line stands
    // alone.
    if (!readiness.isAvailable())
        return readiness.displayText();
    const char* first =
        outcome == AppleModelOutcome::downloaded ? "語系模型下載完成，可立即使用。" : "語系模型已安裝，可立即使用。";
    return std::string(first) + "\n" + readiness.displayText();
}

} // namespace quillora
