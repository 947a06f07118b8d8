/*
 * Tests check the request bodies built for several transcription services and the Meta ASR reply
 * handling. Multipart bodies for OpenAI-compatible, Azure and Meta ASR are compared byte for byte.
 * Gemini, Gemini interactions and OpenRouter JSON bodies are compared as parsed JSON or compact
 * text. The helpers field, audio and kClosing rebuild each expected multipart part from the shared
 * kBoundary and kWav, so each case writes its expected body as parts in send order. Table-driven
 * cases run under SCOPED_TRACE so a failure names its input.
 */
#include "ai/clients/transcription_request_bodies.h"

#include "ai/clients/meta_asr_requests.h"
#include "credentials/core/quillora_error.h"
#include "util/json_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillora {
namespace {

using nlohmann::json;

// Every builder gets this fixed boundary, so its output is deterministic and can equal strings
// built by the helpers from the same value.
const std::string kBoundary = "QuilloraBoundaryB7C0FFEE-0000-4000-8000-000000000001";
// Binary audio: NUL, CR and LF must pass through untouched.
const std::string kWav = std::string("RIFF\0\r\n\xff", 8);

// Expected text part: delimiter line, Content-Disposition header, blank line, value, then CRLF
// before whatever part follows.
std::string field(const std::string& name, const std::string& value) {
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}
// Expected file part: it adds a filename and an audio/wav Content-Type, and its content is always
// kWav, so callers must pass kWav to the builder.
std::string audio(const std::string& name, const std::string& fileName) {
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + fileName +
           "\"\r\nContent-Type: audio/wav\r\n\r\n" + kWav + "\r\n";
}
// The closing delimiter adds "--" after the boundary and ends every expected body.
const std::string kClosing = "--" + kBoundary + "--\r\n";

TEST(TranscriptionBodies, OpenAICompatibleMultipartIsByteExact) {
    struct Case {
        const char* model;
        const char* format;
        const char* language;
        std::string want;
    };
    // Blank or whitespace-only format and language drop their fields, while a non-blank format
    // such as " text " is sent untrimmed. Language is cut to its primary subtag ("zh-TW" gives
    // "zh"). For "openai/gpt-transcribe" it goes in "languages[]" instead of "language". Field
    // order is model, format, language, file.
    const std::vector<Case> cases = {
        {"whisper-1", "", "", field("model", "whisper-1") + audio("file", "audio.wav") + kClosing},
        {"whisper-1", "  ", " \n", field("model", "whisper-1") + audio("file", "audio.wav") + kClosing},
        {"whisper-1", " text ", "zh-TW",
         field("model", "whisper-1") + field("response_format", " text ") + field("language", "zh") +
             audio("file", "audio.wav") + kClosing},
        {"openai/gpt-transcribe", "json", "en_US",
         field("model", "openai/gpt-transcribe") + field("response_format", "json") + field("languages[]", "en") +
             audio("file", "audio.wav") + kClosing},
        {"whisper-large-v3", "", "-",
         field("model", "whisper-large-v3") + field("language", "-") + audio("file", "audio.wav") + kClosing},
    };
    for (const auto& c : cases) {
        // Quotes around format and language make whitespace-only values visible in the trace.
        SCOPED_TRACE(std::string(c.model) + " / '" + c.format + "' / '" + c.language + "'");
        EXPECT_EQ(buildOpenAICompatibleTranscriptionBody(kWav, "audio.wav", c.model, c.format, c.language, kBoundary),
                  c.want);
    }
}

TEST(TranscriptionBodies, LanguageCodeForTheApisIsThePrimarySubtag) {
    struct Case {
        const char* language;
        const char* want;
    };
    // The result is the first non-empty piece after trimming and splitting at '-' or '_' ("_zh"
    // gives "zh"). Text made only of separators comes back unchanged, whitespace gives empty, and
    // case is kept ("Yue").
    for (const auto& c : {Case{"zh-TW", "zh"}, Case{" en_US ", "en"}, Case{"pt-BR", "pt"}, Case{"_zh", "zh"},
                          Case{"-", "-"}, Case{"-_-", "-_-"}, Case{"  ", ""}, Case{"Yue", "Yue"}}) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(normalizeTranscriptionLanguageForAPI(c.language), c.want);
    }
}

TEST(TranscriptionBodies, AzureDefinitionNamesEnhancedModeAndTheLocale) {
    struct Case {
        const char* model;
        const char* language;
        const char* want;
    };
    // The model mai-transcribe-1, in any letter case, adds enhancedMode with the model as spelled.
    // Other models add nothing, so "{}" is possible. The language becomes one full locale: " zh_tw
    // " is trimmed and rewritten as "zh-TW", bare "TW" and "CN" become Chinese locales, "en"
    // becomes "en-US" and "jp" becomes "ja-JP".
    for (const auto& c : {
             Case{"mai-transcribe-1", "", R"({"enhancedMode":{"enabled":true,"model":"mai-transcribe-1"}})"},
             Case{"fast-transcription", "", "{}"},
             Case{"fast", " zh_tw ", R"({"locales":["zh-TW"]})"},
             Case{"fast", "TW", R"({"locales":["zh-TW"]})"},
             Case{"fast", "CN", R"({"locales":["zh-CN"]})"},
             Case{"fast", "en", R"({"locales":["en-US"]})"},
             Case{"fast", "jp", R"({"locales":["ja-JP"]})"},
             Case{"MAI-Transcribe-1", "pt-BR",
                  R"({"enhancedMode":{"enabled":true,"model":"MAI-Transcribe-1"},"locales":["pt-BR"]})"},
         }) {
        SCOPED_TRACE(std::string(c.model) + " / " + c.language);
        EXPECT_EQ(toJsonText(azureSpeechToTextDefinition(c.model, c.language), kCompactJson), c.want);
    }
    // The Azure body carries the definition as compact JSON in a "definition" part before the
    // "audio" part.
    const auto definition = azureSpeechToTextDefinition("fast", "zh-TW");
    EXPECT_EQ(buildAzureSpeechToTextBody(kWav, "a.wav", definition, kBoundary),
              field("definition", R"({"locales":["zh-TW"]})") + audio("audio", "a.wav") + kClosing);
}

TEST(TranscriptionBodies, GeminiGenerateContentAsksForJsonUnlessTheModelTranscribes) {
    // The language is trimmed into the prompt and "abc" is sent as base64 "YWJj". The parsed
    // comparison ignores key order. For this model a JSON reply with a required "text" string is
    // requested.
    const auto body = buildGeminiTranscriptionBody("abc", " zh-TW ", "gemini-2.5-flash");
    EXPECT_EQ(json::parse(toJsonText(body, kCompactJson)), json::parse(R"({
        "contents": [{"role": "user", "parts": [
            {"text": "請將音訊轉錄為文字。輸出語言：zh-TW。只輸出轉錄文字本身。"},
            {"inlineData": {"mimeType": "audio/wav", "data": "YWJj"}}]}],
        "generationConfig": {"temperature": 0, "responseMimeType": "application/json",
            "responseSchema": {"type": "object",
                "properties": {"text": {"type": "string", "description": "The transcribed text of the audio."}},
                "required": ["text"]}}})"));

    // With an empty language the prompt has no language sentence. Two bytes encode with one '='
    // pad, and this model's generationConfig holds only the temperature.
    const auto plain = buildGeminiTranscriptionBody("ab", "", "gemini-transcribe-preview");
    EXPECT_EQ(plain["contents"][0]["parts"][0]["text"], "請將音訊轉錄為文字。只輸出轉錄文字本身。");
    EXPECT_EQ(plain["contents"][0]["parts"][1]["inlineData"]["data"], "YWI=");
    EXPECT_EQ(toJsonText(plain["generationConfig"], kCompactJson), R"({"temperature":0})");
}

TEST(TranscriptionBodies, GeminiInteractionsAndOpenRouterCarryTheAudioInBase64) {
    // The model is trimmed and its "models/" prefix removed. One byte "a" encodes as "YQ==" with
    // two pads.
    EXPECT_EQ(toJsonText(buildGeminiInteractionsTranscriptionBody("a", " models/gemini-3.5-transcribe "), kCompactJson),
              R"({"model":"gemini-3.5-transcribe","input":[{"type":"audio","mime_type":"audio/wav","data":"YQ=="}]})");

    EXPECT_EQ(json::parse(
                  toJsonText(buildOpenRouterTranscriptionBody("abcd", "openai/whisper", "wav", "zh-TW"), kCompactJson)),
              json::parse(R"({"model":"openai/whisper","input_audio":{"data":"YWJjZA==","format":"wav"},
                              "language":"zh"})"));
    // With this model the language goes in a "languages" array holding the primary subtag, and
    // "language" is left out.
    const auto gpt = buildOpenRouterTranscriptionBody("", "openai/gpt-transcribe", "wav", "en-GB");
    EXPECT_EQ(gpt["languages"], json::array({"en"}));
    EXPECT_FALSE(gpt.contains("language"));
    // A whitespace-only language leaves out the "language" key.
    EXPECT_FALSE(buildOpenRouterTranscriptionBody("", "m", "wav", " ").contains("language"));
}

// The sent text is built without a JSON value holding the audio; it must equal the value's text, also when
// the user's settings spell out what the builder looks for.
TEST(TranscriptionBodies, SentTextEqualsTheJsonOfTheBody) {
    // 100,001 bytes leave a remainder of 2 in 3-byte groups, so the base64 ends in one '='.
    // Together with the 8-byte kWav and the empty string, this covers large, small and empty
    // audio.
    const std::string large(100'001, '\x7f');
    for (const std::string& wav : {kWav, large, std::string()}) {
        // The second and third values spell a "data" key with an empty string, once raw and once
        // with escaped quotes. They are passed where user settings go, so the text builders must
        // not mistake them for the audio slot.
        for (const char* text : {"zh-TW", R"("data":"")", "\"data\":\"\""}) {
            SCOPED_TRACE(std::string(text) + " " + std::to_string(wav.size()));
            EXPECT_EQ(geminiTranscriptionBodyText(wav, text, "gemini-2.5-flash"),
                      toJsonText(buildGeminiTranscriptionBody(wav, text, "gemini-2.5-flash"), kCompactJson));
            EXPECT_EQ(geminiInteractionsTranscriptionBodyText(wav, text),
                      toJsonText(buildGeminiInteractionsTranscriptionBody(wav, text), kCompactJson));
            // The same text serves as both model and language here.
            EXPECT_EQ(openRouterTranscriptionBodyText(wav, text, "wav", text),
                      toJsonText(buildOpenRouterTranscriptionBody(wav, text, "wav", text), kCompactJson));
        }
    }
}

TEST(MetaASR, LanguageBiasByWholeTextThenPrimarySubtag) {
    struct Case {
        const char* language;
        std::optional<std::string> want;
    };
    // The whole trimmed text is matched first, ignoring case ("English ", "EN_us"), then the
    // primary subtag ("fil-PH" gives Tagalog, "iw" gives Hebrew, "-ja" skips the leading
    // separator). Blank input, "auto" and unmapped "sv-SE" give no bias.
    for (const auto& c :
         {Case{"en-US", "English"}, Case{"EN_us", "English"}, Case{"English ", "English"},
          Case{"zh-Hant-TW", "Mandarin Chinese"}, Case{"tw", "Mandarin Chinese"}, Case{"es-AR", "Spanish"},
          Case{"fil-PH", "Tagalog"}, Case{"iw", "Hebrew"}, Case{"-ja", "Japanese"}, Case{"", std::nullopt},
          Case{"  ", std::nullopt}, Case{"auto", std::nullopt}, Case{"sv-SE", std::nullopt}}) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(metaLanguageBias(c.language), c.want);
    }
}

TEST(MetaASR, MultipartCarriesTheSortedRequestJsonBesideTheAudio) {
    auto built = buildMetaASRMultipartBody(kWav, "rec.wav", "meta-asr-1", "zh-TW", kBoundary);
    // Keys appear in alphabetical order. The request part comes first with an application/json
    // Content-Type, followed by the audio part.
    const std::string requestText =
        R"({"audioEncoding":"WAV","languageBias":["Mandarin Chinese"],"mode":"PUSH_TO_TALK","model":"meta-asr-1"})";
    EXPECT_EQ(built.body, "--" + kBoundary +
                              "\r\nContent-Disposition: form-data; name=\"request\"\r\nContent-Type: "
                              "application/json\r\n\r\n" +
                              requestText + "\r\n" + audio("audio", "rec.wav") + kClosing);
    EXPECT_EQ(built.requestJSON, json::parse(requestText));
    // The value "auto" leaves out languageBias altogether.
    EXPECT_FALSE(buildMetaASRRequestJSON("m", "auto").contains("languageBias"));

    HttpRequest request;
    // The Content-Type header must name the same boundary that was used to build the body.
    applyMetaASRHeaders(request, kBoundary);
    EXPECT_EQ(request.headers.value("Content-Type"), "multipart/form-data; boundary=" + kBoundary);
    EXPECT_EQ(request.headers.value("Accept"), "application/json");
}

TEST(MetaASR, TranscriptAndFailuresOfASuccessfulReply) {
    // The transcript is trimmed, and a whitespace-only transcript yields an empty string rather
    // than a failure.
    EXPECT_EQ(parseMetaASRTranscript(json::parse(R"({"status":"ok","transcript":"  hi  "})")), "hi");
    EXPECT_EQ(parseMetaASRTranscript(json::parse(R"({"transcript":"   "})")), "");
    struct Case {
        std::optional<json> reply;
        const char* message;
    };
    for (const auto& c : {
             // The status is trimmed and lowercased, and its error message is trimmed. A failed
             // status wins even when a transcript exists, and "unknown error" fills in when no
             // message is given. Without a status, a top-level message or string error is
             // reported. A non-string transcript, a non-object reply or no reply at all reports a
             // missing transcript.
             Case{json::parse(R"({"status":" FAILED ","error":{"message":" quota "},"transcript":"x"})"),
                  "Meta ASR failed with status failed: quota"},
             Case{json::parse(R"({"status":"invalid"})"), "Meta ASR failed with status invalid: unknown error"},
             Case{json::parse(R"({"message":"bad audio"})"), "Meta ASR failed: bad audio"},
             Case{json::parse(R"({"error":"nope","transcript":5})"), "Meta ASR failed: nope"},
             Case{json::parse(R"({"transcript":null})"), "Meta ASR response is missing a string transcript"},
             Case{json::parse("[1]"), "Meta ASR response is missing a string transcript"},
             Case{std::nullopt, "Meta ASR response is missing a string transcript"},
         }) {
        SCOPED_TRACE(c.message);
        // A call that returns counts as a failure. Only QuilloraError is caught, so any other
        // exception escapes and fails the test.
        try {
            parseMetaASRTranscript(c.reply);
            ADD_FAILURE() << "expected a failure";
        } catch (const QuilloraError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST(MetaASR, DescriptionOfAFailedStatus) {
    // A message from the parsed reply is appended after the HTTP status.
    EXPECT_EQ(metaASRErrorDescription(403, json::parse(R"({"error":"forbidden"})"), R"({"error":"forbidden"})"),
              "Meta ASR failed with HTTP status 403: forbidden");
    // Without parsed JSON the raw body is trimmed and used. An empty body leaves only the status.
    EXPECT_EQ(metaASRErrorDescription(500, std::nullopt, "  upstream died \n"),
              "Meta ASR failed with HTTP status 500: upstream died");
    EXPECT_EQ(metaASRErrorDescription(502, std::nullopt, ""), "Meta ASR failed with HTTP status 502");
    // Messages that are blank at every level yield no message.
    EXPECT_EQ(metaASRErrorMessage(json::parse(R"({"message":" ","error":{"message":""}})")), std::nullopt);
}

} // namespace
} // namespace quillora
