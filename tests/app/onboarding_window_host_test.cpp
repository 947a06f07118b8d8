/*
 * Drives the real onboarding window host under a QApplication. It checks that closing and
 * reopening the assistant while its connection test runs keeps the same window, and that the
 * test's outcome is still saved. The connection test is replaced by HeldConnectionTest, which
 * blocks on a condition variable until the test thread releases it, so the run is in progress
 * across the close and the reopen. Saved progress is read back from the temporary folder to
 * confirm the outcome landed.
 */
#include "app/onboarding_window_host.h"
#include "onboarding/onboarding_progress.h"
#include "onboarding/window/onboarding_window.h"
#include "support/fake_login_item.h"
#include "support/qt_until.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace quillora {
namespace {

// Creates the QApplication once per process. argc and argv are static because QApplication keeps
// references to them, and the object is never deleted, so later tests in the same binary reuse it.
void ensureApplication() {
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "onboarding_window_host_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// Matches top-level widgets by object name and visibility, so a closed but still existing
// assistant is not found.
QWidget* visibleAssistant() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "onboardingWindow" && widget->isVisible())
            return widget;
    return nullptr;
}

// A connection test that answers only when the test lets it, and gives up when it is asked to stop.
class HeldConnectionTest {
public:
    // Sets running_ before waiting so the test can see the run has begun. The stop-token wait
    // returns false if a stop is requested before release, and that turns into an exception
    // instead of a result.
    std::pair<std::string, std::string> run(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        running_ = true;
        changed_.notify_all();
        if (!changed_.wait(lock, stop, [this] { return released_; }))
            throw std::runtime_error("stopped");
        return {"測試轉錄", "測試整理"};
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool running() {
        std::lock_guard lock(mutex_);
        return running_;
    }

private:
    std::mutex mutex_;
    // condition_variable_any is the type that offers a wait overload taking a std::stop_token.
    std::condition_variable_any changed_;
    bool running_ = false;
    bool released_ = false;
};

// The assistant closed while its connection test runs and opened again from the tray is the same assistant: the
// test's outcome reaches it and is saved.
TEST(OnboardingWindowHost, ReopeningDuringTheConnectionTestKeepsItsOutcome) {
    ensureApplication();
    test::TempDir folder;
    QuilloraPaths paths;
    paths.localDir = folder.path();
    paths.logFile = folder.path() / "quillora.log";
    paths.setupReminderMarker = folder.path() / ".setup-complete";
    paths.localSettings = folder.path() / "appsettings.Local.json";
    auto test = std::make_shared<HeldConnectionTest>();

    OnboardingWindowHost::Services services;
    services.paths = paths;
    services.logger = std::make_shared<QuilloraLogger>(paths, "1.0.6");
    services.loadConfig = [] { return AppConfig(); };
    services.loadLocalSettings = services.loadConfig;
    services.loginItem = std::make_shared<test::FakeLoginItem>();
    // The host's stop token is forwarded to the held test, so the host can end a run that was
    // never released.
    services.runConnectionTest = [test](std::stop_token stop) { return test->run(stop); };
    OnboardingWindowHost host(std::move(services));

    ASSERT_TRUE(host.show("connectionTest"));
    auto* first = qobject_cast<OnboardingWindow*>(visibleAssistant());
    ASSERT_TRUE(first);
    auto* start = first->findChild<QPushButton*>("onboardingPrimary");
    ASSERT_TRUE(start);
    start->click();
    // Waits until the runner is inside run, so the close happens while the test is blocked.
    ASSERT_TRUE(test::qtUntil([&] { return test->running(); }));
    first->close();
    ASSERT_EQ(visibleAssistant(), nullptr);

    ASSERT_TRUE(host.show("welcome"));
    EXPECT_EQ(visibleAssistant(), first) << "a new assistant replaced the one whose test runs";
    // Release comes only after the reopen, so the outcome has to reach the window that is shown
    // again.
    test->release();
    ASSERT_TRUE(test::qtUntil([&] {
        const auto saved = loadOnboardingProgress(paths);
        return saved && saved->connectionTestStatus == OnboardingConnectionTestStatus::succeeded;
    })) << "the test's outcome was dropped";
    auto* shown = qobject_cast<OnboardingWindow*>(visibleAssistant());
    ASSERT_TRUE(shown);
    // A succeeded test moves the flow on to tryRecording.
    EXPECT_EQ(shown->flow().currentStep(), OnboardingStep::tryRecording);
    host.shutDown();
}

} // namespace
} // namespace quillora
