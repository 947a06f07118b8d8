#include "dialog_buttons.h"

#include "support/spawned_process.h"
#include "support/window_pixels.h"

#include <stdexcept>

namespace quillora::test {
namespace {

constexpr int kMinimumButtonWidth = 40;
// Buttons stand out from the box's ground by colour, whatever the look: on the dark box the first is filled with
// the accent and the others are framed a shade lighter than the ground, on a light box they are darker.
constexpr int kUnlikeTheGround = 12;

} // namespace

std::vector<ScreenPoint> dialogButtonCentres(const std::string& display, std::uint32_t window) {
    const auto pixels = readWindowPixels(display, window);
    const int width = pixels.width, height = pixels.height;
    const auto standsOut = [&](int x, int y) { return pixels.difference(x, y, 2, height - 2) >= kUnlikeTheGround; };
    for (int y = height - 1; y > height / 2; --y) {
        std::vector<ScreenPoint> centres;
        for (int x = 0; x < width;) {
            if (!standsOut(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < width && standsOut(x, y))
                ++x;
            // A run from side to side is a line of the box, not a button. The centre sits a few rows above the
            // bottom edge, inside the button.
            if (x - start >= kMinimumButtonWidth && (start > 0 || x < width))
                centres.push_back({pixels.x + (start + x) / 2, pixels.y + y - 8});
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
