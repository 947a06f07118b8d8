// A real dictation with the built program: right Alt held through XTest, speech fed into the pipe-source
// microphone, the transcript from the loopback transcription fake delivered into a text window of our own.
#include "quillora_desktop.h"

#include "support/websocket_peer.h"
#include "support/x_text_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace quillora::test {
namespace {


TEST(DictationE2E, BatchDictationLandsTheTranscriptInTheFocusedWindow) {
    QuilloraDesktop desktop;
    const std::string spoken = "hello from quillora";
    desktop.transcription().otherwise(FakeReply(200, R"({"text":"hello from quillora"})"));
    desktop.environment().push_back("QUILLORA_TRANSCRIPTION_API_KEY=sk-e2e-test");
    desktop.start();
    XTextWindow target(desktop.x(), "Quillora E2E Target");

    desktop.dictate(spoken);

    EXPECT_EQ(target.waitForText(spoken, std::chrono::seconds(20)), spoken) << desktop.diagnostics();
    ASSERT_TRUE(desktop.transcription().waitForRequests(1, std::chrono::seconds(1))) << desktop.diagnostics();
    EXPECT_EQ(desktop.transcription().requests().front().path, "/v1/audio/transcriptions");
    desktop.x().saveScreenshot(desktop.x().folder() / "dictation.png");
    EXPECT_EQ(desktop.terminate(), 0) << desktop.diagnostics();
}

// The same dictation with realtime transcription: the program streams the microphone to a scripted
// OpenAI-compatible realtime server on 127.0.0.1 while the key is held, and the server's transcript lands in the
// window; nothing is uploaded for batch transcription.
TEST(DictationE2E, RealtimeDictationStreamsTheMicrophoneAndLandsTheServersTranscript) {
    WebSocketPeer server;
    std::atomic<int> audioFrames{0};
    server.then([&](PeerConnection& c) {
        EXPECT_TRUE(c.receiveTextContaining("session.update", std::chrono::seconds(20)));
        while (const auto frame = c.receive(std::chrono::seconds(20))) {
            if (frame->payload.find("input_audio_buffer.commit") != std::string::npos) break;
            if (frame->payload.find("input_audio_buffer.append") != std::string::npos) ++audioFrames;
        }
        c.send(R"({"type":"input_audio_buffer.committed","item_id":"r1"})");
        c.send(R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"r1","transcript":"hello from quillora"})");
        c.waitForClientClose(std::chrono::seconds(30));
    });
    QuilloraDesktop desktop;
    const std::string spoken = "hello from quillora";
    auto& environment = desktop.environment();
    std::erase_if(environment, [](const std::string& entry) {
        return entry.rfind("QUILLORA_TRANSCRIPTION_API_BASE=", 0) == 0;
    });
    environment.push_back("QUILLORA_TRANSCRIPTION_API_BASE=http://127.0.0.1:" + std::to_string(server.port()) + "/v1");
    environment.push_back("QUILLORA_TRANSCRIPTION_MODEL=e2e-transcribe-live"); // a model that streams
    desktop.start();
    XTextWindow target(desktop.x(), "Quillora E2E Target");

    desktop.dictate(spoken);

    EXPECT_EQ(target.waitForText(spoken, std::chrono::seconds(20)), spoken) << desktop.diagnostics();
    EXPECT_TRUE(server.waitUntilIdle()) << desktop.diagnostics();
    EXPECT_GT(audioFrames.load(), 0);
    EXPECT_EQ(server.handshakes().at(0).first, "/v1/realtime?intent=transcription");
    EXPECT_TRUE(desktop.transcription().requests().empty());
    EXPECT_EQ(desktop.countLog("INFO Realtime transcription enabled. provider=OpenAI-compatible Realtime"), 1u)
        << desktop.diagnostics();
    EXPECT_EQ(desktop.terminate(), 0) << desktop.diagnostics();
}

} // namespace
} // namespace quillora::test
