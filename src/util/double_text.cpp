/*
 * Converts doubles to and from text without the process locale: parsing goes through strtod_l with
 * a C locale created once, and formatting through std::to_chars.
 */
#include "util/double_text.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace quillora {

namespace {

locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

} // namespace

std::optional<double> parseDoubleText(std::string_view text) {
    // strtod would skip leading white space itself, so it is rejected here; trailing text fails
    // the end check below.
    if (text.empty() || isAsciiSpace(text.front())) return std::nullopt;
    // strtod needs a terminated string; an embedded NUL would end the number early and is caught below.
    const std::string copy(text);
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, cLocale());
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

std::string shortestDoubleText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    const double magnitude = std::fabs(value);
    const bool exponentForm = magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e16);
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      exponentForm ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    // The fixed form of an integral value has no point (3.0 prints as "3"), so ".0" marks it as a
    // double.
    if (!exponentForm && text.find('.') == std::string::npos) text += ".0";
    return text;
}

} // namespace quillora
