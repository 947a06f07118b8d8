#pragma once

#include <string>

namespace quillora::chinese {

// One mapping of a dictionary: `source` becomes `target`.
struct DictEntry {
    std::string source;
    std::string target;
    bool operator==(const DictEntry&) const = default;
};

} // namespace quillora::chinese
