#pragma once

#include <string_view>

namespace quillora {

// Host tests of an API base. Each parses the base as a URL and compares its lower-cased host with the
// provider's host or domain (credentials/core/provider_hosts.h); a base that does not parse or has no host
// belongs to no provider. None of them trims unless it says so.

bool isGroqEndpoint(std::string_view apiBase);       // the Groq API host or any host under the Groq domain
bool isOpenRouterEndpoint(std::string_view apiBase); // the OpenRouter domain or any host under it
bool isDeepSeekEndpoint(std::string_view apiBase);   // the DeepSeek API host or any host under its domain
bool isCerebrasEndpoint(std::string_view apiBase);   // exactly the Cerebras API host
bool isMetaAIEndpoint(std::string_view apiBase);     // exactly the Meta AI API host

// The maker's service: trimmed first; its API host or any host under its domain.
bool isNorvaleLearnEndpoint(std::string_view apiBase);
// Only the maker's API host over "https" or "wss" (not trimmed): the bases whose key travels in the
// client-key header rather than as a bearer token.
bool isNorvaleAPIBase(std::string_view apiBase);

// The on-device language model's pseudo-endpoint: trimmed, lower-cased and without trailing "/", the base
// is "apple-foundation://on-device" or "apple-foundation", or begins with "apple-foundation://".
bool isAppleFoundationEndpoint(std::string_view apiBase);

} // namespace quillora
