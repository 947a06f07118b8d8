#pragma once

#include "ai/ondevice/apple_speech_analyzer_runtime.h"

#include <optional>
#include <string>

namespace quillora {

// What the settings windows show about on-device speech for the configured language; computed afresh each time.
struct AppleSpeechAnalyzerReadiness {
    bool operatingSystemSupported = false;
    bool hardwareAvailable = false;
    std::string requestedLocaleIdentifier;
    std::optional<std::string> resolvedLocaleIdentifier;
    std::optional<AppleSpeechAnalyzerAssetStatus> assetStatus;

    bool isAvailable() const;
    // One status line for the settings windows.
    std::string displayText() const;
};

} // namespace quillora
