#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quillora {

// Script conversion of the final output.
enum class ChineseOutputConversion { traditional, simplified, none };

inline constexpr std::array kChineseOutputConversionCases{
    ChineseOutputConversion::traditional, ChineseOutputConversion::simplified, ChineseOutputConversion::none};

// "Traditional", "Simplified", "None".
std::string_view rawValue(ChineseOutputConversion conversion);
std::optional<ChineseOutputConversion> chineseOutputConversionFromRawValue(std::string_view raw);

} // namespace quillora
