#include "support/window_pixels.h"

#include <stdexcept>

namespace quillora::test {

WindowPixels readWindowPixels(const std::string& display, std::uint32_t window) {
    using GeometryReply = std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)>;
    using OriginReply = std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)>;
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(c, &xcb_disconnect);
    if (xcb_connection_has_error(c) != 0)
        throw std::runtime_error("cannot connect to " + display);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const GeometryReply geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
    const OriginReply origin(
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

bool showsBrightPixels(const std::string& display, std::uint32_t window) {
    const auto pixels = readWindowPixels(display, window);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            if (pixels.brightness(x, y) > 160)
                return true;
    return false;
}

} // namespace quillora::test
