/*
 * A modal dialog that asks how to rewrite the prompt body and then either runs a rewrite in the
 * background or opens an external web chat with a generated task. requestOptimizedPrompt stores
 * the `done` callback and shows the dialog. startOptimization gets a Rewrite from optimize_ on the
 * GUI thread, runs it on optimizeTask_ and queues the result back to optimizationFinished. A
 * non-blank result is stored and passed on by endModal, which ends the request once by hiding the
 * dialog and calling `done` with the rewrite, or with nullopt after a cancel. run_ and modalEnded_
 * make results from stale or ended runs drop silently.
 */
#include "prompt-editor/window/prompt_optimize_window_controller.h"

#include "credentials/core/quillora_error.h"
#include "os/desktop_launcher.h"
#include "ui/dark_action_button.h"
#include "ui/dark_controls.h"
#include "ui/dark_theme.h"
#include "ui/status_symbols.h"
#include "ui/text_views.h"
#include "ui/window_close_shortcut.h"
#include "util/cancellation.h"
#include "util/text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillora {

namespace {

// Shown in orange by directionOrAsk when the direction field is blank after trimming.
constexpr const char* kDirectionNeeded = "請先輸入想優化的方向或目前遇到的問題。";

// Builds the QString from an explicit byte length, so the text is read as UTF-8 without relying on
// a terminating NUL.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Qt style sheets accept rgba with an alpha from 0 to 255, which is what QColor::alpha() gives.
QString rgba(const QColor& colour) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

} // namespace

PromptOptimizeWindowController::PromptOptimizeWindowController(Optimize optimize, ChatGPTPrompt chatGPTPrompt,
                                                               std::shared_ptr<DesktopLauncher> launcher,
                                                               QWidget* parent)
    : QDialog(parent), optimize_(std::move(optimize)), chatGPTPrompt_(std::move(chatGPTPrompt)),
      launcher_(std::move(launcher)) {
    setObjectName("promptOptimizeWindow");
    setWindowTitle(QStringLiteral("優化提示詞"));
    // Application-modal, so the editor window behind it cannot be used while it is open.
    setWindowModality(Qt::ApplicationModal);
    setSizeGripEnabled(true);
    setMinimumSize(560, 460);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, dark_theme::windowBackground());
    palette.setColor(QPalette::WindowText, dark_theme::primaryText());
    palette.setColor(QPalette::Base, dark_theme::cardBackground());
    palette.setColor(QPalette::Text, dark_theme::primaryText());
    palette.setColor(QPalette::Highlight, dark_theme::withAlpha(dark_theme::accent(), 0.45));
    palette.setColor(QPalette::HighlightedText, dark_theme::primaryText());
    setPalette(palette);
    setAutoFillBackground(true);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(32, 28, 32, 28);
    stack->setSpacing(14);

    auto* icon = new QLabel;
    icon->setObjectName("optimizeSymbol");
    icon->setAccessibleDescription(QStringLiteral("優化提示詞"));
    icon->setPixmap(statusSymbolPixmap(StatusSymbol::wandAndStars, dark_theme::accent(), 54, devicePixelRatioF()));
    icon->setFixedSize(54, 54);
    stack->addWidget(icon);

    titleLabel_ = makePlainLabel(QStringLiteral("優化提示詞"), 23, QFont::Bold, dark_theme::primaryText());
    titleLabel_->setWordWrap(true);
    stack->addWidget(titleLabel_);
    detailLabel_ =
        makePlainLabel(QStringLiteral("輸入你希望 Quillora "
                                      "如何調整這份提示詞。按「開始優化」會使用目前編輯草稿的 AI "
                                      "校正模型產生新版本；按「使用 ChatGPT 優化」會以同一組提示詞開啟 ChatGPT。"),
                       14, QFont::Normal, dark_theme::secondaryText());
    detailLabel_->setWordWrap(true);
    stack->addWidget(detailLabel_);
    stack->addWidget(
        makePlainLabel(QStringLiteral("想調整的方向 / 目前問題"), 13, QFont::DemiBold, dark_theme::primaryText()));

    directionTextView_ = new FocusableTextView;
    directionTextView_->setObjectName("directionTextView");
    directionTextView_->setAcceptRichText(false);
    directionTextView_->setMinimumHeight(160);
    QFont directionFont = dark_theme::traditionalChineseFont(directionTextView_->font());
    directionFont.setPixelSize(14);
    directionTextView_->setFont(directionFont);
    directionTextView_->document()->setDocumentMargin(10);
    directionTextView_->setStyleSheet(QStringLiteral("QTextEdit { background: %1; color: %2; border: 1px solid %3; "
                                                     "border-radius: 12px; }")
                                          .arg(rgba(dark_theme::cardBackground()), rgba(dark_theme::primaryText()),
                                               rgba(dark_theme::subtleBorder())));
    // The field starts with a default direction, so the user can start at once; directionOrAsk
    // only objects if the field is cleared.
    directionTextView_->setPlainText(
        QStringLiteral("請你幫我找出這份提示詞，有沒有什麼前後矛盾的地方？"
                       "如果有發現的話，請直接幫我修復，或是幫我最佳化這一份提示詞的結構。"));
    stack->addWidget(directionTextView_, 1);

    statusLabel_ = makePlainLabel({}, 12, QFont::Medium, dark_theme::secondaryText());
    statusLabel_->setObjectName("statusLabel");
    // Ignored horizontally, so a long status cannot widen the dialog; showStatusText elides it to
    // the width the layout gives.
    statusLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    stack->addWidget(statusLabel_);

    cancelButton_ = new DarkActionButton(QStringLiteral("取消"), dark_theme::rowBackground(), std::nullopt,
                                         dark_theme::border(), dark_theme::primaryText());
    cancelButton_->setObjectName("cancelButton");
    optimizeButton_ = new DarkActionButton(QStringLiteral("開始優化"), dark_theme::accent(),
                                           dark_theme::accentPressed(), dark_theme::border(), QColor(Qt::white));
    optimizeButton_->setObjectName("optimizeButton");
    connect(cancelButton_, &QPushButton::clicked, this, [this] { cancel(); });
    connect(optimizeButton_, &QPushButton::clicked, this, [this] { startOptimization(); });

    // The split button: the first web chat on the left, the menu of all of them behind the arrow.
    externalOptimizerButtonContainer_ = new QFrame;
    externalOptimizerButtonContainer_->setObjectName("externalOptimizerButtonContainer");
    auto* split = new QHBoxLayout(externalOptimizerButtonContainer_);
    split->setContentsMargins(1, 1, 1, 1);
    split->setSpacing(0);
    chatGPTOptimizeButton_ = new QPushButton(QStringLiteral("使用 ChatGPT 優化"));
    chatGPTOptimizeButton_->setObjectName("chatGPTOptimizeButton");
    chatGPTOptimizeButton_->setFlat(true);
    chatGPTOptimizeButton_->setFocusPolicy(Qt::NoFocus);
    chatGPTOptimizeButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QFont splitFont = dark_theme::traditionalChineseFont(chatGPTOptimizeButton_->font());
    splitFont.setPointSizeF(13);
    splitFont.setWeight(QFont::DemiBold);
    chatGPTOptimizeButton_->setFont(splitFont);
    externalOptimizerMenuDivider_ = new QFrame;
    externalOptimizerMenuDivider_->setObjectName("externalOptimizerMenuDivider");
    externalOptimizerMenuDivider_->setFixedSize(1, 22);
    externalOptimizerMenuButton_ = new QToolButton;
    externalOptimizerMenuButton_->setObjectName("externalOptimizerMenuButton");
    externalOptimizerMenuButton_->setAccessibleDescription(QStringLiteral("開啟外部優化選單"));
    externalOptimizerMenuButton_->setFixedWidth(40);
    externalOptimizerMenuButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    externalOptimizerMenuButton_->setIconSize(QSize(12, 12));
    externalOptimizerMenuButton_->setPopupMode(QToolButton::InstantPopup);
    externalOptimizerMenuButton_->setFocusPolicy(Qt::NoFocus);
    auto* menu = new QMenu(externalOptimizerMenuButton_);
    menu->setObjectName("externalOptimizerMenu");
    // The tags 1 and 2 are decoded by handleExternalOptimizerMenuSelection, so this list and that
    // method must change together.
    for (const auto& [tag, title] : {std::pair{1, "使用 ChatGPT 優化"}, std::pair{2, "使用 Gemini 優化"}}) {
        QAction* action = menu->addAction(QString::fromUtf8(title));
        connect(action, &QAction::triggered, this, [this, tag] { handleExternalOptimizerMenuSelection(tag); });
    }
    externalOptimizerMenuButton_->setMenu(menu);
    split->addWidget(chatGPTOptimizeButton_, 1);
    split->addWidget(externalOptimizerMenuDivider_, 0, Qt::AlignVCenter);
    split->addWidget(externalOptimizerMenuButton_);
    connect(chatGPTOptimizeButton_, &QPushButton::clicked, this,
            [this] { openExternalPromptOptimizer(ExternalPromptOptimizer::chatGPT); });

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    for (QWidget* button : {static_cast<QWidget*>(cancelButton_), static_cast<QWidget*>(optimizeButton_),
                            static_cast<QWidget*>(externalOptimizerButtonContainer_)}) {
        // The three footer controls share the width equally at a fixed height of 38 px.
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setFixedHeight(38);
        buttons->addWidget(button, 1);
    }
    stack->addLayout(buttons);

    // The close shortcut takes the same cancel path as Escape and the close button, so `done`
    // always runs.
    installWindowCloseShortcut(this, [this] { cancel(); });

    // The split button's style sheet is only built by setOptimizing, so calling it here gives the
    // button its look before the first show.
    setOptimizing(false);
    sizeWindowToFitContent(true);
}

// modalEnded_ is set and a stop is requested before the member jthread's own destruction joins the
// worker; a rewrite that sees the stop returns without posting a result.
PromptOptimizeWindowController::~PromptOptimizeWindowController() {
    modalEnded_ = true;
    optimizeTask_.request_stop();
}

// For example, if the layout needs 480 px at the preferred width, the dialog is still given 520
// px; without any screen, preferredOptimizeDialogWidth gets nullopt and no centring happens.
void PromptOptimizeWindowController::sizeWindowToFitContent(bool centre) {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const int width =
        preferredOptimizeDialogWidth(screen ? std::optional<int>(screen->availableGeometry().width()) : std::nullopt);
    const int height = std::max(520, layout()->totalHeightForWidth(width));
    resize(width, height);
    if (centre && screen) {
        QRect frame(QPoint(), QSize(width, height));
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

// Resets the state a previous request left, so one dialog can serve many requests; a `done` still
// pending from an unfinished request is replaced without being called.
void PromptOptimizeWindowController::requestOptimizedPrompt(std::function<void(std::optional<std::string>)> done) {
    done_ = std::move(done);
    optimizedPrompt_.reset();
    modalEnded_ = false;
    setOptimizing(false);
    setStatus("輸入想調整的方向後，可按「開始優化」或「使用 ChatGPT 優化」。", dark_theme::secondaryText());
    sizeWindowToFitContent(true);
    show();
    raise();
    activateWindow();
    directionTextView_->setFocus();
}

void PromptOptimizeWindowController::setStatus(const std::string& text, const QColor& colour) {
    statusText_ = qs(text);
    // Newlines become spaces so the status stays on one line.
    statusText_.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // The tooltip carries the full text only when it is over 80 characters; shorter statuses get
    // none.
    statusLabel_->setToolTip(statusText_.size() > 80 ? statusText_ : QString());
    showStatusText();
    QPalette palette = statusLabel_->palette();
    palette.setColor(QPalette::WindowText, colour);
    statusLabel_->setPalette(palette);
}

void PromptOptimizeWindowController::showStatusText() {
    // One line, cut at the tail where the window is too narrow; the whole text stays in the tooltip.
    const int width = statusLabel_->contentsRect().width();
    // Before the dialog is shown, or while the label has no width yet, the full text is set;
    // resizeEvent elides it again later.
    statusLabel_->setText(isVisible() && width > 0
                              ? statusLabel_->fontMetrics().elidedText(statusText_, Qt::ElideRight, width)
                              : statusText_);
}

void PromptOptimizeWindowController::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    showStatusText();
}

void PromptOptimizeWindowController::setOptimizing(bool optimizing) {
    isOptimizing_ = optimizing;
    optimizeButton_->setEnabled(!optimizing);
    optimizeButton_->setText(optimizing ? QStringLiteral("優化中") : QStringLiteral("開始優化"));
    chatGPTOptimizeButton_->setEnabled(!optimizing);
    externalOptimizerMenuButton_->setEnabled(!optimizing);
    directionTextView_->setReadOnly(optimizing);
    // Alphas while optimizing, taken as a share of the normal colour. For example, with a border
    // alpha of 0.5 the edge drops to 0.5 × 0.35 = 0.175 and the divider to 0.15; when not
    // optimizing, the divider stays at 0.375.
    const double background = optimizing ? 0.42 : 1, edge = optimizing ? 0.35 : 1, divider = optimizing ? 0.3 : 0.75,
                 text = optimizing ? 0.58 : 1;
    const QColor textColour = dark_theme::withAlpha(dark_theme::primaryText(), text);
    externalOptimizerButtonContainer_->setStyleSheet(
        QStringLiteral("#externalOptimizerButtonContainer { background: %1; border: 1px solid %2; border-radius: 9px; }"
                       "#externalOptimizerMenuDivider { background: %3; }"
                       "QPushButton, QToolButton { border: none; background: transparent; color: %4; }"
                       "QToolButton::menu-indicator { image: none; width: 0px; }")
            .arg(rgba(dark_theme::withAlpha(dark_theme::rowBackground(), background)),
                 rgba(dark_theme::withAlpha(dark_theme::border(), dark_theme::border().alphaF() * edge)),
                 rgba(dark_theme::withAlpha(dark_theme::border(), dark_theme::border().alphaF() * divider)),
                 rgba(textColour)));
    // The arrow icon is redrawn in the same text colour, so it dims along with the label.
    externalOptimizerMenuButton_->setIcon(
        QIcon(statusSymbolPixmap(StatusSymbol::chevronDown, textColour, 12, devicePixelRatioF())));
}

// Shared by the local rewrite and the web chats: it returns the trimmed direction, or beeps, shows
// the orange notice, focuses the field and returns nullopt.
std::optional<std::string> PromptOptimizeWindowController::directionOrAsk() {
    const std::string direction = trimmed(directionTextView_->toPlainText().toStdString());
    if (!direction.empty())
        return direction;
    QApplication::beep();
    setStatus(kDirectionNeeded, systemOrange());
    directionTextView_->setFocus();
    return std::nullopt;
}

void PromptOptimizeWindowController::startOptimization() {
    // modalEnded_ blocks a click that arrives after the request has ended from starting work
    // nobody will receive.
    if (isOptimizing_ || modalEnded_)
        return;
    const auto direction = directionOrAsk();
    if (!direction)
        return;
    setOptimizing(true);
    setStatus("正在優化提示詞...", dark_theme::secondaryText());
    Rewrite rewrite;
    try {
        // optimize_ runs on the GUI thread; if it throws, the failure goes straight to
        // optimizationFinished, which also turns the busy state off again.
        rewrite = optimize_(*direction);
    } catch (...) {
        optimizationFinished(std::nullopt, std::current_exception());
        return;
    }
    // Each start gets a new run number, and the queued result is applied only if it still matches
    // run_.
    const std::uint64_t run = ++run_;
    QPointer<PromptOptimizeWindowController> self(this);
    // Move-assigning the new std::jthread asks any earlier worker to stop and joins it before this
    // one replaces it.
    optimizeTask_ = std::jthread([self, run, rewrite = std::move(rewrite)](std::stop_token stop) {
        std::optional<std::string> result;
        std::exception_ptr failure;
        try {
            result = rewrite(stop);
        } catch (...) {
            failure = std::current_exception();
        }
        // The stop is checked only after rewrite returns, so a stopped run posts nothing, whatever
        // it produced.
        if (stop.stop_requested())
            return; // the dialog ended: its answer goes nowhere
        // The result is queued to the application object rather than to the dialog, and the
        // QPointer then decides whether the dialog still exists.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, run, result = std::move(result), failure] {
                // Checked on the GUI thread: the dialog may have ended or started another rewrite meanwhile.
                if (self && !self->modalEnded_ && run == self->run_)
                    self->optimizationFinished(result, failure);
            },
            Qt::QueuedConnection);
    });
}

void PromptOptimizeWindowController::optimizationFinished(std::optional<std::string> result,
                                                          std::exception_ptr failure) {
    // A successful but blank rewrite, such as one that is only whitespace, is turned into a
    // failure instead of being returned.
    if (!failure) {
        const std::string rewrite = trimmed(result.value_or(std::string()));
        if (!rewrite.empty()) {
            optimizedPrompt_ = rewrite;
            endModal();
            return;
        }
        failure = std::make_exception_ptr(QuilloraError("AI 回傳了空白的優化結果。"));
    }
    setOptimizing(false);
    // A cancellation gets a neutral status rather than the red failure text.
    if (isCancellation(failure)) {
        setStatus("已取消優化。", dark_theme::secondaryText());
        return;
    }
    // The failure is rethrown to read its message; anything that is not a std::exception shows as
    // "unknown error".
    std::string description;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        description = error.what();
    } catch (...) {
        description = "unknown error";
    }
    setStatus("優化失敗：" + description, systemRed());
}

// Unlike startOptimization, this does not check modalEnded_, so it is blocked only while a rewrite
// is running; the same task text from chatGPTPrompt_ is used for both services.
void PromptOptimizeWindowController::openExternalPromptOptimizer(ExternalPromptOptimizer service) {
    if (isOptimizing_)
        return;
    const auto direction = directionOrAsk();
    if (!direction)
        return;
    const std::string name(externalOptimizerName(service));
    try {
        const std::string task = chatGPTPrompt_(*direction);
        if (isBlank(task))
            throw QuilloraError("無法產生 " + name + " 優化提示詞。");
        const std::string url = externalOptimizerURL(service, task);
        // A launch error, including a missing launcher, is replaced by a plain "cannot open"
        // message, which the outer handler shows in red.
        try {
            if (!launcher_)
                throw DesktopLaunchError("no desktop launcher");
            launcher_->openURL(url);
        } catch (const DesktopLaunchError&) {
            // The desktop's own reason (for example an address over the argument limit) says nothing to a user.
            throw QuilloraError("無法開啟 " + name + "。");
        }
        setStatus("已用目前提示詞內容開啟 " + name + "。", dark_theme::secondaryText());
    } catch (const CancellationError&) {
        setStatus("已取消開啟 " + name + "。", dark_theme::secondaryText());
    } catch (const std::exception& error) {
        setStatus("開啟 " + name + " 失敗：" + error.what(), systemRed());
    }
}

// Any tag other than 1 or 2 is ignored.
void PromptOptimizeWindowController::handleExternalOptimizerMenuSelection(int tag) {
    if (isOptimizing_)
        return;
    if (tag == 1)
        openExternalPromptOptimizer(ExternalPromptOptimizer::chatGPT);
    else if (tag == 2)
        openExternalPromptOptimizer(ExternalPromptOptimizer::gemini);
}

// The stored result is cleared, so `done` receives nullopt.
void PromptOptimizeWindowController::cancel() {
    optimizedPrompt_.reset();
    endModal();
}

// Escape goes through cancel and endModal instead of QDialog's default reject, so the `done`
// callback still fires.
void PromptOptimizeWindowController::reject() {
    cancel(); // Escape
}

// Closing the window also ends the request through cancel; the close itself is always accepted.
void PromptOptimizeWindowController::closeEvent(QCloseEvent* event) {
    cancel();
    event->accept();
}

// Runs once per request: the modalEnded_ guard and the stop request leave a late result with
// nowhere to go. done_ is moved to a local before it is called, so a callback that opens a new
// request can set its own done_.
void PromptOptimizeWindowController::endModal() {
    if (modalEnded_)
        return;
    modalEnded_ = true;
    optimizeTask_.request_stop();
    hide();
    if (auto done = std::move(done_))
        done(optimizedPrompt_);
}

} // namespace quillora
