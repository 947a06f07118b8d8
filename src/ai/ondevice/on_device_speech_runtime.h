#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quillora {

std::string requestedLocaleIdentifier(std::string_view language);

// The on-device speech analyzer as local assist sees it: whether it runs here, which locales have their model
// installed, and a transcription that never downloads a model.
class OnDeviceSpeechRuntime {
public:
    virtual ~OnDeviceSpeechRuntime() = default;
    virtual bool operatingSystemSupported() const = 0;
    virtual bool hardwareAvailable() const = 0;
    // The configured language as the identifier to resolve.
    virtual std::string requestedLocaleIdentifier(std::string_view language) const {
        return quillora::requestedLocaleIdentifier(language);
    }
    // The locale the analyzer would use for a requested identifier; none when it has no such locale.
    virtual std::optional<std::string> resolveLocale(const std::string& requestedLocale) = 0;
    virtual bool installedLocalesContain(const std::string& locale) = 0;
    // Throws when the locale's model is not installed or the analyzer is unavailable; CancellationError on stop.
    virtual std::string transcribeForLocalAssist(std::string_view wav, const std::string& language,
                                                 std::stop_token stop) = 0;
};

// The configured language as a locale identifier ("zh_TW" and "zh-tw" both give "zh-TW"); empty stays empty.
std::string requestedLocaleIdentifier(std::string_view language);

// This system has no on-device speech analyzer: it reports itself unsupported and every transcription fails.
class UnsupportedOnDeviceSpeechRuntime final : public OnDeviceSpeechRuntime {
public:
    bool operatingSystemSupported() const override { return false; }
    bool hardwareAvailable() const override { return false; }
    std::optional<std::string> resolveLocale(const std::string&) override { return std::nullopt; }
    bool installedLocalesContain(const std::string&) override { return false; }
    std::string transcribeForLocalAssist(std::string_view, const std::string&, std::stop_token) override;
};

} // namespace quillora
