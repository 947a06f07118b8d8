/*
 * Works out which credential each prompt operation needs, and maps a missing credential or an
 * error text back to the operation it belongs to. Draft methods decide from the raw editor fields
 * whether the AI prompt or transcription reaches a remote endpoint, and which key-source name it
 * uses. The overrides overload compares a missing name with the effective per-operation names. The
 * draft overload first runs the draft through the serializer and parser so that it sees the same
 * effective names a saved document would.
 */
#include "prompts/prompt_credential_operations.h"

#include "config/prompt_override_resolution.h"
#include "credentials/core/builtin_provider_credential.h"
#include "credentials/core/provider_endpoints.h"
#include "prompts/front_matter_value_parsers.h"
#include "prompts/user_prompt_document_parser.h"
#include "prompts/user_prompt_document_serializer.h"
#include "util/text.h"

#include <exception>

namespace quillora {

namespace {

// A key-source name of exactly "EMPTY" is treated like a blank one, so no credential is asked for.
constexpr std::string_view kNoKeyCredentialName = "EMPTY";

bool namesMatch(std::string_view name, const std::optional<std::string>& candidate) {
    // Compared case-insensitively, and an absent candidate never matches.
    return candidate && toLowerUnicode(name) == toLowerUnicode(*candidate);
}

// The trimmed name, or the trimmed shared name when it is blank; nothing for none and for "EMPTY".
std::optional<std::string> draftCredentialName(std::string_view sectionName, std::string_view sharedName) {
    auto name = firstNonEmpty({sectionName, sharedName});
    // Checked after the fallback, so a section name of "EMPTY" hides the shared name instead of
    // falling back to it.
    if (name.empty() || name == kNoKeyCredentialName) return std::nullopt;
    return name;
}

std::optional<std::string> trimmedOrAbsent(std::string_view text) { return nilIfEmpty(trimmed(text)); }

} // namespace

std::optional<std::string> UserPromptDocumentDraft::apiKeyCredentialName(PromptAPIKeyOperation operation) const {
    // The AI prompt's base falls back to the shared base, and an Apple Foundation endpoint means
    // no key is needed.
    const bool aiBaseOnDevice = isAppleFoundationEndpoint(firstNonEmpty({aiPromptApiBase, openaiApiBase}));
    if (operation == PromptAPIKeyOperation::aiPrompt) {
        if (!enableAiCorrection || aiBaseOnDevice) return std::nullopt;
        return draftCredentialName(aiPromptApiKeyEnv, openaiApiKeyEnv);
    }
    std::optional<TranscriptionEngine> engine;
    try {
        engine = parseTranscriptionEngineFrontMatter(trimmed(transcriptionEngine));
    } catch (const std::exception&) {
        // An engine word the editor cannot read counts as unknown here; saving reports it.
    }
    if (engine == TranscriptionEngine::appleSpeechAnalyzer) return std::nullopt;
    if (isAppleFoundationEndpoint(firstNonEmpty({transcriptionApiBase, openaiApiBase}))) return std::nullopt;
    const auto ownBase = trimmed(transcriptionApiBase);
    // Any transcription field the user filled in for a remote service counts as asking for remote
    // transcription.
    const bool explicitlyRemote = engine == TranscriptionEngine::remote ||
                                  (!ownBase.empty() && !isAppleFoundationEndpoint(ownBase)) ||
                                  !isBlank(transcriptionApiKeyEnv) || !isBlank(transcriptionModel);
    // Example: an on-device AI base with blank transcription fields and no engine asks for no
    // transcription key.
    if (aiBaseOnDevice && !explicitlyRemote) return std::nullopt;
    return draftCredentialName(transcriptionApiKeyEnv, openaiApiKeyEnv);
}

std::vector<std::string> UserPromptDocumentDraft::apiKeyCredentialNames() const {
    std::vector<std::string> names;
    for (auto operation : kPromptAPIKeyOperations) {
        auto name = apiKeyCredentialName(operation);
        if (!name) continue;
        // A repeated name is compared only with the first name kept, using an exact comparison, so
        // names differing only in case both stay.
        if (!names.empty() && names.front() == *name) continue;
        names.push_back(std::move(*name));
    }
    return names;
}

std::optional<PromptAPIKeyOperation> promptAPIKeyOperation(std::string_view text) {
    const auto lowered = toLowerUnicode(text);
    if (contains(lowered, "transcription")) return PromptAPIKeyOperation::transcription;
    if (contains(lowered, "prompt correction") || contains(lowered, "ai prompt")) return PromptAPIKeyOperation::aiPrompt;
    return std::nullopt;
}

PromptAPIKeyOperation promptAPIKeyOperation(std::string_view missingCredentialName,
                                            const UserPromptOverrides& overrides) {
    const auto name = trimmed(missingCredentialName);
    // A blank name gives transcription.
    if (name.empty()) return PromptAPIKeyOperation::transcription;
    const auto transcriptionName = normalizedAPIKeyCredentialName(overrides.effectiveTranscriptionApiKeyEnv());
    const auto aiPromptName = normalizedAPIKeyCredentialName(overrides.effectiveAiPromptApiKeyEnv());
    const auto sharedName = normalizedAPIKeyCredentialName(overrides.openaiApiKeyEnv);
    if (namesMatch(name, aiPromptName)) {
        // A name that both operations use goes to transcription.
        return namesMatch(name, transcriptionName) ? PromptAPIKeyOperation::transcription
                                                   : PromptAPIKeyOperation::aiPrompt;
    }
    if (namesMatch(name, transcriptionName)) return PromptAPIKeyOperation::transcription;
    // The prompt's own transcription key leaves the shared key to the AI prompt.
    if (namesMatch(name, sharedName) && transcriptionName && !aiPromptName) return PromptAPIKeyOperation::aiPrompt;
    if (BuiltinProviderCredential::isDirectInputCredentialName(name)) {
        // Upper-cased first, so a direct-input name ending in "_aiprompt_api_key" in any letter
        // case also goes to the AI prompt.
        return toUpperUnicode(name).ends_with("_AIPROMPT_API_KEY") ? PromptAPIKeyOperation::aiPrompt
                                                                   : PromptAPIKeyOperation::transcription;
    }
    return PromptAPIKeyOperation::transcription;
}

PromptAPIKeyOperation promptAPIKeyOperation(std::string_view missingCredentialName,
                                            const UserPromptDocumentDraft& draft) {
    UserPromptOverrides overrides;
    try {
        // The round trip resolves shared and per-operation names the same way a saved prompt
        // would.
        overrides = parseUserPromptDocument(serializeUserPromptDocumentDraft(draft)).overrides;
    } catch (const std::exception&) {
        // A draft that does not save yet still names its endpoints and key sources.
        overrides = UserPromptOverrides{};
        overrides.openaiApiBase = trimmedOrAbsent(draft.openaiApiBase);
        overrides.openaiApiKeyEnv = trimmedOrAbsent(draft.openaiApiKeyEnv);
        overrides.transcriptionApiBase = trimmedOrAbsent(draft.transcriptionApiBase);
        overrides.transcriptionApiKeyEnv = trimmedOrAbsent(draft.transcriptionApiKeyEnv);
        overrides.aiPromptApiBase = trimmedOrAbsent(draft.aiPromptApiBase);
        overrides.aiPromptApiKeyEnv = trimmedOrAbsent(draft.aiPromptApiKeyEnv);
    }
    return promptAPIKeyOperation(missingCredentialName, overrides);
}

bool isAPIKeyAuthenticationFailureMessage(std::string_view text) {
    const auto lowered = toLowerUnicode(text);
    // A status code alone is not enough. Example: "status 401: Unauthorized" is true, while
    // "status 500 invalid key" is false.
    if (!contains(lowered, "status 401") && !contains(lowered, "status 403")) return false;
    for (const char* word :
         {"api key", "apikey", "unauthorized", "forbidden", "authentication", "auth", "invalid", "expired", "permission"}) {
        if (contains(lowered, word)) return true;
    }
    return false;
}

} // namespace quillora
