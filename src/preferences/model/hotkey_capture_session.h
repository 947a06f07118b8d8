#pragma once

#include "config/hotkeys.h"

#include <optional>
#include <set>
#include <string>

namespace quillora {

// One key recording of the hotkey page, fed with key presses and releases in macOS key codes. The recording
// hotkey takes the first key; the long-recording and result-paste hotkeys take a key with the modifiers held,
// or a modifier key pressed and released (the result-paste one only with another kind of modifier held).
// Modifier flags come from the modifier keys held during the recording (Fn is not reported by PC keyboards).
class HotkeyCaptureSession {
public:
    enum class Kind { recording, longRecording, resultPaste };
    struct Outcome {
        bool cancelled = false; // Escape or a refused key: the field gets its old text back
        std::string text;       // the captured hotkey otherwise
        std::string refusal;    // for a refused key: the field's message
    };

    explicit HotkeyCaptureSession(Kind kind) : kind_(kind) {}

    std::optional<Outcome> keyPressed(KeyCode keyCode);
    std::optional<Outcome> keyReleased(KeyCode keyCode);
    // A key the settings have no code for (Pause, Scroll Lock): no text could name it, so it is refused with the
    // message the field gives for a text that names no hotkey.
    Outcome unnamedKeyPressed() const;

private:
    struct Flags {
        bool command = false, control = false, option = false, shift = false;
    };
    struct Candidate {
        KeyCode keyCode;
        Flags flags;
    };
    Flags heldFlags() const;
    std::string format(KeyCode keyCode, const Flags& flags) const;

    Kind kind_;
    std::set<KeyCode> held_;
    std::optional<Candidate> candidate_;
};

} // namespace quillora
