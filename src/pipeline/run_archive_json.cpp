/*
 * Builds the JSON objects written into a run's archive, plus the duration kept for history.
 * userPromptOverridesJSON pairs each prompt override, null when unset, with the value in force
 * from the effective config. recordingSummaryJSON extends the eight-key capture summary with
 * transcription eligibility settings and enhancement levels. historyDurationSeconds turns the
 * trimmed sample count into rounded seconds. The functions share no state and can be called in any
 * order.
 */
#include "pipeline/run_archive_json.h"

#include "util/text.h"

#include <cmath>

namespace quillora {

using nlohmann::json;

namespace {

// An engaged optional becomes its JSON value and an empty one becomes JSON null, so unset
// overrides still appear in the archive as null keys.
template <typename T>
json orNull(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

// Fixed key set with one boolean per tool flag. Several JSON keys are spelled differently from the
// member names, so renaming either side changes the archived format.
json toolsJSON(const EnabledTools& tools) {
    return json{{"googleSearch", tools.googleSearch}, {"askChatgpt", tools.askChatGPT},
                {"askGemini", tools.askGemini},       {"findYoutube", tools.findYouTube},
                {"openApplication", tools.openApplication}, {"openUrl", tools.openURL},
                {"runShell", tools.runShell},         {"sendKeys", tools.sendKeys},
                {"duvozOdida", tools.duvozOdida},     {"read", tools.readFile}};
}

} // namespace

// Each override sits beside its effective counterpart. The raw override, or null when not set,
// goes under the plain key. The value actually used, read from effective, goes under an effective
// key.
json userPromptOverridesJSON(const std::string& selectedPrompt, const UserPromptOverrides& overrides,
                             const AppConfig& effective, bool realtimeTranscription) {
    json object = json::object();
    object["selectedPrompt"] = selectedPrompt;
    object["inputMode"] = std::string(rawValue(effective.input.mode));
    object["recordingHotkey"] = effective.input.recordingHotkey.rawValue();
    object["apiRequestTimeoutSeconds"] = orNull(overrides.apiRequestTimeoutSeconds);
    object["effectiveApiRequestTimeoutSeconds"] = effective.openAi.requestTimeoutSeconds;
    object["toolCallLoopLimit"] = orNull(overrides.toolCallLoopLimit);
    // Enum overrides go through rawValue to a string, or to null when unset. The same applies to
    // the input mode override below.
    object["outputChineseConversion"] =
        overrides.outputChineseConversion ? json(std::string(rawValue(*overrides.outputChineseConversion)))
                                          : json(nullptr);
    object["effectiveOutputChineseConversion"] = std::string(rawValue(effective.outputConversion.chinese));
    object["deterministicReplacementFile"] = effective.outputConversion.deterministicReplacementFile;
    object["inputModeOverride"] =
        overrides.inputMode ? json(std::string(rawValue(*overrides.inputMode))) : json(nullptr);
    object["effectiveTranscriptionEngine"] = std::string(rawValue(effective.transcription.engine));
    object["transcriptionLanguage"] = orNull(overrides.transcriptionLanguage);
    // Written trimmed, so whitespace around the configured language does not reach the archive.
    object["effectiveTranscriptionLanguage"] = trimmed(effective.transcription.language);
    object["effectiveToolCallLoopLimit"] = effective.aiPrompt.toolCallLoopLimit;
    object["enableAutoEnter"] = overrides.enableAutoEnter;
    object["disableRating"] = overrides.disableRating;
    object["effectiveRatingDisabled"] = effective.rating.disabled;
    object["disableRecordingTone"] = overrides.disableRecordingTone;
    object["effectiveRecordingToneDisabled"] = effective.recordingTone.disabled;
    object["enableToolFinalOutput"] = orNull(overrides.enableToolFinalOutput);
    // Both effective flags come from one optional with opposite defaults. When it is unset, this
    // key is false and the next is true. An explicit true or false sets both keys to that value.
    object["effectiveEnableToolFinalOutput"] = overrides.enableToolFinalOutput.value_or(false);
    object["effectiveFinalTextOutputEnabled"] = overrides.enableToolFinalOutput.value_or(true);
    object["enableAiCorrection"] = orNull(overrides.enableAiCorrection);
    object["effectiveAiCorrectionEnabled"] = effective.aiPrompt.enabled;
    object["enableStreamingOutput"] = orNull(overrides.enableStreamingOutput);
    object["effectiveStreamingOutputEnabled"] = effective.aiPrompt.enableStreamingOutput;
    object["realtimeTranscription"] = realtimeTranscription;
    object["tools"] = toolsJSON(overrides.enabledTools);
    return object;
}

// Holds only format and sample counts. wavByteLength is the byte size of the WAV data, not the
// data.
json shortRecordingSummaryJSON(const AudioCaptureResult& capture) {
    return json{{"sampleRate", capture.sampleRate},
                {"channels", capture.channels},
                {"bitsPerSample", capture.bitsPerSample},
                {"wavByteLength", capture.wavBytes.size()},
                {"resampledSampleCount", capture.resampledSampleCount},
                {"trimmedSampleCount", capture.trimmedSampleCount},
                {"trimmedLeadingSamples", capture.trimmedLeadingSamples},
                {"trimmedTrailingSamples", capture.trimmedTrailingSamples}};
}

json recordingSummaryJSON(const AudioCaptureResult& capture, const AudioOptions& audio, std::int64_t minSamples,
                          std::int64_t shortLowVolumeSamples) {
    // Starting from the short form keeps the eight shared keys identical in both summaries.
    json object = shortRecordingSummaryJSON(capture);
    // The ignore reason, or null when the capture has none, is stored next to the duration
    // settings in seconds and the sample counts the caller derived from them.
    object["transcriptionEligibility"] = json{
        {"ignoreReason", orNull(capture.transcriptionIgnoreReason)},
        {"minimumDurationSeconds", audio.minimumTranscriptionDurationSeconds},
        {"shortLowVolumeDurationSeconds", audio.shortLowVolumeDurationSeconds},
        {"minSamples", minSamples},
        {"shortLowVolumeSamples", shortLowVolumeSamples},
        {"lowPeakThreshold", audio.lowVolumeInputPeakThreshold},
        {"lowRmsThreshold", audio.lowVolumeInputRMSThreshold}};
    const auto& e = capture.enhancement;
    object["audioEnhancement"] = json{{"inputPeak", e.inputPeak}, {"inputRms", e.inputRMS},
                                      {"gain", e.gain},           {"gainDb", e.gainDB},
                                      {"outputPeak", e.outputPeak}, {"outputRms", e.outputRMS}};
    return object;
}

std::optional<double> historyDurationSeconds(const AudioCaptureResult& capture) {
    // A zero sample rate would divide by zero, so no duration is returned.
    if (capture.sampleRate == 0)
        return std::nullopt;
    const double seconds = static_cast<double>(capture.trimmedSampleCount) / capture.sampleRate;
    // Example: 24007 samples at 16000 give 1.5004375 seconds; times 1000 is 1500.4375, std::round
    // gives 1500, so 1.5 is returned.
    return std::round(seconds * 1000.0) / 1000.0;
}

} // namespace quillora
