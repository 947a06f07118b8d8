/*
 * Checks the pure layout helpers of the onboarding window: the keycap glyph and name for a
 * recording hotkey, the pill's intrinsic width, and the step dots' positions, widths and tones.
 */
#include "onboarding/onboarding_look.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(OnboardingKeycap, PrintsWhatAPcKeyboardShows) {
    struct Case {
        RecordingHotkey hotkey;
        OnboardingKeycapGlyphs want;
    };
    // Modifiers map to PC names or symbols with a lower-case name. Function keys, Fn as key code
    // 63, and unknown key codes print as they are with an empty name.
    for (const auto& c : {
             Case{RecordingHotkey::rightOption(), {"Alt", "right alt"}},
             Case{RecordingHotkey::rightCommand(), {"Super", "right super"}},
             Case{RecordingHotkey::capsLock(), {"⇪", "caps lock"}},
             Case{RecordingHotkey::f18(), {"F18", ""}},
             Case{*parseRecordingHotkey("RightShift"), {"⇧", "right shift"}},
             Case{*parseRecordingHotkey("F13"), {"F13", ""}},
             Case{*parseRecordingHotkey("Space"), {"␣", "space"}},
             Case{*parseRecordingHotkey("KeyCode:63"), {"Fn", ""}},
             Case{*parseRecordingHotkey("KeyCode:110"), {"KeyCode:110", ""}},
         }) {
        SCOPED_TRACE(c.hotkey.displayName());
        EXPECT_EQ(onboardingKeycapGlyphs(c.hotkey), c.want);
    }
    // A name that is no modifier, space or function key stands as it is.
    const auto fn = parseRecordingHotkey("Fn");
    if (fn) {
        EXPECT_EQ(onboardingKeycapGlyphs(*fn).name, "");
    }
}

TEST(OnboardingLook, PillWidthAndStepDots) {
    // With the flag set the width is the text width plus 90. It may fall below the minimum width,
    // so the intrinsic width is not clamped.
    EXPECT_EQ(onboardingPillIntrinsicWidth(100, true), 190);
    EXPECT_LT(onboardingPillIntrinsicWidth(100, true), kOnboardingPillMinimumWidth);
    EXPECT_EQ(onboardingPillIntrinsicWidth(200, true), 290);
    // Without the flag 99.2 gives the whole number 164. A third argument of 300 gives 300 for a
    // text width of 10.
    EXPECT_EQ(onboardingPillIntrinsicWidth(99.2, false), 164);
    EXPECT_EQ(onboardingPillIntrinsicWidth(10, false, 300), 300);

    // Six dots: five of width 6 and the active one of width 18, with a gap of 6 between
    // neighbours, so 5x6 + 18 + 5x6 = 78.
    EXPECT_EQ(onboardingStepDotsWidth(6), 78);
    const auto dots = onboardingStepDots(6, 2);
    ASSERT_EQ(dots.size(), 6u);
    using Tone = OnboardingDotTone;
    // Dots before index 2 are passed, index 2 is active and wider, and later ones are ahead. Each
    // x is the previous x plus its width plus 6, so the active dot pushes the rest along by 12.
    const std::vector<OnboardingDot> want{{0, 6, Tone::passed}, {12, 6, Tone::passed}, {24, 18, Tone::active},
                                          {48, 6, Tone::ahead}, {60, 6, Tone::ahead},  {72, 6, Tone::ahead}};
    EXPECT_EQ(dots, want);
    // The last dot ends exactly at the total width, so no trailing gap is counted.
    EXPECT_EQ(dots.back().x + dots.back().width, onboardingStepDotsWidth(6));
}

} // namespace
} // namespace quillora
