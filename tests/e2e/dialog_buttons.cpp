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

} // namespace

std::vector<ScreenPoint> dialogButtonCentres(const std::string& display, std::uint32_t window) {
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
    const int width = geometry->width, height = geometry->height;
    const Reply<xcb_get_image_reply_t> image(
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, origin->dst_x, origin->dst_y,
                                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u),
                            nullptr),
        &std::free);
    if (!image || xcb_get_image_data_length(image.get()) < width * height * 4)
        throw std::runtime_error("cannot read the window's pixels");
    const std::uint8_t* data = xcb_get_image_data(image.get());
    const auto brightness = [&](int x, int y) {
        const auto* pixel = data + (static_cast<std::size_t>(y) * width + x) * 4;
        return (pixel[0] + pixel[1] + pixel[2]) / 3;
    };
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
                centres.push_back({origin->dst_x + (start + x) / 2, origin->dst_y + y - 8});
        }
        if (!centres.empty())
            return centres;
    }
    return {};
}

void clickAt(const std::string& display, ScreenPoint point) {
    SpawnedProcess xdotool({"xdotool", "mousemove", std::to_string(point.x), std::to_string(point.y), "click", "1"},
                           {"DISPLAY=" + display});
    if (xdotool.wait(5000) != 0)
        throw std::runtime_error("xdotool click failed");
}

} // namespace quillora::test
