/*
 * Decides from a model's name alone whether it takes an image with the prompt. The checks run in a
 * fixed order. First, any non-vision marker in the normalized name rejects the model. Then the
 * leaf name is accepted if it is a listed exact name, starts with a listed prefix, contains a
 * vision marker, or starts with "pixtral". Anything else is rejected.
 */
#include "ai/clients/vision_models.h"

#include "ai/clients/model_parameters.h"

#include <algorithm>
#include <array>

namespace quillora {

namespace {

// The array size is a template parameter, so one helper serves all four lists despite their
// different lengths.
template <std::size_t N> bool anyOf(const std::array<std::string_view, N>& items, auto&& predicate) {
    return std::any_of(items.begin(), items.end(), predicate);
}

} // namespace

bool supportsVisionModel(std::string_view model) {
    static constexpr std::array<std::string_view, 7> kNotVision{"gptoss",    "gpt-oss",   "whisper", "tts",
                                                                "embedding", "safeguard", "guard"};
    static constexpr std::array<std::string_view, 15> kVisionNames{
        "chatgpt-4o-latest", "gpt-4o", "gpt-4o-mini",   "gpt-4.1",    "gpt-4.1-mini",
        "gpt-4.1-nano",      "gpt-5",  "gpt-5-mini",    "gpt-5-nano", "o3",
        "o4-mini",           "grok-4", "grok-4-latest", "grok-4.20",  "grok-4.20-latest"};
    static constexpr std::array<std::string_view, 20> kVisionPrefixes{"gpt-4o-",
                                                                      "gpt-4.1-",
                                                                      "gpt-5-",
                                                                      "grok-4-",
                                                                      "grok-4.20-",
                                                                      "claude-3",
                                                                      "claude-sonnet-4",
                                                                      "claude-opus-4",
                                                                      "claude-haiku-4",
                                                                      "claude-sonnet-5",
                                                                      "claude-opus-5",
                                                                      "claude-haiku-5",
                                                                      "claude-fable",
                                                                      "claude-mythos",
                                                                      "claude-sonnet-latest",
                                                                      "claude-opus-latest",
                                                                      "claude-haiku-latest",
                                                                      "gemini-",
                                                                      "llama-4-scout",
                                                                      "llama-4-maverick"};
    static constexpr std::array<std::string_view, 4> kVisionParts{"-vision", "vision-", "-vl", "vl-"};

    const std::string normalized = normalizedModelName(model);
    if (normalized.empty())
        return false;
    // Exclusions beat every acceptance below: a name that contains "guard" or "embedding" is
    // rejected even if it also starts with "gemini-" or contains "-vision".
    if (anyOf(kNotVision, [&](std::string_view part) { return normalized.find(part) != std::string::npos; })) {
        return false;
    }
    const std::string leaf = modelLeafName(model);
    // Exact names cover bare names such as "gpt-4o" and "o3", which the prefixes miss because they
    // end in "-" or carry a suffix. A leaf such as "o3-mini" matches neither list and goes on to
    // the later checks.
    if (anyOf(kVisionNames, [&](std::string_view name) { return leaf == name; }))
        return true;
    if (anyOf(kVisionPrefixes, [&](std::string_view prefix) { return leaf.starts_with(prefix); }))
        return true;
    // Markers match anywhere in the leaf, so "-vl" also matches inside names like "qwen2-vl-7b".
    if (anyOf(kVisionParts, [&](std::string_view part) { return leaf.find(part) != std::string::npos; }))
        return true;
    return leaf.starts_with("pixtral");
}

} // namespace quillora
