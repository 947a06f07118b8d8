/*
 * Derives whether on-device speech is usable, and the settings status line, from the readiness
 * fields. Checks run in the order system, hardware, locale, then asset.
 */
#include "ai/ondevice/apple_speech_analyzer_readiness.h"

namespace quillora {

// True only when every check passes and the resolved locale's model is installed; a missing asset
// status counts as not installed.
bool AppleSpeechAnalyzerReadiness::isAvailable() const {
    return operatingSystemSupported && hardwareAvailable && resolvedLocaleIdentifier &&
           assetStatus == AppleSpeechAnalyzerAssetStatus::installed;
}

std::string AppleSpeechAnalyzerReadiness::displayText() const {
    if (!operatingSystemSupported)
        return "引擎：需要 macOS 26 以上；硬體：未檢查；語系模型：未檢查";
    if (!hardwareAvailable)
        return "引擎：系統支援；硬體：不支援 SpeechTranscriber；語系模型：未檢查";
    if (!resolvedLocaleIdentifier)
        return "引擎：可用；硬體：可用；語系：" + requestedLocaleIdentifier + " 不支援；語系模型：無";
    return "引擎：可用；硬體：可用；語系：" + *resolvedLocaleIdentifier + "；語系模型：" +
           std::string(assetStatus ? statusWord(*assetStatus) : "未知");
}

} // namespace quillora
