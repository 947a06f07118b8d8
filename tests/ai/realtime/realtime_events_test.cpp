/*
 * Checks the realtime helpers that turn provider JSON into text: the error-message builders, the
 * transcript reducer that merges streamed events into one running transcript, and the model and
 * URL rules of the catalogue. Each test feeds small hand-built nlohmann::json values or strings
 * and compares the exact result, so any change of wording, trimming or ordering in those helpers
 * shows up here. The reducer tests apply events in sequence to one instance, because each result
 * depends on every event applied before it.
 */
#include "ai/realtime/realtime_error_messages.h"
#include "ai/realtime/realtime_model_catalogue.h"
#include "ai/realtime/realtime_transcript_reducer.h"
#include "ai/realtime/core/realtime_model_rules.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using nlohmann::json;

// With no error object at all, the message falls back to the "unknown" kind and the generic "Input
// transcription failed" text after the given prefix.
TEST(RealtimeErrorMessages, FailedTranscription) {
    EXPECT_EQ(realtimeTranscriptionFailedMessage("P", json{{"type", "x"}}),
              "P transcription failed: unknown: Input transcription failed");
    // Code and message are trimmed before use. Only the start is compared, with rfind(…, 0) == 0
    // as the usual starts-with check, so the rest of the deployment hint can change without
    // breaking this test.
    const auto deployment = realtimeTranscriptionFailedMessage(
        "P", json{{"error", {{"code", " DeploymentNotFound "}, {"message", " gone "}}}});
    EXPECT_EQ(deployment.rfind("P transcription failed: DeploymentNotFound: gone 找不到 Foundry deployment；", 0), 0u);
    // A type given with no code is used as the kind, and "unavailable" also appends the
    // service-unavailable hint after the generic text.
    EXPECT_EQ(realtimeTranscriptionFailedMessage("P", json{{"error", {{"type", "unavailable"}}}}),
              "P transcription failed: unavailable: Input transcription failed "
              "伺服器暫時無法處理轉錄請求（Service Unavailable），請稍後再試。");
}

TEST(RealtimeErrorMessages, ErrorEventsAndMeta) {
    // When type and code are equal, only one appears in the brackets; when they differ, both are
    // shown as "type / code".
    EXPECT_EQ(realtimeErrorEventMessage("P", json{{"type", "a"}, {"code", "a"}, {"message", "m"}}), "P error: [a] m");
    EXPECT_EQ(realtimeErrorEventMessage("P", json{{"type", "a"}, {"code", "b"}, {"param", "p"}, {"message", "m"}}),
              "P error: [a / b, param=p] m");
    // A param alone still makes a bracket, and a missing message becomes "Unknown error".
    EXPECT_EQ(realtimeErrorEventMessage("P", json{{"param", "p"}}), "P error: [param=p] Unknown error");
    // Fields that are blank after trimming are dropped, and when none is left the bracket
    // disappears entirely.
    EXPECT_EQ(realtimeErrorEventMessage("P", json{{"type", " "}, {"code", ""}, {"message", " "}}), "P error: Unknown error");
    // The service_unavailable_error type adds the same hint as the transcription failure, whatever
    // the code.
    EXPECT_EQ(realtimeErrorEventMessage("P", json{{"type", "service_unavailable_error"}, {"code", "zzz"}}),
              "P error: [service_unavailable_error / zzz] Unknown error "
              "伺服器暫時無法處理轉錄請求（Service Unavailable），請稍後再試。");
    // A blank top-level message falls through to the nested error.message.
    EXPECT_EQ(metaRealtimeErrorMessage(json{{"type", "error"}, {"message", "  "}, {"error", {{"message", "inner"}}}}),
              "inner");
    // A string error is returned as it stands, surrounding spaces included, unlike the trimmed
    // fields above.
    EXPECT_EQ(metaRealtimeErrorMessage(json{{"type", "error"}, {"error", " raw "}}), " raw ");
    EXPECT_EQ(metaRealtimeErrorMessage(json{{"type", "error"}}), "Unknown Meta Muse Voice Realtime error");
    // Events whose type is not "error" give nullopt, so callers can tell them apart from errors.
    EXPECT_EQ(metaRealtimeErrorMessage(json{{"type", "transcript"}, {"message", "m"}}), std::nullopt);
}

// Builds one input-audio-transcription event of the given kind for an item, with the payload under
// the key that kind uses.
json itemEvent(const std::string& kind, const std::string& item, const std::string& key, const std::string& value) {
    return json{{"type", "conversation.item.input_audio_transcription." + kind}, {"item_id", item}, {key, value}};
}

TEST(RealtimeTranscriptReducer, BuildsItemsInFirstAppearanceOrder) {
    RealtimeTranscriptReducer reducer;
    // Deltas and intermediates append raw to their item, and items are joined with a space in the
    // order they were first seen.
    EXPECT_EQ(reducer.apply(itemEvent("delta", "b", "delta", "Hel")), "Hel");
    EXPECT_EQ(reducer.apply(itemEvent("delta", "b", "delta", "lo")), "Hello");
    EXPECT_EQ(reducer.apply(itemEvent("intermediate", "b", "intermediate", " wor")), "Hello wor");
    // Item a holds only whitespace, so it adds nothing to the joined text, not even an extra
    // space.
    EXPECT_EQ(reducer.apply(itemEvent("delta", "a", "delta", "  ")), "Hello wor");
    EXPECT_EQ(reducer.apply(itemEvent("delta", "c", "delta", "next")), "Hello wor next");
    // A completed transcript replaces everything item b had gathered: "Hello wor" becomes "Hello
    // world.", and c stays after it.
    EXPECT_EQ(reducer.apply(itemEvent("completed", "b", "transcript", "Hello world.")), "Hello world. next");
    // Once an item has completed, later deltas and intermediates for it are ignored.
    EXPECT_EQ(reducer.apply(itemEvent("delta", "b", "delta", "late")), "Hello world. next");
    EXPECT_EQ(reducer.apply(itemEvent("intermediate", "b", "intermediate", "late")), "Hello world. next");
    // An event that changes no text returns nullopt. This covers a completion without a transcript
    // and events of other types.
    EXPECT_EQ(reducer.apply(json{{"type", "conversation.item.input_audio_transcription.completed"}, {"item_id", "c"}}),
              std::nullopt);
    EXPECT_EQ(reducer.apply(json{{"type", "input_audio_buffer.committed"}, {"item_id", "d"}}), std::nullopt);
}

TEST(RealtimeTranscriptReducer, GeminiAppendsAndMetaReplacesPerConnection) {
    RealtimeTranscriptReducer gemini;
    // Gemini input transcription is appended with no separator, so "你好" followed by "嗎" gives
    // "你好嗎".
    EXPECT_EQ(gemini.apply(json{{"serverContent", {{"inputTranscription", {{"text", "你好"}}}}}}), "你好");
    EXPECT_EQ(gemini.apply(json{{"serverContent", {{"inputTranscription", {{"text", "嗎"}}}}}}), "你好嗎");
    // The text parts of a model turn are appended in order, and parts with no text are skipped.
    EXPECT_EQ(gemini.apply(json{{"serverContent",
                                 {{"modelTurn", {{"parts", json::array({{{"text", "A"}}, json::object(), {{"text", "B"}}})}}}}}}),
              "你好嗎AB");
    EXPECT_EQ(gemini.apply(json{{"serverContent", {{"turnComplete", true}}}}), std::nullopt);

    RealtimeTranscriptReducer meta;
    // Meta transcripts are cumulative within one connection, so each one replaces the last.
    EXPECT_EQ(meta.apply(json{{"type", "transcript"}, {"text", "one"}}), "one");
    EXPECT_EQ(meta.apply(json{{"type", "transcript"}, {"text", "one two"}}), "one two");
    // After a new connection starts, its text is added after the previous connection's text with a
    // space, instead of replacing it.
    meta.startNewMetaConnection();
    EXPECT_EQ(meta.apply(json{{"type", "transcript"}, {"text", "three"}}), "one two three");

    // The transcript may also be an object carrying its own text and final flag.
    const auto nested = metaRealtimeTranscriptEvent(json{{"type", "transcript"}, {"transcript", {{"text", "t"}, {"final", true}}}});
    ASSERT_TRUE(nested);
    EXPECT_TRUE(nested->isFinal);
    // A status of "FINAL" marks the event final even when the text is empty.
    EXPECT_TRUE(metaRealtimeTranscriptEvent(json{{"type", "transcript"}, {"text", ""}, {"status", "FINAL"}})->isFinal);
    // An explicit isFinal of false wins over a final status.
    EXPECT_FALSE(metaRealtimeTranscriptEvent(
                     json{{"type", "transcript"}, {"text", "x"}, {"isFinal", false}, {"status", "final"}})->isFinal);
    // Without any text field there is no transcript event.
    EXPECT_FALSE(metaRealtimeTranscriptEvent(json{{"type", "transcript"}}));
}

TEST(RealtimeModelCatalogue, NameRules) {
    // Names are trimmed and compared without case, and a leading "models/" is ignored.
    EXPECT_TRUE(isHardcodedRealtimeTranscriptionModel("  Models/GPT-Live-Transcribe-2026 "));
    EXPECT_TRUE(isHardcodedRealtimeTranscriptionModel("models/muse-voice-transcribe-1.0"));
    // The version must match as a whole, so "1.01" does not match "1.0".
    EXPECT_FALSE(isHardcodedRealtimeTranscriptionModel("muse-voice-transcribe-1.01"));
    EXPECT_TRUE(isGeminiLiveModel(" GEMINI-x"));
    // Whether a custom model streams depends on the first argument as well as the name: the same
    // name passes with 9 and fails with 6.
    EXPECT_TRUE(customTranscriptionModelIsStreaming(9, "My-Streaming"));
    EXPECT_FALSE(customTranscriptionModelIsStreaming(6, "my-streaming"));
    // A wss scheme, or a path ending in /realtime in any case and with or without a trailing
    // slash, asks for realtime. A base without a scheme never does.
    EXPECT_TRUE(transcriptionApiBaseRequestsRealtime("wss://h.example.test"));
    EXPECT_TRUE(transcriptionApiBaseRequestsRealtime("https://h.example.test/v1/Realtime/"));
    EXPECT_FALSE(transcriptionApiBaseRequestsRealtime("https://h.example.test/v1"));
    EXPECT_FALSE(transcriptionApiBaseRequestsRealtime("/v1/realtime"));

    // Any path on the host is replaced by /v1/models, and wss maps to https. Other schemes give
    // nullopt.
    EXPECT_EQ(openAICompatibleModelsListURL("https://h.example.test/v1/audio/transcriptions"),
              "https://h.example.test/v1/models");
    EXPECT_EQ(openAICompatibleModelsListURL("wss://h.example.test"), "https://h.example.test/v1/models");
    EXPECT_EQ(openAICompatibleModelsListURL("ftp://h.example.test"), std::nullopt);

    // IDs keep their order. A later duplicate that differs only in case is dropped, and blank or
    // missing ids are skipped.
    EXPECT_EQ(openAICompatibleModelIDs(R"({"data":[{"id":"Whisper-1"},{"id":"whisper-1"},{"id":" "},{"x":1}]})"),
              (std::vector<std::string>{"Whisper-1"}));
    // A data field that is not an array, or text that is not JSON, gives an empty list rather than
    // an error.
    EXPECT_TRUE(openAICompatibleModelIDs(R"({"data":{}})").empty());
    EXPECT_TRUE(openAICompatibleModelIDs("not json").empty());
    // With the flag set, the streaming model is chosen. Without it, whisper-1 is chosen. An empty
    // list gives nullopt.
    EXPECT_EQ(preferredTranscriptionModel({"whisper-1", "mai-transcribe-2-streaming"}, true), "mai-transcribe-2-streaming");
    EXPECT_EQ(preferredTranscriptionModel({"whisper-1", "mai-transcribe-2-streaming"}, false), "whisper-1");
    EXPECT_EQ(preferredTranscriptionModel({}, true), std::nullopt);
}

} // namespace
} // namespace quillora
