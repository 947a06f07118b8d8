// A real dictation with the built program: right Alt held through XTest, speech fed into the pipe-source
// microphone, the transcript from the loopback transcription fake delivered into a text window of our own.
#include "quillora_desktop.h"

#include "support/x_text_window.h"

#include <gtest/gtest.h>

namespace quillora::test {
namespace {

void pressKey(QuilloraDesktop& desktop, const char* action, const char* key) {
    auto xdotool = desktop.x().startClient({"xdotool", action, key});
    ASSERT_EQ(xdotool->wait(5000), 0) << "xdotool " << action << " " << key;
}

TEST(DictationE2E, BatchDictationLandsTheTranscriptInTheFocusedWindow) {
    QuilloraDesktop desktop;
    const std::string spoken = "hello from quillora";
    desktop.transcription().otherwise(FakeReply(200, R"({"text":"hello from quillora"})"));
    desktop.environment().push_back("QUILLORA_TRANSCRIPTION_API_KEY=sk-e2e-test");
    desktop.start();
    XTextWindow target(desktop.x(), "Quillora E2E Target");

    pressKey(desktop, "keydown", "Alt_R");
    try {
        desktop.pulse().feed(desktop.pulse().speech(spoken), true);
    } catch (const std::exception& error) {
        pressKey(desktop, "keyup", "Alt_R");
        FAIL() << error.what() << "\n" << desktop.diagnostics();
    }
    pressKey(desktop, "keyup", "Alt_R");

    EXPECT_EQ(target.waitForText(spoken, std::chrono::seconds(20)), spoken) << desktop.diagnostics();
    ASSERT_TRUE(desktop.transcription().waitForRequests(1, std::chrono::seconds(1))) << desktop.diagnostics();
    EXPECT_EQ(desktop.transcription().requests().front().path, "/v1/audio/transcriptions");
    desktop.x().saveScreenshot(desktop.x().folder() / "dictation.png");
    EXPECT_EQ(desktop.terminate(), 0) << desktop.diagnostics();
}

} // namespace
} // namespace quillora::test
