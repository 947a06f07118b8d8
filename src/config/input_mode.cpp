/*
 * Maps each InputMode to its settings string and back, parsing by scanning kInputModeCases for an
 * exact match.
 */
#include "config/input_mode.h"

namespace quillora {

std::string_view rawValue(InputMode mode) {
    switch (mode) {
    case InputMode::duvozOdida: return "DuvozOdida";
    case InputMode::duvozOdidaClipboard: return "DuvozOdida+Clipboard";
    case InputMode::simulatedKeyboard: return "SimulatedKeyboard";
    case InputMode::clipboard: return "Clipboard";
    }
    // Only for a value outside the enum: falls back to the first mode's string.
    return "DuvozOdida";
}

std::optional<InputMode> inputModeFromRawValue(std::string_view raw) {
    for (auto mode : kInputModeCases) {
        if (rawValue(mode) == raw) return mode;
    }
    return std::nullopt;
}

} // namespace quillora
