#pragma once

#include <string>

namespace quillora {

// The outcome of one AI correction. `text` is trimmed; it is empty when the correction ended on tools. With
// `suppressForegroundInjection` the caller keeps the text for the archive and history but does not type or
// paste it, because a tool already acted in the foreground application.
struct PromptCorrectionResult {
    std::string text;
    bool suppressForegroundInjection = false;

    bool operator==(const PromptCorrectionResult&) const = default;
};

} // namespace quillora
