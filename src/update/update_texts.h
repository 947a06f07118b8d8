#pragma once

#include "update/release_notes.h"
#include "update/update_manifest.h"

#include <exception>
#include <string>
#include <string_view>

namespace quillora {

// A value from a manifest, a server or the settings as it may appear inside one log line: control characters
// (line breaks included) are written as escapes, so no value can start a forged line.
std::string escapedForLog(std::string_view text);

// "<title>" alerts of the update flow: the message, then for a failure two line feeds, "錯誤：" and the error.
std::string updateFailureText(std::string_view message, std::string_view errorDescription);
// The error as an update alert tells it: a request without an answer or a document too large in Chinese, every other
// failure by its own message. The log keeps exceptionDescription's detail.
std::string updateErrorText(const std::exception_ptr& error);

// The notes shown in the update prompt: version lines, then "版本說明" and the notes, with the reference link
// when the notes are not the server's.
std::string updatePromptNotesText(std::string_view currentVersion, const AvailableUpdate& update,
                                  const UpdateReleaseNotesDisplay& notes);
// The notes shown when the running version is current.
std::string noUpdatePromptNotesText(std::string_view currentVersion, const UpdateReleaseNotesDisplay& notes);

} // namespace quillora
