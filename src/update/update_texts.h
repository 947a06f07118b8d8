#pragma once

#include "update/release_notes.h"
#include "update/update_manifest.h"

#include <string>
#include <string_view>

namespace quillora {

// A value from a manifest, a server or the settings as it may appear inside one log line: control characters
// (line breaks included) are written as escapes, so no value can start a forged line.
std::string escapedForLog(std::string_view text);

// "<title>" alerts of the update flow: the message, then for a failure two line feeds, "錯誤：" and the error.
std::string updateFailureText(std::string_view message, std::string_view errorDescription);

// The notes shown in the update prompt: version lines, then "版本說明" and the notes, with the reference link
// when the notes are not the server's.
std::string updatePromptNotesText(std::string_view currentVersion, const AvailableUpdate& update,
                                  const UpdateReleaseNotesDisplay& notes);
// The notes shown when the running version is current.
std::string noUpdatePromptNotesText(std::string_view currentVersion, const UpdateReleaseNotesDisplay& notes);

} // namespace quillora
