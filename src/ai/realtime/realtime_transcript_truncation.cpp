/*
 * Flags a transcript as likely cut short: only for 15 s or more of audio, and under two
 * non-white-space characters per second, such as 20 characters for 30 s; a NaN duration is never
 * flagged.
 */
#include "ai/realtime/realtime_transcript_truncation.h"

#include "util/text.h"

namespace quillora {

bool realtimeTranscriptLooksTruncated(std::string_view transcript, double durationSeconds) {
    if (!(durationSeconds >= 15.0)) return false;
    double count = 0;
    if (const auto scalars = decodeUtf8(transcript)) {
        for (const char32_t cp : *scalars) {
            if (!isWhitespaceOrNewline(cp)) ++count;
        }
    } else {
        count = static_cast<double>(codePointCount(transcript));
    }
    return count / durationSeconds < 2.0;
}

} // namespace quillora
