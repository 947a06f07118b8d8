#include "os/key_chord.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

// The controller, the event tap and the combined shortcut once kept three copies of this table. They differed on
// Caps Lock (the tap gave no flag, the others the lock flag) and on an unknown key (none, or 0): the one table
// gives the lock flag and none, and each caller states its own reading of those two.
TEST(ModifierKeyFlag, MapsEachModifierKeyOnBothSides) {
    struct Row {
        uint16_t keyCode;
        std::optional<uint64_t> flag;
    };
    const Row rows[] = {
        {keycode::kCommand, KeyChord::kCommand},      {keycode::kRightCommand, KeyChord::kCommand},
        {keycode::kShift, KeyChord::kShift},          {keycode::kRightShift, KeyChord::kShift},
        {keycode::kOption, KeyChord::kOption},        {keycode::kRightOption, KeyChord::kOption},
        {keycode::kControl, KeyChord::kControl},      {keycode::kRightControl, KeyChord::kControl},
        {keycode::kCapsLock, KeyChord::kCapsLock},    {keycode::kFunction, std::nullopt},
        {keycode::kV, std::nullopt},                  {keycode::kReturn, std::nullopt},
        {53 /* Escape, just below the range */, std::nullopt}, {0xFFFF, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(modifierKeyFlag(row.keyCode), row.flag) << "key code " << row.keyCode;
    }
}

} // namespace
} // namespace quillora
