#pragma once

#include <optional>
#include <string>

namespace quillora {

// The HUD's metrics and preview texts. Pure functions.
std::string formatRecordingElapsed(double seconds); // "錄音中 00:07"
std::string formatHUDDuration(double seconds);      // "01:05"
// The text on one line: runs of white space (line breaks included) become one space, none at either end.
std::string normalizedHUDPreviewText(const std::string& text);
// "57字": user-perceived characters of the normalised text; absent for no or blank text.
std::optional<std::string> formatHUDTranscriptionCount(const std::optional<std::string>& text);
std::string formatHUDSummary(std::optional<double> elapsed, const std::optional<std::string>& transcription,
                             const std::string& status);
// Lines kept (CR LF and CR become LF), each line collapsed as above.
std::string normalizedHUDMultilinePreviewText(const std::string& text);

} // namespace quillora
