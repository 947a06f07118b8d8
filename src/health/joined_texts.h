#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// The texts one after another with `separator` between them (findings join with "；", summary lines with a
// line feed).
inline std::string joinedTexts(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            text += separator;
        text += parts[i];
    }
    return text;
}

} // namespace quillora
