#pragma once

#include <string>
#include <string_view>

namespace quillora {

// Removes one Markdown code fence around the whole text (an opening fence line, maybe with a language tag, and a
// closing line that is only the fence); any other text comes back unchanged, surrounding spaces included.
std::string stripSingleMarkdownFence(std::string_view text);

} // namespace quillora
