/*
 * Reads a window's pixels by asking the X server, through xcb, for an image of the root window
 * over the window's rectangle, so whatever covers the window is read too. readFromRoot finds the
 * window's size and its origin on the root, clips that rectangle to the first screen when asked,
 * and fetches a Z-pixmap image owned by WindowPixels. The two checks scan the on-screen part for
 * pixels brighter than 160, the second also counting near-black ones.
 */
#include "support/window_pixels.h"

#include <stdexcept>

namespace quillora::test {

namespace {

// The window's rectangle on the root, whole or only its part on the screen, read from the root window.
WindowPixels readFromRoot(const std::string& display, std::uint32_t window, bool onScreenOnly) {
    using GeometryReply = std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)>;
    using OriginReply = std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)>;
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    // The connection is released on every path, throws included.
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(c, &xcb_disconnect);
    if (xcb_connection_has_error(c) != 0)
        throw std::runtime_error("cannot connect to " + display);
    // Uses the first screen of the setup for the root window and the screen size.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const GeometryReply geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
    // Translating the window's (0, 0) to root coordinates gives its top-left corner on the root,
    // which may be negative.
    const OriginReply origin(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, screen->root, 0, 0), nullptr),
        &std::free);
    // A null reply means the window does not exist or the query failed.
    if (!geometry || !origin)
        throw std::runtime_error("no such window");
    WindowPixels pixels{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
    if (onScreenOnly) {
        // Example: a window at x = -50, width 200, on a 1920-wide screen gives left 0, right 150,
        // width 150.
        const int left = std::max<int>(origin->dst_x, 0), top = std::max<int>(origin->dst_y, 0);
        const int right = std::min<int>(origin->dst_x + geometry->width, screen->width_in_pixels);
        const int bottom = std::min<int>(origin->dst_y + geometry->height, screen->height_in_pixels);
        pixels = WindowPixels{left, top, std::max(right - left, 0), std::max(bottom - top, 0)};
        if (pixels.width == 0 || pixels.height == 0)
            return pixels;
    }
    pixels.image.reset(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<std::int16_t>(pixels.x),
                      static_cast<std::int16_t>(pixels.y), static_cast<std::uint16_t>(pixels.width),
                      static_cast<std::uint16_t>(pixels.height), ~0u),
        nullptr));
    // brightness() and difference() read 4 bytes per pixel at (y * width + x) * 4, so a shorter
    // reply is rejected rather than read past.
    if (!pixels.image || xcb_get_image_data_length(pixels.image.get()) < pixels.width * pixels.height * 4)
        throw std::runtime_error("cannot read the window's pixels");
    return pixels;
}

} // namespace

WindowPixels readWindowPixels(const std::string& display, std::uint32_t window) {
    return readFromRoot(display, window, false);
}

WindowPixels readOnScreenPixels(const std::string& display, std::uint32_t window) {
    return readFromRoot(display, window, true);
}

bool showsBrightPixels(const std::string& display, std::uint32_t window) {
    const auto pixels = readOnScreenPixels(display, window);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            if (pixels.brightness(x, y) > 160)
                return true;
    return false;
}

bool showsItsDarkKitPainted(const std::string& display, std::uint32_t window) {
    const auto pixels = readOnScreenPixels(display, window);
    int black = 0;
    bool bright = false;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x) {
            const int brightness = pixels.brightness(x, y);
            bright = bright || brightness > 160;
            black += brightness < 3 ? 1 : 0;
        }
    // True when some pixel is brighter than 160 and under 1% are near black. Example: 200 by 100
    // is 20000 pixels; 199 black pixels pass, 200 fail.
    return bright && black * 100 < pixels.width * pixels.height;
}

} // namespace quillora::test
