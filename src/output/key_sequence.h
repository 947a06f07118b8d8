#pragma once

#include "os/key_chord.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quillora {

// "Command+Shift+Z, Return" → the chords in order. Throws QuilloraError (English, for the model) on a chord
// without a key, with two keys, a bare key that is not a control or navigation key, or an empty sequence.
std::vector<KeyChord> parseKeySequence(std::string_view text);
KeyChord parseKeyChord(std::string_view text);
std::optional<std::uint16_t> keyCodeForToken(std::string_view token);
bool isAllowedBareControlKey(std::uint16_t keyCode);
std::optional<std::uint16_t> functionKeyCode(int number);

// The chord as posted on this desktop: editing shortcuts use Control where the stored model says Command.
KeyChord desktopShortcut(KeyChord chord);

} // namespace quillora
