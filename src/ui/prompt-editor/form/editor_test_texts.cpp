/*
 * Text helpers for the editor's test: the time elapsed since a steady-clock start, formatted with
 * two decimals, and a copy of a text with the configured API keys masked.
 */
#include "ui/prompt-editor/form/editor_test_texts.h"

#include "credentials/core/api_key_mask.h"
#include "util/text.h"

#include <algorithm>
#include <cstdio>

namespace quillora {

std::string elapsedText(std::chrono::steady_clock::time_point start) {
    // Clamped at zero in case the start lies ahead of now; 1.234 seconds is printed as 1.23
    // followed by the unit.
    const double seconds =
        std::max(0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    char text[32];
    std::snprintf(text, sizeof text, "%.2f 秒", seconds);
    return text;
}

std::string withoutKeys(std::string text, const AppConfig& config) {
    for (const auto& key : {config.aiPrompt.apiKey, config.openAi.apiKey, config.transcription.apiKey})
        if (key.size() >= 4)
            text = replaceAll(std::move(text), key, maskAPIKey(key));
    return text;
}

} // namespace quillora
