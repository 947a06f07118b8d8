/*
 * Drives the health check window. It builds a dark-themed panel with three fixed rows plus one row
 * per prompt document, runs the check on a background thread, and shows each snapshot the run
 * publishes. startHealthCheck stops earlier runs, starts a jthread under a new run id, and posts
 * snapshots back to the GUI thread as queued calls. applyFromRun drops snapshots from stale runs
 * or after close and passes the rest to updateState, which redraws rows, details, the status line
 * and the retry button. Every way of closing the panel reaches windowWillClose, and the destructor
 * joins the threads before deleting the panel.
 */
#include "health/window/connection_test_window_controller.h"

#include "health/health_check_presentation.h"
#include "health/window/health_check_row_view.h"
#include "ui/dark_action_button.h"
#include "ui/dark_theme.h"
#include "ui/panels.h"
#include "ui/text_views.h"
#include "ui/window_presentation.h"
#include "ui/window_close_shortcut.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include <system_error>

namespace quillora {

namespace {

// Passes an explicit length because a string_view need not be null-terminated.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Plain-text format keeps a label from treating the file names and error texts it shows as markup.
QLabel* makeLabel(const QString& text, int pointSize, QFont::Weight weight, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = dark_theme::traditionalChineseFont(label->font());
    font.setPointSize(pointSize);
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// A one-pixel line drawn in the palette's window colour; without autoFillBackground it would not
// be painted.
QFrame* makeSeparator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, dark_theme::subtleBorder());
    line->setPalette(palette);
    return line;
}

DarkActionButton* makeButton(const char* objectName, const QString& title, const QColor& fill,
                             std::optional<QColor> pressedFill, int width, QWidget* parent) {
    auto* button = new DarkActionButton(title, fill, pressedFill, dark_theme::border(), dark_theme::primaryText(), 32,
                                        16, 13, parent);
    button->setObjectName(objectName);
    button->setFixedSize(width, 32);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

constexpr const char* kTitle = "Quillora 系統設定與連線健檢";
constexpr const char* kSubtitle = "自動診斷本機設定檔、提示詞與 AI 伺服器之連線狀態。";

} // namespace

// The top-level panel: tells the controller when it closes, by any road (title bar, Ctrl+W, the button).
class ConnectionTestWindowController::Panel final : public QWidget {
public:
    // A tool window that stays on top, sized 720×540 and centred on the primary screen's available
    // area. Without a primary screen it keeps its default position.
    explicit Panel(ConnectionTestWindowController& owner)
        : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint), owner_(owner) {
        setObjectName("connectionTestWindow");
        setWindowTitle("Quillora - 系統健檢與連線測試");
        resize(720, 540);
        setMinimumSize(640, 460);
        if (const auto* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), size());
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
        // The dark palette under everything the panel does not paint itself (scroll bars, text cursor).
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, dark_theme::windowBackground());
        palette.setColor(QPalette::Base, dark_theme::rowBackground());
        palette.setColor(QPalette::Button, dark_theme::rowBackground());
        palette.setColor(QPalette::Light, dark_theme::border());
        palette.setColor(QPalette::Midlight, dark_theme::border());
        palette.setColor(QPalette::Mid, dark_theme::subtleBorder());
        palette.setColor(QPalette::Dark, dark_theme::windowBackground());
        palette.setColor(QPalette::Shadow, dark_theme::windowBackground());
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(role, dark_theme::primaryText());
        setPalette(palette);
        // The shortcut closes the panel through the same close event as the title bar, so it also
        // reaches windowWillClose.
        installWindowCloseShortcut(this);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        // The owner is told on every close event, and windowWillClose ignores repeats after the
        // first.
        QWidget::closeEvent(event);
        owner_.windowWillClose();
    }

private:
    ConnectionTestWindowController& owner_;
};

// The panel has no parent, so the controller owns it and deletes it in its destructor.
ConnectionTestWindowController::ConnectionTestWindowController(Dependencies dependencies, std::function<void()> onClose)
    : dependencies_(std::move(dependencies)), onClose_(std::move(onClose)) {
    window_ = new Panel(*this);
    buildInterface();
}

ConnectionTestWindowController::~ConnectionTestWindowController() {
    // Every run is asked to stop before the vector is cleared and the jthreads join, so all runs
    // wind down together rather than one after another.
    for (auto& run : runs_)
        run.thread.request_stop();
    runs_.clear(); // joins: a stopped run ends promptly
    // The presentation is released before the window it presents is deleted.
    foregroundPresentation_.reset();
    delete window_;
}

QWidget* ConnectionTestWindowController::window() const {
    return window_;
}

// Builds the panel once: a gradient view holding the title, subtitle, scrolling row stack, details
// text, status line and buttons. The stack ends in a stretch, so rows are inserted at count() - 1
// to stay above it.
void ConnectionTestWindowController::buildInterface() {
    auto* outer = new QVBoxLayout(window_);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new GradientBackgroundView(window_);
    outer->addWidget(content);

    titleLabel_ = makeLabel(kTitle, 18, QFont::Bold, dark_theme::primaryText(), content);
    subtitleLabel_ = makeLabel(kSubtitle, 13, QFont::Normal, dark_theme::secondaryText(), content);
    titleLabel_->setObjectName("title");
    subtitleLabel_->setObjectName("subtitle");

    scrollView_ = new QScrollArea(content);
    scrollView_->setObjectName("rows");
    scrollView_->setWidgetResizable(true);
    scrollView_->setFrameShape(QFrame::NoFrame);
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollView_->setAttribute(Qt::WA_TranslucentBackground);
    scrollView_->viewport()->setAutoFillBackground(false);
    auto* stack = new QWidget;
    stack->setAutoFillBackground(false);
    stackView_ = new QVBoxLayout(stack);
    stackView_->setContentsMargins(0, 0, 0, 0);
    stackView_->setSpacing(6);
    stackView_->addStretch(1);
    scrollView_->setWidget(stack);
    stack->setAutoFillBackground(false); // setWidget turned it on: the gradient shows through the rows

    detailsTextView_ = new FocusableTextView(content);
    detailsTextView_->setObjectName("details");
    detailsTextView_->setReadOnly(true);
    detailsTextView_->setAcceptRichText(false);
    detailsTextView_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    detailsTextView_->setFixedHeight(110);
    detailsTextView_->setFrameShape(QFrame::NoFrame);
    detailsTextView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    detailsTextView_->document()->setDocumentMargin(8);
    {
        QPalette palette = detailsTextView_->palette();
        palette.setColor(QPalette::Base, dark_theme::rowBackground());
        palette.setColor(QPalette::Text, dark_theme::primaryText());
        palette.setColor(QPalette::Highlight, dark_theme::withAlpha(dark_theme::accent(), 0.45));
        palette.setColor(QPalette::HighlightedText, dark_theme::primaryText());
        detailsTextView_->setPalette(palette);
        QFont font = dark_theme::traditionalChineseFont(detailsTextView_->font());
        font.setPointSize(12);
        detailsTextView_->setFont(font);
    }

    statusMessageLabel_ =
        makeLabel(qs(kHealthCheckRunningText), 13, QFont::Medium, dark_theme::secondaryText(), content);
    statusMessageLabel_->setObjectName("status");
    statusMessageLabel_->setWordWrap(true);

    openLogButton_ = makeButton("openLog", "開啟 Log 目錄", dark_theme::rowBackground(), std::nullopt, 130, content);
    retryButton_ = makeButton("retry", "再測試一次", dark_theme::rowBackground(), std::nullopt, 110, content);
    closeButton_ = makeButton("close", "關閉", dark_theme::accent(), dark_theme::accentPressed(), 100, content);
    // Retry starts disabled; updateState enables it only for a snapshot whose run has finished.
    retryButton_->setEnabled(false);
    connect(openLogButton_, &QPushButton::clicked, this, &ConnectionTestWindowController::openLogFolder);
    connect(retryButton_, &QPushButton::clicked, this, &ConnectionTestWindowController::retryHealthCheck);
    connect(closeButton_, &QPushButton::clicked, this, &ConnectionTestWindowController::closeWindow);

    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);
    const auto indented = [](QWidget* widget) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(4, 0, 4, 0);
        row->addWidget(widget);
        return row;
    };
    layout->addLayout(indented(titleLabel_));
    layout->addSpacing(6);
    layout->addLayout(indented(subtitleLabel_));
    layout->addSpacing(14);
    layout->addWidget(makeSeparator(content));
    layout->addSpacing(12);
    layout->addWidget(scrollView_, 1);
    layout->addSpacing(8);
    layout->addWidget(detailsTextView_);
    layout->addSpacing(12);
    layout->addWidget(makeSeparator(content));
    layout->addSpacing(12);
    layout->addLayout(indented(statusMessageLabel_));
    layout->addSpacing(16);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(4, 0, 4, 0);
    buttons->setSpacing(10);
    buttons->addWidget(openLogButton_);
    buttons->addStretch(1);
    buttons->addWidget(retryButton_);
    buttons->addWidget(closeButton_);
    layout->addLayout(buttons);

    // The three section rows come first, and syncProfileRowCount adds the per-prompt rows after
    // them.
    prefRowView_ = new HealthCheckRowView(false);
    promptRowView_ = new HealthCheckRowView(false);
    apiSectionRowView_ = new HealthCheckRowView(false);
    for (auto* row : {prefRowView_, promptRowView_, apiSectionRowView_})
        stackView_->insertWidget(stackView_->count() - 1, row);
    // The empty initial state is drawn before any run starts, so the window is complete before the
    // first snapshot arrives.
    refreshRows();
    setMultilineText(qs(healthCheckDetailsText(currentHealthState_)), detailsTextView_, dark_theme::primaryText(),
                     detailsTextView_->font());
}

// Redraws every row from currentHealthState_, matching profile row views to profileItems by
// position.
void ConnectionTestWindowController::refreshRows() {
    const auto& state = currentHealthState_;
    prefRowView_->update("本機偏好設定健康檢查", state.prefStatus, state.prefError, std::nullopt);
    promptRowView_->update("使用者提示詞檔案解析診斷", state.promptStatus, state.promptError, state.promptWarning);
    apiSectionRowView_->update("轉錄／AI 提示詞 API 連線健檢", healthCheckApiSectionStatus(state), std::nullopt,
                               std::nullopt);
    // Creating or removing views first guarantees that profileRowViews_[i] exists for every item
    // in the loop below.
    syncProfileRowCount(state.profileItems.size());
    for (std::size_t i = 0; i < state.profileItems.size(); ++i) {
        const auto& item = state.profileItems[i];
        profileRowViews_[i]->update(item.name, item.status, item.error, item.warning);
    }
}

// Keeps the existing views and only adds or removes at the end. For example, going from 5 items to
// 3 deletes the last two views and reuses the first three.
void ConnectionTestWindowController::syncProfileRowCount(std::size_t count) {
    if (profileRowViews_.size() == count)
        return;
    while (profileRowViews_.size() > count) {
        auto* row = profileRowViews_.back();
        profileRowViews_.pop_back();
        stackView_->removeWidget(row);
        delete row;
    }
    while (profileRowViews_.size() < count) {
        auto* row = new HealthCheckRowView(true);
        // Each new row is inserted just before the trailing stretch, below all earlier rows.
        stackView_->insertWidget(stackView_->count() - 1, row);
        profileRowViews_.push_back(row);
    }
    scrollView_->widget()->update();
}

void ConnectionTestWindowController::updateState(const HealthCheckState& state) {
    currentHealthState_ = state;
    refreshRows();
    const auto details = qs(healthCheckDetailsText(state));
    // An equal text stays untouched, so a selection in it and its scroll position survive.
    if (detailsTextView_->toPlainText() != details)
        setMultilineText(details, detailsTextView_, dark_theme::primaryText(), detailsTextView_->font());
    // Retry is enabled only once a snapshot has overallFinished set.
    retryButton_->setEnabled(state.overallFinished);
    const auto line = healthCheckStatusLine(state);
    statusMessageLabel_->setText(qs(line.text));
    // The status line's colour follows the tone chosen together with its text.
    QPalette palette = statusMessageLabel_->palette();
    palette.setColor(QPalette::WindowText, healthCheckToneColor(line.tone));
    statusMessageLabel_->setPalette(palette);
}

// Keeps only runs whose flag is still unset. Erasing the others joins threads that have already
// stored the flag and are leaving their bodies.
void ConnectionTestWindowController::reapFinishedRuns() {
    std::erase_if(runs_, [](const Run& run) { return run.finished->load(); });
}

void ConnectionTestWindowController::startHealthCheck() {
    // All earlier runs are asked to stop, but only the finished ones are reaped. Runs still going
    // stay in runs_, so the GUI thread does not wait for them here.
    for (auto& run : runs_)
        run.thread.request_stop();
    reapFinishedRuns();
    // Only snapshots carrying the current runID_ are applied, so those still queued from earlier
    // runs are ignored. runID_ is set to 0 when no run is current.
    const auto runID = ++lastRunID_;
    runID_ = runID;
    // The window resets to an empty state at once, with the details text scrolled back to the top.
    updateState(HealthCheckState{});
    detailsTextView_->verticalScrollBar()->setValue(0);

    // The flag is shared with the thread, so reapFinishedRuns can see that a run is done without
    // joining it.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // Snapshots reach the GUI thread as queued calls on this controller: Qt drops them if it is gone.
    const auto post = [this, runID](const HealthCheckState& state, bool final) {
        QMetaObject::invokeMethod(
            this, [this, runID, state, final] { applyFromRun(runID, state, final); }, Qt::QueuedConnection);
    };
    // The thread holds its own copies of the runner, post and the flag, and reaches the controller
    // only through the queued calls post makes.
    runs_.push_back({std::jthread([run = dependencies_.run, post, finished](std::stop_token stop) {
                         HealthCheckState final;
                         try {
                             final = run([&post](const HealthCheckState& state) { post(state, false); }, stop);
                         } catch (...) {
                             // The run never throws; a runner that does still ends the run.
                             final.overallFinished = true;
                             final.aborted = true;
                         }
                         // The final snapshot is posted as final, and only after that is the run
                         // flagged finished.
                         post(final, true);
                         finished->store(true);
                     }),
                     finished});
}

void ConnectionTestWindowController::applyFromRun(std::uint64_t runID, const HealthCheckState& state, bool final) {
    // Drops stale and post-close snapshots, for example one still queued from run 2 after run 3
    // has started.
    if (runID != runID_ || closed_)
        return;
    updateState(state);
    if (final) {
        // Once the final snapshot is applied, no run is current, so anything still queued from
        // this run is ignored.
        runID_ = 0;
        reapFinishedRuns();
    }
}

void ConnectionTestWindowController::setForegroundPresentation(
    std::unique_ptr<ForegroundWindowPresentation> presentation) {
    foregroundPresentation_ = std::move(presentation);
}

void ConnectionTestWindowController::openLogFolder() {
    std::error_code error;
    try {
        // When the log file exists it is revealed; otherwise, or when there is no revealer, the
        // local folder is opened. The error_code overload keeps is_regular_file from throwing on a
        // path it cannot inspect.
        if (dependencies_.revealer && std::filesystem::is_regular_file(dependencies_.paths.logFile, error)) {
            dependencies_.revealer->reveal(dependencies_.paths.logFile);
        } else if (dependencies_.openFolder) {
            dependencies_.openFolder(dependencies_.paths.localDir);
        }
    } catch (const std::exception&) {
        // Nothing to report: the file manager is the user's to fix.
    }
}

void ConnectionTestWindowController::retryHealthCheck() {
    // Acts only while the button is enabled, that is, once the last run has finished.
    if (retryButton_->isEnabled())
        startHealthCheck();
}

void ConnectionTestWindowController::closeWindow() {
    // Goes through close() so the button takes the same path as the title bar and the shortcut.
    window_->close();
}

void ConnectionTestWindowController::windowWillClose() {
    // Close events can arrive more than once, and only the first stops the runs and notifies the
    // owner.
    if (closed_)
        return;
    closed_ = true;
    // With closed_ set and runID_ cleared, applyFromRun drops everything still queued. The threads
    // are only asked to stop here; the destructor joins them.
    runID_ = 0;
    for (auto& run : runs_)
        run.thread.request_stop();
    if (foregroundPresentation_) {
        // The foreground presentation is finished before the owner hears of the close.
        foregroundPresentation_->finish();
        foregroundPresentation_.reset();
    }
    if (onClose_)
        onClose_();
}

} // namespace quillora
