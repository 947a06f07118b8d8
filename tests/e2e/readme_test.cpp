// The README's first dictation followed word for word on a clean home: its terminal command stores the key, its
// JSON goes into the settings file it names, the start-up question it announces is answered with a real click,
// and a dictation lands. Only the service address in that JSON is changed, to the loopback fake.
#include "dialog_buttons.h"
#include "quillora_desktop.h"

#include "support/eventually.h"
#include "support/file_bytes.h"
#include "support/window_pixels.h"
#include "support/x_text_window.h"
#include "util/text.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace quillora::test {
namespace {

constexpr std::string_view kReadmeServiceBase = "https://api.openai.com/v1";

// The body of the first fenced block of `language` after `heading`.
std::string fencedBlock(const std::string& readme, std::string_view heading, std::string_view language) {
    const auto section = readme.find(heading);
    if (section == std::string::npos)
        throw std::runtime_error("README has no section " + std::string(heading));
    const std::string fence = "```" + std::string(language) + "\n";
    const auto open = readme.find(fence, section);
    if (open == std::string::npos)
        throw std::runtime_error("README has no " + std::string(language) + " block");
    const auto close = readme.find("```", open + fence.size());
    std::string body;
    // The blocks sit in a numbered list, so each line carries the list's indent.
    for (const auto& line : split(readme.substr(open + fence.size(), close - open - fence.size()), '\n'))
        if (!trimmed(line).empty())
            body += trimmed(line) + "\n";
    return body;
}

TEST(ReadmeE2E, TheFirstDictationStepsWorkAsWritten) {
    const std::string readme = fileBytesOrEmpty(QUILLORA_README);
    const std::string heading = "## A first real dictation";
    const std::string command = fencedBlock(readme, heading, "sh");
    std::string settings = fencedBlock(readme, heading, "json");
    ASSERT_TRUE(startsWith(command, "secret-tool store ")) << command;
    ASSERT_NE(readme.find("`$XDG_CONFIG_HOME/Quillora/appsettings.Local.json`"), std::string::npos);
    ASSERT_NE(settings.find(kReadmeServiceBase), std::string::npos) << settings;

    const std::string section = readme.substr(readme.find(heading));
    ASSERT_NE(section.find("(\"Quillora 首次啟動精靈\")"), std::string::npos);
    ASSERT_NE(section.find("\"稍後再說\" (or Ctrl+W)"), std::string::npos);

    QuilloraDesktop desktop;
    desktop.meetFirstRunAssistant(); // a clean home, as the README's reader has
    // Nothing of the harness's own setup reaches the program: no service address and no key from the environment.
    std::erase_if(desktop.environment(), [](const std::string& entry) {
        return startsWith(entry, "QUILLORA_") && entry.find("_API_") != std::string::npos;
    });
    const std::string spoken = "hello from the readme";
    desktop.transcription().otherwise(FakeReply(200, R"({"text":"hello from the readme"})"));
    settings.replace(settings.find(kReadmeServiceBase), kReadmeServiceBase.size(),
                     desktop.transcription().baseUrl() + "/v1");

    // Step 1, in a terminal of the same session: the key typed on standard input.
    auto environment = desktop.environment();
    environment.push_back("E2E_SECRET=sk-readme-key");
    const auto toolOutput = desktop.x().folder() / "secret-tool.out";
    SpawnedProcess tool({"/bin/sh", "-c", "printf %s \"$E2E_SECRET\" | " + command}, environment, toolOutput);
    ASSERT_EQ(tool.wait(10000), 0) << fileBytesOrEmpty(toolOutput);
    // Step 2.
    ASSERT_EQ(desktop.plannedConfigFolder().filename(), "Quillora");
    desktop.writeConfigFile("appsettings.Local.json", settings);

    // Step 3: the question the README announces, answered with the pointer.
    desktop.start({}, QuilloraDesktop::Until::log);
    const auto question = desktop.x().waitForWindow("Quillora", std::chrono::seconds(20));
    ASSERT_TRUE(question) << desktop.diagnostics();
    // The question holds the keyboard focus without a click of its own.
    EXPECT_TRUE(eventually([&] { return desktop.x().activeWindow() == *question; }, std::chrono::seconds(30)))
        << "active window " << desktop.x().activeWindow() << ", question " << *question;
    // Its two buttons, once the box has painted them.
    std::vector<ScreenPoint> buttons;
    const bool found =
        eventually([&] { return (buttons = dialogButtonCentres(desktop.x().display(), *question)).size() == 2; },
                   std::chrono::seconds(30));
    desktop.saveScreenshot("readme-settings-question");
    ASSERT_TRUE(found) << "the question's buttons were not found on the screen: " << buttons.size();
    clickAt(desktop.x().display(), buttons.front()); // "保留現有設定", the first and only click
    ASSERT_TRUE(desktop.waitForLog("INFO Status item installed.", std::chrono::seconds(20))) << desktop.diagnostics();
    EXPECT_EQ(desktop.countLog("WARN Setup is incomplete."), 0u) << desktop.diagnostics();
    // Kept, not replaced by the shipped defaults.
    EXPECT_EQ(nlohmann::json::parse(fileBytesOrEmpty(desktop.configFolder() / "appsettings.Local.json"))["OpenAI"],
              nlohmann::json::parse(settings)["OpenAI"]);

    // Still step 3: the first-run assistant comes up in front and is closed for now with Ctrl+W; it keeps where it
    // stopped for the next start.
    const auto assistant = desktop.x().waitForWindow("Quillora 首次啟動精靈", std::chrono::seconds(20));
    ASSERT_TRUE(assistant) << desktop.diagnostics();
    EXPECT_TRUE(eventually([&] { return desktop.x().activeWindow() == *assistant; }, std::chrono::seconds(30)))
        << "active window " << desktop.x().activeWindow() << ", assistant " << *assistant;
    EXPECT_TRUE(
        eventually([&] { return showsBrightPixels(desktop.x().display(), *assistant); }, std::chrono::seconds(30)));
    desktop.saveScreenshot("readme-first-run-assistant");
    desktop.pressKey("key", "ctrl+w");
    const auto progress = desktop.configFolder() / ".onboarding-progress.json";
    ASSERT_TRUE(
        eventually([&] { return fileBytesOrEmpty(progress).find(R"("lastStep": "welcome")") != std::string::npos; },
                   std::chrono::seconds(30)))
        << fileBytesOrEmpty(progress) << desktop.diagnostics();

    // Step 4.
    XTextWindow target(desktop.x(), "Quillora README Target");
    desktop.dictate(spoken);

    EXPECT_EQ(target.waitForText(spoken, std::chrono::seconds(20)), spoken) << desktop.diagnostics();
    const auto requests = desktop.transcription().requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().path, "/v1/audio/transcriptions");
    EXPECT_EQ(requests.front().headers.value("Authorization").value_or(""), "Bearer sk-readme-key");
    // The run's log names the window the text went to, the same in the delivery's line and the paste's.
    const auto lines = desktop.logLines();
    const auto lineStarting = [&](std::string_view prefix) {
        const auto found =
            std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return startsWith(l, prefix); });
        return found == lines.end() ? std::string() : *found;
    };
    const auto field = [](const std::string& line, const std::string& name) {
        const auto start = line.find(", " + name + "=");
        if (start == std::string::npos)
            return std::string("<none>");
        const auto value = start + name.size() + 3;
        return line.substr(value, line.find(", ", value) - value);
    };
    const auto delivery = lineStarting("INFO Foreground injection starting.");
    const auto paste = lineStarting("INFO MacTextInputService.duvozOdida starting.");
    ASSERT_FALSE(delivery.empty() || paste.empty()) << desktop.diagnostics();
    EXPECT_NE(field(delivery, "targetPID"), "0") << delivery;
    EXPECT_NE(field(delivery, "targetProcess"), "") << delivery;
    for (const auto* name : {"targetProcess", "targetPID", "targetWindow"})
        EXPECT_EQ(field(delivery, name), field(paste, name)) << name << "\n" << delivery << "\n" << paste;
    EXPECT_EQ(desktop.terminate(), 0) << desktop.diagnostics();
}

} // namespace
} // namespace quillora::test
