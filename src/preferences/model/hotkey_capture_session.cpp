/*
 * Turns a stream of key presses and releases into one captured hotkey text, or a cancel. held_
 * tracks the modifier keys currently down and yields the Flags on each event. candidate_ remembers
 * the latest modifier press, which becomes the hotkey if released before another key ends the
 * capture. Each event returns an Outcome when the capture ends, or nothing while it goes on.
 */
#include "preferences/model/hotkey_capture_session.h"

#include "preferences/model/preferences_draft.h"

namespace quillora {

namespace {
constexpr KeyCode kEscape = 53;
}

HotkeyCaptureSession::Flags HotkeyCaptureSession::heldFlags() const {
    Flags flags;
    for (const KeyCode key : held_) {
        switch (modifierKind(key)) {
        case ModifierKind::command:
            flags.command = true;
            break;
        case ModifierKind::shift:
            flags.shift = true;
            break;
        case ModifierKind::option:
            flags.option = true;
            break;
        case ModifierKind::control:
            flags.control = true;
            break;
        case ModifierKind::none:
            break;
        }
    }
    return flags;
}

std::string HotkeyCaptureSession::format(KeyCode keyCode, const Flags& flags) const {
    return formatCapturedLongRecordingHotkeyValue(keyCode, flags.command, flags.control, flags.option, flags.shift,
                                                  false);
}

std::optional<HotkeyCaptureSession::Outcome> HotkeyCaptureSession::keyPressed(KeyCode keyCode) {
    const bool modifier = modifierKind(keyCode) != ModifierKind::none;
    // Escape cancels in every kind, so even the recording hotkey cannot take it.
    if (!modifier && keyCode == kEscape)
        return Outcome{true, {}, {}};
    // The recording hotkey takes the first key as it is, modifier or not, and ignores the
    // modifiers held.
    if (kind_ == Kind::recording)
        return Outcome{false, recordingHotkeyFromKeyCode(keyCode).rawValue(), {}};
    if (!modifier) {
        // A non-modifier key ends the capture with whatever modifiers are held at that moment.
        candidate_.reset();
        return Outcome{false, format(keyCode, heldFlags()), {}};
    }
    held_.insert(keyCode);
    const Flags flags = heldFlags();
    // Another kind of modifier held besides this key's own.
    const int kinds = flags.command + flags.control + flags.option + flags.shift;
    if (kind_ == Kind::resultPaste && kinds < 2)
        candidate_.reset();
    else
        candidate_ = Candidate{keyCode, flags};
    return std::nullopt;
}

std::optional<HotkeyCaptureSession::Outcome> HotkeyCaptureSession::keyReleased(KeyCode keyCode) {
    if (modifierKind(keyCode) == ModifierKind::none)
        return std::nullopt;
    if (kind_ == Kind::recording)
        return Outcome{false, recordingHotkeyFromKeyCode(keyCode).rawValue(), {}};
    // The candidate keeps the flags from its press, not those still held at release.
    held_.erase(keyCode);
    if (!candidate_ || candidate_->keyCode != keyCode)
        return std::nullopt;
    const Candidate captured = *candidate_;
    candidate_.reset();
    return Outcome{false, format(captured.keyCode, captured.flags), {}};
}

HotkeyCaptureSession::Outcome HotkeyCaptureSession::unnamedKeyPressed() const {
    // Maps the kind to the field index that invalidHotkeyFieldMessage takes: 0 recording, 1 long
    // recording, 2 result paste.
    const int field = kind_ == Kind::recording ? 0 : kind_ == Kind::longRecording ? 1 : 2;
    return Outcome{true, {}, invalidHotkeyFieldMessage(field)};
}

} // namespace quillora
