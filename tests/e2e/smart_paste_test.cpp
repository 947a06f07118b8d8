// Dictations delivered by pasting: the user's clipboard comes back as it was, the run lands in history, and a
// language model that answers with a smart_paste tool call lands its text once.
#include "desktop_settings.h"
#include "quillora_desktop.h"

#include "os/linux/xcb_clipboard.h"
#include "support/eventually.h"
#include "support/file_bytes.h"
#include "support/x_text_window.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace quillora::test {
namespace {

constexpr const char* kCredential = "E2E OpenAI";
constexpr const char* kSecret = "sk-e2e-from-secret-service";

// The run's history entry; an empty object while it is missing or half written.
nlohmann::json historyEntry(const std::filesystem::path& run) {
    std::ifstream in(run / "history_entry.json");
    auto entry = in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json();
    return entry.is_object() ? entry : nlohmann::json::object();
}

TEST(SmartPasteE2E, TranscriptIsConvertedPastedAndTheClipboardComesBack) {
    QuilloraDesktop desktop;
    // The key lives where a user's does: in the Secret Service, named by the settings.
    desktop.saveCredential(kCredential, kSecret);
    desktop.writeSettings(std::string(R"({"AiPrompt": {"Enabled": false},
        "OutputConversion": {"Chinese": "Traditional", "Enabled": true},
        "Transcription": {"CredentialName": ")") + kCredential + R"("}})");
    desktop.writeConfigFile("global_replacements.json",
                            R"({"Transcription": {"Literals": {"Quillora": ["kilora"]}, "Regex": []}})");
    desktop.transcription().otherwise(FakeReply(200, R"({"text":"你好 kilora，这是测试"})"));
    desktop.start();
    XTextWindow target(desktop.x(), "Quillora E2E Paste Target");

    // What the user had copied before: a text and an image from another program.
    writePng(desktop.x().folder() / "copied.png", 2, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
    const std::string copiedImage = fileBytesOrEmpty(desktop.x().folder() / "copied.png");
    const std::string copiedText = "copied before 之前";
    linux::XcbClipboard owner;
    ASSERT_TRUE(owner.write({{"UTF8_STRING", copiedText}, {"image/png", copiedImage}}));

    desktop.dictate("hello");

    const std::string expected = "你好 Quillora，這是測試";
    EXPECT_EQ(target.waitForText(expected, std::chrono::seconds(20)), expected) << desktop.diagnostics();
    ASSERT_TRUE(desktop.transcription().waitForRequests(1, std::chrono::seconds(1)));
    EXPECT_EQ(desktop.transcription().requests().front().headers.value("Authorization").value_or(""),
              std::string("Bearer ") + kSecret);

    EXPECT_TRUE(eventually([&] { return clipboardAs(desktop, "image/png") == copiedImage; },
                           std::chrono::seconds(30)))
        << "the copied image did not come back\n" << desktop.diagnostics();
    EXPECT_EQ(clipboardAs(desktop, "UTF8_STRING"), copiedText);

    const auto runs = desktop.runFolders();
    ASSERT_EQ(runs.size(), 1u) << desktop.diagnostics();
    EXPECT_TRUE(std::filesystem::exists(runs[0] / "audio.wav"));
    ASSERT_TRUE(eventually([&] { return historyEntry(runs[0]).value("injectionStatus", "") == "succeeded"; }))
        << fileBytesOrEmpty(runs[0] / "history_entry.json");
    const auto entry = historyEntry(runs[0]);
    EXPECT_EQ(entry.value("outputText", ""), expected);
    EXPECT_EQ(entry.value("transcriptionText", ""), "你好 kilora，这是测试");
    EXPECT_EQ(entry.value("archivePath", ""), runs[0].string());
    EXPECT_EQ(target.text(), expected) << "pasted more than once";
    desktop.saveScreenshot("smart-paste");
}

// A chat completion that asks for one smart_paste of the rewritten text.
std::string smartPasteReply(const std::string& text) {
    const nlohmann::json arguments{{"text", text}};
    const nlohmann::json reply{
        {"id", "chatcmpl-e2e"},
        {"object", "chat.completion"},
        {"model", "gpt-4.1-mini"},
        {"choices",
         {{{"index", 0},
           {"finish_reason", "tool_calls"},
           {"message",
            {{"role", "assistant"},
             {"content", nullptr},
             {"tool_calls",
              {{{"id", "call_e2e"},
                {"type", "function"},
                {"function", {{"name", "smart_paste"}, {"arguments", arguments.dump()}}}}}}}}}}}};
    return reply.dump();
}

TEST(SmartPasteE2E, ModelRewritesTheTextThroughOneSmartPasteAndItLandsOnce) {
    QuilloraDesktop desktop;
    // This time the key is stored from a terminal, as the README tells a first user to.
    desktop.storeKeyWithSecretTool(kCredential, kSecret);
    // One shared key for transcription and correction, the form the README gives.
    desktop.writeSettings(std::string(R"({"AiPrompt": {"Enabled": true}, "OpenAI": {"CredentialName": ")") +
                          kCredential + R"("}})");
    desktop.writeConfigFile("USER.md", "---\nQUILLORA_ENABLE_SMART_PASTE: true\n---\n"
                                       "Rewrite the dictation and insert it with smart_paste.\n");
    desktop.transcription().otherwise(FakeReply(200, R"({"text":"hello world this is a test"})"));
    const std::string rewritten = "Hello, world! This is a test.";
    desktop.model().replyOnce(200, smartPasteReply(rewritten));
    // A second request would be a fault: it answers with text that must never land.
    desktop.model().otherwise(FakeReply(200, R"({"choices":[{"message":{"role":"assistant","content":"AGAIN"}}]})"));
    desktop.start();
    XTextWindow target(desktop.x(), "Quillora E2E Model Target");

    desktop.dictate("hello");

    EXPECT_EQ(target.waitForText(rewritten, std::chrono::seconds(20)), rewritten) << desktop.diagnostics();
    ASSERT_TRUE(desktop.waitForLog("INFO Prompt correction completed with terminal tool calls"))
        << desktop.diagnostics();
    EXPECT_EQ(desktop.transcription().requests().at(0).headers.value("Authorization").value_or(""),
              std::string("Bearer ") + kSecret);
    // The run is over once the coordinator is idle again; whatever it would still type has come by then.
    ASSERT_TRUE(desktop.waitForLog("INFO Recording state changed. current=idle")) << desktop.diagnostics();
    const auto runs = desktop.runFolders();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(runs[0] / "audio.wav"));

    const auto requests = desktop.model().requests();
    ASSERT_EQ(requests.size(), 1u) << desktop.diagnostics();
    EXPECT_EQ(requests[0].path, "/v1/chat/completions");
    EXPECT_EQ(requests[0].headers.value("Authorization").value_or(""), std::string("Bearer ") + kSecret);
    const auto body = nlohmann::json::parse(requests[0].body, nullptr, false);
    EXPECT_NE(body.dump().find("hello world this is a test"), std::string::npos) << requests[0].body;
    EXPECT_NE(body.value("tools", nlohmann::json::array()).dump().find("\"smart_paste\""), std::string::npos)
        << requests[0].body;
    EXPECT_EQ(target.text(), rewritten) << "the text landed more than once";
}

} // namespace
} // namespace quillora::test
