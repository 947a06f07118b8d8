/*
 * Builds the fixed-size account window once and then mirrors the coordinator into it. `build`
 * creates the identity card, the AI service and sync cards and the footer, and wires each control
 * to a coordinator call, most of them followed by `refresh`. `refresh` gathers a
 * StudentAccountWindowInput from the coordinator, derives a StudentAccountWindowState from it and
 * copies its texts, colours, visibility and enabled flags onto the stored widget pointers.
 * Questions go through `present`, and their callbacks hold the controller through a QPointer, so
 * an answer that arrives after destruction does nothing.
 */
#include "account/window/student_account_window.h"

#include "account/student_account_coordinator.h"
#include "account/student_account_server.h"
#include "account/window/student_account_card.h"
#include "ui/alert_box.h"
#include "ui/dark_action_button.h"
#include "ui/dark_controls.h"
#include "ui/dark_theme.h"
#include "ui/panels.h"
#include "ui/status_symbols.h"
#include "ui/window_frames.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

namespace quillora {
namespace {

// The window cannot be resized; the same size is handed to the frame restore, so only the saved
// position matters.
constexpr int kWidth = 780;
constexpr int kHeight = 550;
// 2001-01-01 00:00:00 UTC in Unix seconds: the epoch of the state's "lastSync".
constexpr double kReferenceEpoch = 978'307'200.0;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// A layout of `owner` without margins.
template <typename Layout> Layout* plainLayout(QWidget* owner, int spacing) {
    // Constructing the layout with `owner` installs it on that widget, so callers never call
    // setLayout.
    auto* layout = new Layout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Sizes are the design's points, which are pixels on the screen it was drawn for.
QFont font(double points, QFont::Weight weight = QFont::Normal) {
    QFont font = dark_theme::traditionalChineseFont(QFont());
    // Rounds half up to whole pixels: for example, 12.5 becomes 13 and 17 stays 17.
    font.setPixelSize(int(points + 0.5));
    font.setWeight(weight);
    return font;
}

// Both palette roles are set, so the colour applies whichever of the two roles the widget draws
// its text with.
void setColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

// Untrusted texts (account names, server messages) stay plain text.
QLabel* label(const QString& text, double points, QFont::Weight weight, const QColor& color,
              const char* objectName = nullptr) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    // Wrapping is on by default; the account badge turns it off again in `build`.
    label->setWordWrap(true);
    label->setFont(font(points, weight));
    setColor(label, color);
    if (objectName)
        label->setObjectName(objectName);
    return label;
}

// A bundled symbol tinted with the accent colour.
QLabel* icon(const std::filesystem::path& folder, const char* name, int size) {
    auto* view = new QLabel;
    view->setFixedSize(size, size);
    // The symbol file is `<folder>/<name>.svg`, drawn as a square of `size` pixels.
    view->setPixmap(bundledSymbolPixmap(folder / (std::string(name) + ".svg"), dark_theme::accent(), size, 2));
    return view;
}

QWidget* sectionHeading(const std::filesystem::path& folder, const char* title, const char* symbol) {
    auto* row = new QWidget;
    // A 22-pixel symbol, then a 17-point title; the trailing stretch keeps both at the left.
    auto* layout = plainLayout<QHBoxLayout>(row, 10);
    layout->addWidget(icon(folder, symbol, 22));
    layout->addWidget(label(title, 17, QFont::DemiBold, dark_theme::primaryText()));
    layout->addStretch(1);
    return row;
}

QPushButton* actionButton(const char* title, const char* objectName, bool accent = false) {
    // The accent variant has an accent fill, an accent border and white text. The plain variant
    // uses the row background, the border colour and the primary text, and passes no second
    // colour.
    auto* button = accent ? new DarkActionButton(title, dark_theme::accent(), dark_theme::accentPressed(),
                                                 dark_theme::accent(), Qt::white)
                          : new DarkActionButton(title, dark_theme::rowBackground(), std::nullopt, dark_theme::border(),
                                                 dark_theme::primaryText());
    button->setFont(font(13));
    button->setObjectName(objectName);
    return button;
}

QFrame* separator() {
    auto* line = new QFrame;
    // A 292 × 1 frame that fills its background with the subtle border colour, so it paints as a
    // thin rule.
    line->setFixedSize(292, 1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, dark_theme::subtleBorder());
    line->setPalette(palette);
    return line;
}

QWidget* row(std::initializer_list<QWidget*> widgets, int spacing, bool equalWidths, const char* objectName) {
    auto* container = new QWidget;
    container->setObjectName(objectName);
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (auto* widget : widgets) {
        // With `equalWidths`, every widget expands horizontally with stretch 1, so two buttons
        // split the row evenly. Otherwise each widget keeps its own size policy with stretch 0.
        if (equalWidths)
            widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        layout->addWidget(widget, equalWidths ? 1 : 0);
    }
    return container;
}

} // namespace

// A small spinning arc while the account is busy; hidden while stopped.
class BusySpinner : public QWidget {
public:
    // Each 50 ms tick turns the arc by 30°, so a full turn takes 12 ticks, or 600 ms.
    BusySpinner() {
        setFixedSize(16, 16);
        timer_.setInterval(50);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }
    void setSpinning(bool spinning) {
        // Hiding the spinner and stopping the timer together means an idle spinner never asks for
        // a repaint.
        setVisible(spinning);
        if (spinning)
            timer_.start();
        else
            timer_.stop();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(dark_theme::accent(), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt takes arc angles in sixteenths of a degree, and a negative start turns the arc
        // clockwise. The 270° span leaves a 90° gap. The 12-pixel square inset by 2 leaves room
        // for the 2-pixel pen inside the 16-pixel widget.
        painter.drawArc(QRectF(2, 2, 12, 12), -angle_ * 16, 270 * 16);
    }

private:
    QTimer timer_;
    int angle_ = 0;
};

namespace {

// The kit's alert box, as every window's alerts are, held to the account window as a sheet is.
void defaultSheet(QWidget* window, const StudentAccountSheet& sheet, std::function<void(int)> answer) {
    // The Dialog flag keeps the box a separate window while it is parented to the account window.
    // WindowModal blocks only that window, and WA_DeleteOnClose frees the box after it finishes.
    QMessageBox* box = makeAlertBox({sheet.title, sheet.text, sheet.buttons});
    if (window)
        box->setParent(window, box->windowFlags() | Qt::Dialog);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    const int buttonCount = static_cast<int>(sheet.buttons.size());
    // Any index outside 0 to buttonCount − 1 is dropped, so `answer` only ever hears a button that
    // was actually shown.
    QObject::connect(box, &QMessageBox::finished, box, [box, buttonCount, answer = std::move(answer)](int) {
        // Closed without a button, the sheet answers nothing.
        const int button = alertBoxResponse(*box) - kFirstButtonResponse;
        if (answer && button >= 0 && button < buttonCount)
            answer(button);
    });
    // open() returns at once; the answer arrives later through `finished`.
    box->open();
}

} // namespace

StudentAccountWindowController::StudentAccountWindowController(StudentAccountCoordinator& account, Options options,
                                                               QObject* parent)
    : QObject(parent), account_(account), options_(std::move(options)) {
    // The widgets must exist before the first `refresh`. Assigning `onChange` replaces any handler
    // the coordinator already had, and the QPointer turns a change that arrives after destruction
    // into a no-op.
    build();
    QPointer<StudentAccountWindowController> self(this);
    account_.onChange = [self] {
        if (self)
            self->refresh();
    };
    refresh();
}

StudentAccountWindowController::~StudentAccountWindowController() {
    // Clearing the handler first keeps the coordinator from calling into a controller being
    // destroyed. `window_` is a QPointer, so deleting it is harmless if the window is already
    // gone.
    account_.onChange = nullptr;
    delete window_;
    delete ownFrames_;
}

QSettings& StudentAccountWindowController::frames() {
    // An injected QSettings wins. Otherwise a default QSettings is created on first use and
    // deleted with the controller.
    if (options_.frames)
        return *options_.frames;
    if (!ownFrames_)
        ownFrames_ = new QSettings;
    return *ownFrames_;
}

void StudentAccountWindowController::build() {
    auto* window = new GradientBackgroundView;
    window_ = window;
    window->setObjectName("studentAccountWindow");
    window->setWindowTitle("學員帳號與同步");
    // Title, close and minimise buttons only; the fixed-size hint keeps the frame from offering a
    // resize.
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint);
    window->setFixedSize(kWidth, kHeight);
    WindowFramePersistence persistence(frames());
    // Only the saved top-left is applied, because the size is fixed. If no saved frame is usable
    // on the current screens, the window is placed on a screen instead.
    if (const auto frame = persistence.restoreFrame(kFrameKey, QSize(kWidth, kHeight), availableScreenAreas()))
        window->move(frame->topLeft());
    else
        ensureWindowOnScreen(window);
    // Installed after the restoring move, so that move is not written straight back to settings.
    window->installEventFilter(this);
    const auto& icons = options_.iconFolder;
    const QColor secondary = dark_theme::secondaryText();

    // Identity card.
    identityLabel_ = label({}, 24, QFont::DemiBold, dark_theme::primaryText(), "identityLabel");
    identityDetail_ = label({}, 13, QFont::Normal, secondary, "identityDetail");
    identityDetail_->setMaximumWidth(405);
    auto* textColumn = new QWidget;
    auto* textLayout = plainLayout<QVBoxLayout>(textColumn, 8);
    textLayout->addWidget(label("Quillora  ·  諾維教育訓練", 12, QFont::Medium, secondary));
    textLayout->addWidget(identityLabel_);
    textLayout->addWidget(identityDetail_);
    accountBadge_ = label({}, 11, QFont::Medium, secondary, "accountBadge");
    // The badge stays on one line and sits at the right edge of its column.
    accountBadge_->setWordWrap(false);
    accountBadge_->setAlignment(Qt::AlignRight);
    loginButton_ = actionButton("登入諾維教育訓練", "loginButton", true);
    // As the default button, login answers the Enter key.
    loginButton_->setDefault(true);
    logoutButton_ = actionButton("登出", "logoutButton");
    auto* rightColumn = new QWidget;
    auto* rightLayout = plainLayout<QVBoxLayout>(rightColumn, 10);
    rightLayout->addWidget(accountBadge_, 0, Qt::AlignRight);
    rightLayout->addWidget(loginButton_, 0, Qt::AlignRight);
    rightLayout->addWidget(logoutButton_, 0, Qt::AlignRight);
    rightLayout->addStretch(1);
    auto* identityRow = new QWidget;
    auto* identityLayout = plainLayout<QHBoxLayout>(identityRow, 18);
    identityLayout->addWidget(icon(icons, "account-person", 48), 0, Qt::AlignVCenter);
    identityLayout->addWidget(textColumn, 1, Qt::AlignVCenter);
    identityLayout->addWidget(rightColumn, 0, Qt::AlignVCenter);
    // The only highlighted card, with 20 pixels of padding instead of the 16 used by the two lower
    // cards.
    auto* identityCard = new StudentAccountCard(identityRow, true, 20);
    identityCard->setMinimumHeight(142);

    // AI service card.
    providerLabel_ = label({}, 12, QFont::Medium, dark_theme::accent(), "providerLabel");
    studentButton_ = makeDarkRadioButton("學員 AI 服務");
    studentButton_->setObjectName("studentButton");
    studentButton_->setFont(font(14, QFont::DemiBold));
    byokButton_ = makeDarkRadioButton("自己的提供者");
    byokButton_->setObjectName("byokButton");
    byokButton_->setFont(font(14, QFont::DemiBold));
    auto* preferencesButton = actionButton("開啟偏好設定", "preferencesButton");
    preferencesButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* aiColumn = new QWidget;
    auto* aiLayout = plainLayout<QVBoxLayout>(aiColumn, 8);
    aiLayout->addWidget(sectionHeading(icons, "AI 服務", "account-ai"));
    aiLayout->addWidget(providerLabel_);
    aiLayout->addWidget(studentButton_);
    // The negative spacing pulls each radio button's description closer to it than the column's
    // 8-pixel spacing would.
    aiLayout->addSpacing(-4);
    aiLayout->addWidget(label("選用後自動取得金鑰並完成設定。", 12, QFont::Normal, secondary));
    aiLayout->addWidget(separator());
    aiLayout->addWidget(byokButton_);
    aiLayout->addSpacing(-4);
    aiLayout->addWidget(label("使用你自己的 AI 服務與金鑰。", 12, QFont::Normal, secondary));
    aiLayout->addStretch(1);
    aiLayout->addWidget(preferencesButton);

    // Sync card.
    syncToggle_ = makeDarkCheckbox({});
    syncToggle_->setObjectName("syncToggle");
    syncToggle_->setAccessibleName("自動同步偏好設定與提示詞");
    auto* toggleRow = new QWidget;
    auto* toggleLayout = plainLayout<QHBoxLayout>(toggleRow, 8);
    toggleLayout->addWidget(label("自動同步", 14, QFont::DemiBold, dark_theme::primaryText()));
    toggleLayout->addStretch(1);
    toggleLayout->addWidget(syncToggle_);
    lastSyncLabel_ = label({}, 12, QFont::Medium, dark_theme::primaryText(), "lastSyncLabel");
    syncButton_ = actionButton("立即同步", "syncButton");
    conflictsButton_ = actionButton("查看同步副本", "conflictsButton");
    // The sync-action row and the initial-choice row share the column; `refresh` sets each row's
    // visibility from the state.
    syncActions_ = row({syncButton_, conflictsButton_}, 8, true, "syncActions");
    cloudChoiceButton_ = actionButton("以雲端為準", "cloudChoiceButton");
    localChoiceButton_ = actionButton("以這台電腦為準", "localChoiceButton");
    choiceActions_ = row({cloudChoiceButton_, localChoiceButton_}, 8, true, "choiceActions");
    acknowledgeButton_ = actionButton("比對完成，刪除副本", "acknowledgeButton");
    acknowledgeButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* syncColumn = new QWidget;
    auto* syncLayout = plainLayout<QVBoxLayout>(syncColumn, 8);
    syncLayout->addWidget(sectionHeading(icons, "帳號同步", "account-sync"));
    syncLayout->addWidget(toggleRow);
    syncLayout->addWidget(label("開啟後在電腦之間同步設定與提示詞；\n麥克風、快捷鍵與 AI 服務只留在本機。", 12,
                                QFont::Normal, secondary));
    syncLayout->addWidget(separator());
    syncLayout->addWidget(
        label("兩邊都改過時沿用這台電腦的版本，\n雲端版本另存為同步副本供你比對。", 12, QFont::Normal, secondary));
    syncLayout->addWidget(lastSyncLabel_);
    syncLayout->addWidget(syncActions_);
    syncLayout->addWidget(choiceActions_);
    syncLayout->addWidget(acknowledgeButton_);
    syncLayout->addStretch(1);

    auto* cards = new QWidget;
    auto* cardsLayout = plainLayout<QHBoxLayout>(cards, 16);
    cardsLayout->addWidget(new StudentAccountCard(aiColumn, false, 16), 1);
    cardsLayout->addWidget(new StudentAccountCard(syncColumn, false, 16), 1);

    // Footer.
    progress_ = new BusySpinner;
    progress_->setObjectName("progress");
    statusLabel_ = label({}, 12, QFont::Normal, secondary, "statusLabel");
    auto* statusRow = row({progress_, statusLabel_}, 10, false, "statusRow");
    // The status label takes all the spare width, while the 16-pixel spinner keeps its size.
    static_cast<QHBoxLayout*>(statusRow->layout())->setStretch(1, 1);
    auto* noteRow = row({icon(icons, "account-lock", 14),
                         label("不包含 API 金鑰、登入憑證、錄音與歷史記錄", 11, QFont::Normal, secondary)},
                        6, false, "privacyNote");
    // A trailing stretch keeps the lock symbol and the note at the left.
    static_cast<QHBoxLayout*>(noteRow->layout())->addStretch(1);

    auto* content = new QVBoxLayout(window);
    content->setContentsMargins(22, 22, 22, 20);
    content->setSpacing(12);
    content->addWidget(identityCard);
    // The cards row is the only item with stretch, so it absorbs the window's spare height.
    content->addWidget(cards, 1);
    content->addWidget(statusRow);
    content->addWidget(noteRow);

    // `clicked` fires only on user action, not on the setChecked calls in `refresh`, so refreshing
    // never loops back into the coordinator. Handlers that call `refresh` themselves update the
    // window at once; the others rely on `onChange`.
    connect(loginButton_, &QPushButton::clicked, this, &StudentAccountWindowController::loginClicked);
    connect(logoutButton_, &QPushButton::clicked, this, [this] {
        account_.logout();
        refresh();
    });
    connect(studentButton_, &QRadioButton::clicked, this, [this] {
        account_.useStudentProvider();
        refresh();
    });
    connect(byokButton_, &QRadioButton::clicked, this, [this] {
        account_.useBYOK();
        refresh();
    });
    connect(syncButton_, &QPushButton::clicked, this, &StudentAccountWindowController::syncClicked);
    connect(conflictsButton_, &QPushButton::clicked, this, [this] { account_.revealConflicts(); });
    connect(acknowledgeButton_, &QPushButton::clicked, this, &StudentAccountWindowController::acknowledgeClicked);
    connect(cloudChoiceButton_, &QPushButton::clicked, this, [this] { confirmInitialSync(true); });
    connect(localChoiceButton_, &QPushButton::clicked, this, [this] { confirmInitialSync(false); });
    connect(syncToggle_, &QCheckBox::clicked, this, [this](bool on) { account_.setSyncEnabled(on); });
    connect(preferencesButton, &QPushButton::clicked, this, [this] {
        if (options_.openPreferences)
            options_.openPreferences();
    });
}

void StudentAccountWindowController::refresh() {
    // `window_` is a QPointer, so this returns once the window has been destroyed.
    if (!window_)
        return;
    StudentAccountWindowInput input;
    // Without a session, the input keeps its defaults and the state is derived as signed out.
    if (const auto& session = account_.accountSession()) {
        input.signedIn = true;
        input.displayName = session->account.displayName;
        input.email = session->account.email;
    }
    input.operationRunning = account_.isOperationRunning();
    input.loginPending = account_.isLoginPending();
    input.syncEnabled = account_.state().syncEnabled;
    input.conflictsRecorded = !account_.state().conflicts.empty();
    input.lastSyncKnown = account_.state().lastSync.has_value();
    input.choosing = account_.initialSyncComparison().has_value();
    if (account_.development())
        input.developmentLabel = StudentAccountServer::developmentLabel(account_.baseURL());
    input.usesStudentProvider = account_.usesStudentProvider();
    input.copies = account_.conflictCopies().size();
    input.status = account_.status();
    // The derived state is stored, so `shown()` reports exactly what the widgets were last given.
    shown_ = StudentAccountWindowState::of(input);

    identityLabel_->setText(qs(shown_.identity));
    identityDetail_->setText(qs(shown_.identityDetail));
    accountBadge_->setText(qs(shown_.badge));
    // Green for a signed-in badge and orange for a warning status; otherwise the secondary text
    // colour.
    setColor(accountBadge_, shown_.badgeSignedIn ? QColor(52, 199, 89) : dark_theme::secondaryText());
    statusLabel_->setText(qs(shown_.status));
    setColor(statusLabel_, shown_.statusWarning ? QColor(255, 159, 10) : dark_theme::secondaryText());
    providerLabel_->setText(qs(shown_.provider));
    loginButton_->setText(qs(shown_.loginTitle));
    loginButton_->setVisible(shown_.loginVisible);
    loginButton_->setEnabled(shown_.loginEnabled);
    logoutButton_->setVisible(shown_.logoutVisible);
    logoutButton_->setEnabled(shown_.logoutEnabled);
    studentButton_->setEnabled(shown_.providerEnabled);
    byokButton_->setEnabled(shown_.providerEnabled);
    studentButton_->setChecked(shown_.studentOn);
    // Both radio buttons are set explicitly, so the pair always matches `studentOn`, even while
    // disabled.
    byokButton_->setChecked(!shown_.studentOn);
    syncButton_->setEnabled(shown_.syncNowEnabled);
    syncToggle_->setEnabled(shown_.syncToggleEnabled);
    syncToggle_->setChecked(shown_.syncToggleOn);
    syncActions_->setVisible(shown_.syncActionsVisible);
    choiceActions_->setVisible(shown_.choiceActionsVisible);
    cloudChoiceButton_->setEnabled(shown_.choiceEnabled);
    localChoiceButton_->setEnabled(shown_.choiceEnabled);
    acknowledgeButton_->setVisible(shown_.acknowledgeVisible);
    acknowledgeButton_->setEnabled(shown_.acknowledgeEnabled);
    conflictsButton_->setText(qs(shown_.conflictsTitle));
    if (shown_.showsLastSyncTime) {
        // `lastSync` counts seconds from the reference epoch, so it is shifted to Unix seconds and
        // cast to milliseconds for system_clock. For example, a `lastSync` of 100,000,000 becomes
        // 1,078,307,200 Unix seconds.
        const auto when = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::duration<double>(kReferenceEpoch + *account_.state().lastSync)));
        lastSyncLabel_->setText(qs(lastSyncTimeText(when)));
    } else {
        lastSyncLabel_->setText(qs(shown_.lastSyncText));
    }
    progress_->setSpinning(shown_.spinning);
}

bool StudentAccountWindowController::eventFilter(QObject* watched, QEvent* event) {
    // Every move or resize of the window writes its frame, decorations included, under kFrameKey.
    if (watched == window_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        WindowFramePersistence(frames()).saveFrame(window_->frameGeometry(), kFrameKey);
    // The event is never consumed; the base filter decides, so the window still handles it.
    return QObject::eventFilter(watched, event);
}

void StudentAccountWindowController::loginClicked() {
    // One button both starts and cancels: a pending login is cancelled. Otherwise the coordinator
    // is first given the window to present on, and then the login starts.
    if (account_.isLoginPending()) {
        account_.cancelLogin();
    } else {
        account_.setPresentationWindow(window_);
        account_.login();
    }
    refresh();
}

void StudentAccountWindowController::syncClicked() {
    QPointer<StudentAccountWindowController> self(this);
    // The result can arrive after the controller, its window or the window's visibility is gone;
    // in any of those cases no sheet is shown.
    account_.synchronize(StudentSyncTrigger::explicitRequest, [self](const StudentAccountSyncResult& result) {
        if (!self || !self->window_ || !self->window_->isVisible())
            return;
        StudentAccountSheet sheet;
        sheet.buttons = {"確定"};
        // With no outcome, the sheet uses the failure title and the error text, or an empty text
        // if there is none. Otherwise the title depends on whether the sync completed or was
        // deferred.
        if (!result.outcome) {
            sheet.title = "無法同步";
            sheet.text = result.error.value_or("");
        } else {
            sheet.title = *result.outcome == StudentAccountSyncResult::Outcome::completed ? "同步完成" : "同步已延後";
            sheet.text = result.status;
        }
        self->present(sheet, {});
    });
    // Refreshing right after starting the sync lets the busy state show while it runs.
    refresh();
}

void StudentAccountWindowController::acknowledgeClicked() {
    const auto count = account_.conflictCopies().size();
    // With no copies there is nothing to confirm, so the delete runs at once.
    if (count == 0) {
        account_.deleteConflictCopies();
        return refresh();
    }
    QPointer<StudentAccountWindowController> self(this);
    present({"刪除 " + std::to_string(count) + " 個同步副本？",
             "請先按「查看副本」比對內容。刪除後原檔不受影響；開啟自動同步時，下次同步也會移除雲端與其他電腦上的這些"
             "副本。每次套用同步前的完整備份仍保留在 account-sync-backups 資料夾。",
             {"刪除副本", "取消"}},
            [self](int button) {
                // Only the first button deletes; Cancel, or closing the sheet without a button,
                // leaves the copies.
                if (!self || button != 0)
                    return;
                self->account_.deleteConflictCopies();
                self->refresh();
            });
}

void StudentAccountWindowController::confirmInitialSync(bool cloud) {
    const auto& comparison = account_.initialSyncComparison();
    // Without a pending comparison there is no choice to make, so the click does nothing.
    if (!comparison)
        return;
    const std::string detail =
        cloud ? "這台電腦的偏好設定與提示詞會換成雲端版本，只在這台電腦的文件會移除。目前內容會先備份到 "
                "account-sync-backups 資料夾。麥克風、快捷鍵與 AI 服務設定不受影響。"
              : "雲端的偏好設定與提示詞會換成這台電腦的版本，只在雲端的文件會移除；其他電腦下次同步時跟著更新，套用前"
                "同樣會先備份。麥克風、快捷鍵與 AI 服務設定不受影響。";
    const std::string choice = cloud ? "以雲端為準" : "以這台電腦為準";
    QPointer<StudentAccountWindowController> self(this);
    // The title is the chosen option followed by a question mark; the body puts the comparison
    // summary before what the choice will replace.
    present({choice + "？", "兩邊差異：" + comparison->summary() + "。\n\n" + detail, {choice, "取消"}},
            [self, cloud](int button) {
                if (!self || button != 0)
                    return;
                auto& account = self->account_;
                // The coordinator may have changed while the sheet was open, so the choice is
                // applied only if nothing is running, no login is pending and a comparison still
                // exists. The window is refreshed either way.
                if (!account.isOperationRunning() && !account.isLoginPending() && account.initialSyncComparison()) {
                    account.setInitialSyncChoice(cloud ? StudentInitialSyncChoice::cloud
                                                       : StudentInitialSyncChoice::local);
                    // No callback is passed, so the outcome of this sync shows only through
                    // `refresh`, not in a sheet.
                    account.synchronize(StudentSyncTrigger::explicitRequest, {});
                }
                self->refresh();
            });
}

void StudentAccountWindowController::present(const StudentAccountSheet& sheet, std::function<void(int)> answer) {
    // An injected presenter takes precedence over the built-in alert box.
    if (options_.presentSheet)
        options_.presentSheet(window_, sheet, std::move(answer));
    else
        defaultSheet(window_, sheet, std::move(answer));
}

} // namespace quillora
