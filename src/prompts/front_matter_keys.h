#pragma once

#include "ai/tools/core/enabled_tools.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// The settings a prompt's front matter can set, in the order the strict parse tests them. The first
// thirteen take every value, the empty one included; the others ignore a line with an empty value.
enum class FrontMatterField {
    enableRealtimeTranscription,
    realtimeTranscriptionLanguages,
    realtimeTranscriptionKeywords,
    realtimeTranscriptionPrompt,
    enableAutoEnter,
    disableRating,
    disableRecordingTone,
    includeClipboard,
    enableToolFinalOutput,
    enableStructuredOutput,
    enableAiCorrection,
    enableStreamingOutput,
    customHotkey,
    openaiApiBase,
    openaiApiKeyEnv,
    apiRequestTimeoutSeconds,
    transcriptionEngine,
    transcriptionApiBase,
    transcriptionApiKeyEnv,
    transcriptionModel,
    transcriptionLanguage,
    realtimeTranscriptionDelay,
    realtimeTurnDetection,
    realtimeVADThreshold,
    realtimeVADPrefixPaddingMs,
    realtimeVADSilenceDurationMs,
    realtimeNoiseReduction,
    aiPromptApiBase,
    aiPromptApiKeyEnv,
    aiPromptModel,
    aiPromptModelEffort,
    toolCallLoopLimit,
    outputChineseConversion,
    inputMode,
    outputPreviewDisplayMs,
};

// Whether the field takes a line whose value is empty.
bool acceptsEmptyFrontMatterValue(FrontMatterField field);

// The field a normalised key (upper case, "_" for "-") sets, under its canonical name or an alias.
std::optional<FrontMatterField> frontMatterFieldForKey(std::string_view normalizedKey);

// The tool switch a normalised key sets ("QUILLORA_ENABLE_OPEN_APP", "ENABLE_OPEN_APP", ...).
using ToolSwitch = bool EnabledTools::*;
std::optional<ToolSwitch> toolSwitchForKey(std::string_view normalizedKey);

// The ten tool keys with their switches, in the order they are written.
struct ToolFrontMatterKey {
    std::string_view key;
    ToolSwitch toolSwitch;
};
extern const ToolFrontMatterKey kToolFrontMatterKeys[10];

// Every key the strict parse acts on (settings and tools, canonical names and aliases).
bool isPromptEditorKnownFrontMatterKey(std::string_view normalizedKey);

// Keys that set the same setting share an identity; used to find duplicate lines.
std::string promptRepairKeyIdentity(std::string_view normalizedKey);

} // namespace quillora
