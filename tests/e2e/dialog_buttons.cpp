#include "dialog_buttons.h"

#include "support/spawned_process.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace quillora::test {
namespace {

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

constexpr int kMinimumButtonWidth = 40;
constexpr int kDarkerThanBackground = 40;

// A window's pixels as they are on the screen, read from the root window.
struct WindowPixels {
    int x = 0, y = 0, width = 0, height = 0; // the window's place on the screen
    Reply<xcb_get_image_reply_t> image{nullptr, &std::free};
    int brightness(int px, int py) const {
        const auto* pixel = xcb_get_image_data(image.get()) + (static_cast<std::size_t>(py) * width + px) * 4;
        return (pixel[0] + pixel[1] + pixel[2]) / 3;
    }
};

WindowPixels readWindowPixels(const std::string& display, std::uint32_t window) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(c, &xcb_disconnect);
    if (xcb_connection_has_error(c) != 0)
        throw std::runtime_error("cannot connect to " + display);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr),
                                                   &std::free);
    const Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr), &std::free);
    if (!geometry || !origin)
        throw std::runtime_error("no such window");
    WindowPixels pixels{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
    pixels.image.reset(xcb_get_image_reply(c,
                                           xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, origin->dst_x,
                                                         origin->dst_y, static_cast<std::uint16_t>(pixels.width),
                                                         static_cast<std::uint16_t>(pixels.height), ~0u),
                                           nullptr));
    if (!pixels.image || xcb_get_image_data_length(pixels.image.get()) < pixels.width * pixels.height * 4)
        throw std::runtime_error("cannot read the window's pixels");
    return pixels;
}

} // namespace

std::vector<ScreenPoint> dialogButtonCentres(const std::string& display, std::uint32_t window) {
    const auto pixels = readWindowPixels(display, window);
    const int width = pixels.width, height = pixels.height;
    const auto brightness = [&](int x, int y) { return pixels.brightness(x, y); };
    const int background = brightness(2, height - 2);
    for (int y = height - 1; y > height / 2; --y) {
        std::vector<ScreenPoint> centres;
        for (int x = 0; x < width;) {
            if (background - brightness(x, y) < kDarkerThanBackground) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < width && background - brightness(x, y) >= kDarkerThanBackground)
                ++x;
            // The centre sits a few rows above the bottom edge, inside the button.
            if (x - start >= kMinimumButtonWidth)
                centres.push_back({pixels.x + (start + x) / 2, pixels.y + y - 8});
        }
        if (!centres.empty())
            return centres;
    }
    return {};
}

bool showsBrightPixels(const std::string& display, std::uint32_t window) {
    const auto pixels = readWindowPixels(display, window);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            if (pixels.brightness(x, y) > 160)
                return true;
    return false;
}

void clickAt(const std::string& display, ScreenPoint point) {
    SpawnedProcess xdotool({"xdotool", "mousemove", std::to_string(point.x), std::to_string(point.y), "click", "1"},
                           {"DISPLAY=" + display});
    if (xdotool.wait(5000) != 0)
        throw std::runtime_error("xdotool click failed");
}

} // namespace quillora::test
