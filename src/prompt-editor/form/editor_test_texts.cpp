/*
 * Formats the seconds since a steady-clock start with two decimals and the 秒 suffix, clamping
 * negatives to zero.
 */
#include "prompt-editor/form/editor_test_texts.h"

#include <algorithm>
#include <cstdio>

namespace quillora {

std::string elapsedText(std::chrono::steady_clock::time_point start) {
    const double seconds =
        std::max(0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    char text[32];
    std::snprintf(text, sizeof text, "%.2f 秒", seconds);
    return text;
}

} // namespace quillora
