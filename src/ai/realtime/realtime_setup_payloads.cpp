/*
 * Builds the first JSON message each realtime protocol style sends once its socket opens, together
 * with the turn-detection, noise-reduction and language values those messages carry. The plain
 * OpenAI, OpenAI-compatible and MAI builders share sessionUpdate, which wraps a transcription
 * object in a session.update that declares 24 kHz PCM input and holds the turn-detection and
 * noise-reduction payloads. The Voice Live builder assembles its own session shape, and Gemini and
 * Meta get their own setup and handshake objects. Language codes come from languagePieces. It
 * takes the first candidate that is not blank and not "auto", looking at the explicit language
 * first and then the languages list. Every function only reads its arguments and returns new JSON.
 */
#include "ai/realtime/realtime_setup_payloads.h"

#include "ai/clients/meta_asr_requests.h"
#include "ai/realtime/core/realtime_model_rules.h"
#include "util/text.h"

namespace quillora {

namespace {

using nlohmann::json;

// The pieces of the first usable language candidate, split at "-" and "_".
std::vector<std::string> languagePieces(std::string_view language, const std::vector<std::string>& languages) {
    // The explicit language is tried first, then each configured entry in order; trimming means "
    // en " counts as "en".
    std::vector<std::string> candidates{trimmed(language)};
    for (const auto& entry : languages) candidates.push_back(trimmed(entry));
    for (const auto& candidate : candidates) {
        // A blank candidate is skipped, and so is "auto" in any case, since it is lowered with
        // Unicode rules first; ["auto", "zh_tw"] therefore splits "zh_tw".
        if (candidate.empty() || toLowerUnicode(candidate) == "auto") continue;
        std::vector<std::string> pieces;
        std::string piece;
        for (const char c : candidate) {
            // Both separators split, and empty runs are dropped: "zh__TW-" gives ["zh", "TW"].
            if (c == '-' || c == '_') {
                if (!piece.empty()) pieces.push_back(piece);
                piece.clear();
            } else {
                piece += c;
            }
        }
        if (!piece.empty()) pieces.push_back(piece);
        // Returns at the first usable candidate even if it yields no pieces: a candidate of only
        // separators such as "-" gives an empty list instead of falling through to the next one.
        return pieces;
    }
    // Empty when every candidate is blank or "auto"; callers read that as no language to send.
    return {};
}

// Every OpenAI-shaped payload built here declares 24000 Hz PCM input, the rate the session's audio
// is sent at. A null turn detection or noise reduction is written as a JSON null under its key,
// not left out.
json sessionUpdate(json transcription, json turnDetection, json noiseReduction) {
    return json{{"type", "session.update"},
                {"session",
                 {{"type", "transcription"},
                  {"audio",
                   {{"input",
                     {{"format", {{"type", "audio/pcm"}, {"rate", 24000}}},
                      {"transcription", std::move(transcription)},
                      {"turn_detection", std::move(turnDetection)},
                      {"noise_reduction", std::move(noiseReduction)}}}}}}}};
}

} // namespace

// A model without turn-detection support is forced to "manual" whatever is configured. An empty or
// white-space setting falls back to "server_vad".
std::string effectiveRealtimeTurnDetection(std::string_view model, std::string_view configured) {
    if (!realtimeModelSupportsTurnDetection(model)) return "manual";
    auto mode = trimmed(configured);
    return mode.empty() ? std::string("server_vad") : mode;
}

// Manual yields JSON null, meaning no server turn detection. server_vad carries the three tuning
// values from the options. Any other mode string passes through as a bare type: a configured "x"
// gives {"type":"x"}.
json realtimeTurnDetectionPayload(std::string_view model, const RealtimeTranscriptionOptions& options) {
    const auto mode = effectiveRealtimeTurnDetection(model, options.turnDetection);
    if (mode == "manual") return nullptr;
    if (mode == "server_vad") {
        return json{{"type", "server_vad"},
                    {"threshold", options.vadThreshold},
                    {"prefix_padding_ms", options.vadPrefixPaddingMs},
                    {"silence_duration_ms", options.vadSilenceDurationMs}};
    }
    return json{{"type", mode}};
}

// The trimmed noiseReduction setting: empty or "none" gives null, and any other value is passed
// through as the type, so "near_field" gives {"type":"near_field"}.
json realtimeNoiseReductionPayload(const RealtimeTranscriptionOptions& options) {
    const auto mode = trimmed(options.noiseReduction);
    if (mode.empty() || mode == "none") return nullptr;
    return json{{"type", mode}};
}

std::optional<std::string> azureVoiceLiveLanguage(std::string_view language, const std::vector<std::string>& languages) {
    const auto pieces = languagePieces(language, languages);
    if (pieces.empty()) return std::nullopt;
    std::string text = toLowerAscii(pieces[0]);
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        // A piece after the first is upper-cased only when it is exactly two bytes long, so
        // "zh-Hant-tw" becomes "zh-Hant-TW" and "EN-us" becomes "en-US".
        text += "-" + (pieces[i].size() == 2 ? toUpperAscii(pieces[i]) : pieces[i]);
    }
    return text;
}

// Keeps only the first piece, lowered, so "EN-us" gives "en". The OpenAI-compatible payload uses
// it as well as the MAI payload.
std::optional<std::string> azureMAIRealtimeLanguage(std::string_view language, const std::vector<std::string>& languages) {
    const auto pieces = languagePieces(language, languages);
    if (pieces.empty()) return std::nullopt;
    return toLowerAscii(pieces[0]);
}

// The plain OpenAI payload sends delay and the whole languages list as given, and ignores the
// explicit language argument. Languages, prompt and keywords are added only when non-empty;
// keywords are not trimmed.
json realtimeSessionUpdatePayload(std::string_view model, const RealtimeTranscriptionOptions& options) {
    json transcription{{"model", trimmed(model)}, {"delay", trimmed(options.delay)}};
    if (!options.languages.empty()) transcription["languages"] = options.languages;
    if (const auto prompt = trimmed(options.prompt); !prompt.empty()) transcription["prompt"] = prompt;
    if (!options.keywords.empty()) transcription["keywords"] = options.keywords;
    return sessionUpdate(std::move(transcription), realtimeTurnDetectionPayload(model, options),
                         realtimeNoiseReductionPayload(options));
}

// Unlike the plain OpenAI payload, a single language code replaces the languages list. Neither
// keywords nor delay are sent.
json openAICompatibleRealtimeSessionUpdatePayload(std::string_view model, std::string_view language,
                                                  const RealtimeTranscriptionOptions& options) {
    json transcription{{"model", trimmed(model)}};
    if (const auto code = azureMAIRealtimeLanguage(language, options.languages)) transcription["language"] = *code;
    if (const auto prompt = trimmed(options.prompt); !prompt.empty()) transcription["prompt"] = prompt;
    return sessionUpdate(std::move(transcription), realtimeTurnDetectionPayload(model, options),
                         realtimeNoiseReductionPayload(options));
}

// Only model and language are sent; turn detection and noise reduction are null whatever the
// options say.
json azureMAIRealtimeSessionUpdatePayload(std::string_view model, std::string_view language,
                                          const RealtimeTranscriptionOptions& options) {
    json transcription{{"model", trimmed(model)}};
    if (const auto code = azureMAIRealtimeLanguage(language, options.languages)) transcription["language"] = *code;
    return sessionUpdate(std::move(transcription), nullptr, nullptr);
}

json azureVoiceLiveSessionUpdatePayload(std::string_view model, std::string_view language,
                                        const RealtimeTranscriptionOptions& options) {
    // The model argument only decides the turn-detection mode below; the transcription model sent
    // is the fixed "mai-transcribe". Keywords go out as phrase_list.
    json transcription{{"model", "mai-transcribe"}};
    if (const auto code = azureVoiceLiveLanguage(language, options.languages)) transcription["language"] = *code;
    if (const auto prompt = trimmed(options.prompt); !prompt.empty()) transcription["prompt"] = prompt;
    if (!options.keywords.empty()) transcription["phrase_list"] = options.keywords;

    // Follows the same manual / server_vad rule as realtimeTurnDetectionPayload, but builds its
    // own shapes.
    const auto mode = effectiveRealtimeTurnDetection(model, options.turnDetection);
    json turnDetection;
    if (mode == "manual") {
        turnDetection = nullptr;
    } else if (mode == "server_vad") {
        turnDetection = json{{"type", "server_vad"},
                             {"threshold", options.vadThreshold},
                             {"prefix_padding_ms", options.vadPrefixPaddingMs},
                             {"silence_duration_ms", options.vadSilenceDurationMs},
                             {"create_response", false}};
    } else {
        // Any mode other than manual or server_vad maps to the Azure multilingual semantic VAD
        // type instead of passing through. Both VAD shapes set create_response to false.
        turnDetection = json{{"type", "azure_semantic_vad_multilingual"}, {"create_response", false}};
    }
    json session{{"modalities", json::array({"text"})},
                 {"input_audio_format", "pcm16"},
                 {"input_audio_sampling_rate", 24000},
                 {"input_audio_transcription", std::move(transcription)},
                 {"turn_detection", std::move(turnDetection)}};
    // Only the two named modes turn on Azure noise suppression. Empty, "none" or any other value
    // leaves the key out entirely rather than null.
    const auto noise = trimmed(options.noiseReduction);
    if (noise == "near_field" || noise == "far_field") {
        session["input_audio_noise_reduction"] = json{{"type", "azure_deep_noise_suppression"}};
    }
    return json{{"type", "session.update"}, {"session", std::move(session)}};
}

json geminiLiveSessionSetupPayload(std::string_view model, const RealtimeTranscriptionOptions& options) {
    const auto name = trimmed(model);
    // A bare model name gets the "models/" prefix and an already prefixed one is kept, so "x" and
    // "models/x" both give "models/x".
    json setup{{"model", startsWith(name, "models/") ? name : "models/" + name},
               {"generationConfig", {{"responseModalities", json::array({"TEXT"})}}},
               {"inputAudioTranscription", json::object()}};
    if (const auto prompt = trimmed(options.prompt); !prompt.empty()) {
        // The prompt goes in as a system instruction with a single text part.
        setup["systemInstruction"] = json{{"parts", json::array({{{"text", prompt}}})}};
    }
    return json{{"setup", std::move(setup)}};
}

json metaRealtimeHandshakePayload(std::string_view apiKey, std::string_view model, std::string_view language,
                                  const RealtimeTranscriptionOptions& options) {
    // The key is sent inside the handshake body as a bearer token, not as an HTTP header.
    json payload{{"authorization", {{"accessToken", "Bearer " + trimmed(apiKey)}}},
                 {"audioEncoding", "PCM_24KHZ"},
                 {"model", trimmed(model)},
                 {"mode", "PUSH_TO_TALK"},
                 {"partialMode", "CUMULATIVE"},
                 {"emitAudioProgress", false}};
    // Language bias tries the explicit language, untrimmed, and then each configured language.
    std::vector<std::string> bias;
    std::vector<std::string> candidates{std::string(language)};
    candidates.insert(candidates.end(), options.languages.begin(), options.languages.end());
    for (const auto& candidate : candidates) {
        const auto name = metaLanguageBias(candidate);
        // Candidates that metaLanguageBias does not map are dropped. Duplicates are kept once, in
        // first-seen order, so two candidates mapping to the same name give a single entry.
        if (name && std::find(bias.begin(), bias.end(), *name) == bias.end()) bias.push_back(*name);
    }
    if (!bias.empty()) payload["languageBias"] = bias;
    std::vector<std::string> keywords;
    for (const auto& keyword : options.keywords) {
        // Keywords are trimmed and blank ones dropped; the key is omitted when none remain.
        if (auto text = trimmed(keyword); !text.empty()) keywords.push_back(std::move(text));
    }
    if (!keywords.empty()) payload["keywords"] = keywords;
    return payload;
}

} // namespace quillora
