#pragma once

#include "os/key_chord.h"
#include "os/session_availability.h"

#include <string_view>

namespace quillora {

// Posts synthetic keyboard events into the session, as if typed on the keyboard. Every event it posts is
// recognisable to the key observer of the same session, which never reports them.
class KeyPoster {
public:
    virtual ~KeyPoster() = default;

    // Whether keys can be posted in this session (Accessibility trust in the macOS design).
    virtual SessionAvailability availability() = 0;
    // One press: the chord's modifiers down, the key down and up, the modifiers up. Physical modifiers the user
    // holds are not released. Does nothing when posting is unavailable.
    virtual void postChord(const KeyChord& chord) = 0;
    // Types one user-perceived character (an extended grapheme cluster; every code point of it) whatever the
    // keyboard layout. A line break or tab is not special here: callers post Return and Tab as chords.
    virtual void typeCharacter(std::string_view utf8Character) = 0;
};

} // namespace quillora
