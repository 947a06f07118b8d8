#include "credentials/core/api_key_mask.h"

#include "util/text.h"

namespace quillora {
namespace {

// Below this length the first and last four characters would give away too much of the key.
constexpr std::size_t kMinimumLengthToShowEnds = 16;

} // namespace

std::string maskAPIKey(std::string_view key) {
    const auto text = trimmed(key);
    if (text.empty()) return "(empty)";
    const auto count = graphemeCount(text);
    if (count < kMinimumLengthToShowEnds) return std::string(count, '*');
    const auto head = prefixGraphemes(text, 4);
    // The last four characters: skip all but four from the front.
    std::string rest = text;
    const auto skip = prefixGraphemes(text, count - 4);
    rest = rest.substr(skip.size());
    return head + "..." + rest;
}

} // namespace quillora
