#pragma once

#include "config/hotkeys.h"

#include <string>
#include <vector>

namespace quillora {

// The keycap of a recording hotkey as a PC keyboard prints it: a symbol ("Alt", "Super", "Ctrl", "⇧", "⇪", "␣",
// "F13", "Fn"; a key without a name as its configuration value, "KeyCode:110") and a lower-cased name for the
// modifier keys (empty for the rest).
struct OnboardingKeycapGlyphs {
    std::string symbol;
    std::string name;
    bool operator==(const OnboardingKeycapGlyphs&) const = default;
};
OnboardingKeycapGlyphs onboardingKeycapGlyphs(const RecordingHotkey& hotkey);

// The pill button's width for a title of `titleWidth`: the title, 26 more with the arrow, 64 of padding, at least
// `platformWidth`; the layout then keeps it at least 220 wide.
inline constexpr double kOnboardingPillMinimumWidth = 220;
double onboardingPillIntrinsicWidth(double titleWidth, bool showsArrow, double platformWidth = 0);

// The step dots: each dot's x and width (18 for the active one, 6 for the others, 6 apart) and whether it is
// before, at or after the active one.
enum class OnboardingDotTone { passed, active, ahead };
struct OnboardingDot {
    double x = 0;
    double width = 0;
    OnboardingDotTone tone = OnboardingDotTone::ahead;
    bool operator==(const OnboardingDot&) const = default;
};
std::vector<OnboardingDot> onboardingStepDots(int count, int activeIndex);
// (count - 1) * 12 + 18.
double onboardingStepDotsWidth(int count);

} // namespace quillora
