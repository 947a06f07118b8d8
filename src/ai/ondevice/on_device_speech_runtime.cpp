/*
 * Turns configured language names into locale identifiers, and supplies the runtime for systems
 * without the speech analyzer, whose transcription always throws.
 */
#include "ai/ondevice/on_device_speech_runtime.h"

#include "credentials/core/quillora_error.h"
#include "util/text.h"

namespace quillora {

// Underscores become dashes, the part before the first dash is lowercased and the rest uppercased:
// " zh_tw " gives "zh-TW" and "EN" gives "en".
std::string requestedLocaleIdentifier(std::string_view language) {
    std::string value = replaceAll(trimmed(language), "_", "-");
    const auto dash = value.find('-');
    if (dash == std::string::npos)
        return toLowerAscii(value);
    return toLowerAscii(value.substr(0, dash)) + "-" + toUpperAscii(value.substr(dash + 1));
}

std::string UnsupportedOnDeviceSpeechRuntime::transcribeForLocalAssist(std::string_view, const std::string&,
                                                                       std::stop_token) {
    throw QuilloraError("Apple 內建轉錄需要 macOS 26 以上。");
}

} // namespace quillora
