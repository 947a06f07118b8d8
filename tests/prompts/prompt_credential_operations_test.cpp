/*
 * Checks how a missing or failing API key credential is attributed to one of two operations,
 * transcription or AI prompt correction. promptAPIKeyOperation is tested against a parsed prompt's
 * overrides, against an editor draft and against a bare error text. apiKeyCredentialNames is
 * tested on which credential names a draft needs. A final group pins when an error message counts
 * as an authentication failure of the key.
 */
#include "prompts/prompt_credential_operations.h"

#include "prompts/user_prompt_document_parser.h"

#include <gtest/gtest.h>

#include <functional>

namespace quillora {
namespace {

using Operation = PromptAPIKeyOperation;

// Wraps the lines in an opening and a closing "---" so the parser reads them as settings, and
// keeps only the overrides.
UserPromptOverrides overridesOf(std::string_view lines) {
    return parseUserPromptDocument("---\n" + std::string(lines) + "\n---\n").overrides;
}

TEST(PromptCredentialOperations, MissingCredentialBelongsToTheOperationThatNamesIt) {
    struct Case {
        std::string frontMatter;
        std::string missing;
        Operation operation;
    };
    // Names compare trimmed and without case, so " Shared " matches SHARED. A name nothing points
    // at, or a blank name, falls back to transcription. The two built-in default credential names
    // are the exception: each picks its own operation even with no front matter.
    const Case cases[] = {
        // Both key sources name it: transcription wins.
        {"API_BASE: https://api.openai.com/v1\nTRANSCRIPTION_API_KEY_ENV: SHARED\nAIPROMPT_API_KEY_ENV: shared",
         " Shared ", Operation::transcription},
        {"API_BASE: https://api.openai.com/v1\nAIPROMPT_API_KEY_ENV: AI_KEY", "ai_key", Operation::aiPrompt},
        {"TRANSCRIPTION_API_BASE: https://api.groq.com/openai/v1\nTRANSCRIPTION_API_KEY_ENV: GROQ_KEY", "GROQ_KEY",
         Operation::transcription},
        // The prompt's own transcription key leaves the shared key to the AI prompt.
        {"TRANSCRIPTION_API_BASE: https://api.groq.com/openai/v1\nTRANSCRIPTION_API_KEY_ENV: GROQ_KEY\n"
         "OPENAI_API_KEY_ENV: SHARED",
         "SHARED", Operation::aiPrompt},
        {"OPENAI_API_KEY_ENV: SHARED", "SHARED", Operation::transcription},
        // A key source without an endpoint of its own is ignored, so it points nowhere.
        {"AIPROMPT_API_KEY_ENV: AI_KEY", "AI_KEY", Operation::transcription},
        {"", "CUSTOM_OPENAI_COMPAT_AIPROMPT_API_KEY", Operation::aiPrompt},
        {"", "CUSTOM_OPENAI_COMPAT_TRANSCRIPTION_API_KEY", Operation::transcription},
        {"", "UNRELATED", Operation::transcription},
        {"API_BASE: https://api.openai.com/v1\nAIPROMPT_API_KEY_ENV: AI_KEY", "  ", Operation::transcription},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frontMatter + " / " + c.missing);
        EXPECT_EQ(promptAPIKeyOperation(c.missing, overridesOf(c.frontMatter)), c.operation);
    }
}

TEST(PromptCredentialOperations, DraftAnswersFromItsRecordOrItsEndpointFields) {
    UserPromptDocumentDraft draft;
    draft.transcriptionApiBase = "https://api.groq.com/openai/v1";
    draft.transcriptionApiKeyEnv = "GROQ_KEY";
    draft.openaiApiKeyEnv = "SHARED";
    // Transcription has its own endpoint and key here, so the shared key serves only the AI
    // prompt.
    EXPECT_EQ(promptAPIKeyOperation("SHARED", draft), Operation::aiPrompt);

    // A draft that does not save yet (an invalid threshold) still answers from its six endpoint fields.
    draft.realtimeVADThreshold = "loud";
    EXPECT_EQ(promptAPIKeyOperation("SHARED", draft), Operation::aiPrompt);
    // Draft fields are trimmed and compared without case, so "ai_key" finds " AI_KEY ".
    draft.aiPromptApiBase = " https://api.openai.com/v1 ";
    draft.aiPromptApiKeyEnv = " AI_KEY ";
    EXPECT_EQ(promptAPIKeyOperation("ai_key", draft), Operation::aiPrompt);
    EXPECT_EQ(promptAPIKeyOperation("GROQ_KEY", draft), Operation::transcription);
}

TEST(PromptCredentialOperations, CredentialNamesOfADraft) {
    using Edit = std::function<void(UserPromptDocumentDraft&)>;
    struct Case {
        Edit edit;
        std::vector<std::string> names; // transcription's, then the AI prompt's, without a repeat
    };
    // Each case edits a fresh draft. A name used by both operations is listed once, and a
    // transcription key source set to EMPTY is not listed.
    const Case cases[] = {
        {[](auto&) {}, {}},
        {[](auto& d) { d.openaiApiKeyEnv = " SHARED "; }, {"SHARED"}},
        {[](auto& d) { d.openaiApiKeyEnv = "SHARED", d.aiPromptApiKeyEnv = "AI"; }, {"SHARED", "AI"}},
        // Unlike the parsed prompt, the draft names its key sources without an endpoint of its own.
        {[](auto& d) { d.transcriptionApiKeyEnv = "STT", d.aiPromptApiKeyEnv = "AI"; }, {"STT", "AI"}},
        {[](auto& d) { d.transcriptionApiKeyEnv = "EMPTY", d.openaiApiKeyEnv = "SHARED"; }, {"SHARED"}},
        {[](auto& d) { d.openaiApiKeyEnv = "SHARED", d.enableAiCorrection = false; }, {"SHARED"}},
        {[](auto& d) { d.openaiApiKeyEnv = "SHARED", d.transcriptionEngine = "on-device"; }, {"SHARED"}},
        {[](auto& d) { d.openaiApiKeyEnv = "SHARED", d.openaiApiBase = "apple-foundation://on-device"; }, {}},
        // Correcting on the device also transcribes there unless the draft asks for a cloud service.
        {[](auto& d) { d.openaiApiKeyEnv = "SHARED", d.aiPromptApiBase = "apple-foundation"; }, {}},
        {[](auto& d) {
             d.openaiApiKeyEnv = "SHARED", d.aiPromptApiBase = "apple-foundation", d.transcriptionModel = "whisper-1";
         },
         {"SHARED"}},
        // An engine word that is not valid counts as unknown, without an error.
        {[](auto& d) { d.openaiApiKeyEnv = "SHARED", d.transcriptionEngine = "satellite"; }, {"SHARED"}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        UserPromptDocumentDraft draft;
        cases[i].edit(draft);
        EXPECT_EQ(draft.apiKeyCredentialNames(), cases[i].names);
    }
    UserPromptDocumentDraft draft;
    draft.transcriptionApiKeyEnv = "STT";
    draft.aiPromptApiKeyEnv = "AI";
    // The singular form returns one operation's own key source, without falling back to the
    // other's.
    EXPECT_EQ(draft.apiKeyCredentialName(Operation::transcription), "STT");
    EXPECT_EQ(draft.apiKeyCredentialName(Operation::aiPrompt), "AI");
}

TEST(PromptCredentialOperations, OperationNamedByAnErrorText) {
    struct Case {
        std::string text;
        std::optional<Operation> operation;
    };
    // Words are matched without case. When both operations are named, transcription wins; "Prompt
    // Correction" and "AI Prompt" both mean the AI prompt, and a text naming neither gives no
    // operation.
    const Case cases[] = {
        {"Transcription failed with status 401", Operation::transcription},
        {"AI Prompt request failed", Operation::aiPrompt},
        {"prompt correction and transcription both failed", Operation::transcription},
        {"Prompt Correction timed out", Operation::aiPrompt},
        {"network unreachable", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(promptAPIKeyOperation(c.text), c.operation);
    }
}

TEST(PromptCredentialOperations, AuthenticationFailureNeedsAStatusAndAKeyWord) {
    struct Case {
        std::string text;
        bool keyFailure;
    };
    // Only texts carrying both an HTTP status after the word "status" and a word about the key or
    // authorization count. So "Unauthorized: invalid API key" without a status fails, and so does
    // "status 401" without a key word.
    const Case cases[] = {
        {"HTTP status 403: key expired", true},   {"Status 401 Unauthorized", true},
        {"status 401 invalid_api_key", true},     {"status 500 invalid request", false},
        {"Unauthorized: invalid API key", false}, {"status 401", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isAPIKeyAuthenticationFailureMessage(c.text), c.keyFailure);
    }
}

} // namespace
} // namespace quillora
