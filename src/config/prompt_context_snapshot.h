#pragma once

#include "util/time_format.h"

#include <optional>
#include <string>

namespace quillora {

// A picture from the clipboard, sent with the correction request (never rendered into the prompt).
struct ContextImage {
    std::string mimeType; // "image/png", or "image/tiff"
    std::string dataURL;  // "data:<mime>;base64,<bytes>"
    bool operator==(const ContextImage&) const = default;
};

// The moment of a dictation as the system-prompt template sees it. The constructor fills the date, time and
// system; the context capture fills the foreground application and the clipboard.
struct PromptContextSnapshot {
    std::string todayDate;   // "yyyy-MM-dd" in the user's locale
    std::string currentTime; // "2025-01-31 14:05:09 (GMT+0800)"
    std::string os;          // "Linux <release>"
    std::string processName;
    std::string windowTitle;
    std::string clipboard;
    std::optional<ContextImage> clipboardImage;

    // Formats `now` in the process's time zone (TZ). Never fails.
    explicit PromptContextSnapshot(SystemTime now);
    bool operator==(const PromptContextSnapshot&) const = default;
};

} // namespace quillora
