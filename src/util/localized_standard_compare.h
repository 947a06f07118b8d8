#pragma once

#include <string_view>

namespace quillora {

// The order a file browser lists names in: by the user's collation, ignoring letter case, with runs of
// digits compared by their value ("USER-2.md" before "USER-10.md"). Negative, zero or positive like strcmp.
int localizedStandardCompare(std::string_view a, std::string_view b);

} // namespace quillora
