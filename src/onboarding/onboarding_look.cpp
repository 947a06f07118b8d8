/*
 * Computes the onboarding window's visual pieces: the keycap labels for a recording hotkey, the
 * pill button's width and the positions of the step dots. Each result depends only on the
 * arguments.
 */
#include "onboarding/onboarding_look.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace quillora {

namespace {

std::string lower(std::string text) {
    // The unsigned char parameter keeps bytes above 127, such as UTF-8 in display names, valid
    // input for tolower.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

} // namespace

OnboardingKeycapGlyphs onboardingKeycapGlyphs(const RecordingHotkey& hotkey) {
    // Fn has no name of its own among the keys ("KeyCode:63"), but its keycap is printed "Fn".
    constexpr KeyCode kFnKeyCode = 63;
    if (hotkey.keyCode() == kFnKeyCode)
        return {"Fn", ""};
    const std::string display = hotkey.displayName();
    const std::string name = lower(display);
    // The checks run in this order on the lower-cased display name, so a name containing both
    // "shift" and "option" gets Alt.
    if (contains(name, "option") || contains(name, "alt"))
        return {"Alt", name};
    if (contains(name, "command") || contains(name, "cmd") || contains(name, "super"))
        return {"Super", name};
    if (contains(name, "control") || contains(name, "ctrl"))
        return {"Ctrl", name};
    if (contains(name, "shift"))
        return {"⇧", name};
    if (contains(name, "caps"))
        return {"⇪", name};
    if (name == "space")
        return {"␣", "space"};
    // A function key is "f" followed only by digits, printed upper-cased with no name; for
    // example, "f13" gives "F13". A lone "f" also passes, since all_of over an empty range is
    // true.
    if (name.size() >= 1 && name[0] == 'f' &&
        std::all_of(name.begin() + 1, name.end(), [](unsigned char c) { return std::isdigit(c); }))
        return {upper(display), ""};
    return {display, ""};
}

double onboardingPillIntrinsicWidth(double titleWidth, bool showsArrow, double platformWidth) {
    // For example, a 100.3-wide title with the arrow gives ceil 101, plus 26 and 64, which is 191,
    // unless platformWidth is larger.
    return std::max(platformWidth, std::ceil(titleWidth) + (showsArrow ? 26 : 0) + 64);
}

std::vector<OnboardingDot> onboardingStepDots(int count, int activeIndex) {
    std::vector<OnboardingDot> dots;
    double x = 0;
    for (int i = 0; i < count; ++i) {
        const bool active = i == activeIndex;
        dots.push_back({x, active ? 18.0 : 6.0,
                        active            ? OnboardingDotTone::active
                        : i < activeIndex ? OnboardingDotTone::passed
                                          : OnboardingDotTone::ahead});
        // The next dot starts 6 after this one's right edge; with 3 dots and index 1, the x values
        // are 0, 12 and 36.
        x += dots.back().width + 6;
    }
    return dots;
}

double onboardingStepDotsWidth(int count) {
    // This matches onboardingStepDots when exactly one dot is active: 3 dots give 2 * 12 + 18 =
    // 42.
    return count <= 0 ? 0 : (count - 1) * 12.0 + 18;
}

} // namespace quillora
