/*
 * Connects a KeyObserver to the HotkeyController. Each observed event is posted to deliver, handed
 * to the controller, and followed by a fresh computation of the passive grabs the observer should
 * hold. installIfPermitted must succeed before anything is delivered or grabbed, and uninstall
 * undoes both. grabs_ mirrors exactly what has been grabbed and not yet released, so syncGrabs can
 * diff it against wantedGrabs.
 */
#include "app/hotkey_event_tap.h"

#include "os/key_chord.h"

#include <algorithm>
#include <array>

namespace quillora {
namespace {

// These codes are grabbed, with the recording hotkey's modifier flag, only while the controller
// reports the recording hotkey down. Among them are 36 and 76, which the controller treats as
// Return and keypad Enter, and 123 and 124, its arrow keys.
constexpr std::array<uint16_t, 40> kPromptKeys{0,  1,  2,  3,  4,  5,  6,  7,  8,   9,   11, 12, 13, 14,
                                               15, 16, 17, 31, 32, 34, 35, 37, 38,  40,  45, 46, 18, 19,
                                               20, 21, 23, 22, 26, 28, 25, 29, 123, 124, 36, 76};

// Gives the modifier flag that prompt-key events carry while the recording hotkey is held, so the
// prompt grabs match them. A key-code hotkey maps pairwise onto one flag, e.g. code 60 gives
// kShift and grabs such as {0, kShift}. Any other code gives 0, so the prompt keys are grabbed
// bare.
uint64_t hotkeyFlag(const RecordingHotkey& hotkey) {
    switch (hotkey.kind()) {
    case RecordingHotkey::Case::rightOption:
        return KeyChord::kOption;
    case RecordingHotkey::Case::rightCommand:
        return KeyChord::kCommand;
    case RecordingHotkey::Case::capsLock:
        return 0; // a lock state, ignored by grabs
    default:
        break;
    }
    switch (hotkey.keyCode()) {
    case 54:
    case 55:
        return KeyChord::kCommand;
    case 56:
    case 60:
        return KeyChord::kShift;
    case 58:
    case 61:
        return KeyChord::kOption;
    case 59:
    case 62:
        return KeyChord::kControl;
    default:
        return 0;
    }
}

// Turns the modifier booleans into flags; e.g. shift and command with key code 9 give {9, kShift |
// kCommand}.
KeyChord chordOf(const LongRecordingHotkey& chord) {
    uint64_t flags = 0;
    if (chord.shift)
        flags |= KeyChord::kShift;
    if (chord.control)
        flags |= KeyChord::kControl;
    if (chord.option)
        flags |= KeyChord::kOption;
    if (chord.command)
        flags |= KeyChord::kCommand;
    // Fn is never reported by a PC keyboard; the grab names the rest of the chord.
    return {static_cast<uint16_t>(chord.keyCode), flags};
}

} // namespace

HotkeyEventTap::HotkeyEventTap(KeyObserver& observer, HotkeyController& controller, HotkeyHost& host, Post post,
                               Log log)
    : observer_(observer), controller_(controller), host_(host), post_(std::move(post)), log_(std::move(log)) {}

HotkeyEventTap::~HotkeyEventTap() {
    uninstall();
}

// Repeated calls are harmless. Logging is kept to transitions: the already-installed line appears
// once per install, and the permission line appears only on the first refused check or after a
// granted one, because an empty lastReportedGranted_ counts as granted.
bool HotkeyEventTap::installIfPermitted() {
    if (installed_) {
        if (!loggedAlreadyInstalled_) {
            log_(false, "Keyboard event tap already installed.");
            loggedAlreadyInstalled_ = true;
        }
        return true;
    }
    loggedAlreadyInstalled_ = false;
    if (observer_.availability() != SessionAvailability::available) {
        if (lastReportedGranted_.value_or(true)) {
            log_(true, "Keyboard event tap blocked: Input Monitoring permission not granted.");
            lastReportedGranted_ = false;
        }
        return false;
    }
    lastReportedGranted_ = true;
    try {
        // The event is copied into the posted task, so deliver, the controller and syncGrabs run
        // only where post_ runs them.
        observer_.start([this](const InputEvent& event) { post_([this, event] { deliver(event); }); });
    } catch (const std::exception&) {
        log_(true, "Keyboard event tap creation failed even though permissions were reported as granted.");
        return false;
    }
    installed_ = true;
    syncGrabs();
    log_(false, "Keyboard event tap installed successfully.");
    return true;
}

void HotkeyEventTap::uninstall() {
    if (!installed_)
        return;
    observer_.stop();
    for (const auto& chord : grabs_)
        observer_.release(chord);
    grabs_.clear();
    installed_ = false;
}

void HotkeyEventTap::deliver(const InputEvent& event) {
    // Tasks posted before uninstall may still run; their events are dropped once installed_ is
    // false.
    if (!installed_)
        return;
    controller_.handleEvent(event);
    // Grabs are resynced after every event because handling can change recordingHotkeyDown, which
    // adds or removes all forty prompt-key grabs.
    syncGrabs();
}

std::vector<KeyChord> HotkeyEventTap::wantedGrabs() {
    const auto settings = host_.loadHotkeySettings().value_or(HotkeySettings{});
    std::vector<KeyChord> wanted;
    const KeyCode recordingKey = settings.recording.keyCode();
    // A code outside 0..0xFFFF cannot be a KeyChord code, so the recording key then gets no grab.
    if (recordingKey >= 0 && recordingKey <= 0xFFFF)
        wanted.push_back({static_cast<uint16_t>(recordingKey), 0});
    // A long chord that uses function adds no grab at all.
    if (!settings.longRecording.function)
        wanted.push_back(chordOf(settings.longRecording));
    if (settings.resultPaste)
        wanted.push_back(chordOf(*settings.resultPaste));
    if (controller_.recordingHotkeyDown()) {
        const uint64_t held = hotkeyFlag(settings.recording);
        for (auto code : kPromptKeys)
            wanted.push_back({code, held});
    }
    return wanted;
}

// Releases held chords that are no longer wanted, then grabs wanted ones not yet held. For
// example, with {A,B} held and {B,C} wanted, A is released, C is grabbed and B is untouched. A
// chord listed twice in wanted is grabbed once.
void HotkeyEventTap::syncGrabs() {
    auto wanted = wantedGrabs();
    for (auto it = grabs_.begin(); it != grabs_.end();) {
        if (std::find(wanted.begin(), wanted.end(), *it) == wanted.end()) {
            observer_.release(*it);
            it = grabs_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& chord : wanted) {
        if (std::find(grabs_.begin(), grabs_.end(), chord) == grabs_.end()) {
            observer_.grab(chord);
            grabs_.push_back(chord);
        }
    }
}

} // namespace quillora
