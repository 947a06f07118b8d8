/*
 * Builds the context snapshot of a dictation from the remembered foreground window and the
 * clipboard. capturePromptContext first lets any pending clipboard restore finish, so the
 * clipboard holds the user's content again. It then reads the clipboard text, shortened by
 * truncateClipboardContextText, and, when asked, an image that clipboardImage turns into a base64
 * data URL. Each clipboard step swallows its own exceptions, so a failure leaves only that field
 * empty.
 */
#include "output/prompt_context_capture.h"

#include "util/base64.h"
#include "util/text.h"

#include <algorithm>

namespace quillora {
namespace {

// PNG is tried before TIFF. An absent or empty representation falls through to the next type, and
// when neither yields bytes the result is nullopt.
std::optional<ContextImage> clipboardImage(Clipboard& clipboard) {
    for (const char* mimeType : {"image/png", "image/tiff"}) {
        const auto bytes = clipboard.data(mimeType);
        if (bytes && !bytes->empty())
            return ContextImage{mimeType, std::string("data:") + mimeType + ";base64," + base64Encoded(*bytes)};
    }
    return std::nullopt;
}

} // namespace

std::string truncateClipboardContextText(std::string_view text, std::int64_t maxChars) {
    const auto total = graphemeCount(text);
    // A negative maximum is clamped to 0, so maxChars -5 with non-empty text keeps no graphemes
    // and returns only the notice.
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(maxChars, 0));
    // Counts are in graphemes. A text of 10 graphemes with maxChars 10 comes back whole; with
    // maxChars 4 it comes back as its first 4 graphemes plus the notice.
    if (limit >= total)
        return std::string(text);
    // The model is told the text was cut, so it does not take a part for the whole.
    return prefixGraphemes(text, limit) + "\n\n[剪貼簿內容過長，已截斷：原始 " + std::to_string(total) + " 字元，僅保留前 " +
           std::to_string(limit) + " 字元。]";
}

PromptContextSnapshot capturePromptContext(const PromptContextOptions& options, bool includeClipboardImage,
                                           const PromptContextSources& sources, SystemTime now) {
    PromptContextSnapshot snapshot(now);
    if (options.includeWindowContext && sources.foreground) {
        snapshot.processName = sources.foreground->processName;
        snapshot.windowTitle = sources.foreground->windowTitle;
    }
    if (!sources.clipboard || (!options.includeClipboard && !includeClipboardImage))
        return snapshot;

    // This must run before any read, or the context could pick up text the smart paste itself put
    // on the clipboard.
    try {
        if (sources.completePendingClipboardRestore)
            sources.completePendingClipboardRestore();
    } catch (...) {
        // The restore reports its own failure; the context is read as the clipboard now stands.
    }
    if (options.includeClipboard) {
        try {
            if (const auto text = sources.clipboard->text()) {
                snapshot.clipboard = truncateClipboardContextText(*text, options.clipboardMaxChars);
            }
        } catch (...) {
        }
    }
    if (includeClipboardImage) {
        try {
            snapshot.clipboardImage = clipboardImage(*sources.clipboard);
        } catch (...) {
        }
    }
    return snapshot;
}

} // namespace quillora
