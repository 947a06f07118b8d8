#pragma once

#include <string>

namespace quillora {

// One source of a literal rule, as UTF-8 bytes, and the text it becomes.
struct LiteralRule {
    std::string source;
    std::string replacement;
    bool operator==(const LiteralRule&) const = default;
};

} // namespace quillora
