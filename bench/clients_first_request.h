#pragma once

#include <string_view>

namespace quillora::bench {

enum class Format { multipart, geminiJson };

// The bench binary started with this flag followed by "multipart:SECONDS" or "gemini:SECONDS" sends one
// transcription in a fresh process, prints its thread CPU time and wall time in nanoseconds, and exits.
inline constexpr std::string_view kFirstRequestProbeFlag = "--first-request-probe=";

int runFirstRequestProbe(Format format, long seconds);

} // namespace quillora::bench
