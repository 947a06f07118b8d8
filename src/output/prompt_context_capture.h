#pragma once

#include "config/app_config.h"
#include "config/prompt_context_snapshot.h"
#include "os/clipboard.h"
#include "util/time_format.h"

#include <functional>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillora {

// The application that was in front when the recording started, as remembered for its delivery.
struct RememberedForegroundApplication {
    std::string processName;
    std::string windowTitle;
};

// Where the context of a dictation is read from.
struct PromptContextSources {
    Clipboard* clipboard = nullptr; // none: the clipboard fields stay empty
    std::optional<RememberedForegroundApplication> foreground;
    // Puts back the user's clipboard after a paste that is still pending, so the context never reads
    // Quillora's own text; empty when nothing can be pending.
    std::function<void()> completePendingClipboardRestore;
};

// The text when it has at most `maxChars` characters (grapheme clusters; a negative maximum counts as 0), else
// its first `maxChars` characters and a notice naming both counts.
std::string truncateClipboardContextText(std::string_view text, std::int64_t maxChars);

// The snapshot for `now`, completed as the options allow with the remembered foreground application, the
// clipboard text (cut to ClipboardMaxChars characters, with a notice) and, when asked, the clipboard picture (PNG, else
// TIFF). Never fails: what cannot be read stays empty.
PromptContextSnapshot capturePromptContext(const PromptContextOptions& options, bool includeClipboardImage,
                                           const PromptContextSources& sources, SystemTime now);

} // namespace quillora
