// The first-run assistant: how long from asking for its welcome page to the first painted frame, and what one page
// rebuild costs, under Xvfb when the benchmark starts the application (offscreen when another did first).
#include "bench/qt_application.h"
#include "onboarding/window/onboarding_window.h"
#include "support/temp_dir.h"
#include "support/build_paths.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <memory>

namespace {

using namespace quillora;

// Installed as an event filter, it only notes that a Paint event reached the watched window.
// Returning false lets the event go on, so the window still paints normally.
class PaintWatch final : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// Every path points inside the temporary directory. Both config loaders return a default
// AppConfig, and the permission check always returns an all-true status, so the window's start
// depends only on what is set here.
OnboardingWindow::Services services(const test::TempDir& dir) {
    OnboardingWindow::Services result;
    result.flow.paths.localDir = dir.path();
    result.flow.paths.logFile = dir.path() / "quillora.log";
    result.flow.paths.setupReminderMarker = dir.path() / ".setup-complete";
    result.flow.logger = std::make_shared<QuilloraLogger>(result.flow.paths, "1.0.6");
    result.flow.loadConfig = [] { return AppConfig{}; };
    // The local-settings loader is a copy of the same default-returning lambda.
    result.flow.loadLocalSettings = result.flow.loadConfig;
    result.flow.permissions = [] { return OnboardingPermissionStatus{true, true, true}; };
    result.iconFolder = std::filesystem::path(QUILLORA_TEST_RESOURCES) / "icons";
    return result;
}

void BM_OnboardingWelcomeToFirstPaint(benchmark::State& state) {
    auto& app = bench::applicationOnXvfb();
    (void)app;
    test::TempDir dir;
    // The clock starts before the window is built, so each iteration times construction, show and
    // the wait for the first paint together. A fresh window and watch are made every time.
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        OnboardingWindow window(services(dir), OnboardingStep::welcome);
        PaintWatch watch;
        window.installEventFilter(&watch);
        window.show();
        // The wait is capped at 5000 ms, so a window that never paints yields an iteration of
        // about five seconds instead of a hang.
        while (!watch.painted && clock.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        // Manual time is in seconds: 12,000,000 ns elapsed becomes 0.012 s, reported as 12 ms.
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        window.hide();
    }
}
BENCHMARK(BM_OnboardingWelcomeToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// One window on the tryRecording step is built and shown once, and each iteration times only a
// `render()` of it.
void BM_OnboardingRender(benchmark::State& state) {
    bench::applicationOnXvfb();
    test::TempDir dir;
    OnboardingWindow window(services(dir), OnboardingStep::tryRecording);
    window.show();
    for (auto _ : state)
        window.render();
}
BENCHMARK(BM_OnboardingRender)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace
