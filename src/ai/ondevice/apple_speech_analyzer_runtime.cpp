/*
 * Provides the text forms of the asset status, the process locale read from the environment, and
 * the Linux system speech runtime that supports nothing. It also normalises locale identifiers for
 * a picker and chooses which entry to preselect.
 */
#include "ai/ondevice/apple_speech_analyzer_runtime.h"

#include "credentials/core/quillora_error.h"
#include "util/text.h"

#include <algorithm>
#include <cstdlib>

namespace quillora {

namespace {

constexpr const char* kNeedsNewerSystem = "Apple 內建轉錄需要 macOS 26 以上。";

// Trims the identifier and turns "-" into "_", e.g. " zh-TW " gives "zh_TW"; letter case is kept.
std::string pickerForm(std::string_view identifier) { return replaceAll(trimmed(identifier), "-", "_"); }

} // namespace

std::string_view rawValue(AppleSpeechAnalyzerAssetStatus status) {
    switch (status) {
    case AppleSpeechAnalyzerAssetStatus::unsupported: return "unsupported";
    case AppleSpeechAnalyzerAssetStatus::supported: return "supported";
    case AppleSpeechAnalyzerAssetStatus::downloading: return "downloading";
    case AppleSpeechAnalyzerAssetStatus::installed: return "installed";
    }
    // Reached only for a value outside the enumerators.
    return "unsupported";
}

std::string_view statusWord(AppleSpeechAnalyzerAssetStatus status) {
    switch (status) {
    case AppleSpeechAnalyzerAssetStatus::unsupported: return "不支援";
    case AppleSpeechAnalyzerAssetStatus::supported: return "尚未安裝";
    case AppleSpeechAnalyzerAssetStatus::downloading: return "下載中";
    case AppleSpeechAnalyzerAssetStatus::installed: return "已安裝";
    }
    // Reached only for a value outside the enumerators.
    return "不支援";
}

// The inverse of rawValue, found by trying each status in turn. Unknown text, including the same
// word in a different case, gives nullopt.
std::optional<AppleSpeechAnalyzerAssetStatus> appleSpeechAnalyzerAssetStatusFromRaw(std::string_view raw) {
    for (auto status : {AppleSpeechAnalyzerAssetStatus::unsupported, AppleSpeechAnalyzerAssetStatus::supported,
                        AppleSpeechAnalyzerAssetStatus::downloading, AppleSpeechAnalyzerAssetStatus::installed})
        if (rawValue(status) == raw)
            return status;
    return std::nullopt;
}

std::string currentProcessLocaleIdentifier() {
    // Checks LC_ALL, then LC_MESSAGES, then LANG; the first usable value wins, and an unset or
    // empty variable is skipped.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value)
            continue;
        std::string identifier(value);
        // Cuts at the first '.' or '@', e.g. "de_DE@euro" gives "de_DE". A value that leaves
        // nothing, "C" or "POSIX" moves on to the next variable.
        identifier = identifier.substr(0, identifier.find_first_of(".@"));
        if (!identifier.empty() && identifier != "C" && identifier != "POSIX")
            return identifier;
    }
    return "en_US";
}

// operatingSystemSupported and hardwareAvailable keep their false defaults, and
// installedLocaleIdentifiers keeps its empty default.
AppleSpeechAnalyzerRuntime AppleSpeechAnalyzerRuntime::system() {
    AppleSpeechAnalyzerRuntime runtime;
    runtime.currentLocaleIdentifier = currentProcessLocaleIdentifier;
    runtime.supportedLocaleIdentifiers = [] { return std::vector<std::string>{}; };
    runtime.resolveLocaleIdentifier = [](const std::string&) { return std::optional<std::string>(); };
    runtime.assetStatus = [](const std::string&) { return AppleSpeechAnalyzerAssetStatus::unsupported; };
    runtime.installAssets = [](const std::string&, const std::function<void(double)>&, std::stop_token) {
        throw QuilloraError(kNeedsNewerSystem);
    };
    runtime.analyzeAudioFile = [](const std::filesystem::path&, const std::string&, std::stop_token) -> std::string {
        throw QuilloraError(kNeedsNewerSystem);
    };
    return runtime;
}

std::vector<std::string> appleSpeechLocaleIdentifiersForPicker(const std::vector<std::string>& identifiers) {
    std::vector<std::string> list;
    for (const auto& identifier : identifiers) {
        auto form = pickerForm(identifier);
        if (!form.empty())
            list.push_back(std::move(form));
    }
    // Sorting first puts equal entries next to each other, so unique removes every duplicate. For
    // example, "en-US" and "en_US" end up as one "en_US".
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

std::optional<std::string> preferredAppleSpeechLocaleIdentifier(std::string_view current,
                                                                const std::vector<std::string>& supported,
                                                                std::string_view defaultIdentifier) {
    const auto list = appleSpeechLocaleIdentifiersForPicker(supported);
    if (list.empty())
        return std::nullopt;
    // The current and default identifiers are put into picker form before the lookup, so "zh-TW"
    // matches a supported "zh_TW". The match is case-sensitive.
    for (const auto& wanted : {pickerForm(current), pickerForm(defaultIdentifier)})
        if (std::find(list.begin(), list.end(), wanted) != list.end())
            return wanted;
    // When neither is found, the first entry in sorted order is returned.
    return list.front();
}

} // namespace quillora
