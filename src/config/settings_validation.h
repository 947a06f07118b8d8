#pragma once

#include <cstdint>

namespace quillora {

struct AudioOptions;
struct RealtimeTranscriptionOptions;

// Range and value-set checks run after loading. Each throws QuilloraError naming the setting on the first
// bad value; none corrects anything.
void validateAPIRequestTimeoutSeconds(std::int64_t seconds);     // 5 to 300
void validateToolCallLoopLimit(std::int64_t limit);              // 1 to 10
void validateAudioOptions(const AudioOptions& audio);
void validateRealtimeTranscriptionOptions(const RealtimeTranscriptionOptions& realtime);

} // namespace quillora
