/*
 * Maps a stopped recording's settings and measurements to the first reason it gets no local
 * assist, and gives each reason a fixed text name. The tests run in the order of the enum, so one
 * input with several problems reports only the earliest.
 */
#include "ai/ondevice/local_assist_eligibility.h"

namespace quillora {

std::string_view caseName(LocalAssistIneligibleReason reason) {
    switch (reason) {
    case LocalAssistIneligibleReason::disabled: return "disabled";
    case LocalAssistIneligibleReason::notRealtime: return "notRealtime";
    case LocalAssistIneligibleReason::streamingOutput: return "streamingOutput";
    case LocalAssistIneligibleReason::aiCorrectionDisabled: return "aiCorrectionDisabled";
    case LocalAssistIneligibleReason::appleFoundationCorrection: return "appleFoundationCorrection";
    case LocalAssistIneligibleReason::tooShort: return "tooShort";
    case LocalAssistIneligibleReason::tooLong: return "tooLong";
    case LocalAssistIneligibleReason::appleSpeechNotReady: return "appleSpeechNotReady";
    }
    // This line is reached only for a value outside the enum, and it gives an empty name.
    return "";
}

std::optional<LocalAssistIneligibleReason> localAssistIneligibleReason(const LocalAssistEligibilityInput& input) {
    using Reason = LocalAssistIneligibleReason;
    if (!input.enabled)
        return Reason::disabled;
    if (!input.realtimeSessionActive)
        return Reason::notRealtime;
    if (input.streamingOutput)
        return Reason::streamingOutput;
    if (!input.aiCorrectionEnabled)
        return Reason::aiCorrectionDisabled;
    if (input.appleFoundationCorrection)
        return Reason::appleFoundationCorrection;
    if (input.captureTooShort)
        return Reason::tooShort;
    // The test is negated, so NaN on either side also counts as too long. For example, 12.0
    // against a maximum of 10.0 is too long, while 10.0 against 10.0 passes.
    if (!(input.durationSeconds <= input.maxDurationSeconds)) // a duration that is not a number is too long too
        return Reason::tooLong;
    // An absent readiness (the check is still running) is treated like false.
    if (input.readiness != true)
        return Reason::appleSpeechNotReady;
    return std::nullopt;
}

} // namespace quillora
