#pragma once

#include <string_view>

// Host names, domains and API bases of the providers the application knows. Every host test and default
// endpoint in the program reads them from here, so a provider that moves is changed in one place.
// Hosts and domains are lower case: callers compare them with a lower-cased URL host.
namespace quillora::provider_hosts {

// The maker's hosted AI service (the Norvale Learn site).
inline constexpr std::string_view kNorvaleAPIHost = "api.norvalelearn.com";
inline constexpr std::string_view kNorvaleDomain = "norvalelearn.com";
inline constexpr std::string_view kNorvaleAPIBase = "https://api.norvalelearn.com/v1";
// The site itself (sign-in, account API).
inline constexpr std::string_view kNorvaleSiteBase = "https://norvalelearn.com";

inline constexpr std::string_view kOpenAIAPIHost = "api.openai.com";
inline constexpr std::string_view kOpenAIAPIBase = "https://api.openai.com/v1";

inline constexpr std::string_view kGeminiAPIHost = "generativelanguage.googleapis.com";
inline constexpr std::string_view kGeminiAPIBase = "https://generativelanguage.googleapis.com/v1beta";

inline constexpr std::string_view kGroqAPIHost = "api.groq.com";
inline constexpr std::string_view kGroqDomain = "groq.com";
inline constexpr std::string_view kGroqAPIBase = "https://api.groq.com/openai/v1";

// OpenRouter serves its API on the bare domain.
inline constexpr std::string_view kOpenRouterHost = "openrouter.ai";
inline constexpr std::string_view kOpenRouterDomain = "openrouter.ai";
inline constexpr std::string_view kOpenRouterAPIBase = "https://openrouter.ai/api/v1";

inline constexpr std::string_view kDeepSeekAPIHost = "api.deepseek.com";
inline constexpr std::string_view kDeepSeekDomain = "deepseek.com";
inline constexpr std::string_view kDeepSeekAPIBase = "https://api.deepseek.com/v1";

inline constexpr std::string_view kCerebrasAPIHost = "api.cerebras.ai";
inline constexpr std::string_view kCerebrasAPIBase = "https://api.cerebras.ai/v1";

inline constexpr std::string_view kMistralAPIHost = "api.mistral.ai";
inline constexpr std::string_view kMistralAPIBase = "https://api.mistral.ai/v1";

inline constexpr std::string_view kMetaAIAPIHost = "api.llama.com";
inline constexpr std::string_view kMetaAIAPIBase = "https://api.llama.com/v1";

inline constexpr std::string_view kAnthropicAPIHost = "api.anthropic.com";
inline constexpr std::string_view kAnthropicAPIBase = "https://api.anthropic.com/v1";

// The web chats the prompt editor hands a rewriting task to (the task travels in the address's fragment).
inline constexpr std::string_view kChatGPTWebHost = "chatgpt.com";
inline constexpr std::string_view kGeminiWebHost = "gemini.google.com";

// Azure: OpenAI resources, AI Foundry (AI services) resources, Cognitive Services / Speech resources,
// and the vendor's older regional Cognitive Services API domain. Compared as suffixes after a ".".
inline constexpr std::string_view kAzureOpenAIDomain = "openai.azure.com";
inline constexpr std::string_view kAzureAIServicesDomain = "services.ai.azure.com";
inline constexpr std::string_view kAzureCognitiveServicesDomain = "cognitiveservices.azure.com";
inline constexpr std::string_view kLegacyCognitiveServicesDomain = "api.cognitive.microsoft.com";
// The broad texts that mark a base as a known cloud provider rather than a custom server.
inline constexpr std::string_view kAzureDomain = "azure.com";
inline constexpr std::string_view kShortCognitiveServicesDomain = "cognitive.microsoft.com";

// Where the Azure speech-to-text hint sends the user: the Speech service regions, LLM speech tab.
inline constexpr std::string_view kAzureSpeechRegionsDocumentation =
    "https://learn.microsoft.com/azure/ai-services/speech-service/regions?tabs=llmspeech";

// The on-device language model's pseudo-endpoint.
inline constexpr std::string_view kAppleFoundationURI = "apple-foundation://on-device";

} // namespace quillora::provider_hosts
