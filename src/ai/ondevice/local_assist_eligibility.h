#pragma once

#include <optional>
#include <string_view>

namespace quillora {

// Why a stopped recording gets no local assist, in the order the reasons are tested.
enum class LocalAssistIneligibleReason {
    disabled,
    notRealtime,
    streamingOutput,
    aiCorrectionDisabled,
    appleFoundationCorrection,
    tooShort,
    tooLong,
    appleSpeechNotReady,
};

std::string_view caseName(LocalAssistIneligibleReason reason);

struct LocalAssistEligibilityInput {
    bool enabled = false;
    bool realtimeSessionActive = false;
    bool streamingOutput = false;
    bool aiCorrectionEnabled = false;
    bool appleFoundationCorrection = false;
    bool captureTooShort = false;
    std::optional<bool> readiness;
    double durationSeconds = 0;
    double maxDurationSeconds = 0;
};

// The first reason that applies; none when the recording is eligible.
std::optional<LocalAssistIneligibleReason> localAssistIneligibleReason(const LocalAssistEligibilityInput& input);

} // namespace quillora
