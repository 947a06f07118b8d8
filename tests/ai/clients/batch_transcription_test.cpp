#include "ai/clients/open_ai_clients.h"

#include "client_test_support.h"
#include "credentials/core/quillora_error.h"
#include "support/fake_sleeper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

namespace quillora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kWav = std::string("RIFF\0\r\nWAVE", 11);
const std::string kUuid = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";
const std::string kBoundary = "QuilloraBoundary" + kUuid;

std::string multipartField(const std::string& name, const std::string& value) {
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

std::string multipartAudio(const std::string& name) {
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
           "\"; filename=\"audio.wav\"\r\nContent-Type: audio/wav\r\n\r\n" + kWav + "\r\n--" + kBoundary + "--\r\n";
}

// Every provider host answers from one TLS peer on 127.0.0.1; the archive and the log live in temporary folders.
class BatchTranscriptionTest : public ::testing::Test {
protected:
    BatchTranscriptionTest()
        : http_(hosts()), curl_(curlOptions()), requests_(http_, curl_, sleeper_, clock_),
          clients_(requests_, http_, log_.logger(), clientOptions()) {}

    HttpClientOptions hosts() {
        auto options = test::routedTo(peer_, {"api.openai.com", "myres.openai.azure.com",
                                              "myres.cognitiveservices.azure.com", "generativelanguage.googleapis.com",
                                              "openrouter.ai", "api.llama.com", "api.norvalelearn.com"});
        return options;
    }
    CurlHttp2UploaderOptions curlOptions() {
        CurlHttp2UploaderOptions options;
        options.connectTo = {peer_.connectTo("api.groq.com")};
        options.caFile = test::testCertificate().certificate;
        options.temporaryFolder = curlFolder_.path();
        return options;
    }
    OpenAiClientsOptions clientOptions() {
        OpenAiClientsOptions options;
        options.uuid = [] { return kUuid; };
        options.offlineMode = [this] { return offline_; };
        options.appleTranscriber = [this](std::string_view wav, std::string_view fileName, std::string_view language,
                                          const std::optional<RecordingArchiveSession>&, std::stop_token) {
            onDeviceCalls_.push_back(std::string(fileName) + "|" + std::string(language) + "|" +
                                     std::to_string(wav.size()));
            return std::string("on device");
        };
        options.realtimeReplay = [this](const AppConfig&, const EffectiveOpenAiSettings& settings, std::string_view,
                                        std::string_view, const std::optional<RecordingArchiveSession>&,
                                        QuilloraLogger&, std::stop_token) {
            replayCalls_.push_back(settings.model);
            return std::string("replayed");
        };
        return options;
    }

    static AppConfig config(std::string base, std::string model, std::string key = "sk-test-0123456789abcdef") {
        AppConfig config;
        config.transcription.apiBase = std::move(base);
        config.transcription.model = std::move(model);
        config.transcription.apiKey = std::move(key);
        config.transcription.responseFormat = "json";
        config.transcription.language = "";
        return config;
    }

    std::string transcribe(const AppConfig& config, std::stop_token stop = {}) {
        return clients_.transcribe(config, kWav, "audio.wav", archive_, stop);
    }

    std::optional<json> archivedRequest() const {
        if (!std::filesystem::exists(archiveFolder_ / "transcription_request.json"))
            return std::nullopt;
        return json::parse(archiveFolder_.read("transcription_request.json"));
    }
    std::optional<std::string> archivedReply() const {
        if (!std::filesystem::exists(archiveFolder_ / "transcription_response_body.json"))
            return std::nullopt;
        return archiveFolder_.read("transcription_response_body.json");
    }

    test::FakeHttpPeer peer_{test::FakeHttpPeer::Transport::https};
    test::TempDir curlFolder_;
    HttpClient http_;
    CurlHttp2Uploader curl_;
    test::ManualClock clock_;
    test::FakeSleeper sleeper_{&clock_};
    test::TestLog log_;
    RequestExecutor requests_;
    bool offline_ = false;
    std::vector<std::string> onDeviceCalls_;
    std::vector<std::string> replayCalls_;
    OpenAiClients clients_;
    test::TempDir archiveFolder_;
    std::optional<RecordingArchiveSession> archive_{RecordingArchiveSession{archiveFolder_.path(), true}};
};

struct ProviderCase {
    const char* name;
    const char* base;
    const char* model;
    const char* language;
    const char* reply;
    const char* wantText;
    const char* wantTarget;
    std::pair<const char*, const char*> wantAuth;
    const char* wantContentType; // the multipart type is compared with the fixed boundary
    const char* wantLogEncoding;
    json wantRecord; // besides "fileName" and "wavBytes"
};

TEST_F(BatchTranscriptionTest, EachProviderGetsItsOwnRequestAndReplyFormat) {
    const std::string multipart = "multipart/form-data; boundary=" + kBoundary;
    const std::vector<ProviderCase> cases = {
        {"OpenAI",
         "https://api.openai.com/v1",
         "whisper-1",
         " zh-TW ",
         R"({"text":"你好"})",
         "你好",
         "/v1/audio/transcriptions",
         {"Authorization", "Bearer sk-test-0123456789abcdef"},
         "multipart",
         "multipart",
         {{"uri", "https://api.openai.com/v1/audio/transcriptions"},
          {"model", "whisper-1"},
          {"encoding", "multipart"},
          {"responseFormat", "json"},
          {"language", "zh-TW"}}},
        {"Azure OpenAI",
         "https://myres.openai.azure.com",
         "whisper",
         "",
         R"({"text":"azure"})",
         "azure",
         "/openai/deployments/whisper/audio/transcriptions?api-version=2025-04-01-preview",
         {"api-key", "sk-test-0123456789abcdef"},
         "multipart",
         "multipart",
         {{"uri", "https://myres.openai.azure.com/openai/deployments/whisper/audio/transcriptions?api-version=2025-"
                  "04-01-preview"},
          {"model", "whisper"},
          {"encoding", "multipart"},
          {"responseFormat", "json"},
          {"language", ""}}},
        {"Azure speech-to-text",
         "https://myres.cognitiveservices.azure.com",
         "mai-transcribe-1",
         "zh-TW",
         R"({"combinedPhrases":[{"text":"一"},{"channel":0},{"text":"二"}],"text":"ignored"})",
         "一 二",
         "/speechtotext/transcriptions:transcribe?api-version=2025-10-15",
         {"Ocp-Apim-Subscription-Key", "sk-test-0123456789abcdef"},
         "multipart",
         "multipart",
         {{"uri", "https://myres.cognitiveservices.azure.com/speechtotext/transcriptions:transcribe?api-version=2025-"
                  "10-15"},
          {"model", "mai-transcribe-1"},
          {"encoding", "multipart"},
          {"definition",
           {{"enhancedMode", {{"enabled", true}, {"model", "mai-transcribe-1"}}}, {"locales", {"zh-TW"}}}}}},
        {"Gemini",
         "https://generativelanguage.googleapis.com",
         "gemini-2.5-flash",
         "",
         R"({"candidates":[{"content":{"parts":[{"text":"{\"text\": \"  hi  \"}"}]}}]})",
         "hi",
         "/v1beta/models/gemini-2.5-flash:generateContent",
         {"x-goog-api-key", "sk-test-0123456789abcdef"},
         "application/json",
         "gemini_generate_content",
         {{"uri", "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash:generateContent"},
          {"model", "gemini-2.5-flash"},
          {"encoding", "gemini_generate_content"},
          {"language", ""}}},
        {"Gemini interactions",
         "https://generativelanguage.googleapis.com",
         "gemini-3.5-transcribe",
         "en",
         R"({"output_text":" spoken "})",
         "spoken",
         "/v1beta/interactions",
         {"x-goog-api-key", "sk-test-0123456789abcdef"},
         "application/json",
         "gemini_generate_content",
         {{"uri", "https://generativelanguage.googleapis.com/v1beta/interactions"},
          {"model", "gemini-3.5-transcribe"},
          {"encoding", "gemini_interactions"},
          {"language", "en"}}},
        {"OpenRouter",
         "https://openrouter.ai/api/v1",
         "openai/whisper-1",
         "zh-TW",
         R"({"text":"routed"})",
         "routed",
         "/api/v1/audio/transcriptions",
         {"Authorization", "Bearer sk-test-0123456789abcdef"},
         "application/json",
         "json_base64",
         {{"uri", "https://openrouter.ai/api/v1/audio/transcriptions"},
          {"model", "openai/whisper-1"},
          {"encoding", "json_base64"},
          {"language", "zh-TW"}}},
        {"Meta",
         "https://api.llama.com",
         "meta-asr-1",
         "en-US",
         R"({"status":"ok","transcript":" meta "})",
         "meta",
         "/v1/asr/transcribe",
         {"Authorization", "Bearer sk-test-0123456789abcdef"},
         "multipart",
         "meta_asr_multipart",
         {{"uri", "https://api.llama.com/v1/asr/transcribe"},
          {"encoding", "meta_asr_multipart"},
          {"request",
           {{"audioEncoding", "WAV"},
            {"languageBias", {"English"}},
            {"mode", "PUSH_TO_TALK"},
            {"model", "meta-asr-1"}}}}},
        {"Norvale (client key)",
         "https://api.norvalelearn.com/v1",
         "whisper-1",
         "",
         R"({"text":"n"})",
         "n",
         "/v1/audio/transcriptions",
         {"X-Quillora-Client-Key", "sk-test-0123456789abcdef"},
         "multipart",
         "multipart",
         {{"uri", "https://api.norvalelearn.com/v1/audio/transcriptions"},
          {"model", "whisper-1"},
          {"encoding", "multipart"},
          {"responseFormat", "json"},
          {"language", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = peer_.requests().size();
        peer_.replyOnce(200, c.reply);
        auto settings = config(c.base, c.model);
        settings.transcription.language = c.language;
        EXPECT_EQ(transcribe(settings), c.wantText);

        const auto received = peer_.requests();
        ASSERT_EQ(received.size(), before + 1);
        const auto& request = received.back();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, c.wantTarget);
        EXPECT_EQ(request.headers.value(c.wantAuth.first), c.wantAuth.second);
        const std::string contentType = c.wantContentType;
        EXPECT_EQ(request.headers.value("Content-Type"), contentType == "multipart" ? multipart : contentType);

        auto record = c.wantRecord;
        record["fileName"] = "audio.wav";
        record["wavBytes"] = kWav.size();
        EXPECT_EQ(archivedRequest(), record);
        EXPECT_EQ(archivedReply(), c.reply);
        const auto started = log_.linesStartingWith("INFO Transcription request starting.");
        ASSERT_FALSE(started.empty());
        EXPECT_THAT(started.back(),
                    HasSubstr(std::string(", encoding=") + c.wantLogEncoding + ", transport=urlsession"));
    }
}

TEST_F(BatchTranscriptionTest, RequestBodiesAreTheProvidersFormats) {
    peer_.otherwise({200, R"({"text":"ok"})"});
    auto openAI = config("https://api.openai.com/v1", "openai/gpt-transcribe");
    openAI.transcription.responseFormat = "  ";
    openAI.transcription.language = "en_US";
    transcribe(openAI);
    EXPECT_EQ(peer_.requests().back().body, multipartField("model", "openai/gpt-transcribe") +
                                                multipartField("languages[]", "en") + multipartAudio("file"));

    transcribe(config("https://myres.cognitiveservices.azure.com", "fast-transcription"));
    EXPECT_EQ(peer_.requests().back().body, multipartField("definition", "{}") + multipartAudio("audio"));

    auto meta = config("https://api.llama.com", "meta-asr-1");
    peer_.replyOnce(200, R"({"transcript":"x"})");
    transcribe(meta);
    EXPECT_THAT(peer_.requests().back().body,
                StartsWith("--" + kBoundary +
                           "\r\nContent-Disposition: form-data; name=\"request\"\r\nContent-Type: "
                           "application/json\r\n\r\n"
                           R"({"audioEncoding":"WAV","mode":"PUSH_TO_TALK","model":"meta-asr-1"})"
                           "\r\n"));
    EXPECT_EQ(peer_.requests().back().headers.value("Accept"), "application/json");

    auto openRouter = config("https://openrouter.ai/api/v1", "openai/whisper-1");
    openRouter.transcription.language = "zh-TW";
    transcribe(openRouter);
    EXPECT_EQ(json::parse(peer_.requests().back().body),
              json::parse(R"({"model":"openai/whisper-1","input_audio":{"data":"UklGRgANCldBVkU=","format":"wav"},
                              "language":"zh"})"));

    peer_.replyOnce(200, R"({"output_text":"x"})");
    transcribe(config("https://generativelanguage.googleapis.com", "models/gemini-3.5-transcribe"));
    EXPECT_EQ(json::parse(peer_.requests().back().body), json::parse(R"({"model":"gemini-3.5-transcribe",
                              "input":[{"type":"audio","mime_type":"audio/wav","data":"UklGRgANCldBVkU="}]})"));
}

TEST_F(BatchTranscriptionTest, StartLineNamesTheRouteWithoutSecrets) {
    peer_.replyOnce(200, R"({"text":"ok"})");
    auto settings = config("https://user:hunter2@api.openai.com/v1", "whisper-1");
    settings.transcription.responseFormat = " ";
    settings.transcription.language = " zh-TW ";
    transcribe(settings);
    const auto lines = log_.linesStartingWith("INFO Transcription request starting.");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "INFO Transcription request starting. provider=openAiCompatible, apiBase=https://"
                        "api.openai.com/v1, model=whisper-1, operation=audio/transcriptions, requestUri=https://"
                        "api.openai.com/v1/audio/transcriptions, authMode=bearer, responseFormat=<default>, "
                        "language=zh-TW, wavBytes=11, encoding=multipart, transport=urlsession, "
                        "routingReason=openai-compatible default");
    // The archived URL holds no user, password or key either.
    EXPECT_EQ(archivedRequest()->at("uri"), "https://api.openai.com/v1/audio/transcriptions");
    for (const auto& line : log_.lines())
        EXPECT_THAT(line, ::testing::Not(HasSubstr("hunter2")));
}

TEST_F(BatchTranscriptionTest, GroqMultipartUploadTravelsThroughCurl) {
    peer_.replyOnce(200, R"({"text":"groq"})");
    EXPECT_EQ(transcribe(config("https://api.groq.com/openai/v1", "whisper-large-v3")), "groq");
    const auto request = peer_.requests().back();
    EXPECT_EQ(request.target, "/openai/v1/audio/transcriptions");
    EXPECT_EQ(request.headers.value("Authorization"), "Bearer sk-test-0123456789abcdef");
    EXPECT_EQ(request.body, multipartField("model", "whisper-large-v3") + multipartField("response_format", "json") +
                                multipartAudio("file"));
    EXPECT_THAT(log_.linesStartingWith("INFO Transcription request starting.")[0],
                HasSubstr(", encoding=multipart, transport=curl_http2, "));
    EXPECT_EQ(log_.linesStartingWith("INFO Using non-default API transport.").size(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(curlFolder_.path()));
}

struct FailureCase {
    const char* name;
    const char* base;
    const char* model;
    int status;
    const char* body;
    std::optional<std::string> message; // none: the transcription succeeds with ""
};

TEST_F(BatchTranscriptionTest, FailedStatusesBecomeErrorsUnlessTheAudioWasTooShort) {
    const std::string generic401 = "LLM transcription failed with status 401.\nProvider: OpenAI\nModel: whisper-1\n"
                                   "API Key: sk-t...cdef\n\nResponse:\n{\"error\":\"Audio too short? bad key\"}";
    const std::vector<FailureCase> cases = {
        {"400 too short", "https://api.openai.com/v1", "whisper-1", 400, "Audio file is too short.", std::nullopt},
        {"413 minimum", "https://api.openai.com/v1", "whisper-1", 413, "AUDIO below the minimum length", std::nullopt},
        {"422 Meta too short", "https://api.llama.com", "meta-asr-1", 422, R"({"error":"audio too short"})",
         std::nullopt},
        {"400 without the word audio", "https://api.openai.com/v1", "whisper-1", 400, "clip too short",
         "LLM transcription failed with status 400.\nProvider: OpenAI\nModel: whisper-1\nAPI Key: sk-t...cdef\n\n"
         "Response:\nclip too short"},
        {"401 is never ignorable", "https://api.openai.com/v1", "whisper-1", 401,
         R"({"error":"Audio too short? bad key"})", generic401},
        {"429 is never ignorable", "https://api.openai.com/v1", "whisper-1", 429, "audio too short, slow down",
         std::nullopt},
        {"503 is never ignorable", "https://api.openai.com/v1", "whisper-1", 503, "audio minimum not met",
         std::nullopt},
        {"Meta describes its own failure", "https://api.llama.com", "meta-asr-1", 500, R"({"message":" boom "})",
         "Meta ASR failed with HTTP status 500: boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer_.otherwise({c.status, c.body});
        const bool retryable = c.status == 429 || c.status >= 500;
        try {
            auto text = transcribe(config(c.base, c.model));
            EXPECT_FALSE(c.message.has_value() || retryable) << "expected a failure, got: " << text;
            EXPECT_EQ(text, "");
        } catch (const APIHTTPStatusError& e) {
            EXPECT_TRUE(c.message.has_value() || retryable);
            EXPECT_EQ(e.statusCode(), c.status);
            if (c.message) {
                EXPECT_EQ(e.message(), *c.message);
            }
        }
        // Written before the status is looked at.
        EXPECT_EQ(archivedReply(), c.body);
    }
}

TEST_F(BatchTranscriptionTest, AzureHintSitsBetweenTheKeyAndTheResponse) {
    peer_.replyOnce(400, "Enhanced mode is not supported in this region");
    try {
        transcribe(config("https://myres.cognitiveservices.azure.com", "mai-transcribe-1", "short-key"));
        FAIL() << "expected a status error";
    } catch (const APIHTTPStatusError& e) {
        EXPECT_THAT(e.message(),
                    StartsWith("LLM transcription failed with status 400.\nProvider: Azure Speech-to-Text\n"
                               "Model: mai-transcribe-1\nAPI Key: *********\n\nHint: "));
        EXPECT_THAT(e.message(), HasSubstr("\n\nResponse:\nEnhanced mode is not supported in this region"));
    }
}

TEST_F(BatchTranscriptionTest, SuccessfulRepliesAreDecodedByTheirFormat) {
    auto settings = config("https://api.openai.com/v1", "whisper-1");
    peer_.replyOnce(200, R"({"text":7})");
    EXPECT_EQ(transcribe(settings), "");
    peer_.replyOnce(200, R"(["text"])");
    EXPECT_EQ(transcribe(settings), "");
    peer_.replyOnce(200, "plain words");
    EXPECT_THROW(transcribe(settings), nlohmann::json::parse_error);

    // Formats whose reply is not JSON give the body itself.
    for (const char* format : {"text", " SRT ", "vtt"}) {
        SCOPED_TRACE(format);
        settings.transcription.responseFormat = format;
        peer_.replyOnce(200, "1\n00:00:00,000 --> 00:00:01,000\nhello\n", {{"Content-Type", "text/plain"}});
        EXPECT_EQ(transcribe(settings), "1\n00:00:00,000 --> 00:00:01,000\nhello\n");
    }

    peer_.replyOnce(200, R"({"candidates":[{"content":{"parts":[{"text":"not json at all"}]}}]})");
    EXPECT_EQ(transcribe(config("https://generativelanguage.googleapis.com", "gemini-2.5-flash")), "not json at all");
    peer_.replyOnce(200, R"({"combinedPhrases":[],"text":"ignored"})");
    EXPECT_EQ(transcribe(config("https://myres.cognitiveservices.azure.com", "fast")), "");
    peer_.replyOnce(200, R"({"phrases":[{"text":"a"},{"text":"b"}]})");
    EXPECT_EQ(transcribe(config("https://myres.cognitiveservices.azure.com", "fast")), "a b");
    peer_.replyOnce(200, R"({"status":"FAILED","error":{"message":"no speech"}})");
    try {
        transcribe(config("https://api.llama.com", "meta-asr-1"));
        FAIL() << "expected the Meta failure";
    } catch (const QuilloraError& e) {
        EXPECT_EQ(e.message(), "Meta ASR failed with status failed: no speech");
    }
}

TEST_F(BatchTranscriptionTest, LocalFailuresHappenBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        AppConfig config;
        std::string wav;
        bool offline;
        std::string message;
    };
    auto onDevice = config("https://api.openai.com/v1", "whisper-1");
    onDevice.transcription.engine = TranscriptionEngine::appleSpeechAnalyzer;
    auto noKey = config("https://api.openai.com/v1", "whisper-1", "");
    const std::vector<Case> cases = {
        {"empty WAV, even on the device", onDevice, "", false, "WAV payload cannot be empty"},
        {"no base", config(" ", ""), kWav, false, "LLM API base is required"},
        {"no model", config("https://api.openai.com/v1", " "), kWav, false, "transcription model is required"},
        {"no key", noKey, kWav, false, "LLM API key is required"},
        {"offline with a remote host", config("https://api.openai.com/v1", "whisper-1"), kWav, true,
         "QUILLORA_OFFLINE 已啟用，API Base 只能使用 localhost 或 127.0.0.1。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        offline_ = c.offline;
        try {
            clients_.transcribe(c.config, c.wav, "audio.wav", archive_, {});
            ADD_FAILURE() << "expected a failure";
        } catch (const QuilloraError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    EXPECT_TRUE(peer_.requests().empty());
    EXPECT_TRUE(log_.linesStartingWith("INFO Transcription request starting.").empty());
    EXPECT_TRUE(onDeviceCalls_.empty());
    EXPECT_FALSE(archivedRequest().has_value());
}

TEST_F(BatchTranscriptionTest, OnDeviceAndRealtimeOnlyModelsLeaveTheHttpPath) {
    auto onDevice = config("https://myres.openai.azure.com", "");
    onDevice.transcription.engine = TranscriptionEngine::appleSpeechAnalyzer;
    onDevice.transcription.language = " zh-TW ";
    EXPECT_EQ(transcribe(onDevice), "on device");
    EXPECT_EQ(transcribe(config("apple-foundation://on-device", "")), "on device");
    EXPECT_EQ(onDeviceCalls_, (std::vector<std::string>{"audio.wav| zh-TW |11", "audio.wav||11"}));
    EXPECT_EQ(
        log_.linesStartingWith("INFO Apple SpeechAnalyzer"),
        (std::vector<std::string>{
            "INFO Apple SpeechAnalyzer transcription starting. engine=AppleSpeechAnalyzer, provider=azureOpenAiV1, "
            "processing=on_device, language=zh-TW, wavBytes=11",
            "INFO Apple SpeechAnalyzer transcription starting. engine=Remote, provider=appleFoundation, "
            "processing=on_device, language=<default>, wavBytes=11"}));

    EXPECT_EQ(transcribe(config("https://myres.cognitiveservices.azure.com", "mai-transcribe-2-streaming")),
              "replayed");
    EXPECT_EQ(replayCalls_, std::vector<std::string>{"mai-transcribe-2-streaming"});
    EXPECT_TRUE(peer_.requests().empty());
    EXPECT_FALSE(archivedRequest().has_value());

    test::TestLog log;
    OpenAiClients plain(requests_, http_, log.logger());
    try {
        plain.transcribe(onDevice, kWav, "audio.wav", std::nullopt, {});
        FAIL() << "expected the on-device engine to be unavailable";
    } catch (const QuilloraError& e) {
        EXPECT_EQ(e.message(), "Apple 內建轉錄需要 macOS 26 以上。");
    }
}

TEST_F(BatchTranscriptionTest, StopEndsTheRequestInFlightAndArchivesNoReply) {
    test::FakeReply held{200, R"({"text":"late"})"};
    held.gate = std::make_shared<test::Gate>();
    peer_.replyOnce(held);
    std::stop_source stop;
    auto call = std::async(std::launch::async, [&] {
        return transcribe(config("https://api.openai.com/v1", "whisper-1"), stop.get_token());
    });
    ASSERT_TRUE(peer_.waitForRequests(1));
    stop.request_stop();
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(call.get(), CancellationError);
    held.gate->open();

    EXPECT_TRUE(archivedRequest().has_value());
    EXPECT_FALSE(archivedReply().has_value());
    EXPECT_TRUE(log_.linesStartingWith("INFO LLM API response received").empty());
}

TEST_F(BatchTranscriptionTest, ArchiveWritesAreSkippedWithoutAPersistedSession) {
    peer_.replyOnce(200, R"({"text":"ok"})");
    archive_->isPersisted = false;
    EXPECT_EQ(transcribe(config("https://api.openai.com/v1", "whisper-1")), "ok");
    EXPECT_TRUE(std::filesystem::is_empty(archiveFolder_.path()));
    peer_.replyOnce(200, R"({"text":"ok"})");
    EXPECT_EQ(clients_.transcribe(config("https://api.openai.com/v1", "whisper-1"), kWav, "a.wav", std::nullopt, {}),
              "ok");
}

} // namespace
} // namespace quillora
