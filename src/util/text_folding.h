#pragma once

#include <string>
#include <string_view>

namespace quillora {

// The text with letter case folded and diacritics (non-spacing marks after canonical decomposition) removed,
// for comparisons that ignore both: "Café" and "CAFE" fold to the same text.
std::string foldingCaseAndDiacritics(std::string_view text);

bool equalsIgnoringCaseAndDiacritics(std::string_view a, std::string_view b);

} // namespace quillora
