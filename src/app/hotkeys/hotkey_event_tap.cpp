#include "app/hotkeys/hotkey_event_tap.h"

#include "app/hotkeys/hotkey_flags.h"
#include "os/key_chord.h"

#include <algorithm>
#include <array>

namespace quillora {
namespace {

constexpr std::array<uint16_t, 40> kPromptKeys{0,  1,  2,  3,  4,  5,  6,  7,  8,   9,   11, 12, 13, 14,
                                               15, 16, 17, 31, 32, 34, 35, 37, 38,  40,  45, 46, 18, 19,
                                               20, 21, 23, 22, 26, 28, 25, 29, 123, 124, 36, 76};

// Caps Lock is a lock state, which grabs ignore.
uint64_t hotkeyFlag(const RecordingHotkey& hotkey) {
    const auto flag = recordingHotkeyFlag(hotkey).value_or(0);
    return flag == KeyChord::kCapsLock ? 0 : flag;
}

// Fn is never reported by a PC keyboard; the grab names the rest of the chord.
KeyChord chordOf(const LongRecordingHotkey& chord) {
    return {static_cast<uint16_t>(chord.keyCode), chordFlags(chord) & ~KeyChord::kFunction};
}

} // namespace

HotkeyEventTap::HotkeyEventTap(KeyObserver& observer, HotkeyController& controller, HotkeyHost& host, Post post,
                               Log log, Options options)
    : observer_(observer), controller_(controller), host_(host), post_(std::move(post)), log_(std::move(log)),
      options_(std::move(options)) {}

HotkeyEventTap::~HotkeyEventTap() {
    uninstall();
}

bool HotkeyEventTap::installIfPermitted() {
    if (installed_) {
        if (!loggedAlreadyInstalled_) {
            log_(LogLevel::info, "Keyboard event tap already installed.");
            loggedAlreadyInstalled_ = true;
        }
        return true;
    }
    loggedAlreadyInstalled_ = false;
    if (options_.keysCanBePosted && !options_.keysCanBePosted()) {
        if (lastReportedPostingGranted_.value_or(true)) {
            log_(LogLevel::error, "Keyboard event tap blocked: Accessibility permission not granted.");
            lastReportedPostingGranted_ = false;
        }
        return false;
    }
    lastReportedPostingGranted_ = true;
    if (observer_.availability() != SessionAvailability::available) {
        if (lastReportedGranted_.value_or(true)) {
            log_(LogLevel::error, "Keyboard event tap blocked: Input Monitoring permission not granted.");
            lastReportedGranted_ = false;
        }
        return false;
    }
    lastReportedGranted_ = true;
    try {
        observer_.start([this](const InputEvent& event) { post_([this, event] { deliver(event); }); });
    } catch (const std::exception&) {
        log_(LogLevel::error, "Keyboard event tap creation failed even though permissions were reported as granted.");
        return false;
    }
    installed_ = true;
    syncGrabs(true);
    log_(LogLevel::info, "Keyboard event tap installed successfully.");
    if (const auto settings = host_.loadHotkeySettings()) {
        std::vector<const LongRecordingHotkey*> chords{&settings->longRecording};
        if (settings->resultPaste)
            chords.push_back(&*settings->resultPaste);
        for (const auto* chord : chords) {
            if (chord->function)
                log_(LogLevel::info,
                     "Hotkey needs Fn, which this keyboard does not report to the desktop; it cannot fire. "
                     "hotkey=" +
                         chord->rawValue);
        }
    }
    return true;
}

void HotkeyEventTap::uninstall() {
    if (!installed_)
        return;
    observer_.stop();
    for (const auto& chord : grabs_)
        observer_.release(chord);
    grabs_.clear();
    replayOnRelease_.clear();
    installed_ = false;
}

void HotkeyEventTap::deliver(const InputEvent& event) {
    if (!installed_)
        return;
    if (event.type == InputEvent::Type::interrupted) {
        // Events may have been missed: no key is believed held across the gap (a running recording keeps its
        // hotkey, so its release still stops it).
        controller_.resetAfterInterruption();
        replayOnRelease_.clear();
        if (observer_.availability() == SessionAvailability::available) {
            log_(LogLevel::warn, "Keyboard event tap disabled by system. type=interrupted. Re-enabling tap.");
        } else {
            log_(LogLevel::warn, "Keyboard event tap disabled by system, but no active tap was available to re-enable. "
                                 "type=interrupted");
            uninstall(); // the next install attempt starts again
            return;
        }
        syncGrabs(true);
        return;
    }
    const auto fate = controller_.handleEvent(event);
    replayPassedKey(event, fate);
    syncGrabs(true);
}

// A rating key grabbed for the HUD that turned out not to be a rating reaches the application after all: the
// session keeps the keyboard with us until the key is up, so it is replayed then, with the grab let go.
void HotkeyEventTap::replayPassedKey(const InputEvent& event, HotkeyController::Fate fate) {
    if (!options_.replay || (event.keyCode != keycode::kReturn && event.keyCode != keycode::kEscape))
        return;
    const KeyChord bare{event.keyCode, 0};
    if (event.type == InputEvent::Type::keyDown && !event.autoRepeat) {
        if (fate == HotkeyController::Fate::pass && event.grabbed && (event.flags & ~KeyChord::kCapsLock) == 0)
            replayOnRelease_.insert(event.keyCode);
        return;
    }
    if (event.type != InputEvent::Type::keyUp || replayOnRelease_.erase(event.keyCode) == 0)
        return;
    if (const auto found = std::find(grabs_.begin(), grabs_.end(), bare); found != grabs_.end()) {
        observer_.release(bare);
        grabs_.erase(found);
    }
    options_.replay->postChord(bare);
}

std::vector<KeyChord> HotkeyEventTap::wantedGrabs(bool rereadSettings) {
    // Everything belongs to a settings window that records a hotkey.
    if (host_.isCapturingHotkey())
        return {};
    if (rereadSettings) {
        const auto settings = host_.loadHotkeySettings().value_or(HotkeySettings{});
        heldHotkeyFlag_ = hotkeyFlag(settings.recording);
        settingsGrabs_.clear();
        const KeyCode recordingKey = settings.recording.keyCode();
        if (recordingKey >= 0 && recordingKey <= 0xFFFF) {
            settingsGrabs_.push_back({static_cast<uint16_t>(recordingKey), 0});
            // A grab matches the modifiers exactly, and the hotkey also fires while the other key of its own
            // modifier is held (left and right Alt both set Alt): grab that state too, or the keyboard stays with
            // the application and every key typed while dictating reaches it.
            if (heldHotkeyFlag_ != 0)
                settingsGrabs_.push_back({static_cast<uint16_t>(recordingKey), heldHotkeyFlag_});
        }
        if (!settings.longRecording.function)
            settingsGrabs_.push_back(chordOf(settings.longRecording));
        if (settings.resultPaste)
            settingsGrabs_.push_back(chordOf(*settings.resultPaste));
    }
    std::vector<KeyChord> wanted = settingsGrabs_;
    if (controller_.recordingHotkeyDown()) {
        for (auto code : kPromptKeys)
            wanted.push_back({code, heldHotkeyFlag_});
    }
    // Only once the run is over: our own delivery may still post Return while it runs.
    const auto state = host_.coordinatorState();
    if (options_.ratingKeysWanted && state != RecordingState::recording && state != RecordingState::transcribing &&
        options_.ratingKeysWanted()) {
        wanted.push_back({keycode::kReturn, 0});
        wanted.push_back({keycode::kEscape, 0});
    }
    return wanted;
}

void HotkeyEventTap::syncGrabs(bool rereadSettings) {
    if (!installed_)
        return;
    auto wanted = wantedGrabs(rereadSettings);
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
