#pragma once

#include <xcb/xcb.h>

#include <algorithm>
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
    // The largest difference between two pixels in any one colour channel.
    int difference(int ax, int ay, int bx, int by) const {
        const auto* data = xcb_get_image_data(image.get());
        const auto* a = data + (static_cast<std::size_t>(ay) * width + ax) * 4;
        const auto* b = data + (static_cast<std::size_t>(by) * width + bx) * 4;
        int largest = 0;
        for (int channel = 0; channel < 3; ++channel)
            largest = std::max(largest, std::abs(a[channel] - b[channel]));
        return largest;
    }
};

// Throws std::runtime_error when the display or the window cannot be read.
WindowPixels readWindowPixels(const std::string& display, std::uint32_t window);

// The part of a window that is on the screen (a window manager may place one partly off it), read from the root.
// Empty when none of it is on the screen.
WindowPixels readOnScreenPixels(const std::string& display, std::uint32_t window);

// Whether a window on a dark ground shows anything bright yet (its text, once it has painted), in its part on the
// screen.
bool showsBrightPixels(const std::string& display, std::uint32_t window);

// Whether a window of the dark kit has painted itself: its texts show and none of its ground is left black. Until its
// first paint an X window shows what lay under it (the black root of the test desktops, stale pixels of a window
// below), which may hold bright pixels too.
bool showsItsDarkKitPainted(const std::string& display, std::uint32_t window);

} // namespace quillora::test
