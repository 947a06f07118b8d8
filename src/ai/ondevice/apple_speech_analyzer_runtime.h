#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// The state of one locale's on-device speech model; the raw value is what the archive files record.
enum class AppleSpeechAnalyzerAssetStatus { unsupported, supported, downloading, installed };

std::string_view rawValue(AppleSpeechAnalyzerAssetStatus status);
// The word the settings windows and the messages show for a status.
std::string_view statusWord(AppleSpeechAnalyzerAssetStatus status);
std::optional<AppleSpeechAnalyzerAssetStatus> appleSpeechAnalyzerAssetStatusFromRaw(std::string_view raw);

// Every operation the on-device speech work needs from the platform, as plain functions that may be called
// from any thread. This is the one seam where an on-device engine plugs in.
struct AppleSpeechAnalyzerRuntime {
    bool operatingSystemSupported = false;
    bool hardwareAvailable = false;
    std::function<std::string()> currentLocaleIdentifier;
    std::function<std::vector<std::string>()> supportedLocaleIdentifiers;
    std::function<std::optional<std::string>(const std::string& identifier)> resolveLocaleIdentifier;
    std::function<AppleSpeechAnalyzerAssetStatus(const std::string& identifier)> assetStatus;
    // Downloads and installs the locale's model, reporting fractions 0..1; throws on failure.
    std::function<void(const std::string& identifier, const std::function<void(double)>& progress,
                       std::stop_token stop)>
        installAssets;
    // Transcribes an audio file in that locale; throws on failure.
    std::function<std::string(const std::filesystem::path& file, const std::string& identifier,
                              std::stop_token stop)>
        analyzeAudioFile;
    std::function<std::vector<std::string>()> installedLocaleIdentifiers = [] { return std::vector<std::string>{}; };

    // The runtime of this system. Linux offers no speech analyzer: every query answers "not supported" and
    // installing or analysing fails with the message for an unsupported system.
    static AppleSpeechAnalyzerRuntime system();
};

// The user's current locale identifier from the environment ("zh_TW.UTF-8" gives "zh_TW"); "en_US" when unset.
std::string currentProcessLocaleIdentifier();

// Locale identifiers for a picker: trimmed, "-" as "_", no empty ones, no duplicates, sorted.
std::vector<std::string> appleSpeechLocaleIdentifiersForPicker(const std::vector<std::string>& identifiers);

// The picker entry to preselect: the current locale, else the default, else the first entry; none for an empty list.
std::optional<std::string> preferredAppleSpeechLocaleIdentifier(std::string_view current,
                                                                const std::vector<std::string>& supported,
                                                                std::string_view defaultIdentifier);

} // namespace quillora
