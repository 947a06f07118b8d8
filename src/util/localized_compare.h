#pragma once

#include <string_view>

namespace quillora {

// Orders two UTF-8 texts for display as a person expects in lists: by the collation of the user's locale,
// ignoring letter case but not accents. Negative, zero or positive like strcmp.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

// The order a file browser lists names in: the same, with runs of digits compared by their value
// ("USER-2.md" before "USER-10.md").
int localizedStandardCompare(std::string_view a, std::string_view b);

} // namespace quillora
