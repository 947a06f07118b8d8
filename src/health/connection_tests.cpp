/*
 * Runs the live connection tests for a prompt's settings. The batch path transcribes the shipped
 * recording through OpenAiClients and compares a normalised transcript with the expected sentence.
 * The streaming path builds a realtime session from the resolved transcription endpoint and only
 * completes its handshake. testConnection strings a transcription half and a correction half
 * together and wraps each half's failure in ConnectionTestError with its stage. It skips
 * correction when the prompt has AI correction off, and every correction goes through
 * correctWithToolsOff.
 */
#include "health/connection_tests.h"

#include "ai/realtime/realtime_transcription_provider.h"
#include "ai/tools/disabled_tool_host.h"
#include "config/transcription_provider_rules.h"
#include "conversion/chinese/open_cc.h"
#include "credentials/core/quillora_error.h"
#include "credentials/endpoint_resolver.h"
#include "health/connection_test_error.h"
#include "util/text.h"

#include <mutex>

namespace quillora {

namespace {

// The process's shared converter: the dictionaries take a moment to load. None when they cannot be built.
std::optional<chinese::Converter> simplifiedToTraditional() {
    // Any std::exception while building the converter becomes none, so normalisation then compares
    // the unconverted text.
    try {
        return chinese::OpenCC::sharedConverter("cn", "tw");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string normalizedTranscript(const std::string& transcript) {
    std::string text = transcript;
    if (const auto converter = simplifiedToTraditional())
        text = converter->convert(text);
    // Repeats until no mark ends the text, so a run such as "測試。." loses "." and then "。"; a
    // single pass would leave the full stop.
    while (true) {
        bool stripped = false;
        for (const std::string_view mark : {"。", "，", ".", ","}) {
            if (endsWith(text, mark)) {
                text.erase(text.size() - mark.size());
                stripped = true;
                break;
            }
        }
        if (!stripped)
            break;
    }
    // Text that is not valid UTF-8 is returned with its trailing marks stripped but its whitespace
    // kept.
    const auto decoded = decodeUtf8(text);
    if (!decoded)
        return text;
    std::u32string kept;
    for (const auto c : *decoded) {
        if (!isWhitespaceOrNewline(c))
            kept.push_back(c);
    }
    return encodeUtf8(kept);
}

std::string correctWithToolsOff(const OpenAiClients& clients, const AppConfig& config, std::string transcription,
                                const std::string& systemPrompt, const std::optional<RecordingArchiveSession>& archive,
                                std::stop_token stop) {
    PromptCorrectionInput input;
    input.config = config;
    input.transcription = std::move(transcription);
    input.systemPrompt = systemPrompt;
    input.allowToolFinalOutput = false;
    input.archive = archive;
    DisabledToolHost toolHost;
    return clients.correct(input, toolHost, stop).text;
}

std::string_view realtimeSuccessText(RealtimeTranscriptionProvider provider) {
    switch (provider) {
    case RealtimeTranscriptionProvider::openAI:
        return "已建立 /v1/realtime/client_secrets 並完成 OpenAI Realtime WebSocket 連線。";
    case RealtimeTranscriptionProvider::gemini:
        return "已連線至 Gemini Live API WebSocket (BidiGenerateContent) 並完成 setup。";
    case RealtimeTranscriptionProvider::metaAI:
        return "已連線至 Meta Muse Voice Realtime WebSocket 並完成 authorization handshake。";
    case RealtimeTranscriptionProvider::azureVoiceLive:
        return "已連線至 Azure Voice Live WebSocket (/voice-live/realtime) 並完成 mai-transcribe session 設定。";
    case RealtimeTranscriptionProvider::azureMAIRealtime:
        return "已連線至 Azure MAI Realtime WebSocket (/mai/v1/realtime)，完成 MAI-Transcribe-2-Streaming session "
               "設定並以 0.5 秒靜音 commit 確認 deployment 存在。";
    case RealtimeTranscriptionProvider::openAICompatible:
        return "已連線至自訂 OpenAI 相容 Realtime WebSocket (/realtime?intent=transcription) 並確認伺服器接受 "
               "transcription session 設定。";
    }
    // Reached only for a provider value outside the named cases; the test then reports an empty
    // success text.
    return {};
}

} // namespace

std::string testTranscriptionConnection(const OpenAiClients& clients, const AppConfig& config, std::string_view testWav,
                                        const std::optional<RecordingArchiveSession>& archive, std::stop_token stop) {
    // The transcript is trimmed before normalising, and the trimmed text, not the normalised one,
    // is what is returned or quoted in the mismatch.
    const auto transcript = trimmed(clients.transcribe(config, testWav, "test.wav", archive, stop));
    if (normalizedTranscript(transcript) == kConnectionTestSentence)
        return transcript;
    throw TranscriptionMismatchError("轉錄測試結果不符合預期。預期：" + std::string(kConnectionTestSentence) +
                                     "；實際：" + (transcript.empty() ? std::string("<空白>") : transcript));
}

std::string testAiPromptConnection(const OpenAiClients& clients, const AppConfig& config,
                                   const std::string& systemPrompt,
                                   const std::optional<RecordingArchiveSession>& archive, std::stop_token stop) {
    return correctWithToolsOff(clients, config, std::string(kConnectionTestCorrectionText), systemPrompt, archive,
                               stop);
}

bool usesStreamingTranscription(const AppConfig& config) {
    // The local engine never streams, even with realtime enabled; the remote engine with realtime
    // off still streams when the model requires realtime.
    return config.transcription.engine == TranscriptionEngine::remote &&
           (config.transcription.realtime.enabled || transcriptionModelRequiresRealtime(config.transcription.model));
}

std::string testRealtimeTranscriptionConnection(const RealtimeSessionFactory& sessions, const AppConfig& config,
                                                std::stop_token stop) {
    if (!sessions) throw QuilloraError("Realtime transcription is not available.");
    const auto settings = EndpointResolver(config).resolveTranscription();
    RealtimeSessionParameters parameters;
    parameters.apiKey = settings.apiKey;
    parameters.apiBase = settings.apiBase;
    parameters.providerKind = settings.providerKind;
    parameters.model = config.transcription.model;
    parameters.language = config.transcription.language;
    parameters.options = config.transcription.realtime;
    // The test discards transcripts; it only needs the handshake in testConnection to succeed.
    parameters.onTranscript = [](const std::string&) {};
    const auto session = sessions(std::move(parameters));
    session->testConnection(stop);
    // The success text follows the provider style derived from the resolved endpoint's kind and
    // base together with the model.
    return std::string(realtimeSuccessText(
        realtimeTranscriptionProvider(settings.providerKind, config.transcription.model, settings.apiBase)));
}

ConnectionTestResult testConnection(const OpenAiClients& clients, const RealtimeSessionFactory& sessions,
                                    const AppConfig& config, const std::string& systemPrompt, std::string_view testWav,
                                    const std::optional<RecordingArchiveSession>& archive, std::stop_token stop) {
    ConnectionTestResult result;
    try {
        // The streaming half yields a success text rather than a transcript, and the batch
        // transcript is not checked against the expected sentence; either one becomes
        // result.transcription.
        result.transcription = usesStreamingTranscription(config)
                                   ? testRealtimeTranscriptionConnection(sessions, config, stop)
                                   : clients.transcribe(config, testWav, "test.wav", archive, stop);
    } catch (...) {
        // current_exception keeps the original error as the wrapper's cause, so the failure
        // message and the cancellation check can still reach it.
        throw ConnectionTestError(ConnectionTestError::Stage::transcriptionFailed, std::current_exception());
    }
    // When correction is off, the result is returned with the skip text and no correction request
    // is sent.
    if (!config.aiPrompt.enabled) {
        result.correction = std::string(kConnectionTestCorrectionSkipped);
        return result;
    }
    try {
        // An empty transcription is replaced with the fixed correction text, so the correction
        // request never carries empty input.
        result.correction = correctWithToolsOff(
            clients, config,
            result.transcription.empty() ? std::string(kConnectionTestCorrectionText) : result.transcription,
            systemPrompt, archive, stop);
    } catch (...) {
        throw ConnectionTestError(ConnectionTestError::Stage::correctionFailed, std::current_exception());
    }
    return result;
}

} // namespace quillora
