#pragma once

#include "config/quillora_paths.h"
#include "health/health_check_records.h"
#include "health/system_health_check.h"
#include "os/file_revealer.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

class QLabel;
class QScrollArea;
class QTextEdit;
class QVBoxLayout;
class QWidget;

namespace quillora {

class DarkActionButton;
class ForegroundWindowPresentation;
class HealthCheckRowView;

// One health check run: reports snapshots through the callback (on the run's thread) and returns the final
// one; `stop` cancels it.
using HealthCheckRunner = std::function<HealthCheckState(const HealthCheckUpdate& onUpdate, std::stop_token stop)>;

// The health check panel: a floating tool window that runs the system health check on every opening and
// shows its rows, details and overall status. Lives on the GUI thread; each run works on a thread of its own
// and hands its snapshots back through queued calls, tagged with the run's number so that a superseded or
// closed run changes nothing.
class ConnectionTestWindowController : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        QuilloraPaths paths;
        HealthCheckRunner run;
        std::shared_ptr<FileRevealer> revealer;
        std::function<void(const std::filesystem::path&)> openFolder;
    };

    // Builds the hidden panel; starts nothing. `onClose` runs once, when the panel closes.
    ConnectionTestWindowController(Dependencies dependencies, std::function<void()> onClose);
    // Stops the runs still going and waits for their threads.
    ~ConnectionTestWindowController() override;

    QWidget* window() const;
    // Starts a fresh run; one in progress is asked to stop and its later snapshots are dropped.
    void startHealthCheck();
    // The opener's presentation, finished when the panel closes.
    void setForegroundPresentation(std::unique_ptr<ForegroundWindowPresentation> presentation);

    // Renders a state (rows, details, retry, status line).
    void updateState(const HealthCheckState& state);
    const HealthCheckState& currentHealthState() const { return currentHealthState_; }
    bool isRunning() const { return runID_ != 0; }

    void openLogFolder();
    void retryHealthCheck();
    void closeWindow();

    HealthCheckRowView* prefRowView() const { return prefRowView_; }
    HealthCheckRowView* promptRowView() const { return promptRowView_; }
    HealthCheckRowView* apiSectionRowView() const { return apiSectionRowView_; }
    const std::vector<HealthCheckRowView*>& profileRowViews() const { return profileRowViews_; }

private:
    class Panel;

    void buildInterface();
    void refreshRows();
    void syncProfileRowCount(std::size_t count);
    void applyFromRun(std::uint64_t runID, const HealthCheckState& state, bool final);
    void windowWillClose();
    void reapFinishedRuns();

    Dependencies dependencies_;
    std::function<void()> onClose_;
    HealthCheckState currentHealthState_;
    std::uint64_t runID_ = 0;     // the run whose snapshots are applied; 0: none
    std::uint64_t lastRunID_ = 0; // numbers are never reused
    struct Run {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<Run> runs_; // the current run last; earlier ones are stopping
    bool closed_ = false;

    Panel* window_ = nullptr; // owned: a top-level widget deleted with the controller
    QLabel* titleLabel_ = nullptr;
    QLabel* subtitleLabel_ = nullptr;
    QLabel* statusMessageLabel_ = nullptr;
    QScrollArea* scrollView_ = nullptr;
    QVBoxLayout* stackView_ = nullptr;
    QTextEdit* detailsTextView_ = nullptr;
    HealthCheckRowView* prefRowView_ = nullptr;
    HealthCheckRowView* promptRowView_ = nullptr;
    HealthCheckRowView* apiSectionRowView_ = nullptr;
    std::vector<HealthCheckRowView*> profileRowViews_;
    DarkActionButton* openLogButton_ = nullptr;
    DarkActionButton* retryButton_ = nullptr;
    DarkActionButton* closeButton_ = nullptr;
    std::unique_ptr<ForegroundWindowPresentation> foregroundPresentation_;
};

} // namespace quillora
