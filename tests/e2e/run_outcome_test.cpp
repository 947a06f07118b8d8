// How a dictation ends beyond the plain paste: typed into a terminal without running anything, cancelled with
// Escape while the transcript is awaited, and failed by the transcription service, each run kept in history.
#include "quillora_desktop.h"

#include "support/eventually.h"
#include "support/file_bytes.h"
#include "support/window_pixels.h"
#include "support/x_text_window.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace quillora::test {
namespace {

// The run's history entry; an empty object while it is missing or half written.
nlohmann::json historyEntry(const std::filesystem::path& run) {
    std::ifstream in(run / "history_entry.json");
    auto entry = in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json();
    return entry.is_object() ? entry : nlohmann::json::object();
}

// Plain transcription without a language model, the key from the environment.
void setUpTranscriptionOnly(QuilloraDesktop& desktop, const std::string& moreSettings = "") {
    desktop.writeSettings(R"({"AiPrompt": {"Enabled": false})" + moreSettings + "}");
    desktop.environment().push_back("QUILLORA_TRANSCRIPTION_API_KEY=sk-e2e-test");
}

std::string transcriptReply(const std::string& text) { return nlohmann::json{{"text", text}}.dump(); }

// The title of the window the window manager calls active.
std::string activeWindowTitle(QuilloraDesktop& desktop) {
    const auto out = desktop.x().folder() / "active-title.out";
    SpawnedProcess xdotool({"xdotool", "getactivewindow", "getwindowname"}, {"DISPLAY=" + desktop.x().display()},
                           out);
    if (xdotool.wait(5000) != 0) return {};
    auto title = fileBytesOrEmpty(out);
    while (!title.empty() && title.back() == '\n') title.pop_back();
    return title;
}

// The program's window shown straight on the root, as only the HUD is (openbox frames the others, the tray holds
// the icon); 0 while there is none.
std::uint32_t shownHud(QuilloraDesktop& desktop) {
    const auto out = desktop.x().folder() / "hud.out";
    SpawnedProcess search({"xdotool", "search", "--maxdepth", "1", "--onlyvisible", "--classname", "quillora"},
                          {"DISPLAY=" + desktop.x().display()}, out);
    if (search.wait(5000) != 0) return 0;
    const auto found = fileBytesOrEmpty(out);
    return found.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(found));
}

// Puts the pointer a little below the middle of a window's top edge.
void pointAtTheTopMiddleOf(QuilloraDesktop& desktop, std::uint32_t window) {
    const auto out = desktop.x().folder() / "geometry.out";
    const auto id = std::to_string(window);
    SpawnedProcess geometry({"xdotool", "getwindowgeometry", "--shell", id}, {"DISPLAY=" + desktop.x().display()}, out);
    if (geometry.wait(5000) != 0) throw std::runtime_error("xdotool getwindowgeometry failed");
    const auto shell = fileBytesOrEmpty(out);
    const auto width = shell.find("WIDTH=");
    if (width == std::string::npos) throw std::runtime_error("no width in: " + shell);
    const auto middle = std::to_string(std::stoi(shell.substr(width + 6)) / 2);
    if (desktop.x().startClient({"xdotool", "mousemove", "--window", id, middle, "10"})->wait(5000) != 0)
        throw std::runtime_error("xdotool mousemove failed");
}

TEST(RunOutcomeE2E, TwoLinesTypedIntoAShellInXtermRunNeitherLine) {
    QuilloraDesktop desktop;
    // Without ratings: the finished HUD would otherwise take the Return below as a rating of the result.
    setUpTranscriptionOnly(desktop, R"(, "Rating": {"Disabled": true})");
    // The shell notes every prompt it shows in the log file, so the file tells whether a line ran on its own
    // (a prompt between the two lines) or both waited for the user's Return.
    const auto log = desktop.x().folder() / "shell.log";
    const std::string twoLines = "echo first >> " + log.string() + "\necho second >> " + log.string();
    desktop.transcription().otherwise(FakeReply(200, transcriptReply(twoLines)));
    desktop.start();
    std::filesystem::create_directories(desktop.x().folder() / "shell-home");
    auto xterm = desktop.x().startClient(
        {"xterm", "-T", "Quillora E2E Shell", "-e", "bash", "--norc", "--noprofile", "-i"},
        {"HOME=" + (desktop.x().folder() / "shell-home").string(), "HISTFILE=/dev/null", "PS1=$ ",
         "PROMPT_COMMAND=echo prompt >> " + log.string()});
    const auto window = desktop.x().waitForWindow("Quillora E2E Shell");
    ASSERT_TRUE(window);
    ASSERT_TRUE(desktop.x().activate(*window));
    ASSERT_TRUE(eventually([&] { return fileBytesOrEmpty(log) == "prompt\n"; }, std::chrono::seconds(60)))
        << fileBytesOrEmpty(log);

    desktop.dictate("hello");
    ASSERT_TRUE(desktop.waitForLog("INFO Foreground injection completed.", std::chrono::seconds(20)))
        << desktop.diagnostics();
    desktop.saveScreenshot("xterm-two-lines", *window);
    desktop.pressKey("key", "Return");

    const std::string ranOnReturn = "prompt\nfirst\nsecond\nprompt\n";
    EXPECT_TRUE(eventually([&] { return fileBytesOrEmpty(log) == ranOnReturn; }, std::chrono::seconds(60)))
        << "shell log:\n" << fileBytesOrEmpty(log) << desktop.diagnostics();
}

// Return on the finished HUD rates the run "good" in its history folder.
TEST(RunOutcomeE2E, ReturnOnTheFinishedHUDRatesTheRunGood) {
    QuilloraDesktop desktop;
    setUpTranscriptionOnly(desktop);
    desktop.transcription().otherwise(FakeReply(200, transcriptReply("rated text")));
    desktop.start();
    XTextWindow target(desktop.x(), "Quillora E2E Rating Target");

    // The finished HUD hides itself after a few seconds unless the pointer rests on it, as it does for a user about
    // to rate. The pointer goes onto the recording HUD, which hangs from the same top centre as the finished one, so
    // the Return below finds the HUD shown however slow the machine is.
    desktop.pressKey("keydown", "Alt_R");
    try {
        std::uint32_t hud = 0;
        if (!eventually([&] { return (hud = shownHud(desktop)) != 0; }, std::chrono::seconds(60)))
            throw std::runtime_error("no HUD while recording:\n" + desktop.x().describe());
        pointAtTheTopMiddleOf(desktop, hud);
        desktop.pulse().feed(desktop.pulse().speech("hello"), true);
    } catch (const std::exception& error) {
        desktop.pressKey("keyup", "Alt_R");
        FAIL() << error.what() << "\n" << desktop.diagnostics();
    }
    desktop.pressKey("keyup", "Alt_R");
    ASSERT_TRUE(desktop.waitForLog("INFO Foreground injection completed.", std::chrono::seconds(20)))
        << desktop.diagnostics();
    ASSERT_TRUE(eventually([&] { return target.text() == "rated text"; })) << target.text();
    const auto runs = desktop.runFolders();
    ASSERT_EQ(runs.size(), 1u);
    const auto feedback = runs[0] / "history_feedback.json";
    // The HUD takes the rating keys once the run is over, a moment after the text arrives (its next look at its
    // state). A Return before that goes on to the window, as it would for the user: then it is pressed again.
    ASSERT_TRUE(eventually(
        [&] {
            const auto before = target.text();
            desktop.pressKey("key", "Return");
            eventually([&] { return std::filesystem::exists(feedback) || target.text() != before; },
                       std::chrono::seconds(60));
            return std::filesystem::exists(feedback);
        },
        std::chrono::seconds(30)))
        << target.text() << desktop.diagnostics();
    const auto rating = nlohmann::json::parse(fileBytesOrEmpty(feedback));
    EXPECT_EQ(rating.value("rating", ""), "good") << rating.dump();
}

TEST(RunOutcomeE2E, EscapeWhileTranscribingDeliversNothingAndKeepsTheRun) {
    QuilloraDesktop desktop;
    setUpTranscriptionOnly(desktop);
    FakeReply held(200, transcriptReply("this must never land"));
    held.gate = std::make_shared<Gate>();
    desktop.transcription().replyOnce(held);
    desktop.start();
    XTextWindow target(desktop.x(), "Quillora E2E Cancel Target");

    desktop.dictate("hello");
    ASSERT_TRUE(desktop.transcription().waitForRequests(1)) << desktop.diagnostics();
    desktop.pressKey("key", "Escape");

    ASSERT_TRUE(desktop.waitForLog("INFO Cancelled recording kept in history for retranscription."))
        << desktop.diagnostics();
    held.gate->open();
    EXPECT_TRUE(desktop.waitForLog("INFO Voice input cancelled by cancel hotkey during processing."));
    const auto runs = desktop.runFolders();
    ASSERT_EQ(runs.size(), 1u);
    const auto entry = historyEntry(runs[0]);
    EXPECT_EQ(entry.value("injectionStatus", ""), "cancelled") << entry.dump();
    EXPECT_EQ(entry.value("audioPath", ""), (runs[0] / "audio.wav").string()) << entry.dump();
    EXPECT_GT(std::filesystem::file_size(runs[0] / "audio.wav"), 44u);
    EXPECT_EQ(desktop.countLog("INFO Foreground injection starting."), 0u) << desktop.diagnostics();
    EXPECT_EQ(target.text(), "");
}

TEST(RunOutcomeE2E, ServerErrorsShowTheErrorKeepTheRunAndTheNextDictationWorks) {
    QuilloraDesktop desktop;
    setUpTranscriptionOnly(desktop);
    // The first try and each of its retries fail; Retry-After keeps the retries from waiting.
    for (int attempt = 0; attempt < 4; ++attempt)
        desktop.transcription().replyOnce(500, R"({"error":{"message":"upstream broke"}})", {{"Retry-After", "0"}});
    desktop.transcription().otherwise(FakeReply(200, transcriptReply("second time lucky")));
    desktop.start();
    XTextWindow target(desktop.x(), "Quillora E2E Failure Target");

    desktop.dictate("hello");
    ASSERT_TRUE(desktop.waitForLog("ERROR Stop/transcribe/inject flow failed.", std::chrono::seconds(20)))
        << desktop.diagnostics();
    EXPECT_EQ(desktop.transcription().requests().size(), 4u);
    ASSERT_TRUE(desktop.waitForLog("INFO Failed recording kept in history for retranscription."));
    // The error is put in front of the user in the prompt editor's result view; the user goes back to the window.
    ASSERT_TRUE(eventually([&] { return activeWindowTitle(desktop).rfind("編輯提示詞", 0) == 0; },
                           std::chrono::seconds(60)))
        << activeWindowTitle(desktop) << desktop.diagnostics();
    // Shown is not yet painted: the shot waits until the window's texts are on the screen.
    const std::uint32_t editor = desktop.x().activeWindow();
    ASSERT_TRUE(
        eventually([&] { return showsItsDarkKitPainted(desktop.x().display(), editor); }, std::chrono::seconds(60)))
        << desktop.diagnostics();
    desktop.saveScreenshot("transcription-failure");
    EXPECT_EQ(target.text(), "");
    const auto runs = desktop.runFolders();
    ASSERT_EQ(runs.size(), 1u);
    const auto failed = historyEntry(runs[0]);
    EXPECT_EQ(failed.value("injectionStatus", ""), "transcription_failed") << failed.dump();
    EXPECT_NE(failed.value("warning", "").find("500"), std::string::npos) << failed.dump();
    EXPECT_TRUE(std::filesystem::exists(runs[0] / "audio.wav"));

    ASSERT_TRUE(desktop.x().activate(target.window()));
    desktop.dictate("hello");

    EXPECT_EQ(target.waitForText("second time lucky", std::chrono::seconds(20)), "second time lucky")
        << desktop.diagnostics();
    EXPECT_EQ(desktop.runFolders().size(), 2u);
}

} // namespace
} // namespace quillora::test
