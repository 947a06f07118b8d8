#pragma once

#include "ai/ondevice/apple_speech_analyzer_readiness.h"

#include <string>
#include <string_view>

namespace quillora {

// Texts of the on-device locale combo and of the model indicator's tooltip.
inline constexpr std::string_view kAppleLocalesLoadingText = "正在載入 Apple 支援語系…";
inline constexpr std::string_view kAppleNoLocalesPlaceholder = "查無 Apple 支援語系";
inline constexpr std::string_view kAppleNoLocalesTooltip = "引擎：可用；硬體：可用；查無 Apple 支援語系";
inline constexpr std::string_view kAppleModelCheckingTooltip = "正在檢查 Apple 內建轉錄狀態…";

// A fraction 0..1 as a whole percentage, halves away from zero (0.125 -> 13).
long appleModelDownloadPercent(double fraction);
// "正在下載 Apple 語系模型…13%", a line break and the readiness line.
std::string appleModelDownloadingTooltip(double fraction, const AppleSpeechAnalyzerReadiness& readiness);

enum class AppleModelOutcome { alreadyInstalled, downloaded };
// The final tooltip: ready with its first line, or unavailable with the readiness line alone.
std::string appleModelFinishedTooltip(AppleModelOutcome outcome, const AppleSpeechAnalyzerReadiness& readiness);

} // namespace quillora
