#pragma once

#include "config/history_records.h"
#include "util/time_format.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// Cuts a text to `maxLength` user-perceived characters, ending in "…" (trailing white space before it dropped).
std::string truncateText(std::string_view text, long maxLength);
// An error's description with every run of white space (line breaks included) collapsed to one space, trimmed.
std::string collapsedErrorText(const std::exception_ptr& error);
std::string collapsedErrorText(std::string_view description);
// The history warning after a failed AI correction. Given a description, it is used as it is: mask the run's keys
// before, so the cut at the end never leaves part of a key behind.
std::string promptCorrectionFallbackWarning(const std::exception_ptr& error);
std::string promptCorrectionFallbackWarning(std::string_view description);
// The history warning of a run whose transcription or processing failed.
std::string failedRecordingWarning(std::string_view description);
// The automatic good rating of a run whose correction the user skipped; none otherwise.
std::optional<HistoryFeedback> correctionSkipFeedback(bool correctionSkipped, bool ratingDisabled, SystemTime now);

} // namespace quillora
