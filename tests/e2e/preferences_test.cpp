// The preferences window of the built program: opened from a second launch's URL as the tray's item opens it,
// a recording hotkey typed and saved there (a modifier key, which the X server does not auto-repeat), and the next
// dictation started with that key without a restart.
#include "quillora_desktop.h"

#include "support/eventually.h"
#include "support/file_bytes.h"
#include "support/window_pixels.h"
#include "support/x_text_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

namespace quillora::test {
namespace {

constexpr int kAntiAliasingNoise = 3;

// Whether two pixels show one colour, up to the noise of anti-aliasing.
bool sameColour(const WindowPixels& pixels, int ax, int ay, int bx, int by) {
    return pixels.difference(ax, ay, bx, by) <= kAntiAliasingNoise;
}

// The same for one pixel in two readings of a window.
bool samePixel(const WindowPixels& now, const WindowPixels& before, int x, int y) {
    const auto* a = xcb_get_image_data(now.image.get()) + (static_cast<std::size_t>(y) * now.width + x) * 4;
    const auto* b = xcb_get_image_data(before.image.get()) + (static_cast<std::size_t>(y) * before.width + x) * 4;
    for (int channel = 0; channel < 3; ++channel)
        if (std::abs(a[channel] - b[channel]) > kAntiAliasingNoise)
            return false;
    return true;
}

// Whether row `y` draws a line from side to side, as the one between the tab bar and the page.
bool fullWidthLine(const WindowPixels& pixels, int y) {
    if (sameColour(pixels, 0, y, 0, y - 1))
        return false;
    for (int x = 1; x < pixels.width; ++x)
        if (!sameColour(pixels, x, y, 0, y))
            return false;
    return true;
}

// The centre of the page's first text field, in window coordinates, found as a user spots it: the first box below
// the line under the tab bar whose top and bottom edges are straight lines of one colour as long as a field is
// wide. The page's card and separators are wider, its buttons narrower. Rows may move as notices come and go,
// so nothing here counts on a row's place.
std::optional<std::pair<int, int>> firstTextFieldCentre(const WindowPixels& pixels, int below) {
    constexpr int kNarrowest = 200, kWidest = 320, kLowest = 20, kHighest = 60;
    int top = below + 1;
    while (top < pixels.height && !fullWidthLine(pixels, top))
        ++top;
    // An edge pixel has the line's colour, unlike the pixel above it.
    const auto edge = [&](int x, int y, int lineX, int lineY) {
        return sameColour(pixels, x, y, lineX, lineY) && !sameColour(pixels, x, y, x, y - 1);
    };
    for (int y = top + 1; y < pixels.height; ++y) {
        for (int x = 0; x < pixels.width;) {
            if (!edge(x, y, x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < pixels.width && edge(x, y, start, y))
                ++x;
            if (x - start < kNarrowest || x - start > kWidest)
                continue;
            const int middle = (start + x) / 2;
            for (int bottom = y + kLowest; bottom <= std::min(y + kHighest, pixels.height - 1); ++bottom)
                if (edge(start + 4, bottom, start, y) && edge(middle, bottom, start, y) &&
                    edge(x - 5, bottom, start, y))
                    return std::pair{middle, (y + bottom) / 2};
        }
    }
    return std::nullopt;
}

TEST(PreferencesE2E, ARecordingHotkeySavedInThePreferencesFiresWithoutARestart) {
    QuilloraDesktop desktop;
    const std::string spoken = "hello from quillora";
    desktop.transcription().otherwise(FakeReply(200, R"({"text":"hello from quillora"})"));
    desktop.saveCredential("OPENAI_API_KEY", "sk-e2e-made-up");
    desktop.writeSettings(
        R"({"OpenAI": {"ApiBase": "https://api.openai.com/v1", "CredentialName": "OPENAI_API_KEY"}})");
    desktop.start();

    ASSERT_EQ(desktop.runSecondLaunch({"quillora://preference"}), 0) << desktop.diagnostics();
    const auto window = desktop.x().waitForWindow("Quillora 偏好設定");
    ASSERT_TRUE(window) << desktop.diagnostics();
    ASSERT_TRUE(desktop.x().activate(*window)) << desktop.diagnostics();
    const auto& display = desktop.x().display();
    ASSERT_TRUE(eventually([&] { return showsBrightPixels(display, *window); }, std::chrono::seconds(30)));
    desktop.saveScreenshot("preferences-opened", *window);

    // The "快速鍵" tab, then the recording hotkey's field, as a user clicks them (below the window's menu bar).
    const auto xdotool = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ASSERT_EQ(desktop.x().startClient(argv)->wait(5000), 0);
    };
    const std::string id = std::to_string(*window);
    constexpr int kTabX = 490, kTabY = 53;
    // A point of the tab beside its title: it takes the chosen tab's fill, painted with the tab's page.
    constexpr int kTabFillX = kTabX - 40;
    const auto before = readWindowPixels(display, *window);
    xdotool({"mousemove", "--window", id, std::to_string(kTabX), std::to_string(kTabY), "click", "1"});
    std::optional<std::pair<int, int>> field;
    ASSERT_TRUE(eventually(
        [&] {
            const auto now = readWindowPixels(display, *window);
            if (samePixel(now, before, kTabFillX, kTabY))
                return false;
            field = firstTextFieldCentre(now, kTabY);
            return field.has_value();
        },
        std::chrono::seconds(30)))
        << desktop.diagnostics();
    xdotool({"mousemove", "--window", id, std::to_string(field->first), std::to_string(field->second), "click", "1"});
    xdotool({"key", "ctrl+a"});
    xdotool({"type", "RightCommand"});
    desktop.saveScreenshot("preferences-hotkey-typed", *window);
    xdotool({"key", "Return"});

    const auto settings = desktop.configFolder() / "appsettings.Local.json";
    const auto saved = [&] {
        return fileBytesOrEmpty(settings).find(R"("RecordingHotkey": "RightCommand")") != std::string::npos;
    };
    ASSERT_TRUE(eventually(saved, std::chrono::seconds(20))) << fileBytesOrEmpty(settings) << desktop.diagnostics();

    XTextWindow target(desktop.x(), "Quillora E2E Target");
    desktop.dictate(spoken, "Super_R"); // right Command is Super here
    EXPECT_EQ(target.waitForText(spoken, std::chrono::seconds(20)), spoken) << desktop.diagnostics();
    EXPECT_EQ(desktop.terminate(), 0) << desktop.diagnostics();
}

} // namespace
} // namespace quillora::test
