#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quillora {

// How a result reaches the foreground application.
enum class InputMode {
    duvozOdida,          // paste, then put the user's clipboard back
    duvozOdidaClipboard, // paste and leave the result on the clipboard
    simulatedKeyboard,
    clipboard,           // only put the result on the clipboard
};

inline constexpr std::array kInputModeCases{InputMode::duvozOdida, InputMode::duvozOdidaClipboard,
                                            InputMode::simulatedKeyboard, InputMode::clipboard};

// "DuvozOdida", "DuvozOdida+Clipboard", "SimulatedKeyboard", "Clipboard".
std::string_view rawValue(InputMode mode);
std::optional<InputMode> inputModeFromRawValue(std::string_view raw);

} // namespace quillora
