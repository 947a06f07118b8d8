#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace quillora::test {

// A window's pixels as they are on the screen (read from the root window, so what covers it is read too).
struct WindowPixels {
    int x = 0, y = 0, width = 0, height = 0; // the window's place on the screen
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image{nullptr, &std::free};
    int brightness(int px, int py) const {
        const auto* pixel = xcb_get_image_data(image.get()) + (static_cast<std::size_t>(py) * width + px) * 4;
        return (pixel[0] + pixel[1] + pixel[2]) / 3;
    }
};

// Throws std::runtime_error when the display or the window cannot be read.
WindowPixels readWindowPixels(const std::string& display, std::uint32_t window);

// Whether a window on a dark ground shows anything bright yet (its text, once it has painted).
bool showsBrightPixels(const std::string& display, std::uint32_t window);

} // namespace quillora::test
