#pragma once

#include "credentials/core/provider_kind.h"

#include <string>

namespace quillora {

// The settings in effect for one cloud operation (transcription or AI prompt correction).
struct EffectiveOpenAiSettings {
    std::string apiBase; // trimmed
    std::string apiKey;  // the secret to send; empty means no key
    std::string model;   // model or Azure deployment, trimmed
    ProviderKind providerKind = ProviderKind::openAiCompatible;
    bool operator==(const EffectiveOpenAiSettings&) const = default;
};

} // namespace quillora
