/*
 * Decides which model parameters a request may carry, based on the provider and a normalised form
 * of the model name. Names are compared after loweredTrimmed. modelLeafName also turns "_" and
 * spaces into "-" and keeps only the last path piece, which the sampling test matches by prefix.
 * The reasoning-effort helpers map free text onto each provider's accepted set and give none
 * instead of passing an unknown value on. The two Cerebras functions do nothing unless the
 * settings' API base is a Cerebras endpoint, and they share the same config effort and per-model
 * rules.
 */
#include "ai/clients/model_parameters.h"

#include "credentials/core/provider_endpoints.h"
#include "credentials/core/quillora_error.h"
#include "util/text.h"

#include <algorithm>
#include <array>
#include <vector>

namespace quillora {

namespace {

// Trims first and lower-cases second, so " High " becomes "high". Every comparison in this file
// goes through this.
std::string loweredTrimmed(std::string_view text) {
    return toLowerUnicode(trimmed(text));
}

// Exact match only, with no normalisation here, so callers pass a value that is already lowered.
bool isOneOf(std::string_view value, std::initializer_list<std::string_view> options) {
    return std::find(options.begin(), options.end(), value) != options.end();
}

} // namespace

// Example: " Open_AI Model " trims to "Open_AI Model", lowers to "open_ai model", then becomes
// "open-ai-model". Only "_" and the space character are replaced; other blanks inside the name
// stay.
std::string normalizedModelName(std::string_view model) {
    return replaceAll(replaceAll(loweredTrimmed(model), "_", "-"), " ", "-");
}

std::string modelLeafName(std::string_view model) {
    const std::string normalized = normalizedModelName(model);
    std::string leaf = normalized;
    // Keeps the last non-empty piece, so "a/b/" gives "b" and a name without "/" stays whole. If
    // every piece is empty, the whole normalised name is kept.
    for (const auto& piece : split(normalized, '/')) {
        if (!piece.empty())
            leaf = piece;
    }
    // A leaf made only of "~" gives "", and "" matches none of the prefixes below.
    const auto firstKept = leaf.find_first_not_of('~');
    return firstKept == std::string::npos ? std::string() : leaf.substr(firstKept);
}

bool modelRejectsSamplingParameters(std::string_view model) {
    // Matching is by prefix on the leaf, so a router path such as "anthropic/claude-opus-5-x"
    // still matches through its leaf "claude-opus-5-x".
    static constexpr std::array<std::string_view, 10> kPrefixes{
        "claude-opus-4-7", "claude-opus-4-8", "claude-opus-5",      "claude-sonnet-5",      "claude-haiku-5",
        "claude-fable",    "claude-mythos",   "claude-opus-latest", "claude-sonnet-latest", "claude-haiku-latest"};
    const std::string leaf = modelLeafName(model);
    return std::any_of(kPrefixes.begin(), kPrefixes.end(),
                       [&](std::string_view prefix) { return leaf.starts_with(prefix); });
}

std::optional<std::string> normalizedReasoningEffort(std::string_view effort, ProviderKind providerKind,
                                                     std::optional<std::string_view> model) {
    const std::string candidate = loweredTrimmed(effort);
    // Meta AI has its own set: "minimal" is accepted, while "max" and "none" give none.
    if (providerKind == ProviderKind::metaAI) {
        if (isOneOf(candidate, {"minimal", "low", "medium", "high", "xhigh"}))
            return candidate;
        return std::nullopt;
    }
    // This compares the model only trimmed and lowered, with no "_"→"-" mapping. So "gpt_6_astra"
    // does not hit this case, and "none" then passes below.
    if (model && loweredTrimmed(*model) == "gpt-6-astra" && candidate == "none")
        return std::nullopt;
    if (isOneOf(candidate, {"low", "medium", "high", "xhigh", "max", "none"}))
        return candidate;
    return std::nullopt;
}

std::optional<nlohmann::json> deepSeekThinkingBodyValue(std::string_view effort) {
    std::string value = loweredTrimmed(effort);
    // An empty effort counts as "none", so no configured effort switches thinking off.
    if (value.empty())
        value = "none";
    if (value == "none")
        return nlohmann::json{{"thinking", {{"type", "disabled"}}}};
    if (isOneOf(value, {"low", "high", "max"})) {
        return nlohmann::json{{"thinking", {{"type", "enabled"}}}, {"reasoning_effort", value}};
    }
    // These two have no exact counterpart and are sent as "high". For example, "xhigh" gives
    // thinking enabled with reasoning_effort "high". Anything unlisted, such as "minimal", gives
    // none.
    if (isOneOf(value, {"medium", "xhigh"})) {
        return nlohmann::json{{"thinking", {{"type", "enabled"}}}, {"reasoning_effort", "high"}};
    }
    return std::nullopt;
}

std::optional<std::string> defaultCerebrasReasoningEffort(std::string_view model) {
    const std::string name = loweredTrimmed(model);
    if (name == "qwen-3.8-27b")
        return "medium";
    if (name == "gpt-oss-120b")
        return "low";
    return std::nullopt;
}

void addCerebrasChatParameters(const AppConfig& config, const EffectiveOpenAiSettings& settings, bool hasTools,
                               nlohmann::json& body) {
    if (!isCerebrasEndpoint(settings.apiBase))
        return;
    const std::string effort = loweredTrimmed(config.aiPrompt.modelEffort);
    // A non-empty configured effort is written as given, even one the model would refuse. Only an
    // empty effort falls back to the model default, and a model with no default gets no key.
    if (!effort.empty()) {
        body["reasoning_effort"] = effort;
    } else if (const auto fallback = defaultCerebrasReasoningEffort(settings.model)) {
        body["reasoning_effort"] = *fallback;
    }
    // Only for this model, and only when tools are sent; otherwise the key is left out.
    if (loweredTrimmed(settings.model) == "gpt-oss-120b" && hasTools)
        body["parallel_tool_calls"] = false;
}

void validateCerebrasChatConfiguration(const AppConfig& config, const EffectiveOpenAiSettings& settings,
                                       const EnabledTools& /*enabledTools*/) {
    if (!isCerebrasEndpoint(settings.apiBase))
        return;
    const std::string model = loweredTrimmed(settings.model);
    std::vector<std::string_view> accepted;
    if (model == "qwen-3.8-27b") {
        accepted = {"none", "low", "medium", "high"};
    } else if (model == "gpt-oss-120b") {
        accepted = {"low", "medium", "high"};
    } else {
        return;
    }
    const std::string effort = loweredTrimmed(config.aiPrompt.modelEffort);
    // An empty effort always passes. Example: gpt-oss-120b with "none" throws, because "none" is
    // listed only for qwen-3.8-27b.
    if (effort.empty() || std::find(accepted.begin(), accepted.end(), effort) != accepted.end())
        return;
    // The message shows the model as configured and the effort trimmed but not lowered, so the
    // user sees what they typed.
    throw QuilloraError("Cerebras model `" + settings.model + "` does not support reasoning_effort `" +
                        trimmed(config.aiPrompt.modelEffort) + "`.");
}

} // namespace quillora
