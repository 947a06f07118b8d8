#include "dialog_buttons.h"

#include "support/spawned_process.h"
#include "support/window_pixels.h"

#include <stdexcept>

namespace quillora::test {
namespace {

constexpr int kMinimumButtonWidth = 40;
constexpr int kDarkerThanBackground = 40;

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

void clickAt(const std::string& display, ScreenPoint point) {
    SpawnedProcess xdotool({"xdotool", "mousemove", std::to_string(point.x), std::to_string(point.y), "click", "1"},
                           {"DISPLAY=" + display});
    if (xdotool.wait(5000) != 0)
        throw std::runtime_error("xdotool click failed");
}

} // namespace quillora::test
