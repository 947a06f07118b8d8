// The preferences window of the built program: opened from a second launch's URL as the tray's item opens it,
// a recording hotkey typed and saved there (a modifier key, which the X server does not auto-repeat), and the next
// dictation started with that key without a restart.
#include "quillora_desktop.h"

#include "support/eventually.h"
#include "support/file_bytes.h"
#include "support/x_text_window.h"

#include <gtest/gtest.h>

namespace quillora::test {
namespace {

TEST(PreferencesE2E, ARecordingHotkeySavedInThePreferencesFiresWithoutARestart) {
    QuilloraDesktop desktop;
    const std::string spoken = "hello from quillora";
    desktop.transcription().otherwise(FakeReply(200, R"({"text":"hello from quillora"})"));
    desktop.saveCredential("OPENAI_API_KEY", "sk-e2e-made-up");
    desktop.writeSettings(
        R"({"OpenAI": {"ApiBase": "https://api.openai.com/v1", "CredentialName": "OPENAI_API_KEY"}})");
    desktop.start();

    ASSERT_EQ(desktop.runSecondLaunch({"quillora://preference"}), 0) << desktop.diagnostics();
    const auto window = desktop.x().waitForWindow("Quillora 偏好設定");
    ASSERT_TRUE(window) << desktop.diagnostics();
    ASSERT_TRUE(desktop.x().activate(*window)) << desktop.diagnostics();
    desktop.saveScreenshot("preferences-opened", *window);

    // The "快速鍵" tab, then the recording hotkey's field, as a user clicks them (below the window's menu bar).
    const auto xdotool = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ASSERT_EQ(desktop.x().startClient(argv)->wait(5000), 0);
    };
    const std::string id = std::to_string(*window);
    xdotool({"mousemove", "--window", id, "490", "53", "click", "1"});
    xdotool({"mousemove", "--window", id, "550", "204", "click", "1"});
    xdotool({"key", "ctrl+a"});
    xdotool({"type", "RightCommand"});
    desktop.saveScreenshot("preferences-hotkey-typed", *window);
    xdotool({"key", "Return"});

    const auto settings = desktop.configFolder() / "appsettings.Local.json";
    const auto saved = [&] {
        return fileBytesOrEmpty(settings).find(R"("RecordingHotkey": "RightCommand")") != std::string::npos;
    };
    ASSERT_TRUE(eventually(saved, std::chrono::seconds(20))) << fileBytesOrEmpty(settings) << desktop.diagnostics();

    XTextWindow target(desktop.x(), "Quillora E2E Target");
    desktop.dictate(spoken, "Super_R"); // right Command is Super here
    EXPECT_EQ(target.waitForText(spoken, std::chrono::seconds(20)), spoken) << desktop.diagnostics();
    EXPECT_EQ(desktop.terminate(), 0) << desktop.diagnostics();
}

} // namespace
} // namespace quillora::test
