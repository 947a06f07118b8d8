#pragma once

#include "ai/tools/core/enabled_tools.h"
#include "config/prompt_api_key_operation.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// The prompt editor's form of a prompt document: every front-matter value as the text a user sees and
// types, unvalidated until the draft is written (serializeUserPromptDocumentDraft).
struct UserPromptDocumentDraft {
    std::string openaiApiBase;
    std::string openaiApiKeyEnv;
    std::string apiRequestTimeoutSeconds;
    std::string transcriptionEngine; // "", "Remote" or "AppleSpeechAnalyzer" when parsed
    std::string transcriptionApiBase;
    std::string transcriptionApiKeyEnv;
    std::string transcriptionModel;
    std::string transcriptionLanguage;
    bool enableRealtimeTranscription = false;
    bool enableRealtimeTranscriptionExplicit = false; // the document states it (or the model requires it)
    std::string realtimeTranscriptionDelay;
    std::vector<std::string> realtimeTranscriptionLanguages;
    std::string realtimeTranscriptionPrompt;
    std::vector<std::string> realtimeTranscriptionKeywords;
    std::string realtimeTurnDetection = "server_vad";
    std::string realtimeVADThreshold;
    std::string realtimeVADPrefixPaddingMs = "300";
    std::string realtimeVADSilenceDurationMs = "500";
    std::string realtimeNoiseReduction;
    std::string aiPromptApiBase;
    std::string aiPromptApiKeyEnv;
    std::string aiPromptModel;
    std::string aiPromptModelEffort;
    bool enableStructuredOutput = false;
    bool enableStructuredOutputExplicit = false;
    bool enableAiCorrection = true; // only false is ever written
    bool enableStreamingOutput = false;
    std::string toolCallLoopLimit;
    std::string outputChineseConversion;
    std::optional<bool> includeClipboard;
    std::string inputMode;
    std::string customHotkey;
    bool enableAutoEnter = false;
    bool disableRating = false;
    bool disableRecordingTone = false;
    std::string outputPreviewDisplayMs;
    bool enableToolFinalOutput = false;
    bool enableToolFinalOutputExplicit = false;
    EnabledTools enabledTools;
    std::string body;
    std::vector<std::string> unknownFrontMatterLines; // whole lines as written, keys the editor has no control for

    bool operator==(const UserPromptDocumentDraft&) const = default;

    // The stored credential an operation of this draft names, read from its texts; nothing for "EMPTY".
    std::optional<std::string> apiKeyCredentialName(PromptAPIKeyOperation operation) const;
    std::vector<std::string> apiKeyCredentialNames() const;
};

// The draft of a document. Fails exactly where parseUserPromptDocument fails.
UserPromptDocumentDraft parseUserPromptDocumentDraft(std::string_view document);

// A pasted text that is a whole prompt document (a closed front matter with a known key) as a draft;
// nothing for ordinary prompt text. Throws QuilloraError for a front matter of known keys that is never
// closed, or the strict parser's error.
std::optional<UserPromptDocumentDraft> parsePastedUserPromptDocument(std::string_view pastedText);

} // namespace quillora
