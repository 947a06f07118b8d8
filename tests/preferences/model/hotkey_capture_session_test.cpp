/*
 * Checks how a capture session turns a sequence of key presses and releases into the hotkey text
 * each kind of field stores, or into a cancellation.
 */
#include "preferences/model/hotkey_capture_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillora {
namespace {

using Kind = HotkeyCaptureSession::Kind;

// A key sequence: a positive code is a press, a negative one the release of that code.
std::string capture(Kind kind, const std::vector<int>& keys) {
    // Feeds keys until the session returns an outcome, and the first outcome wins. A sequence that
    // yields none gives "(nothing)".
    HotkeyCaptureSession session(kind);
    for (int key : keys) {
        const auto outcome = key >= 0 ? session.keyPressed(key) : session.keyReleased(-key);
        if (outcome)
            return outcome->cancelled ? "(cancelled)" : outcome->text;
    }
    return "(nothing)";
}

TEST(HotkeyCaptureSession, CapturesAsEachFieldWants) {
    // Raw key codes fed to the session. Escape cancels for both the recording and long-recording
    // kinds.
    constexpr int rightOption = 61, control = 59, shift = 56, command = 55, space = 49, v = 9, escape = 53;
    struct Case {
        const char* name;
        Kind kind;
        std::vector<int> keys;
        const char* want;
    };
    // Recording captures on the first press. Long recording takes a lone modifier on its release.
    // Result paste rejects a lone modifier and needs one still held, so a released Ctrl does not
    // count.
    const Case cases[] = {
        {"recording: right Option", Kind::recording, {rightOption}, "RightOption"},
        {"recording: a letter", Kind::recording, {v}, "V"},
        {"recording: Escape", Kind::recording, {escape}, "(cancelled)"},
        {"long: right Option alone", Kind::longRecording, {rightOption, -rightOption}, "RightOption"},
        {"long: Ctrl+Shift+Space", Kind::longRecording, {control, shift, space}, "Ctrl+Shift+Space"},
        {"long: Escape", Kind::longRecording, {control, escape}, "(cancelled)"},
        {"paste: right Option alone", Kind::resultPaste, {rightOption, -rightOption}, "(nothing)"},
        {"paste: Ctrl held, right Option", Kind::resultPaste, {control, rightOption, -rightOption}, "Ctrl+RightOption"},
        {"paste: Cmd+V", Kind::resultPaste, {command, v}, "Cmd+V"},
        {"paste: released Ctrl then Option alone",
         Kind::resultPaste,
         {control, -control, rightOption, -rightOption},
         "(nothing)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(capture(c.kind, c.keys), c.want);
    }
}

} // namespace
} // namespace quillora
