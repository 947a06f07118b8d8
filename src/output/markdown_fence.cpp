/*
 * Strips an outer pair of ``` fence lines and returns the lines between them; for example,
 * "```json\n{}\n```" gives "{}".
 */
#include "output/markdown_fence.h"

#include "util/text.h"

namespace quillora {

std::string stripSingleMarkdownFence(std::string_view text) {
    constexpr std::string_view kFence = "```";
    const auto trimmedText = trimmed(text);
    if (!startsWith(trimmedText, kFence) || !endsWith(trimmedText, kFence))
        return std::string(text);
    const auto lines = split(trimmedText, '\n');
    // A lone "```" is a single line, so it comes back unchanged.
    if (lines.size() < 2 || !startsWith(lines.front(), kFence) || lines.back() != kFence)
        return std::string(text);
    std::string result;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        if (i > 1)
            result += '\n';
        result += lines[i];
    }
    return result;
}

} // namespace quillora
