#pragma once

#include "app/hud/hud_geometry.h"
#include "app/hud/recording_hud.h"
#include "config/history_records.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QLabel;
class QVariantAnimation;
class QSettings;


namespace quillora {

class DarkActionButton;
class HudWaveformView;

// Reads and saves the rating of a history entry; throws on failure, UnreadableRatingFile (history/history_service.h)
// when the run's earlier rating file does not read and is kept instead of saved over.
class HudFeedbackStore {
public:
    virtual ~HudFeedbackStore() = default;
    virtual std::optional<HistoryFeedback> feedback(const std::string& entryID) = 0;
    virtual void saveFeedback(const std::string& entryID, const HistoryFeedback& feedback) = 0;
};

// The floating recording HUD: a frameless, translucent tool window that never takes focus, at the top centre
// of the screen the user works on. Main thread only.
class HudController final : public QObject, public RecordingHud {
public:
    // `store` may be absent: the rating row then stays hidden.
    HudController(std::shared_ptr<HudFeedbackStore> store, QSettings& settings);
    // Keeps the saved position in an INI file of its own; `warn` hears why a file that cannot be used is left alone.
    HudController(std::shared_ptr<HudFeedbackStore> store, const std::filesystem::path& settingsFile,
                  const std::function<void(const std::string&)>& warn = {});
    ~HudController() override;

    Mode mode() const override;
    void show(const std::string& promptName) override;
    void showTranscribing() override;
    void showCompleted(std::int64_t durationMs) override;
    void showNotice(const std::string& text, std::int64_t durationMs) override;
    void showTranscription(const std::string& text) override;
    void showLocalAssistPreview(const std::string& text, LocalAssistPreviewKind kind) override;
    void updateRealtimeTranscription(const std::string& text) override;
    void showCorrectedText(const HUDCompletionContext& context) override;
    void setRatingDisabled(bool disabled) override { ratingDisabled_ = disabled; }
    void setConnectionDegraded(bool degraded) override;
    void hide() override;

    void pushLevel(double level);
    // The prompt's name as the title, on one line in Traditional Chinese; also while recording or hidden.
    void updatePromptLabel(const std::string& name) override;
    bool applyFeedbackKey(HistoryRating rating);

    // Input the global event watcher reports while the HUD is up. `globalLocation` is in global desktop
    // coordinates (top-left origin, as X11 reports them). Returns true when the HUD consumed the event.
    enum class UserInput { mouseDown, keyDown, modifiersChanged };
    bool hideCompletedForUserInput(UserInput input, std::optional<QPoint> globalLocation);
    // Run when the user clicks a recording HUD whose realtime connection is degraded.
    std::function<void()> onRequestQuietRealtimeStop;
    // Where the pointer is; replaceable so tests need not move the real pointer.
    void setPointerLocator(std::function<QPoint()> locator) { pointerLocator_ = std::move(locator); }
    bool isPointerHoveringCompletedHUD() const { return hoveringCompleted_; }
    bool isHideTimerRunning() const { return hideTimer_.isActive(); }
    bool isHoverMonitoring() const { return hoverTimer_.isActive(); }
    void setRecordingScreen(std::optional<QRect> screen) { recordingScreen_ = screen; }
    // Whether a compositing manager runs now, asked each time the HUD appears. Without one a translucent window
    // shows black where it is transparent, so the panel is cut to its rounded shape. Unset: taken as running.
    void setCompositingProbe(std::function<bool()> probe) { compositingProbe_ = std::move(probe); }

    std::optional<HudMode> hudMode() const { return mode_; }
    // True while the HUD itself resizes or moves the panel, its animation included.
    bool isLayouting() const { return layouting_; }
    QString titleText() const;
    QWidget* panel() const { return panel_; }
    QString metricsText() const;
    QString previewText() const;
    QString feedbackPromptText() const;
    HudWaveformView* waveform() const { return waveform_; }

private:
    // Sizes and places the panel for the mode; a visible panel glides to its new frame.
    void layoutPanel(bool animated);
    void resetPositionForRecordingScreen();
    void fill(const QString& iconColor, const QString& status, bool showPreview);
    void setPreview(const std::string& text);
    void updateElapsed();
    void startHideTimer(double seconds);
    void startCompletedHoverMonitoringIfNeeded();
    void stopCompletedHoverMonitoring();
    void syncCompletedHoverState(bool force);
    void applyCompletedHoverState(bool hovering);
    bool panelContains(const QPoint& globalLocation) const;
    void saveFeedback(HistoryRating rating);
    void loadFeedbackState();
    void updateFeedbackPromptLabel();
    void showFeedbackRowIfPossible();
    void orderFront(bool animated = true);

    std::shared_ptr<HudFeedbackStore> store_;
    std::unique_ptr<QSettings> ownedSettings_;
    QSettings& settings_;
    QPointer<QWidget> panel_;
    QWidget* content_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* warning_ = nullptr;
    QLabel* prompt_ = nullptr;
    QLabel* metrics_ = nullptr;
    QLabel* preview_ = nullptr;
    QWidget* feedbackRow_ = nullptr;
    QLabel* feedbackPrompt_ = nullptr;
    DarkActionButton* good_ = nullptr;
    DarkActionButton* bad_ = nullptr;
    HudWaveformView* waveform_ = nullptr;
    QTimer elapsedTimer_;
    QTimer hideTimer_;
    QTimer hoverTimer_;
    std::function<QPoint()> pointerLocator_;
    std::function<bool()> compositingProbe_;
    double currentHideSeconds_ = 0;
    bool hoveringCompleted_ = false;

    std::optional<HudMode> mode_;
    std::optional<QRect> recordingScreen_;
    std::optional<std::chrono::steady_clock::time_point> recordingStartedAt_;
    std::optional<double> lastRecordingDuration_;
    std::optional<std::string> lastTranscription_;
    std::optional<std::string> currentHistoryEntryID_;
    std::optional<HistoryFeedback> currentFeedback_;
    bool ratingDisabled_ = false;
    bool connectionDegraded_ = false;
    bool layouting_ = false;
    QPointer<QVariantAnimation> layoutAnimation_;
    unsigned layoutGeneration_ = 0;
};

} // namespace quillora
