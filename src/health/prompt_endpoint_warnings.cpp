/*
 * Builds the warnings raised when a prompt moves transcription or AI correction to another host
 * without naming a key of its own. For each part in use, promptEndpointCredentialWarnings packs
 * the prompt's overrides, the key the run would send, and the saved global base and credentials
 * into an EndpointRule. warningFor then compares the two hosts and decides whether to warn. A
 * prompt that names the general key variable silences both checks.
 */
#include "health/prompt_endpoint_warnings.h"

#include "credentials/endpoint_resolver.h"
#include "util/text.h"
#include "util/url.h"

#include <optional>
#include <utility>

namespace quillora {

namespace {

// The lower-cased host of an API base; none without one ("api.x.com/v1" has no scheme, so no host).
std::optional<std::string> endpointHostLabel(std::string_view apiBase) {
    const auto text = trimmed(apiBase);
    if (text.empty())
        return std::nullopt;
    // A base that fails to parse, or parses without a host, gives no label, so such a base never
    // leads to a warning.
    const auto url = Url::parse(text);
    if (!url || !url->host())
        return std::nullopt;
    const auto host = url->lowercasedHost();
    if (host.empty())
        return std::nullopt;
    return host;
}

// One part's inputs to warningFor. The two override fields are references into the prompt's
// overrides, which must outlive the rule.
struct EndpointRule {
    const std::optional<std::string>& endpointOverride;
    const std::optional<std::string>& keyVariableOverride;
    std::string keyInEffect;
    std::string globalBase;
    std::vector<std::pair<std::string, std::string>> credentialCandidates; // name, key
    std::string_view operation;
    std::string_view keyVariable;
};

std::optional<std::string> warningFor(const EndpointRule& rule) {
    // The global key can only reach a new host through an endpoint override that has no key
    // variable of its own.
    if (!rule.endpointOverride || rule.keyVariableOverride)
        return std::nullopt;
    // When no key is in effect, nothing would be sent, so there is nothing to warn about.
    if (trimmed(rule.keyInEffect).empty())
        return std::nullopt;
    const auto overrideHost = endpointHostLabel(*rule.endpointOverride);
    const auto globalHost = endpointHostLabel(rule.globalBase);
    if (!overrideHost || !globalHost || *overrideHost == *globalHost)
        return std::nullopt;

    std::string label = "全域憑證";
    // The label comes from the first candidate with a non-blank key, trying the part's own
    // credential before the shared one. If that candidate has a blank name, the generic label
    // stays and the search still ends there.
    for (const auto& [name, key] : rule.credentialCandidates) {
        if (trimmed(key).empty())
            continue;
        if (!trimmed(name).empty())
            label = "全域憑證「" + name + "」";
        break;
    }
    return "已將" + std::string(rule.operation) + "端點改為 " + *overrideHost + "，但未設定 " +
           std::string(rule.keyVariable) + "，因此沿用" + label + "（原本用於 " + *globalHost +
           "）；該供應商很可能拒絕這把金鑰。";
}

} // namespace

std::vector<std::string> promptEndpointCredentialWarnings(const UserPromptOverrides& overrides,
                                                          const AppConfig& baseConfig, const AppConfig& runConfig) {
    std::vector<std::string> warnings;
    // A prompt-wide key variable supplies the key for both parts, so neither part can fall back to
    // the global credential.
    if (overrides.openaiApiKeyEnv)
        return warnings;
    // The key in effect comes from the run configuration, while the global base and the credential
    // candidates come from the saved settings.
    const EndpointResolver resolver(runConfig);
    if (runConfig.transcription.engine == TranscriptionEngine::remote) {
        // The global base is the part's own saved base, else the shared one, which is the same
        // order the credential candidates follow.
        const EndpointRule rule{overrides.transcriptionApiBase,
                                overrides.transcriptionApiKeyEnv,
                                resolver.resolveTranscription().apiKey,
                                firstNonEmpty({baseConfig.transcription.apiBase, baseConfig.openAi.apiBase}),
                                {{baseConfig.transcription.credentialName, baseConfig.transcription.apiKey},
                                 {baseConfig.openAi.credentialName, baseConfig.openAi.apiKey}},
                                "轉錄",
                                "QUILLORA_TRANSCRIPTION_API_KEY_ENV"};
        if (auto warning = warningFor(rule))
            warnings.push_back(std::move(*warning));
    }
    // Correction is checked independently of transcription, so both warnings can appear,
    // transcription first.
    if (runConfig.aiPrompt.enabled) {
        const EndpointRule rule{overrides.aiPromptApiBase,
                                overrides.aiPromptApiKeyEnv,
                                resolver.resolveAiPrompt().apiKey,
                                firstNonEmpty({baseConfig.aiPrompt.apiBase, baseConfig.openAi.apiBase}),
                                {{baseConfig.aiPrompt.credentialName, baseConfig.aiPrompt.apiKey},
                                 {baseConfig.openAi.credentialName, baseConfig.openAi.apiKey}},
                                "AI 校正",
                                "QUILLORA_AIPROMPT_API_KEY_ENV"};
        if (auto warning = warningFor(rule))
            warnings.push_back(std::move(*warning));
    }
    return warnings;
}

} // namespace quillora
