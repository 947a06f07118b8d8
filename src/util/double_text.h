#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// Reads a whole text as a double the way the settings and prompt documents write numbers: an optional sign,
// decimal digits with fraction and exponent, hexadecimal notation, "inf"/"infinity"/"nan" in any case.
// Nothing may precede or follow the number (no spaces). Independent of the process locale.
std::optional<double> parseDoubleText(std::string_view text);

// The shortest decimal text that reads back as the same double. Integral values keep ".0" ("1.0", "-0.0");
// magnitudes below 1e-4 or from 1e16 on use exponent form ("1e-05", "1e+16").
std::string shortestDoubleText(double value);

} // namespace quillora
