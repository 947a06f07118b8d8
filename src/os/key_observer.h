#pragma once

#include "os/key_chord.h"
#include "os/session_availability.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace quillora {

// One keyboard or mouse event of the session, in the stored key model.
struct InputEvent {
    // `interrupted`: the watch may have missed events (keyboards added or removed, the server gone), so no key
    // can be believed held; it carries no key.
    enum class Type { keyDown, keyUp, flagsChanged, leftMouseDown, rightMouseDown, otherMouseDown, interrupted };

    Type type = Type::keyDown;
    // The macOS virtual key code; 0xFFFF for a key the model has no code for (and for mouse events).
    uint16_t keyCode = 0;
    // Modifier flag bits (KeyChord::k*) in force after the event, Caps Lock as its lock state.
    uint64_t flags = 0;
    bool autoRepeat = false;
    // The key reached us through one of our grabs, so the application in front never received it.
    bool grabbed = false;
    // Mouse presses: where the pointer was, in root-window pixels; absent for keys or when unknown.
    std::optional<std::pair<int, int>> location = std::nullopt;

    bool operator==(const InputEvent&) const = default;
};

inline constexpr uint16_t kUnknownKeyCode = 0xFFFF;

// Watches every key and mouse press of the session (the event tap in the macOS design). Events posted by the
// session's KeyPoster are never reported; keys from other synthetic sources (a test driver) are.
class KeyObserver {
public:
    using Handler = std::function<void(const InputEvent&)>;
    virtual ~KeyObserver() = default;

    // Whether keys can be observed in this session (Input Monitoring in the macOS design).
    virtual SessionAvailability availability() = 0;
    // Starts reporting to `handler`, called on the observer's own thread, one event at a time. Throws
    // QuilloraError when the session offers no key observation. A second start replaces the handler.
    virtual void start(Handler handler) = 0;
    // Stops reporting; returns once the handler is no longer running and will not be called again.
    virtual void stop() = 0;
    // Swallows a chord: while grabbed, its key presses still reach the handler (marked `grabbed`) but not the
    // application in front. Exact modifiers (Caps Lock ignored). Grabbing twice is harmless; `release` undoes one
    // chord.
    virtual void grab(const KeyChord& chord) = 0;
    virtual void release(const KeyChord& chord) = 0;
};

} // namespace quillora
