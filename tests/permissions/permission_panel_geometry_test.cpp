/*
 * Table tests for where the permission panel goes and how it flies there, and for tracking the
 * settings window it follows. permissionPanelTargetFrame places the panel under the settings
 * window and inside the visible screen area. The launch helpers give the start frame, the eased
 * progress and a curved path between two frames. SettingsWindowTracking picks the matching
 * application's largest window and stops after enough misses in a row.
 */
#include "permissions/permission_panel_geometry.h"
#include "permissions/settings_window_tracking.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

// A 1440 x 900 screen with a 25-pixel top bar, in top-left coordinates.
const std::vector<PanelScreen> kScreen{{{0, 0, 1440, 900}, {0, 25, 1440, 875}}};

// In these cases the panel's x is the window's x plus 230, and its width is the window's width
// minus 230, with 240 at least. Its y is the window's bottom, with a 12-pixel margin from the
// visible area's edges.
TEST(PermissionPanelGeometry, PlacesThePanelBelowTheSettingsContentInsideTheScreen) {
    // The height callback ignores the width it is given and always answers 150.
    const auto fits150 = [](double) { return 150.0; };
    struct Case {
        const char* name;
        PanelRect settings;
        std::vector<PanelScreen> screens;
        std::function<double(double)> height;
        PanelRect want;
    };
    for (const auto& c : {
             // Traced: 100 + 230 = 330, 900 - 230 = 670, 150 + 500 = 650. Narrow: 400 - 230 = 170
             // is raised to 240. Near the bottom: 850 + 150 passes 900 - 12, so y = 738. Far
             // right: 1530 is pulled back to 1440 - 670 - 12. Off screen: the window's own rect
             // bounds it, so y = 400 - 150 - 12. Tiny screen: 200 - 24 = 176 at x = 12. Empty
             // content: a height of 0 becomes 96.
             Case{"below, right of the sidebar", {100, 150, 900, 500}, kScreen, fits150, {330, 650, 670, 150}},
             Case{"narrow window: the minimum width", {100, 100, 400, 300}, kScreen, fits150, {330, 400, 240, 150}},
             Case{"near the bottom: lifted over the window",
                  {100, 300, 900, 550},
                  kScreen,
                  fits150,
                  {330, 900 - 12 - 150, 670, 150}},
             Case{
                 "far right: pushed inside", {1300, 100, 900, 300}, kScreen, fits150, {1440 - 670 - 12, 400, 670, 150}},
             Case{"on no screen: the window stands in",
                  {3000, 100, 900, 300},
                  kScreen,
                  fits150,
                  {3900 - 670 - 12, 400 - 150 - 12, 670, 150}},
             Case{"a tiny screen: width = visible - 24",
                  {0, 0, 900, 100},
                  {{{0, 0, 200, 900}, {0, 0, 200, 900}}},
                  fits150,
                  {12, 100, 176, 150}},
             Case{"empty content keeps the minimum height",
                  {100, 150, 900, 300},
                  kScreen,
                  [](double) { return 0.0; },
                  {330, 450, 670, 96}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(permissionPanelTargetFrame(c.settings, c.screens, c.height), c.want);
    }
}

// Also covers the launch progress curve and the curved flight path between two frames.
TEST(PermissionPanelGeometry, LaunchStartsAtTheSourceAndLandsOnTheTarget) {
    // A small source starts at 58 % of the panel; a large one at its own size.
    const auto expectNear = [](const PanelRect& got, const PanelRect& want) {
        EXPECT_NEAR(got.x, want.x, 1e-9);
        EXPECT_NEAR(got.y, want.y, 1e-9);
        EXPECT_NEAR(got.width, want.width, 1e-9);
        EXPECT_NEAR(got.height, want.height, 1e-9);
    };
    // The 32-pixel source is smaller than the 400 by 100 panel, so it starts at 232 by 58 centred
    // on the source's centre (116, 116): x = 116 - 116 = 0, y = 116 - 29 = 87.
    expectNear(permissionPanelLaunchStart({100, 100, 32, 32}, 400, 100), {0, 87, 232, 58});
    expectNear(permissionPanelLaunchStart({0, 0, 500, 200}, 400, 100), {0, 0, 500, 200});

    // Negative times clamp to 0. At 0.72 the curve is about 0.986, and it rises strictly in 0.05
    // steps before that.
    EXPECT_DOUBLE_EQ(permissionPanelLaunchProgress(-1), 0);
    EXPECT_NEAR(permissionPanelLaunchProgress(0.72), 0.986, 0.001);
    double previous = 0;
    for (double t = 0.05; t < 0.72; t += 0.05) {
        const double p = permissionPanelLaunchProgress(t);
        EXPECT_GT(p, previous);
        previous = p;
    }
    const PanelRect from{0, 500, 100, 50}, to{600, 500, 300, 100};
    EXPECT_EQ(permissionPanelCurvedFrame(from, to, 0), from);
    EXPECT_EQ(permissionPanelCurvedFrame(from, to, 1), to);
    // Half way the flight bows upwards (smaller y) by at least the minimum lift's half.
    const auto middle = permissionPanelCurvedFrame(from, to, 0.5);
    // The straight midpoint of the two centres, 525 and 550, would be 537.5. The bowed path must
    // be above 525 - 54 + 1.
    EXPECT_LT(middle.midY(), 525 - 0.5 * 108 + 1);
    // The width is interpolated straight: (100 + 300) / 2.
    EXPECT_DOUBLE_EQ(middle.width, 200);
}

// Windows made here share one application id; the tests' matchers pick by process id alone.
WindowInfo settingsWindow(std::uint32_t id, std::int32_t pid, WindowBounds bounds) {
    WindowInfo info;
    info.id = id;
    info.processId = pid;
    info.applicationId = "Sound-settings";
    info.bounds = bounds;
    return info;
}

// A window qualifies only when it is wider than 320 and taller than 240. Among qualifying windows
// the largest area wins, and on equal areas (240000 here) the earlier one in the list wins.
TEST(SettingsWindowTracking, FrameIsTheLargestQualifyingWindowOfTheApplication) {
    const auto matcher = [](const WindowInfo& w) { return w.processId == 7; };
    struct Case {
        const char* name;
        std::vector<WindowInfo> windows;
        std::optional<WindowBounds> want;
    };
    // Bounds are reset so this window counts as not shown, even though its process id matches.
    WindowInfo hidden = settingsWindow(5, 7, {});
    hidden.bounds.reset();
    for (const auto& c : {
             Case{"too narrow and too short are ignored",
                  {settingsWindow(1, 7, {0, 0, 320, 600}), settingsWindow(2, 7, {0, 0, 800, 240})},
                  std::nullopt},
             Case{"321 by 241 is accepted", {settingsWindow(1, 7, {5, 6, 321, 241})}, WindowBounds{5, 6, 321, 241}},
             Case{"largest area wins",
                  {settingsWindow(1, 7, {0, 0, 400, 300}), settingsWindow(2, 7, {9, 9, 800, 600})},
                  WindowBounds{9, 9, 800, 600}},
             Case{"equal areas: the front-most",
                  {settingsWindow(1, 7, {1, 1, 600, 400}), settingsWindow(2, 7, {2, 2, 400, 600})},
                  WindowBounds{1, 1, 600, 400}},
             Case{"other applications and unshown windows do not count",
                  {settingsWindow(1, 8, {0, 0, 900, 900}), hidden, settingsWindow(3, 7, {3, 3, 500, 500})},
                  WindowBounds{3, 3, 500, 500}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingsWindowTracking::settingsFrame(c.windows, matcher), c.want);
    }
}

// Before the first sighting, misses never end tracking. Once found, a frame is reported only when
// it changes, and 12 misses in a row end tracking; a sighting resets the count.
TEST(SettingsWindowTracking, WaitsForTheWindowReportsChangesAndEndsAfterTwelveMisses) {
    SettingsWindowTracking tracking;
    tracking.start([](const WindowInfo& w) { return w.processId == 7; });
    const std::vector<WindowInfo> none;
    // Not found yet: waiting has no limit.
    for (int i = 0; i < 50; ++i) {
        const auto r = tracking.refresh(none);
        ASSERT_FALSE(r.ended);
        ASSERT_FALSE(r.frameChanged);
    }
    const std::vector<WindowInfo> shown{settingsWindow(1, 7, {10, 10, 800, 600})};
    EXPECT_EQ(tracking.refresh(shown).frameChanged, (WindowBounds{10, 10, 800, 600}));
    EXPECT_FALSE(tracking.refresh(shown).frameChanged) << "an unchanged frame reports nothing";
    const std::vector<WindowInfo> moved{settingsWindow(1, 7, {40, 10, 800, 600})};
    EXPECT_EQ(tracking.refresh(moved).frameChanged, (WindowBounds{40, 10, 800, 600}));

    // Eleven misses, then found again: the count starts over.
    for (int i = 0; i < 11; ++i)
        ASSERT_FALSE(tracking.refresh(none).ended);
    EXPECT_FALSE(tracking.refresh(moved).ended);
    for (int i = 0; i < 11; ++i)
        ASSERT_FALSE(tracking.refresh(none).ended);
    EXPECT_TRUE(tracking.refresh(none).ended);
    EXPECT_FALSE(tracking.isTracking());
    EXPECT_FALSE(tracking.currentFrame());
    // After the end, further refreshes report nothing.
    EXPECT_FALSE(tracking.refresh(none).ended) << "the end is reported once";
}

} // namespace
} // namespace quillora
