/*
 * Builds and drives the floating dictation HUD, a single frameless panel whose labels, waveform
 * and rating row are refilled for each mode: recording, transcribing, correcting, completed and
 * error. Each show method stops the hide and hover timers, sets mode_, fills the labels through
 * fill() and setPreview(), then calls orderFront(), which sizes the panel for the mode and raises
 * it. The panel's top-center point lives in the settings and is rewritten whenever the user drags
 * the panel, but not while a layout moves it. Ratings go to the feedback store for the current
 * history entry, and while a rateable result shows, a polling hover timer keeps the panel opaque
 * and pauses its auto-hide. hide() clears all per-run state and then queues the release of fonts,
 * pool threads and heap.
 */
#include "app/hud/hud_controller.h"

#include "util/process_heap.h"

#include "app/hud/hud_texts.h"
#include "app/hud/hud_waveform_view.h"
#include "conversion/chinese/open_cc.h"
#include "history/history_service.h"
#include "ui/dark_action_button.h"
#include "ui/dark_theme.h"
#include "ui/frame_settings_file.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QSettings>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cstdio>

namespace quillora {

namespace {

// Settings keys for the panel's saved top-center point in global coordinates: x is the frame's
// horizontal middle and y its top edge.
const char* const kTopCenterX = "QuilloraHUDTopCenterX";
const char* const kTopCenterY = "QuilloraHUDTopCenterY";

// Builds a style-sheet color from 0..1 channels. Red, green and blue are scaled to 0..255 and
// truncated, while alpha is written as given; for example 0.4 red becomes 102 and 0.68 alpha stays
// 0.68.
QString rgba(double r, double g, double b, double a) {
    return QString("rgba(%1,%2,%3,%4)").arg(int(r * 255)).arg(int(g * 255)).arg(int(b * 255)).arg(a);
}

// Paints the rounded dark body; its radius follows the mode.
class HudPanel final : public QWidget {
public:
    // An always-on-top tool window that bypasses the X11 window manager and is shown without
    // activation, so it never takes keyboard focus from the application the user is typing in.
    HudPanel() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                      Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFocusPolicy(Qt::NoFocus);
        // The resting opacity. Hovering and a saved rating raise it to 1.0, and hide() sets it
        // back.
        setWindowOpacity(0.86);
    }
    // Corner radius in pixels. layoutPanel sets it for each mode and interpolates it while its
    // animation runs.
    double radius = 32;
    bool shaped = false; // cut to the rounded body: no compositor blends the transparent corners
    // Called on every drag step; the controller uses it to store the new top-center in the
    // settings.
    std::function<void()> onMovedByUser;

    // Unshaped, the mask is cleared and the transparent corners are left to blending. Shaped, the
    // window region is cut to the polygon of the rounded rectangle, so the corners are not part of
    // the window at all.
    void reshape() {
        if (!shaped) {
            clearMask();
            return;
        }
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius, radius);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }

protected:
    // Every size change, including each step of the layout animation, needs the mask recut to the
    // new rounded rectangle.
    void resizeEvent(QResizeEvent*) override { reshape(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The path is inset by half a pixel so the 1-pixel border stroke lies wholly inside the
        // widget instead of being half clipped at the edges.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        painter.fillPath(path, QColor::fromRgbF(0, 0, 0, 0.92f));
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.12f), 1));
        painter.drawPath(path);
    }
    // Stores the cursor's offset from the window origin. Moves keep that offset, so the panel does
    // not jump to put its corner under the pointer.
    void mousePressEvent(QMouseEvent*) override { dragFrom_ = QCursor::pos() - pos(); }
    void mouseMoveEvent(QMouseEvent*) override {
        // Only a move that follows a press drags the panel; a release clears the offset.
        if (!dragFrom_) return;
        move(QCursor::pos() - *dragFrom_);
        if (onMovedByUser) onMovedByUser();
    }
    void mouseReleaseEvent(QMouseEvent*) override { dragFrom_.reset(); }

private:
    std::optional<QPoint> dragFrom_;
};

// One line that ends in an ellipsis where it does not fit, instead of being cut mid-character.
class ElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // The shown string is elided again on every paint from the current contents width, so it
    // follows the panel's resizes.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
        painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shown);
    }
};

// Every HUD label is plain text, so transcribed text is never read as markup. Each one is
// left-aligned and vertically centered, with the theme's Traditional Chinese font at the given
// size and weight and a transparent background.
QLabel* makeLabel(const QString& text, int pointSize, QFont::Weight weight, const QString& color,
                  bool elided = false) {
    QLabel* label = elided ? new ElidedLabel(text) : new QLabel(text);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setTextFormat(Qt::PlainText);
    QFont font = dark_theme::traditionalChineseFont(label->font());
    font.setPointSize(pointSize);
    font.setWeight(weight);
    label->setFont(font);
    label->setStyleSheet("color: " + color + "; background: transparent;");
    return label;
}

// Normalises the text for the one-line preview and converts it with the shared OpenCC converter
// from "cn" to "tw". If the conversion throws, the error is logged to stderr and the normalised
// text is returned unconverted, so the preview still shows something.
std::string toTraditional(const std::string& text) {
    const std::string normalised = normalizedHUDPreviewText(text);
    try {
        return chinese::OpenCC::sharedConverter("cn", "tw").convert(normalised);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Quillora HUD preview conversion failed: %s\n", error.what());
        return normalised;
    }
}

} // namespace

// Builds the panel and all its widgets once; later modes only show, hide and refill them.
// settings_ is a reference that must stay valid for the controller's whole life.
HudController::HudController(std::shared_ptr<HudFeedbackStore> store, QSettings& settings)
    : store_(std::move(store)), settings_(settings) {
    auto* panel = new HudPanel;
    panel_ = panel;
    // This is only the starting size; layoutPanel sets the real frame for each mode.
    panel->resize(430, 64);
    panel->onMovedByUser = [this] {
        // A move made while layoutPanel runs comes from the HUD itself and must not overwrite the
        // user's saved position.
        if (layouting_) return;
        const QRect frame = panel_->geometry();
        // Storing the top-center keeps the panel centered on the same point when its width changes
        // between modes; for example a 430-wide frame at x 745 saves 960.
        settings_.setValue(kTopCenterX, frame.x() + frame.width() / 2);
        settings_.setValue(kTopCenterY, frame.y());
    };

    icon_ = makeLabel({}, 15, QFont::DemiBold, "white");
    icon_->setFixedSize(22, 22);
    icon_->setAlignment(Qt::AlignCenter);
    warning_ = makeLabel("⚠️", 13, QFont::Normal, "white");
    warning_->setToolTip("與轉錄伺服器的連線中斷，正在嘗試重新連線…");
    warning_->hide();
    prompt_ = makeLabel({}, 15, QFont::DemiBold, "white", true);
    // The Ignored horizontal policy lets a long prompt name shrink into whatever width is left
    // instead of widening the row, and ElidedLabel then ends it with an ellipsis.
    prompt_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    waveform_ = new HudWaveformView;
    metrics_ = makeLabel({}, 13, QFont::Medium, rgba(1, 1, 1, 0.68));
    preview_ = makeLabel({}, 14, QFont::Medium, rgba(1, 1, 1, 0.72));
    preview_->setWordWrap(true);
    preview_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    feedbackPrompt_ = makeLabel("這次結果如何？", 13, QFont::DemiBold, rgba(1, 1, 1, 0.7), true);
    good_ = new DarkActionButton("好", QColor::fromRgbF(0.2f, 0.56f, 0.34f, 0.86f),
                                 QColor::fromRgbF(0.18f, 0.48f, 0.3f, 0.94f), dark_theme::border(), Qt::white);
    bad_ = new DarkActionButton("不好", QColor::fromRgbF(0.62f, 0.2f, 0.22f, 0.86f),
                                QColor::fromRgbF(0.56f, 0.16f, 0.2f, 0.94f), dark_theme::border(), Qt::white);
    good_->setToolTip("將這筆結果標記成好並存進歷史記錄。");
    bad_->setToolTip("將這筆結果標記成不好並存進歷史記錄。");
    good_->setMinimumWidth(68);
    bad_->setMinimumWidth(84);
    // Clicks go straight to saveFeedback, which checks only for a history entry and a store, not
    // the mode checks of applyFeedbackKey.
    QObject::connect(good_, &QPushButton::clicked, this, [this] { saveFeedback(HistoryRating::good); });
    QObject::connect(bad_, &QPushButton::clicked, this, [this] { saveFeedback(HistoryRating::bad); });

    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    top->addWidget(icon_);
    top->addWidget(warning_);
    // Stretch factor 1 gives the prompt label all the spare width of the top row.
    top->addWidget(prompt_, 1);
    top->addWidget(waveform_);
    top->addWidget(metrics_);
    feedbackRow_ = new QWidget;
    auto* row = new QHBoxLayout(feedbackRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addStretch(1);
    row->addWidget(feedbackPrompt_);
    // The negative spacing item pulls the prompt text and the first button closer together than
    // the row's 10-pixel spacing.
    row->addSpacing(-2);
    row->addWidget(good_);
    row->addWidget(bad_);
    // The rating row stays hidden until showFeedbackRowIfPossible finds a store, rating enabled
    // and a history entry.
    feedbackRow_->hide();
    auto* stack = new QVBoxLayout(panel);
    // The HUD alone sizes its panel (per mode, and over the resize animation); the contents never push it.
    stack->setSizeConstraint(QLayout::SetNoConstraint);
    // The top margin given here is replaced for each mode in layoutPanel.
    stack->setContentsMargins(18, 18, 18, 14);
    stack->setSpacing(8);
    stack->addLayout(top);
    stack->addWidget(preview_);
    stack->addStretch(1);
    stack->addWidget(feedbackRow_);

    // The clock refreshes every 250 ms. Elapsed time is computed from recordingStartedAt_ rather
    // than by counting ticks, so a late tick does not make the shown time drift.
    elapsedTimer_.setInterval(250);
    QObject::connect(&elapsedTimer_, &QTimer::timeout, this, [this] { updateElapsed(); });
    hideTimer_.setSingleShot(true);
    QObject::connect(&hideTimer_, &QTimer::timeout, this, [this] { hide(); });
    // Polls the pointer every 50 ms. syncCompletedHoverState acts only when the pointer crosses
    // between inside and outside the panel.
    hoverTimer_.setInterval(50);
    QObject::connect(&hoverTimer_, &QTimer::timeout, this, [this] { syncCompletedHoverState(false); });
    // The pointer position comes from a replaceable function, which defaults to the global cursor
    // position.
    pointerLocator_ = [] { return QCursor::pos(); };
}

// Opens the settings file and passes the released object to the main constructor as a reference.
// ownedSettings_ then takes that same object, so this controller holds it, whereas settings passed
// in by reference stay with the caller.
HudController::HudController(std::shared_ptr<HudFeedbackStore> store, const std::filesystem::path& settingsFile,
                             const std::function<void(const std::string&)>& warn)
    : HudController(std::move(store), *openFrameSettings(settingsFile, warn).release()) {
    ownedSettings_.reset(&settings_);
}

// The panel is created without a Qt parent, so nothing else deletes it.
HudController::~HudController() { delete panel_.data(); }

// Maps the internal mode onto the coarser RecordingHud modes: correcting reports as completed,
// error reports as notice, and no mode reports as none.
RecordingHud::Mode HudController::mode() const {
    if (!mode_) return Mode::none;
    switch (*mode_) {
    case HudMode::recording: return Mode::recording;
    case HudMode::transcribing: return Mode::transcribing;
    case HudMode::correcting:
    case HudMode::completed: return Mode::completed;
    case HudMode::error: return Mode::notice;
    }
    return Mode::none;
}

QString HudController::metricsText() const { return metrics_->text(); }
QString HudController::previewText() const { return preview_->isVisible() || !preview_->isHidden() ? preview_->text() : QString(); }
QString HudController::feedbackPromptText() const { return feedbackPrompt_->text(); }
QString HudController::titleText() const { return prompt_->text(); }

// Sizes and places the panel for the current mode. The size depends on the mode and on whether
// rating is disabled. The position is the saved top-center when one is stored, otherwise the
// default top-center of the primary screen's available area.
void HudController::layoutPanel(bool animated) {
    layouting_ = true;
    // Each layout gets a new generation number, so the delayed end of an older, stopped animation
    // cannot clear layouting_ for a newer one.
    const unsigned generation = ++layoutGeneration_;
    if (layoutAnimation_) layoutAnimation_->stop(); // deletes itself and never reports an end
    const QSize size = hudPanelSize(mode_, ratingDisabled_);
    std::vector<QRect> areas;
    for (QScreen* screen : QGuiApplication::screens()) areas.push_back(screen->availableGeometry());
    // The fixed fallback area is used only when Qt lists no screens and there is no primary screen
    // either.
    QRect available = areas.empty() ? QRect(0, 0, 1920, 1080) : areas.front();
    if (QScreen* primary = QGuiApplication::primaryScreen()) available = primary->availableGeometry();
    QPoint topCenter = hudDefaultTopCenter(available);
    bool okX = false, okY = false;
    const double x = settings_.value(kTopCenterX).toDouble(&okX);
    const double y = settings_.value(kTopCenterY).toDouble(&okY);
    // A saved point is used only when both coordinates parse. The available area of the screen
    // containing that point replaces the primary one; a point on no screen (index -1) keeps the
    // primary area.
    if (okX && okY) {
        topCenter = QPoint(int(x), int(y));
        const int index = hudScreenForPoint(topCenter, areas, -1);
        if (index >= 0) available = areas[size_t(index)];
    }
    auto* panel = static_cast<HudPanel*>(panel_.data());
    // Having no mode counts as recording here, so a hidden panel is laid out with the recording
    // margins.
    const bool recording = !mode_ || *mode_ == HudMode::recording;
    // Recording shows a pill whose radius is half the height, for example 32 for a 64-high panel.
    // The other modes use 28, and with no mode the radius is 32.
    const double radius = recording && mode_ ? size.height() / 2.0 : (mode_ ? 28 : 32);
    // While recording, the single row is centered vertically: a 64-high panel gets (64 - 28) / 2 =
    // 18 as its top margin, and the margin never drops below 14.
    const int topInset = recording && mode_ ? std::max((size.height() - 28) / 2, 14) : 14;
    panel->layout()->setContentsMargins(18, topInset, 18, 14);
    // The preview wraps within the panel width minus the 18-pixel margins on both sides.
    preview_->setMaximumWidth(size.width() - 36);
    const QRect target = hudPanelFrame(topCenter, size, available);
    // Without animation, or while the panel is hidden, the frame, radius and mask are set at once
    // and layouting_ clears immediately.
    if (!animated || !panel->isVisible()) {
        panel->radius = radius;
        panel->setGeometry(target);
        panel->reshape();
        panel->update();
        layouting_ = false;
        return;
    }
    // Frame and corner radius move together over 0.18 s; the flag clears on the turn after the end, so the
    // last move is still taken as the HUD's own.
    const QRect from = panel->geometry();
    const double fromRadius = panel->radius;
    auto* animation = new QVariantAnimation(this);
    layoutAnimation_ = animation;
    animation->setDuration(180);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    QObject::connect(animation, &QVariantAnimation::valueChanged, panel, [=](const QVariant& value) {
        const double t = value.toDouble();
        // Each frame coordinate is interpolated and rounded; for example, halfway from x 100 to x
        // 200 gives 150.
        const auto mix = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
        panel->radius = fromRadius + (radius - fromRadius) * t;
        panel->setGeometry(QRect(mix(from.x(), target.x()), mix(from.y(), target.y()),
                                 mix(from.width(), target.width()), mix(from.height(), target.height())));
        panel->reshape();
        panel->update();
    });
    QObject::connect(animation, &QVariantAnimation::finished, this, [this, generation] {
        QTimer::singleShot(0, this, [this, generation] {
            if (generation == layoutGeneration_) layouting_ = false;
        });
    });
    // DeleteWhenStopped frees the animation both when it finishes and when the next layout or
    // hide() stops it.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Before a recording shows, makes sure the saved top-center lies on the screen the user records
// on. A saved point already on that screen stays; otherwise the default top-center of that
// screen's available area is saved. Without recordingScreen_ the primary screen's full geometry is
// used, and with neither the setting is left untouched.
void HudController::resetPositionForRecordingScreen() {
    std::optional<QRect> screen = recordingScreen_;
    if (!screen) {
        if (QScreen* primary = QGuiApplication::primaryScreen()) screen = primary->geometry();
    }
    if (!screen) return;
    bool okX = false, okY = false;
    const double x = settings_.value(kTopCenterX).toDouble(&okX);
    const double y = settings_.value(kTopCenterY).toDouble(&okY);
    QPoint point;
    if (okX && okY && screen->contains(QPoint(int(x), int(y)))) {
        point = QPoint(int(x), int(y));
    } else {
        QRect available = *screen;
        // The screen is found by matching its full geometry, which gives its available area. With
        // no match, the full rectangle is used.
        for (QScreen* s : QGuiApplication::screens())
            if (s->geometry() == *screen) available = s->availableGeometry();
        point = hudDefaultTopCenter(available);
    }
    settings_.setValue(kTopCenterX, point.x());
    settings_.setValue(kTopCenterY, point.y());
}

void HudController::orderFront(bool animated) {
    // The shaping choice is made only when the panel is about to appear. A probe that answers
    // false makes the panel cut its corners with the mask; with no probe the panel is never
    // shaped.
    if (!panel_->isVisible()) static_cast<HudPanel*>(panel_.data())->shaped = compositingProbe_ && !compositingProbe_();
    layoutPanel(animated);
    if (!panel_->isVisible()) panel_->show();
    panel_->raise();
}

// Shared finishing step for the modes after recording. It colors the icon, writes the recorded
// duration, last transcription and status into the metrics line, and swaps the waveform out.
void HudController::fill(const QString& iconColor, const QString& status, bool showPreview) {
    icon_->setStyleSheet("color: " + iconColor + "; background: transparent;");
    metrics_->setText(QString::fromStdString(formatHUDSummary(lastRecordingDuration_, lastTranscription_, status.toStdString())));
    preview_->setVisible(showPreview);
    waveform_->hide();
}

void HudController::setPreview(const std::string& text) {
    preview_->setText(QString::fromStdString(text));
}

// Starts the recording view and clears everything left from the previous run, so an old rating,
// hover state or hide countdown cannot act on this run. The position is reset first, so orderFront
// places the panel on the recording screen.
void HudController::show(const std::string& promptName) {
    resetPositionForRecordingScreen();
    hideTimer_.stop();
    stopCompletedHoverMonitoring();
    currentHistoryEntryID_.reset();
    currentFeedback_.reset();
    feedbackRow_->hide();
    updateFeedbackPromptLabel();
    lastTranscription_.reset();
    lastRecordingDuration_.reset();
    mode_ = HudMode::recording;
    connectionDegraded_ = false;
    warning_->hide();
    recordingStartedAt_ = std::chrono::steady_clock::now();
    updatePromptLabel(promptName);
    preview_->hide();
    waveform_->show();
    waveform_->reset();
    icon_->setText("●");
    icon_->setStyleSheet("color: " + rgba(1.0, 0.16, 0.12, 1) + "; background: transparent;");
    // Fills the clock right away, so the first 250 ms do not show the previous run's text.
    updateElapsed();
    elapsedTimer_.start();
    // Without animation, the recording pill appears directly in its final frame.
    orderFront(false);
}

void HudController::updateElapsed() {
    const double seconds = recordingStartedAt_
        ? std::chrono::duration<double>(std::chrono::steady_clock::now() - *recordingStartedAt_).count()
        : 0;
    metrics_->setText(QString::fromStdString(formatRecordingElapsed(seconds)));
}

void HudController::updatePromptLabel(const std::string& name) {
    prompt_->setText(QString::fromStdString(toTraditional(name)));
}

void HudController::updateRealtimeTranscription(const std::string& text) {
    // Kept only while the panel is visible and recording; later summaries and the completed
    // preview read it.
    if (panel_->isVisible() && mode_ == HudMode::recording) lastTranscription_ = text;
}

void HudController::pushLevel(double level) {
    // Levels that arrive after the recording mode ends, or after hide(), are dropped.
    if (panel_->isVisible() && mode_ == HudMode::recording) waveform_->push(level);
}

void HudController::showTranscribing() {
    elapsedTimer_.stop();
    hideTimer_.stop();
    stopCompletedHoverMonitoring();
    // Freezes the recorded duration for the summary line before the start time is cleared.
    if (recordingStartedAt_)
        lastRecordingDuration_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - *recordingStartedAt_).count();
    recordingStartedAt_.reset();
    mode_ = HudMode::transcribing;
    prompt_->setText("正在轉錄");
    icon_->setText("〰");
    // fill() reads lastTranscription_, so the live transcript is held back from this summary and
    // then restored, and a later completion can still show it.
    const auto saved = lastTranscription_;
    lastTranscription_.reset();
    fill(rgba(0.62, 0.56, 0.95, 1), "轉錄中", true);
    lastTranscription_ = saved;
    setPreview("正在把語音轉成文字...");
    preview_->setStyleSheet("color: " + rgba(1, 1, 1, 0.7) + "; background: transparent;");
    orderFront();
}

void HudController::showTranscription(const std::string& text) {
    hideTimer_.stop();
    stopCompletedHoverMonitoring();
    mode_ = HudMode::correcting;
    lastTranscription_ = text;
    prompt_->setText("正在校正");
    icon_->setText("✎");
    fill(rgba(0.4, 0.72, 1.0, 1), "校正中 · Enter 略過", true);
    setPreview(toTraditional(text));
    preview_->setStyleSheet("color: " + rgba(1, 1, 1, 0.78) + "; background: transparent;");
    orderFront();
}

void HudController::showLocalAssistPreview(const std::string& text, LocalAssistPreviewKind kind) {
    // Only while the run waits for its cloud result: never over a recording or a finished HUD.
    if (mode_ != HudMode::transcribing && mode_ != HudMode::correcting) return;
    // Chooses one of three status texts from kind and correcting, and appends the Enter hint only
    // when acceptsEnter is set. A corrected preview is shown as multi-line text as it is; an
    // uncorrected one goes through the one-line Traditional conversion.
    const bool corrected = kind.kind == LocalAssistPreviewKind::Kind::corrected;
    std::string status = corrected ? "等待雲端確認" : (kind.correcting ? "校正中" : "等待雲端");
    if (kind.acceptsEnter) status += " · Enter 直接輸出";
    hideTimer_.stop();
    stopCompletedHoverMonitoring();
    // Both kinds switch to correcting, which still lets later local previews through and lets
    // showCompleted use lastTranscription_.
    mode_ = HudMode::correcting;
    lastTranscription_ = text;
    // A preview has no history entry yet, so any rating row left from an earlier state is hidden.
    feedbackRow_->hide();
    if (corrected) {
        prompt_->setText("裝置端校正完成");
        icon_->setText("✦");
        fill(rgba(0.78, 0.62, 1.0, 1), QString::fromStdString(status), true);
        setPreview(normalizedHUDMultilinePreviewText(text));
        preview_->setStyleSheet("color: " + rgba(1, 1, 1, 0.82) + "; background: transparent;");
    } else {
        prompt_->setText("裝置端轉錄");
        icon_->setText("✎");
        fill(rgba(0.4, 0.72, 1.0, 1), QString::fromStdString(status), true);
        setPreview(toTraditional(text));
        preview_->setStyleSheet("color: " + rgba(1, 1, 1, 0.78) + "; background: transparent;");
    }
    orderFront();
}

void HudController::showFeedbackRowIfPossible() {
    feedbackRow_->setVisible(store_ && !ratingDisabled_ && currentHistoryEntryID_.has_value());
}

// An empty history entry ID means no entry, which leaves out both the rating row and hover
// monitoring. loadFeedbackState reads any rating already saved for the entry, so the labels show
// it from the start.
void HudController::showCorrectedText(const HUDCompletionContext& context) {
    hideTimer_.stop();
    stopCompletedHoverMonitoring();
    mode_ = HudMode::correcting;
    currentHistoryEntryID_ = context.historyEntryID.empty() ? std::nullopt : std::optional(context.historyEntryID);
    loadFeedbackState();
    lastTranscription_ = context.outputText;
    prompt_->setText("正在輸入");
    icon_->setText("✦");
    fill(rgba(0.78, 0.62, 1.0, 1), "輸入中", true);
    setPreview(normalizedHUDMultilinePreviewText(context.outputText));
    preview_->setStyleSheet("color: " + rgba(1, 1, 1, 0.82) + "; background: transparent;");
    showFeedbackRowIfPossible();
    updateFeedbackPromptLabel();
    orderFront();
    startCompletedHoverMonitoringIfNeeded();
}

void HudController::showCompleted(std::int64_t durationMs) {
    // A duration below 1 ms, or no transcript with visible text, hides the HUD instead of showing
    // an empty result. Otherwise the hide countdown runs for durationMs (2500 gives 2.5 s), and
    // hovering pauses it.
    if (durationMs < 1 || !lastTranscription_ || normalizedHUDPreviewText(*lastTranscription_).empty()) {
        hide();
        return;
    }
    mode_ = HudMode::completed;
    prompt_->setText("已完成");
    icon_->setText("✔");
    fill(rgba(0.3, 0.86, 0.48, 1), "已完成", true);
    setPreview(normalizedHUDMultilinePreviewText(*lastTranscription_));
    preview_->setStyleSheet("color: " + rgba(1, 1, 1, 0.78) + "; background: transparent;");
    showFeedbackRowIfPossible();
    updateFeedbackPromptLabel();
    orderFront();
    startHideTimer(double(durationMs) / 1000);
    startCompletedHoverMonitoringIfNeeded();
}

// Clears the previous run's rating state, then shows the text in orange for durationMs; a duration
// below 1 ms just hides the HUD.
void HudController::showNotice(const std::string& text, std::int64_t durationMs) {
    if (durationMs < 1) {
        hide();
        return;
    }
    elapsedTimer_.stop();
    hideTimer_.stop();
    stopCompletedHoverMonitoring();
    currentHistoryEntryID_.reset();
    currentFeedback_.reset();
    feedbackRow_->hide();
    updateFeedbackPromptLabel();
    // When a notice interrupts a recording, the duration up to this moment is kept for the summary
    // line, unless one was already kept.
    if (recordingStartedAt_ && !lastRecordingDuration_)
        lastRecordingDuration_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - *recordingStartedAt_).count();
    recordingStartedAt_.reset();
    mode_ = HudMode::error;
    prompt_->setText("沒有輸出");
    icon_->setText("⚠");
    const QString orange = rgba(1.0, 0.584, 0.0, 0.92);
    fill(orange, "略過", true);
    setPreview(text);
    preview_->setStyleSheet("color: " + orange + "; background: transparent;");
    orderFront();
    startHideTimer(double(durationMs) / 1000);
}

void HudController::setConnectionDegraded(bool degraded) {
    // The warning appears only while recording; a degraded report in any other mode clears it.
    connectionDegraded_ = mode_ == HudMode::recording && degraded;
    warning_->setVisible(connectionDegraded_);
}

// Resets every per-run field, so the next show starts clean. It also stops a running layout
// animation, so it cannot move the panel after it is hidden.
void HudController::hide() {
    elapsedTimer_.stop();
    hideTimer_.stop();
    stopCompletedHoverMonitoring();
    currentHistoryEntryID_.reset();
    currentFeedback_.reset();
    feedbackRow_->hide();
    updateFeedbackPromptLabel();
    connectionDegraded_ = false;
    warning_->hide();
    recordingStartedAt_.reset();
    lastRecordingDuration_.reset();
    lastTranscription_.reset();
    mode_.reset();
    if (layoutAnimation_) layoutAnimation_->stop();
    layouting_ = false;
    // Returns to the resting opacity, in case hovering or a saved rating left it at 1.0.
    panel_->setWindowOpacity(0.86);
    const bool wasShown = panel_->isVisible();
    panel_->hide();
    waveform_->reset();
    metrics_->clear();
    preview_->clear();
    // The HUD going away ends what the user sees of a dictation: its buffers and the run's go back to the system,
    // and so do its fonts, once the labels' pending layouts, which shape text with them, are done. Qt keeps every
    // font engine it opened for the life of the process; for the CJK faces the HUD draws with, that is FreeType's
    // tables of 65,000 glyphs and the shaper's copies of the layout tables, about 2.5 MB of heap. The next text
    // drawn opens them again, a few milliseconds once per dictation, and the pages of their files and of the text
    // engine's libraries come back from the file cache. The painter fills the HUD's large areas on Qt's shared
    // thread pool, a thread a core, whose idle threads would keep their stacks for half a minute: they end now, and
    // the next show's painting starts them again.
    if (wasShown) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                // If a show comes before this queued call runs, the cleanup is skipped and the
                // visible HUD keeps its fonts.
                if (panel_->isVisible())
                    return;
                QFont::cleanup();
                QThreadPool::globalInstance()->waitForDone(0);
                releaseFreedHeap();
                releaseTextEngineFilePages();
            },
            Qt::QueuedConnection);
    }
}

// Remembers the duration, so leaving the panel after hovering restarts the full countdown. The
// seconds become milliseconds; for example 2.5 gives 2500.
void HudController::startHideTimer(double seconds) {
    currentHideSeconds_ = seconds;
    hideTimer_.start(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
}

bool HudController::applyFeedbackKey(HistoryRating rating) {
    // A rating key counts only while a result with a history entry is visible in correcting or
    // completed mode; false tells the caller that nothing was rated.
    if (!store_ || !panel_->isVisible() || ratingDisabled_ || !currentHistoryEntryID_ ||
        (mode_ != HudMode::correcting && mode_ != HudMode::completed))
        return false;
    saveFeedback(rating);
    return true;
}

// Builds a fresh record with the chosen rating, carrying over the saved category (trimmed, and
// dropped when blank) and the saved note, and stamps it with the current UTC time in ISO form. The
// saved state is read first if it has not been loaded yet.
void HudController::saveFeedback(HistoryRating rating) {
    if (!currentHistoryEntryID_ || !store_) return;
    if (!currentFeedback_) loadFeedbackState();
    HistoryFeedback feedback;
    feedback.rating = rating;
    if (currentFeedback_) {
        if (currentFeedback_->category) {
            const QString trimmed = QString::fromStdString(*currentFeedback_->category).trimmed();
            if (!trimmed.isEmpty()) feedback.category = trimmed.toStdString();
        }
        feedback.note = currentFeedback_->note;
    }
    feedback.updatedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    try {
        store_->saveFeedback(*currentHistoryEntryID_, feedback);
    } catch (const UnreadableRatingFile& error) {
        QApplication::beep();
        std::fprintf(stderr, "Quillora HUD feedback not saved: %s\n", error.what());
        feedbackPrompt_->setText(UnreadableRatingFile::kRefusal);
        feedbackPrompt_->setStyleSheet("color: " + rgba(1.0, 0.78, 0.45, 0.94) + "; background: transparent;");
        return;
    } catch (const std::exception& error) {
        QApplication::beep();
        std::fprintf(stderr, "Quillora HUD feedback save failed: %s\n", error.what());
        return;
    }
    // Only a successful save changes the rating state that is shown.
    currentFeedback_ = feedback;
    updateFeedbackPromptLabel();
    // Treated as hovering until the hover timer sees the real pointer; outside, the countdown then starts afresh.
    hoveringCompleted_ = true;
    panel_->setWindowOpacity(1.0);
    hideTimer_.stop();
}

void HudController::stopCompletedHoverMonitoring() {
    hoverTimer_.stop();
    hoveringCompleted_ = false;
}

void HudController::startCompletedHoverMonitoringIfNeeded() {
    stopCompletedHoverMonitoring();
    // Hover monitoring runs only when rating is possible. The first sync is forced, so opacity and
    // the hide countdown match where the pointer is right now.
    if ((mode_ != HudMode::correcting && mode_ != HudMode::completed) || !currentHistoryEntryID_ || ratingDisabled_ ||
        !store_)
        return;
    hoverTimer_.start();
    syncCompletedHoverState(true);
}

void HudController::syncCompletedHoverState(bool force) {
    if ((mode_ != HudMode::correcting && mode_ != HudMode::completed) || !panel_->isVisible() ||
        !currentHistoryEntryID_)
        return;
    const bool inside = panelContains(pointerLocator_());
    // Unless forced, it acts only when the pointer crosses between inside and outside, so the
    // countdown is not restarted every 50 ms.
    if (force || inside != hoveringCompleted_) applyCompletedHoverState(inside);
}

void HudController::applyCompletedHoverState(bool hovering) {
    hoveringCompleted_ = hovering;
    panel_->setWindowOpacity(hovering ? 1.0 : 0.86);
    // Leaving the panel restarts the full countdown only in completed mode; in correcting mode no
    // countdown runs.
    if (hovering) hideTimer_.stop();
    else if (mode_ == HudMode::completed) startHideTimer(currentHideSeconds_);
}

bool HudController::panelContains(const QPoint& globalLocation) const {
    // frameGeometry is in global coordinates and includes any window frame.
    return panel_->frameGeometry().contains(globalLocation);
}

// Decides what user input elsewhere does to the HUD; it answers true only when a click was used to
// request the quiet realtime stop. During a degraded recording, a mouse-down on the panel asks for
// that stop, and one outside the panel does nothing. On a result, a click outside hides the HUD,
// and any other input hides only a completed result.
bool HudController::hideCompletedForUserInput(UserInput input, std::optional<QPoint> globalLocation) {
    const bool mouseDown = input == UserInput::mouseDown;
    if (mode_ == HudMode::recording && connectionDegraded_ && panel_->isVisible() && mouseDown) {
        if (!globalLocation || !panelContains(*globalLocation)) return false;
        if (onRequestQuietRealtimeStop) onRequestQuietRealtimeStop();
        return true;
    }
    if (!panel_->isVisible() || (mode_ != HudMode::correcting && mode_ != HudMode::completed)) return false;
    if (mouseDown) {
        if (globalLocation && panelContains(*globalLocation)) {
            // The click reaches the panel (its buttons work) and the HUD stays.
            hoveringCompleted_ = true;
            panel_->setWindowOpacity(1.0);
            hideTimer_.stop();
        } else {
            hide();
        }
        return false;
    }
    if (mode_ == HudMode::completed) hide();
    return false;
}

void HudController::loadFeedbackState() {
    // Earlier state is dropped first, so a failed read leaves no rating rather than the previous
    // entry's rating.
    currentFeedback_.reset();
    if (currentHistoryEntryID_ && store_) {
        try {
            currentFeedback_ = store_->feedback(*currentHistoryEntryID_);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Quillora HUD feedback load failed: %s\n", error.what());
        }
    }
    updateFeedbackPromptLabel();
}

void HudController::updateFeedbackPromptLabel() {
    // The rating is encoded as 0 for none, 1 for good and 2 for bad. The prompt text, its color
    // and the check mark on the chosen button all follow it, and updateGeometry lets the layout
    // widen a button for its check mark.
    const int rating = currentFeedback_ && currentFeedback_->rating
        ? (*currentFeedback_->rating == HistoryRating::good ? 1 : 2) : 0;
    if (rating == 2) {
        feedbackPrompt_->setText("已標記：不好");
        feedbackPrompt_->setStyleSheet("color: " + rgba(1.0, 0.7, 0.72, 0.94) + "; background: transparent;");
    } else if (rating == 1) {
        feedbackPrompt_->setText("已標記：好");
        feedbackPrompt_->setStyleSheet("color: " + rgba(0.6, 0.92, 0.7, 0.92) + "; background: transparent;");
    } else {
        feedbackPrompt_->setText("這次結果如何？");
        feedbackPrompt_->setStyleSheet("color: " + rgba(1, 1, 1, 0.7) + "; background: transparent;");
    }
    good_->setText(rating == 1 ? "✓ 好" : "好");
    bad_->setText(rating == 2 ? "✓ 不好" : "不好");
    good_->updateGeometry();
    bad_->updateGeometry();
}

} // namespace quillora
