#pragma once

#include "ai/ondevice/apple_speech_analyzer_readiness.h"
#include "ai/ondevice/apple_speech_analyzer_runtime.h"
#include "ai/ondevice/on_device_speech_runtime.h"
#include "config/recording_archive.h"
#include "util/cancellation.h"
#include "util/uuid.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quillora {

// Growing pauses between status queries after a model installation (9.85 s in all).
inline constexpr std::array<std::chrono::milliseconds, 8> appleSpeechAssetStatusRetryDelays{
    std::chrono::milliseconds(100), std::chrono::milliseconds(250), std::chrono::milliseconds(500),
    std::chrono::milliseconds(1000), std::chrono::milliseconds(2000), std::chrono::milliseconds(2000),
    std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)};

struct AppleSpeechAnalyzerTranscriberOptions {
    std::filesystem::path temporaryDirectory; // empty: the system's temporary folder
    Sleeper* sleeper = nullptr;               // status polling; empty: real sleeps
    UuidSource uuid;                          // scratch folder names; empty: makeUuid
};

// On-device speech to text through a runtime table: readiness, model installation, dictation transcription
// and the quick local-assist transcript. Keeps no state between calls; any number of calls may run at once.
class AppleSpeechAnalyzerTranscriber final : public OnDeviceSpeechRuntime {
public:
    using Options = AppleSpeechAnalyzerTranscriberOptions;

    explicit AppleSpeechAnalyzerTranscriber(AppleSpeechAnalyzerRuntime runtime = AppleSpeechAnalyzerRuntime::system(),
                                            Options options = {});

    const AppleSpeechAnalyzerRuntime& runtime() const { return runtime_; }

    // The configured transcription language as the locale identifier to ask the analyzer for.
    std::string requestedLocaleIdentifier(std::string_view language) const override;
    // Whether the locale's model is installed, comparing identifiers without regard to case or "-"/"_".
    bool installedLocalesContain(const std::string& identifier) override;
    AppleSpeechAnalyzerReadiness readiness(std::string_view language) const;

    // Transcribes a dictation, installing the locale's model first when needed; writes its archive files when
    // given an archive. Throws QuilloraError with the user-facing message, or CancellationError.
    std::string transcribe(std::string_view wav, std::string_view fileName, std::string_view language,
                           const std::optional<RecordingArchiveSession>& archive, std::stop_token stop) const;
    // Installs the language's model from the preferences; never throws, answers with fresh readiness.
    AppleSpeechAnalyzerReadiness ensureModelInstalled(std::string_view language,
                                                      const std::function<void(double)>& onProgress,
                                                      std::stop_token stop = {}) const;

    // Local assist: never downloads; fails at once when the model is not installed.
    bool operatingSystemSupported() const override { return runtime_.operatingSystemSupported; }
    bool hardwareAvailable() const override { return runtime_.hardwareAvailable; }
    std::optional<std::string> resolveLocale(const std::string& requestedLocale) override {
        return runtime_.resolveLocaleIdentifier(requestedLocale);
    }
    std::string transcribeForLocalAssist(std::string_view wav, const std::string& language,
                                         std::stop_token stop) override;

private:
    bool installedContains(const std::string& identifier) const;
    AppleSpeechAnalyzerAssetStatus effectiveStatus(const std::string& identifier) const;
    AppleSpeechAnalyzerAssetStatus waitForInstalledAssetStatus(const std::string& identifier,
                                                               const std::stop_token& stop) const;
    AppleSpeechAnalyzerAssetStatus ensureAssets(const std::string& identifier, AppleSpeechAnalyzerAssetStatus initial,
                                                const std::stop_token& stop) const;
    std::filesystem::path makeScratchFolder(std::string_view prefix) const;

    AppleSpeechAnalyzerRuntime runtime_;
    Options options_;
};

} // namespace quillora
