#pragma once

#include <string_view>

namespace quillora {

// Whether a realtime transcript is suspiciously short for its recording: at least 15 s of audio and fewer
// than two non-white-space characters (Unicode scalars) per second. Pure.
bool realtimeTranscriptLooksTruncated(std::string_view transcript, double durationSeconds);

} // namespace quillora
