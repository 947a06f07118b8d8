/*
 * Maps each output-conversion case to its stored text and back; the reverse lookup tries every
 * listed case in turn and matches exact, case-sensitive text.
 */
#include "config/chinese_output_conversion.h"

namespace quillora {

std::string_view rawValue(ChineseOutputConversion conversion) {
    switch (conversion) {
    case ChineseOutputConversion::traditional: return "Traditional";
    case ChineseOutputConversion::simplified: return "Simplified";
    case ChineseOutputConversion::none: return "None";
    }
    // Reached only for a value outside the enumeration, which falls back to the first case's text.
    return "Traditional";
}

std::optional<ChineseOutputConversion> chineseOutputConversionFromRawValue(std::string_view raw) {
    for (auto conversion : kChineseOutputConversionCases) {
        if (rawValue(conversion) == raw) return conversion;
    }
    return std::nullopt;
}

} // namespace quillora
