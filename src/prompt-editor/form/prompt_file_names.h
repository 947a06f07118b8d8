#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillora {

// "USER-<name>.md" from what the user typed: trimmed, a trailing ".md" and a leading "USER-" dropped (both
// case-sensitive). Throws QuilloraError for an empty name, one with a path separator, a colon, a line break or any
// other control character, and for "." and "..".
std::string normalizedPromptFileName(std::string_view input);

// The name a prompt file shows: the file name without ".md" and without "USER-".
std::string promptDisplayName(const std::filesystem::path& file);

// Moves a file to a name that must not exist yet; a file that appears there meanwhile is never replaced (the move
// then fails with EEXIST). Same folder only. Throws std::filesystem::filesystem_error.
void movePromptFileWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
// Writes a new owner-only file that must not exist yet, complete before it appears under its name; an existing
// file is never replaced. Throws std::filesystem::filesystem_error.
void writeNewPromptFile(const std::filesystem::path& to, std::string_view bytes);

} // namespace quillora
