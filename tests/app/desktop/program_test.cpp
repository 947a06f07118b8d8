#include "tray_desktop.h"

#include "config/quillora_paths.h"
#include "os/linux/file_instance_lock.h"

#include "support/eventually.h"
#include "support/private_pulse.h"
#include "support/temp_dir.h"
#include "support/window_pixels.h"
#include "util/atomic_file.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSet>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <sstream>
#include <thread>

namespace quillora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readOrEmpty(const fs::path& file) {
    try {
        return readFile(file);
    } catch (const std::exception&) {
        return {};
    }
}

// The built program in a configuration folder of the test's own, on the test's desktop. No session bus is
// reachable, so nothing of the real user's desktop is touched.
class ProgramTest : public ::testing::Test {
protected:
    ProgramTest() { test::sharedTrayDesktop(); }
    ~ProgramTest() override {
        for (pid_t pid : started_) test::stopProcess(pid);
        test::eventually([] { return !test::sharedTrayDesktop().holdsIcon(); }, 3s);
    }

    pid_t launch(const std::vector<std::string>& arguments, const std::string& configHome = {},
                 const std::string& soundServer = {}) {
        std::vector<std::string> argv{QUILLORA_BINARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        if (marksAssistantFinished_)
            markAssistantFinished(configHome.empty() ? temp_ / "config" : fs::path(configHome));
        std::vector<std::string> environment{
             "XDG_CONFIG_HOME=" + (configHome.empty() ? (temp_ / "config").string() : configHome),
             "HOME=" + temp_.path().string(), "QT_QPA_PLATFORM=xcb", "DISPLAY=" + display_,
             "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (temp_ / "no-bus").string(), "XDG_RUNTIME_DIR=" + temp_.path().string(),
             "PULSE_SERVER=" + (soundServer.empty() ? "unix:" + (temp_ / "no-sound-server").string() : soundServer),
             // The start-up update check would reach the maker's storage.
             "QUILLORA_UPDATE_CHECK_ON_STARTUP=false"};
        environment.insert(environment.end(), extraEnvironment_.begin(), extraEnvironment_.end());
        const pid_t pid = test::spawnProcess(argv, environment, temp_ / "output.txt");
        started_.push_back(pid);
        return pid;
    }
    std::string log() const { return readOrEmpty(temp_ / "config" / "Quillora" / "logs" / "quillora.log"); }
    bool logHas(const std::string& text, std::chrono::milliseconds timeout = 10s) const {
        return test::eventually([&] { return log().find(text) != std::string::npos; }, timeout);
    }
    void forget(pid_t pid) { std::erase(started_, pid); }
    std::size_t logCount(const std::string& text) const {
        const std::string all = log();
        std::size_t n = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

    // A desktop past its first run: the first-run assistant's completion marker. A configuration home that cannot
    // hold a folder (a case about a broken one) is left as it is.
    static void markAssistantFinished(const fs::path& configHome) {
        try {
            createOwnerOnlyDirectories(configHome / "Quillora");
            writeFileAtomically(configHome / "Quillora" / ".setup-reminder-shown", kSetupReminderMarkerText);
        } catch (const std::exception&) {
        }
    }

    std::string output() const { return readOrEmpty(temp_ / "output.txt"); }

    test::TempDir temp_;
    std::vector<pid_t> started_;
    std::string display_ = test::sharedTrayDesktop().display();
    bool marksAssistantFinished_ = true; // off in the cases about the first-run assistant
    std::vector<std::string> extraEnvironment_;
};

TEST_F(ProgramTest, StartsAsTrayApplicationAndSigtermRunsTheCleanup) {
    const pid_t pid = launch({});
    ASSERT_TRUE(logHas("Status item installed.")) << readOrEmpty(temp_ / "output.txt");
    ASSERT_TRUE(test::eventually([] { return test::sharedTrayDesktop().holdsIcon(); }, 10s));
    EXPECT_NE(log().find("Application starting. configDirectory=" + (temp_ / "config" / "Quillora").string() +
                         ", logPath="),
              std::string::npos);
    EXPECT_EQ(readFile(temp_ / "config" / "Quillora" / ".quillora-instance.lock"), std::to_string(pid) + "\n");
    EXPECT_EQ(readFile(temp_ / "config" / "Quillora" / ".local-settings-install-version"), "1.0.6");

    ::kill(pid, SIGTERM);
    EXPECT_EQ(test::waitForExit(pid, 10s), 0);
    forget(pid);
    const std::string text = log();
    EXPECT_NE(text.find("Application termination requested. reason=signal SIGTERM"), std::string::npos) << text;
    EXPECT_NE(text.find("Application shutdown cleanup starting. reason=signal SIGTERM"), std::string::npos) << text;
    EXPECT_NE(text.find("Application shutdown cleanup completed. reason=signal SIGTERM"), std::string::npos) << text;
}

// A signal that arrives while the runtime is still being built (right after its first log line) must not
// kill the program: it ends with the same cleanup and exit status 0. Checked for each of the three signals.
TEST_F(ProgramTest, SignalDuringTheStartRunsTheCleanup) {
    for (const auto& [number, name] : {std::pair{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(name);
        fs::remove_all(temp_ / "config");
        const pid_t pid = launch({});
        // Polled finely: the signal must land while the rest of the runtime is still being built.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (log().find("Application starting.") == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(1ms);
        }
        ::kill(pid, number);
        EXPECT_EQ(test::waitForExit(pid, 10s), 0) << log();
        forget(pid);
        EXPECT_NE(log().find(std::string("Application shutdown cleanup completed. reason=signal ") + name),
                  std::string::npos)
            << log();
    }
}

// FIFOs where the window frames, the HUD position and the assistant's progress are kept, huge prompt, selection
// and credentials files, and links that point nowhere in place of files the start writes, neither hold the start
// nor the quit; each stays as it was, nothing is created where a link points, and the log says why the frames
// are kept in memory.
TEST_F(ProgramTest, UnusableFilesNeitherHoldTheStartNorTheQuitAndStayAsTheyWere) {
    const auto config = temp_ / "config" / "Quillora";
    createOwnerOnlyDirectories(config);
    const char* fifos[] = {"windows.ini", "hud.ini", ".onboarding-progress.json"};
    for (const char* name : fifos)
        ASSERT_EQ(::mkfifo((config / name).c_str(), 0600), 0) << name;
    const char* huge[] = {"USER.md", "selected-user-prompt.txt", "credentials.json"};
    for (const char* name : huge) {
        writeFileAtomically(config / name, "x");
        fs::resize_file(config / name, 50 * 1024 * 1024); // sparse: costs no disk
    }
    const char* dangling[] = {"appsettings.Local.json", ".local-settings-install-version", "SYSTEM.md"};
    for (const char* name : dangling)
        fs::create_symlink(temp_ / "elsewhere" / name, config / name);

    const pid_t pid = launch({});
    ASSERT_TRUE(logHas("Status item installed.", 20s)) << log() << output();
    ASSERT_TRUE(test::eventually([] { return test::sharedTrayDesktop().holdsIcon(); }, 10s));
    EXPECT_NE(log().find("Window positions are kept in memory only; " + (config / "windows.ini").string() +
                         " is left as it is (not a regular file)."),
              std::string::npos)
        << log();

    ::kill(pid, SIGTERM);
    EXPECT_EQ(test::waitForExit(pid, 10s), 0) << log();
    forget(pid);
    EXPECT_NE(log().find("Application shutdown cleanup completed."), std::string::npos) << log();
    for (const char* name : fifos)
        EXPECT_EQ(fs::symlink_status(config / name).type(), fs::file_type::fifo) << name;
    for (const char* name : huge)
        EXPECT_EQ(fs::file_size(config / name), 50u * 1024 * 1024) << name;
    for (const char* name : dangling)
        EXPECT_TRUE(fs::is_symlink(config / name)) << name;
    EXPECT_FALSE(fs::exists(temp_ / "elsewhere")) << "a file was created through a link";
}

TEST_F(ProgramTest, SecondLaunchForwardsItsUrlAndQuitFromTheTrayMenuEndsTheFirst) {
    // A sound server, as a user has: without one the start shows a warning window that would hold the focus the
    // keys below go to.
    test::PrivatePulse pulse;
    pulse.start();
    const pid_t first = launch({}, {}, pulse.server());
    ASSERT_TRUE(logHas("Status item installed."));
    ASSERT_TRUE(test::eventually([] { return test::sharedTrayDesktop().holdsIcon(); }, 10s));

    const pid_t second = launch({"--ignored", "quillora://history"});
    EXPECT_EQ(test::waitForExit(second, 10s), 0);
    forget(second);
    EXPECT_TRUE(logHas("Another Quillora instance is already running; exiting this launch."));
    EXPECT_TRUE(logHas("URL action received. url=quillora://history, action=history"));

    // The forwarded URL opened the history window; this desktop has no window manager, so it stands at the top
    // left over the tray. Moved down, it leaves the tray icon to the click.
    test::runAndRead({"timeout", "20", "xdotool", "search", "--sync", "--onlyvisible", "--name", "Quillora 歷史記錄",
                      "windowmove", "0", "100"});

    // A click on the tray icon opens the menu; its last item is "結束 Quillora".
    const auto tray = test::sharedTrayDesktop().trayGeometry();
    const std::string x = std::to_string(tray.x + tray.width / 2), y = std::to_string(tray.y + tray.height / 2);
    // A loaded machine may show the menu late: a press that found no menu yet is answered by opening it again, a
    // little more patiently each time.
    int exitCode = -1;
    for (int attempt = 1; attempt <= 5 && exitCode == -1; ++attempt) {
        test::runAndRead({"xdotool", "mousemove", x, y, "click", "1"});
        std::this_thread::sleep_for(attempt * 500ms);
        test::runAndRead({"xdotool", "key", "Up", "Return"});
        exitCode = test::waitForExit(first, 3s);
        if (exitCode == -1) test::runAndRead({"xdotool", "key", "Escape"});
    }
    EXPECT_EQ(exitCode, 0) << log();
    forget(first);
    EXPECT_NE(log().find("Application termination requested. reason=menu bar 結束"), std::string::npos);
    EXPECT_NE(log().find("Application shutdown cleanup completed. reason=menu bar 結束"), std::string::npos);
}

// The program's mapped windows (the tray icon's, its menus, its windows), by X id.
std::set<std::string> programWindows() {
    const std::string out = test::runAndRead({"xdotool", "search", "--onlyvisible", "--class", "quillora"});
    std::set<std::string> ids;
    std::istringstream lines(out);
    for (std::string id; std::getline(lines, id);)
        if (!id.empty()) ids.insert(id);
    return ids;
}

// Saves a picture of the window once the program has painted it (a window not painted yet is one flat colour).
bool savePainted(const std::string& window, const std::string& name) {
    const fs::path file = fs::path(QUILLORA_SCREENSHOTS) / (name + ".png");
    fs::create_directories(file.parent_path());
    return test::eventually(
        [&] {
            try {
                test::sharedTrayDesktop().session().saveScreenshot(file,
                                                                   static_cast<std::uint32_t>(std::stoul(window)));
            } catch (const std::exception&) {
                return false;
            }
            const QImage image(QString::fromStdString(file.string()));
            QSet<QRgb> colours;
            for (int y = 0; y < image.height(); y += 3)
                for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
            return colours.size() > 24;
        },
        10s);
}

std::string firstWindowNamed(const std::string& pattern) {
    const std::string out = test::runAndRead({"xdotool", "search", "--onlyvisible", "--name", pattern});
    return out.substr(0, out.find('\n'));
}

// The tray menu's 編輯選取提示詞, chosen as a user chooses it, opens the prompt editor of the selected prompt; a save
// the editor refuses is told in the program's own alert.
TEST_F(ProgramTest, TheTrayMenusEditItemOpensThePromptEditor) {
    test::PrivatePulse pulse; // a sound server, so no warning window takes the keys
    pulse.start();
    const pid_t pid = launch({}, {}, pulse.server());
    ASSERT_TRUE(logHas("Status item installed.")) << log();
    ASSERT_TRUE(test::eventually([] { return test::sharedTrayDesktop().holdsIcon(); }, 10s));
    const auto tray = test::sharedTrayDesktop().trayGeometry();
    const std::string x = std::to_string(tray.x + tray.width / 2), y = std::to_string(tray.y + tray.height / 2);
    std::string editor;
    // A click the program has not taken yet on a loaded machine is made again.
    for (int attempt = 1; attempt <= 5 && editor.empty(); ++attempt) {
        const auto before = programWindows();
        test::runAndRead({"xdotool", "mousemove", x, y, "click", "1"});
        // The menu is a new window of the program; its first item a user can choose is 編輯選取提示詞.
        if (!test::eventually([&] { return programWindows().size() > before.size(); }, 5s)) continue;
        test::runAndRead({"xdotool", "key", "Down", "Return"});
        test::eventually(
            [&] {
                editor = firstWindowNamed("^編輯提示詞 - ");
                return !editor.empty();
            },
            10s);
        if (editor.empty()) test::runAndRead({"xdotool", "key", "Escape"});
    }
    ASSERT_FALSE(editor.empty()) << log();
    EXPECT_EQ(test::runAndRead({"xdotool", "getwindowname", editor}), "編輯提示詞 - 主提示詞\n");
    EXPECT_EQ(log().find("開啟提示詞編輯器失敗"), std::string::npos) << log();
    EXPECT_TRUE(savePainted(editor, "prompt-editor-from-tray"));

    // Another program changes the prompt file; Return saves, and the editor refuses to overwrite that change.
    const fs::path prompt = temp_ / "config" / "Quillora" / "USER.md";
    ASSERT_TRUE(fs::exists(prompt));
    const std::string theirs = "---\nQUILLORA_AIPROMPT_MODEL: their-model\n---\n另一個程式寫的內容。\n";
    writeFileAtomically(prompt, theirs);
    std::string alert;
    for (int attempt = 1; attempt <= 3 && alert.empty(); ++attempt) {
        test::runAndRead({"xdotool", "windowfocus", "--sync", editor});
        test::runAndRead({"xdotool", "key", "Return"});
        test::eventually(
            [&] {
                alert = firstWindowNamed("^Quillora$");
                return !alert.empty();
            },
            10s);
    }
    ASSERT_FALSE(alert.empty()) << log();
    EXPECT_TRUE(savePainted(alert, "prompt-editor-save-failed-alert"));
    EXPECT_EQ(readFile(prompt), theirs);

    ::kill(pid, SIGTERM);
    EXPECT_EQ(test::waitForExit(pid, 10s), 0);
    forget(pid);
}

TEST_F(ProgramTest, TwoLaunchesAtOnceMakeOneRuntime) {
    const pid_t a = launch({});
    const pid_t b = launch({});
    ASSERT_TRUE(test::eventually(
        [&] { return test::waitForExit(a, 1ms) == 0 || test::waitForExit(b, 1ms) == 0; }, 10s));
    ASSERT_TRUE(logHas("Status item installed."));
    std::this_thread::sleep_for(300ms);
    const std::string text = log();
    auto count = [&](const std::string& line) {
        std::size_t n = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Application starting."), 1u);
    EXPECT_EQ(count("Another Quillora instance is already running"), 1u);
}

TEST_F(ProgramTest, HoldingRightAltRecordsAndReleasingItStopsTheRun) {
    test::PrivatePulse pulse;
    pulse.start();
    const pid_t pid = launch({}, {}, pulse.server());
    ASSERT_TRUE(logHas("Keyboard event tap installed successfully.")) << log();

    test::runAndRead({"xdotool", "keydown", "Alt_R"});
    ASSERT_TRUE(logHas("Recording state changed. current=recording")) << log();
    test::runAndRead({"xdotool", "keyup", "Alt_R"});
    ASSERT_TRUE(logHas("Recording state changed. current=transcribing")) << log();
    // The run ends either way (no key is configured here); the point is that it was processed.
    EXPECT_TRUE(logHas("Recording state changed. current=idle") || logHas("Recording state changed. current=error"))
        << log();

    ::kill(pid, SIGTERM);
    EXPECT_EQ(test::waitForExit(pid, 10s), 0);
    forget(pid);
}

// A press of right Alt that comes before the sound server's first answer records once the server answers, while
// the key is held: the test's server is held still from before the start until the program has taken the press.
TEST_F(ProgramTest, APressBeforeTheSoundServersFirstAnswerRecordsOnceItAnswers) {
    test::PrivatePulse pulse;
    pulse.start();
    pulse.pause();
    const pid_t pid = launch({}, {}, pulse.server());
    ASSERT_TRUE(logHas("Keyboard event tap installed successfully.")) << log();

    struct LetGo { // the shared desktop keeps no key held after a failed assertion
        ~LetGo() { test::runAndRead({"xdotool", "keyup", "Alt_R"}); }
    } letGo;
    test::runAndRead({"xdotool", "keydown", "Alt_R"});
    const bool waiting = logHas("Recording hotkey start waits for the sound server's first answer.");
    pulse.resume();
    ASSERT_TRUE(waiting) << log();
    ASSERT_TRUE(logHas("Recording state changed. current=recording")) << log();
    test::runAndRead({"xdotool", "keyup", "Alt_R"});
    ASSERT_TRUE(logHas("Recording state changed. current=transcribing")) << log();
    EXPECT_EQ(log().find("waiting for the next recording hotkey press"), std::string::npos) << log();
    EXPECT_EQ(log().find("answered before recording could start"), std::string::npos) << log();

    ::kill(pid, SIGTERM);
    EXPECT_EQ(test::waitForExit(pid, 10s), 0);
    forget(pid);
}

TEST_F(ProgramTest, FailedStartIsReportedOnStandardError) {
    test::TempDir blocker;
    const auto file = blocker.write("not-a-folder", "x");
    const pid_t pid = launch({}, file.string());
    EXPECT_EQ(test::waitForExit(pid, 10s), 1);
    forget(pid);
    EXPECT_EQ(readOrEmpty(temp_ / "output.txt").rfind("Quillora failed to start: ", 0), 0u)
        << readOrEmpty(temp_ / "output.txt");
}

// Without an X11 display (a Wayland session alone, or none at all) the program says what is missing and ends,
// instead of Qt aborting.
TEST_F(ProgramTest, WithoutAnX11SessionItSaysSoAndExits) {
    struct Case {
        const char* display;
        const char* what;
    };
    for (const auto& c : {Case{"", "no X11 display is reachable"}, Case{":65535", "no X11 display is reachable ("}}) {
        SCOPED_TRACE(c.display);
        display_ = c.display;
        fs::remove(temp_ / "output.txt");
        const pid_t pid = launch({});
        EXPECT_EQ(test::waitForExit(pid, 10s), 1);
        forget(pid);
        EXPECT_EQ(output().rfind(std::string("Quillora needs an X11 session: ") + c.what, 0), 0u) << output();
        EXPECT_EQ(output().find("Reinstalling"), std::string::npos);
    }
}

// A second launch whose request cannot be delivered (the lock's holder never listens) says so and fails.
TEST_F(ProgramTest, AnUndeliveredSecondLaunchFailsVisibly) {
    fs::create_directories(temp_ / "config" / "Quillora");
    const auto holder = linux::acquireFileInstanceLock(temp_ / "config" / "Quillora" / ".quillora-instance.lock");
    ASSERT_TRUE(holder);
    const pid_t pid = launch({"quillora://history"});
    EXPECT_EQ(test::waitForExit(pid, 20s), 1);
    forget(pid);
    EXPECT_EQ(output().rfind("Quillora is already running, but it could not be reached", 0), 0u) << output();
}

// A link planted where the lock goes is refused, and the file it points to keeps its bytes.
TEST_F(ProgramTest, ALinkInPlaceOfTheLockIsRefused) {
    fs::create_directories(temp_ / "config" / "Quillora");
    const auto precious = temp_.write("precious.txt", "the user's file");
    fs::create_symlink(precious, temp_ / "config" / "Quillora" / ".quillora-instance.lock");
    const pid_t pid = launch({});
    EXPECT_EQ(test::waitForExit(pid, 10s), 1);
    forget(pid);
    EXPECT_NE(output().find("is a symbolic link; remove it and start Quillora again"), std::string::npos) << output();
    EXPECT_EQ(readFile(precious), "the user's file");
}

// The first-run assistant opens at start until it is finished: on a fresh folder at its first page, with saved
// progress at the step that progress resolves to (and the log says where it resumes), and not at all once its
// completion marker is there and nothing it sets up is missing. This desktop grants the two X11 permissions and
// the private sound server the microphone, so the resolved step is the AI service's (no service is configured).
TEST_F(ProgramTest, TheFirstRunAssistantOpensAtStartUntilItIsFinished) {
    test::PrivatePulse pulse;
    pulse.start();
    const auto config = temp_ / "config" / "Quillora";
    const std::string title = "Quillora 首次啟動精靈";
    const std::string resuming = "Resuming onboarding from saved progress.";
    // The log is kept across starts: each start waits for its own status item.
    const auto start = [&] {
        const auto icons = logCount("Status item installed.");
        const pid_t pid = launch({}, {}, pulse.server());
        EXPECT_TRUE(test::eventually([&] { return logCount("Status item installed.") > icons; }, 20s)) << log();
        return pid;
    };
    const auto stop = [&](pid_t pid) {
        ::kill(pid, SIGTERM);
        EXPECT_EQ(test::waitForExit(pid, 10s), 0) << log();
        forget(pid);
        test::eventually([] { return !test::sharedTrayDesktop().holdsIcon(); }, 3s);
    };
    marksAssistantFinished_ = false;
    {
        SCOPED_TRACE("fresh folder");
        const pid_t pid = start();
        const auto window =
            test::runAndRead({"timeout", "20", "xdotool", "search", "--sync", "--onlyvisible", "--name", title});
        ASSERT_FALSE(window.empty()) << log();
        EXPECT_TRUE(test::eventually([&] { return test::showsBrightPixels(display_, std::stoul(window)); }, 10s));
        fs::create_directories(QUILLORA_SCREENSHOTS);
        test::sharedTrayDesktop().saveScreenshot(fs::path(QUILLORA_SCREENSHOTS) / "program-onboarding-first-start.png",
                                                 std::stoul(window));
        EXPECT_EQ(logCount(resuming), 0u) << log();
        stop(pid);
    }
    {
        SCOPED_TRACE("saved progress");
        writeFileAtomically(config / ".onboarding-progress.json",
                            R"({"connectionTestStatus":"notRun","lastStep":"loginItem","loginItemHandled":true,)"
                            R"("updatedAt":"2026-12-14T08:00:00Z","version":1,"welcomeSeen":true})");
        const pid_t pid = start();
        // The assistant follows the tray icon.
        EXPECT_TRUE(test::eventually(
            [&] { return logCount(resuming + " lastStep=loginItem, resumeStep=providerSettings") == 1u; }, 10s))
            << log();
        EXPECT_FALSE(
            test::runAndRead({"timeout", "20", "xdotool", "search", "--sync", "--onlyvisible", "--name", title})
                .empty())
            << log();
        stop(pid);
    }
    {
        SCOPED_TRACE("finished, service configured");
        marksAssistantFinished_ = true;
        // A service on the loopback needs no key, so the settings are complete.
        extraEnvironment_ = {"QUILLORA_OPENAI_API_BASE=http://127.0.0.1:9/v1"};
        const auto resumed = logCount(resuming);
        const auto refreshed = logCount("Audio input devices refreshed. source=startup");
        const pid_t pid = start();
        // The start's part behind the icon (the assistant's decision, then the microphones) has run, and the event
        // loop has turned since, so a window shown at start is mapped.
        ASSERT_TRUE(test::eventually(
            [&] { return logCount("Audio input devices refreshed. source=startup") > refreshed; }, 10s))
            << log();
        ASSERT_TRUE(test::eventually([] { return test::sharedTrayDesktop().holdsIcon(); }, 10s));
        EXPECT_EQ(test::runAndRead({"xdotool", "search", "--onlyvisible", "--name", title}), "");
        EXPECT_EQ(logCount(resuming), resumed) << log();
        stop(pid);
    }
}

// Busy threads, one per processor and one more, until it ends: a machine busy with other work.
class CpuLoad {
public:
    CpuLoad() {
        const unsigned count = std::max(2u, std::thread::hardware_concurrency() + 1);
        for (unsigned i = 0; i < count; ++i)
            threads_.emplace_back([](std::stop_token stop) {
                volatile std::uint64_t sink = 0;
                while (!stop.stop_requested())
                    for (int n = 0; n < 100000; ++n) sink = sink * 31 + n;
            });
    }

private:
    std::vector<std::jthread> threads_;
};

// The first-run assistant with saved progress opens again at every start of the program, on a loaded machine and
// right after the start, whether the program was ended and started again or replaced itself (its own restart).
TEST_F(ProgramTest, TheResumedAssistantOpensAtEveryStartUnderLoad) {
    test::PrivatePulse pulse;
    pulse.start();
    marksAssistantFinished_ = false;
    const auto config = temp_ / "config" / "Quillora";
    createOwnerOnlyDirectories(config);
    writeFileAtomically(config / ".onboarding-progress.json",
                        R"({"connectionTestStatus":"notRun","lastStep":"relaunch","loginItemHandled":true,)"
                        R"("updatedAt":"2026-12-14T08:00:00Z","version":1,"welcomeSeen":true})");
    const std::string title = "Quillora 首次啟動精靈";
    // The first start resumes after the restart step; each later one where the closed assistant left off.
    const std::string resumed = "Resuming onboarding from saved progress. lastStep=";
    CpuLoad load;
    pid_t running = -1;
    for (int start = 1; start <= 8; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        const auto before = logCount(resumed);
        const bool replaces = running > 0 && start % 2 == 0;
        const pid_t pid =
            launch(replaces ? std::vector<std::string>{"--replaces-pid=" + std::to_string(running)}
                            : std::vector<std::string>{},
                   {}, pulse.server());
        if (replaces) {
            // The old program ends while its replacement waits for it, as after the restart item.
            ::kill(running, SIGTERM);
            EXPECT_EQ(test::waitForExit(running, 30s), 0) << log();
            forget(running);
        }
        ASSERT_TRUE(test::eventually([&] { return logCount(resumed) > before; }, 60s)) << log() << output();
        const auto window =
            test::runAndRead({"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--name", title});
        EXPECT_FALSE(window.empty()) << "no assistant on screen\n" << log();
        if (start % 2 == 1 && start < 8) {
            running = pid; // replaced by the next start
            continue;
        }
        ::kill(pid, SIGTERM);
        EXPECT_EQ(test::waitForExit(pid, 30s), 0) << log();
        forget(pid);
        running = -1;
    }
}

} // namespace
} // namespace quillora
