/*
 * Runs the preferences window: five tabbed pages in a scroll area above a status line and the
 * cancel, test, apply and save buttons. The constructor builds the pages, fills them from the
 * initial configuration with populate and records the encoded draft, which
 * prepareForStudentAccountSetup compares against to decide whether the window may close quietly.
 * formValues reads every control and draftConfig merges them with the stored local settings and
 * resolved secrets; save, the connection test and that comparison all start from it. A hotkey
 * capture installs an application-wide event filter that holds captureField_ and captureSession_
 * until stopHotkeyCaptures. Window geometry is saved on each move and resize once construction has
 * finished.
 */
#include "preferences/window/setup_window_controller.h"

#include "ai/ondevice/core/apple_foundation_endpoint.h"
#include "config/app_config_json.h"
#include "config/hotkey_fn_notice.h"
#include "config/quillora_logger.h"
#include "credentials/core/quillora_error.h"
#include "credentials/core/redacted_error_text.h"
#include "preferences/model/hotkey_capture_session.h"
#include "preferences/model/preferences_draft.h"
#include "preferences/window/credential_manager_opener.h"
#include "preferences/window/microphone_selection_window_controller.h"
#include "preferences/window/model_settings_controls.h"
#include "preferences/window/preferences_connection_test.h"
#include "preferences/window/preferences_layout.h"
#include "prompts/prompt_store.h"
#include "ui/alert_presenter.h"
#include "ui/dark_action_button.h"
#include "ui/dark_controls.h"
#include "ui/dark_segmented_control.h"
#include "ui/dark_theme.h"
#include "ui/eliding_label.h"
#include "ui/panels.h"
#include "ui/status_symbols.h"
#include "ui/text_views.h"
#include "ui/window_close_shortcut.h"
#include "ui/window_frames.h"
#include "util/text.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QScrollArea>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace quillora {

namespace {

// The conversion uses the view's explicit length, so a view without a terminating null converts
// correctly.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The settings key under which the window frame is saved and restored.
constexpr const char* kFrameKey = "QuilloraPreferencesWindowFrame";
// The tab order matches the order the pages are added in buildInterface; index 4, the vocabulary
// page, is treated specially by showPage and by the vocabulary status callback.
const QStringList kTabs{"模型設定", "權限設定", "快速鍵", "進階設定", "自訂詞彙"};

// A page of the window's stack. A hidden page takes no room: the stack would otherwise be as tall as its tallest
// page (its height for a width included), and a page that fits would still scroll.
class StackedPage final : public QWidget {
public:
    // All three size queries report nothing while hidden, since the stack's layout may ask any of
    // them.
    QSize sizeHint() const override { return isHidden() ? QSize(0, 0) : QWidget::sizeHint(); }
    QSize minimumSizeHint() const override { return isHidden() ? QSize(0, 0) : QWidget::minimumSizeHint(); }
    int heightForWidth(int width) const override { return isHidden() ? 0 : QWidget::heightForWidth(width); }
};

// The panel stays centred at the top of its page and the trailing stretch takes any extra height.
QWidget* pageColumn(QWidget* panel) {
    auto* page = new StackedPage;
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(18);
    stack->addWidget(panel, 0, Qt::AlignHCenter | Qt::AlignTop);
    stack->addStretch(1);
    return page;
}

// A checkbox over its indented hint, one column of a pair.
QWidget* checkboxColumn(QCheckBox* box, const QString& hint) {
    auto* column = new QWidget;
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    stack->addWidget(box);
    auto* label = preferences_layout::textLabel(hint, 11.5, QFont::Normal, true);
    // The 22-pixel left inset indents the hint under the checkbox.
    label->setContentsMargins(22, 0, 0, 0);
    stack->addWidget(label);
    return column;
}

QWidget* checkboxPair(QWidget* left, QWidget* right) {
    auto* row = new QWidget;
    // Both columns share the fixed 540 by 44 row equally, stretch 1 each, with 20 between them,
    // and stay top-aligned.
    row->setFixedSize(preferences_layout::kRowWidth, 44);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    layout->addWidget(left, 1, Qt::AlignTop);
    layout->addWidget(right, 1, Qt::AlignTop);
    return row;
}

std::string elapsedText(std::chrono::steady_clock::duration elapsed) {
    // A negative duration is clamped to zero; 1.234 s prints as "1.23 秒".
    const double seconds = std::max(0.0, std::chrono::duration<double>(elapsed).count());
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f 秒", seconds); // "%.2f" of the C locale: always a full stop
    return buffer;
}

} // namespace

SetupWindowController::SetupWindowController(QuilloraPaths paths, AppConfig initialConfig, std::function<void()> onSave,
                                             SetupWindowServices services, QWidget* parent)
    : QWidget(parent, Qt::Window), paths_(std::move(paths)), initialConfig_(std::move(initialConfig)),
      onSave_(std::move(onSave)), services_(std::move(services)) {
    setObjectName("preferencesWindow");
    setWindowTitle("Quillora 偏好設定");
    setMinimumSize(940, 560);
    resize(980, 640);
    // The saved frame is applied only when a frame store is given and restoreFrame returns a frame
    // for the key, given the 940 by 560 minimum and the available screens; otherwise the 980 by
    // 640 default stays.
    if (services_.frameSettings) {
        WindowFramePersistence frames(*services_.frameSettings);
        if (const auto frame = frames.restoreFrame(kFrameKey, QSize(940, 560), availableScreenAreas()))
            setGeometry(*frame);
    }
    installWindowCloseShortcut(this);
    // Building must come first: populate writes into the controls buildInterface creates.
    buildInterface();
    populate(initialConfig_);
    try {
        // The baseline is encoded after populate, so it is the window's own rendering of the
        // initial configuration and later comparisons are between two drafts of the same form.
        initialDraftConfiguration_ = studentAccountDraftConfiguration();
    } catch (const std::exception&) {
        initialDraftConfiguration_.reset(); // the account entry then never closes the preferences
    }
    // From here on, moves and resizes save the frame; those during construction, such as the
    // setGeometry above, do not.
    frameReady_ = true;
}

std::string SetupWindowController::studentAccountDraftConfiguration() const {
    // draftConfig and the encoding may throw; every caller catches std::exception.
    return encodeAppConfig(draftConfig()).dump();
}

void SetupWindowController::prepareForStudentAccountSetup() {
    // The window may close only when no test is running, the vocabulary has no unsaved changes, a
    // baseline exists and the microphone dialog is not showing; only then is the current draft
    // compared with the baseline.
    bool unchanged = !isTestingConnection_ && !(vocabularyPage_ && vocabularyPage_->hasUnsavedChanges()) &&
                     initialDraftConfiguration_ && !(microphoneSelection_ && microphoneSelection_->isVisible());
    if (unchanged) {
        try {
            unchanged = studentAccountDraftConfiguration() == *initialDraftConfiguration_;
        } catch (const std::exception&) {
            unchanged = false;
        }
    }
    if (unchanged) {
        // The permission watch is stopped here because hiding this way bypasses this class's
        // closeEvent, where it is otherwise stopped.
        permissionSettingsRefocusTimer_->stop();
        hide(); // closed for the account: the close guard is not asked
        QCloseEvent closed;
        QWidget::closeEvent(&closed);
    }
    // The account entry is opened whether or not the preferences closed; they close only when
    // nothing would be lost.
    if (services_.openStudentAccount)
        services_.openStudentAccount();
}

SetupWindowController::~SetupWindowController() {
    // A capture still running at destruction would leave the application-wide filter pointing at
    // this object, so it is removed here.
    if (captureField_ >= 0)
        QCoreApplication::instance()->removeEventFilter(this);
}

// ----- Building -----

void SetupWindowController::buildInterface() {
    preferences_layout::paintWindowBackground(this);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QWidget;
    header->setFixedHeight(70);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 14, 0, 0);
    tabs_ = new DarkSegmentedControl(kTabs, 116, 14, true);
    tabs_->setObjectName("preferencesSegmentedControl");
    headerLayout->addWidget(tabs_, 0, Qt::AlignHCenter | Qt::AlignTop);
    root->addWidget(header);
    root->addWidget(preferences_layout::separator(980));
    // The separator is built 980 wide and then allowed to stretch horizontally, so it spans the
    // window at any width.
    root->itemAt(root->count() - 1)->widget()->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    root->itemAt(root->count() - 1)->widget()->setMaximumWidth(QWIDGETSIZE_MAX);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // A resizable scroll content follows the viewport's width and the horizontal bar is off, so
    // only vertical scrolling remains; this is why hidden pages must report no height.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumSize(600, 430);
    // A transparent palette and no auto-fill on the viewport, page stack and content let the
    // window's dark background show through.
    QPalette clear = scroll->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    scroll->setPalette(clear);
    scroll->viewport()->setAutoFillBackground(false);
    pages_ = new QStackedWidget;
    pages_->setAutoFillBackground(false);
    // The order of these five calls fixes the page indices that kTabs and showPage rely on.
    pages_->addWidget(buildModelPage());
    pages_->addWidget(buildPermissionsPage());
    pages_->addWidget(buildHotkeyPage());
    pages_->addWidget(buildAdvancedPage());
    pages_->addWidget(buildVocabularyPage());
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(28, 20, 28, 12);
    contentLayout->addWidget(pages_);
    scroll->setWidget(content);
    root->addWidget(scroll, 1);

    auto* bottomLine = preferences_layout::separator(980);
    bottomLine->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bottomLine->setMaximumWidth(QWIDGETSIZE_MAX);
    root->addWidget(bottomLine);
    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(28, 10, 28, 12);
    row->setSpacing(10);
    // One line whatever the message: a failed test's long reply must not squeeze the page; the whole text is its
    // tooltip.
    statusLabel_ = new StatusLineLabel;
    statusLabel_->setObjectName("statusLabel");
    QFont statusFont = dark_theme::traditionalChineseFont(statusLabel_->font());
    statusFont.setPixelSize(12);
    statusFont.setWeight(QFont::Medium);
    statusLabel_->setFont(statusFont);
    row->addWidget(statusLabel_, 1);
    auto* cancel = preferences_layout::actionButton("取消");
    cancel->setObjectName("cancelButton");
    cancel->setFixedWidth(72);
    testConnectionButton_ = preferences_layout::actionButton("測試連線", false, StatusSymbol::network);
    testConnectionButton_->setObjectName("testConnectionButton");
    testConnectionButton_->setMinimumWidth(122);
    auto* apply = preferences_layout::actionButton("套用");
    apply->setObjectName("applyButton");
    apply->setFixedWidth(72);
    auto* save = preferences_layout::primaryButton("儲存");
    save->setObjectName("saveButton");
    save->setFixedWidth(120);
    // Save is the default button; keyPressEvent makes a bare Return save.
    save->setDefault(true);
    for (QWidget* button : {static_cast<QWidget*>(cancel), static_cast<QWidget*>(testConnectionButton_),
                            static_cast<QWidget*>(apply), static_cast<QWidget*>(save)})
        row->addWidget(button);
    // The test button exists only when a connection test service is given; showPage refines this
    // per page.
    testConnectionButton_->setVisible(static_cast<bool>(services_.connectionTest));
    root->addWidget(actions);

    connect(tabs_, &DarkSegmentedControl::segmentChosen, this, [this](int index) { showPage(index); });
    connect(cancel, &QPushButton::clicked, this, [this] { cancelSettings(); });
    connect(testConnectionButton_, &QPushButton::clicked, this, [this] { testDraftConnection(); });
    connect(apply, &QPushButton::clicked, this, [this] { applySettings(); });
    connect(save, &QPushButton::clicked, this, [this] { saveSettings(); });
    // Selecting page 0 syncs the tab control and the test button's visibility with the stack.
    showPage(0);
}

QWidget* SetupWindowController::buildModelPage() {
    auto panel = preferences_layout::panelStack();
    // The account entry sits above the model header, and its click runs the unchanged-draft check
    // before the account setup opens.
    auto* account = preferences_layout::actionButton("學員登入與帳號同步", true);
    account->setObjectName("studentAccountEntryButton");
    connect(account, &QPushButton::clicked, this, [this] { prepareForStudentAccountSetup(); });
    panel.stack->addWidget(account);
    panel.stack->addWidget(
        preferences_layout::panelHeader("模型設定", "選取預設服務供應商，設定轉錄與 AI 校正使用的模型。"));
    ModelSettingsServices modelServices;
    modelServices.credentials = services_.credentials;
    modelServices.speechRuntime = services_.speechRuntime;
    modelServices.onDeviceLanguageModelAvailable = services_.onDeviceLanguageModelAvailable;
    modelControls_ = new ModelSettingsControls(std::move(modelServices));
    // Whenever the model controls report a change that invalidates the test, the last passing
    // signature is cleared, so saving asks again.
    modelControls_->onConnectionTestInvalidated = [this] { lastSuccessfulConnectionTestSignature_.reset(); };
    credentialOpener_ =
        new CredentialManagerOpener(modelControls_, this, paths_, services_.credentials, services_.alerts);
    panel.stack->addWidget(modelControls_);
    return pageColumn(panel.view);
}

QWidget* SetupWindowController::buildPermissionsPage() {
    using namespace preferences_layout;
    auto panel = panelStack();
    panel.stack->addWidget(panelHeader("權限設定", "檢查本應用程式錄音、文字輸入與前景 App 操作所需權限。"));
    // Each call builds one 502 by 46 permission row and stores its right-aligned status label
    // through the reference, so the order of the calls below sets which label is row 0, 1 and 2
    // for permissionStatusLabel.
    const auto row = [&](StatusSymbol symbol, QColor tint, const QString& title, QLabel*& status) {
        auto* view = new QWidget;
        view->setObjectName("permissionRow");
        view->setFixedSize(502, 46);
        view->setAttribute(Qt::WA_StyledBackground);
        // The object-name selector keeps the rounded background on the row itself, not on its
        // child labels.
        view->setStyleSheet(QString("#permissionRow { background: %1; border: 1px solid %2; border-radius: 9px; }")
                                .arg(dark_theme::rowBackground().name(QColor::HexArgb),
                                     dark_theme::subtleBorder().name(QColor::HexArgb)));
        auto* layout = new QHBoxLayout(view);
        layout->setContentsMargins(10, 8, 10, 8);
        layout->setSpacing(10);
        auto* icon = new QLabel;
        icon->setFixedSize(24, 24);
        // The pixmap is drawn at the widget's device pixel ratio so it stays sharp on high-density
        // screens.
        icon->setPixmap(statusSymbolPixmap(symbol, tint, 18, devicePixelRatioF()));
        icon->setAccessibleDescription(title);
        layout->addWidget(icon);
        layout->addWidget(textLabel(title, 14, QFont::DemiBold));
        layout->addStretch(1);
        // The status starts empty; refreshPermissionStatus fills it during populate.
        status = textLabel({}, 14, QFont::Medium);
        status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        layout->addWidget(status);
        panel.stack->addWidget(view);
    };
    row(StatusSymbol::microphone, systemOrange(), "麥克風", microphoneStatusLabel_);
    row(StatusSymbol::accessibility, QColor::fromRgbF(0.04f, 0.52f, 1.0f), "輔助使用", accessibilityStatusLabel_);
    row(StatusSymbol::keyboard, QColor::fromRgbF(0.69f, 0.32f, 0.87f), "輸入監控", inputMonitoringStatusLabel_);
    panel.stack->addWidget(separator());
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto* accessibility = actionButton("打開輔助使用設定", false, StatusSymbol::accessibility);
    accessibility->setObjectName("openAccessibilitySettingsButton");
    auto* inputMonitoring = actionButton("打開輸入監控設定", false, StatusSymbol::keyboard);
    inputMonitoring->setObjectName("openInputMonitoringSettingsButton");
    auto* reveal = actionButton("在檔案管理員顯示 Quillora");
    reveal->setObjectName("revealApplicationButton");
    // Three to a 564-point row: a slightly smaller title keeps the longest one whole.
    for (auto* button : {accessibility, inputMonitoring, reveal}) {
        QFont font = button->font();
        font.setPixelSize(12);
        button->setFont(font);
        buttons->addWidget(button);
    }
    panel.stack->addLayout(buttons);
    connect(accessibility, &QPushButton::clicked, this,
            [this] { openPermissionSettingsFromPreferences(PermissionKind::accessibility); });
    connect(inputMonitoring, &QPushButton::clicked, this,
            [this] { openPermissionSettingsFromPreferences(PermissionKind::inputMonitoring); });
    // A failure to reveal the application is shown as an alert instead of leaving the slot as an
    // exception.
    connect(reveal, &QPushButton::clicked, this, [this] {
        if (!services_.revealApplication)
            return;
        try {
            services_.revealApplication();
        } catch (const std::exception& error) {
            showError(error.what());
        }
    });
    // The watch timer is created stopped; opening a permission setting starts it, and
    // permissionWatchTick, closeEvent and the quiet close paths stop it.
    permissionSettingsRefocusTimer_ = new QTimer(this);
    permissionSettingsRefocusTimer_->setInterval(500);
    connect(permissionSettingsRefocusTimer_, &QTimer::timeout, this, [this] { permissionWatchTick(); });
    return pageColumn(panel.view);
}

void SetupWindowController::refreshPermissionStatus() {
    // Without a probe, value-initialised states are shown, with both booleans false.
    const PermissionStates states = services_.probePermissions ? services_.probePermissions() : PermissionStates{};
    const auto update = [](QLabel* label, bool granted, const QString& text) {
        // Each label gets a dot before its text, green when granted and orange otherwise.
        label->setText("●  " + text);
        label->setStyleSheet(
            QString("QLabel { color: %1; }").arg((granted ? systemGreen() : systemOrange()).name(QColor::HexArgb)));
    };
    update(accessibilityStatusLabel_, states.accessibility, states.accessibility ? "已授權" : "未授權");
    update(inputMonitoringStatusLabel_, states.inputMonitoring, states.inputMonitoring ? "已授權" : "未授權");
    // The microphone has three states; anything neither authorized nor denied shows as unknown, in
    // orange.
    const QString microphone = states.microphone == MicrophonePermission::authorized ? "已授權"
                               : states.microphone == MicrophonePermission::denied   ? "已拒絕"
                                                                                     : "未知";
    update(microphoneStatusLabel_, states.microphone == MicrophonePermission::authorized, microphone);
}

QLabel* SetupWindowController::permissionStatusLabel(int row) const {
    // Rows 0, 1 and 2 follow the order the permission rows were built; any other number gives the
    // input monitoring label.
    return row == 0 ? microphoneStatusLabel_ : row == 1 ? accessibilityStatusLabel_ : inputMonitoringStatusLabel_;
}

void SetupWindowController::openPermissionSettingsFromPreferences(PermissionKind kind) {
    if (services_.showPermissionGuidance)
        services_.showPermissionGuidance(kind);
    // The watch re-reads the permissions twice a second while the user changes them elsewhere, at most 180 s.
    permissionWatchStart_ = services_.now ? services_.now() : std::chrono::steady_clock::now();
    // start restarts a running timer and the start time is reset above, so each button press gives
    // a fresh 180 s.
    permissionSettingsRefocusTimer_->start();
}

bool SetupWindowController::permissionWatchRunning() const {
    return permissionSettingsRefocusTimer_->isActive();
}

void SetupWindowController::permissionWatchTick() {
    const auto now = services_.now ? services_.now() : std::chrono::steady_clock::now();
    // The watch ends once the window is hidden or 180 s have passed since the last start; the
    // check runs only on a tick, so a stop can lag by up to 500 ms.
    if (!isVisible() || now - permissionWatchStart_ > std::chrono::seconds(180)) {
        permissionSettingsRefocusTimer_->stop();
        return;
    }
    refreshPermissionStatus();
}

void SetupWindowController::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Losing activation cancels any key recording and restores the field's previous text.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        stopHotkeyCaptures(true);
    // Regaining activation while the watch runs refreshes at once instead of waiting for the next
    // tick.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && permissionWatchRunning())
        refreshPermissionStatus();
}

QWidget* SetupWindowController::buildHotkeyPage() {
    using namespace preferences_layout;
    auto panel = panelStack();
    panel.stack->addWidget(panelHeader("快速鍵", "只設定按住錄音與長錄音的鍵盤觸發方式。"));
    // Each spec gives the field's object name, title, placeholder and the member the new field is
    // stored in.
    struct RowSpec {
        const char* name;
        const char* title;
        const char* placeholder;
        QLineEdit** field;
    };
    const RowSpec rows[] = {
        {"recordingHotkeyField", "錄音快捷鍵", "按錄製後按鍵，或輸入 F18 / F19 / Left Alt", &recordingHotkeyField_},
        {"longRecordingHotkeyField", "長錄音快捷鍵", "例如 Fn+Right Alt、Ctrl+Shift+Space 或 F18",
         &longRecordingHotkeyField_},
        {"resultPasteHotkeyField", "貼上最後結果", "留空為不綁定，例如 Ctrl+Alt+V 或 F19", &resultPasteHotkeyField_},
    };
    for (int index = 0; index < static_cast<int>(std::size(rows)); ++index) {
        const auto& row = rows[index];
        // The field is a VerticallyCenteredLabel stored and used as a QLineEdit.
        auto* edit = new VerticallyCenteredLabel;
        edit->setObjectName(row.name);
        edit->setPlaceholderText(row.placeholder);
        // Its keys belong to the recording: the Menu key is one of them, so no menu of the field's own.
        edit->setContextMenuPolicy(Qt::NoContextMenu);
        *row.field = edit;
        auto* group = new QWidget;
        auto* layout = new QHBoxLayout(group);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        // The field (252), the gap (8) and the button (108) take 368 of the 380-wide control.
        layout->addWidget(textFieldChrome(edit, 252));
        auto* record = actionButton("錄製", false, StatusSymbol::keyboard);
        record->setObjectName(QString("captureButton%1").arg(index));
        record->setFixedWidth(108);
        // captureButtons_ is indexed like the fields, 0 to 2, which startHotkeyCapture and
        // stopHotkeyCaptures rely on.
        captureButtons_[index] = record;
        connect(record, &QPushButton::clicked, this, [this, index] { startHotkeyCapture(index); });
        layout->addWidget(record);
        if (index > 0)
            panel.stack->addWidget(separator());
        panel.stack->addWidget(formRow(row.title, group));
        // The first row has no Fn notice, so the rest of the loop body is for rows 1 and 2 only.
        if (index == 0)
            continue;
        // role names the hotkey inside the notice text.
        const char* role = index == 1 ? "長時間錄音快捷鍵" : "貼上結果快捷鍵";
        auto* notice = new QLabel;
        notice->setObjectName(index == 1 ? "longRecordingFnNotice" : "resultPasteFnNotice");
        notice->setTextFormat(Qt::PlainText);
        notice->setWordWrap(true);
        QPalette palette = notice->palette();
        palette.setColor(QPalette::WindowText, systemOrange());
        notice->setPalette(palette);
        notice->setFixedWidth(preferences_layout::kRowWidth);
        // A notice with rows below it keeps its place while it is hidden, as high as its longest text needs, so
        // those rows never move while a chord is typed or recorded. Under the last row nothing can move: no place
        // is kept there, so the card ends with its last row.
        int keptHeight = 0;
        if (index + 1 < static_cast<int>(std::size(rows))) {
            LongRecordingHotkey longest{{}, true, true, true, true, true, 30}; // "Right Bracket": longest key name
            // The longest possible notice is rendered once to measure its wrapped height at 540,
            // then cleared; that height becomes the kept minimum.
            notice->setText(qs(unreportedFnKeyNotice(longest, role).value_or(std::string())));
            keptHeight = notice->heightForWidth(preferences_layout::kRowWidth);
            notice->setMinimumHeight(keptHeight);
            notice->clear();
            QSizePolicy keepsPlace = notice->sizePolicy();
            keepsPlace.setRetainSizeWhenHidden(true);
            notice->setSizePolicy(keepsPlace);
        }
        notice->hide();
        (index == 1 ? longRecordingFnNotice_ : resultPasteFnNotice_) = notice;
        panel.stack->addWidget(notice);
        // Filled programmatically too, so the notice follows what a populate or a capture writes.
        connect(edit, &QLineEdit::textChanged, notice, [notice, role, keptHeight](const QString& text) {
            // Text that does not parse as a chord gives no notice and hides it.
            const auto chord = parseLongRecordingHotkey(text.trimmed().toStdString());
            const auto said = chord ? unreportedFnKeyNotice(*chord, role) : std::nullopt;
            notice->setText(said ? QString::fromStdString(*said) : QString());
            // The card sizes to its rows' own heights, which for wrapped text are a guess: the notice asks for
            // the height its lines take.
            notice->setMinimumHeight(std::max(keptHeight, notice->heightForWidth(preferences_layout::kRowWidth)));
            notice->setVisible(said.has_value());
        });
    }
    return pageColumn(panel.view);
}

// Any running capture is cancelled first, restoring its field, so only one field records at a
// time.
void SetupWindowController::startHotkeyCapture(int field) {
    stopHotkeyCaptures(true);
    QLineEdit* edits[] = {recordingHotkeyField_, longRecordingHotkeyField_, resultPasteHotkeyField_};
    const HotkeyCaptureSession::Kind kinds[] = {HotkeyCaptureSession::Kind::recording,
                                                HotkeyCaptureSession::Kind::longRecording,
                                                HotkeyCaptureSession::Kind::resultPaste};
    captureField_ = field;
    // The field's text is kept so a cancelled capture or lost activation can put it back.
    captureOriginalText_ = edits[field]->text();
    captureSession_ = std::make_unique<HotkeyCaptureSession>(kinds[field]);
    edits[field]->setText(field == 0   ? "請按下要用來錄音的單一按鍵"
                          : field == 1 ? "請按下單鍵或組合鍵…"
                                       : "請按下組合鍵…");
    // Only the second and third buttons switch to the recording label; the first keeps its title.
    if (field > 0)
        captureButtons_[field]->setText("錄製中");
    edits[field]->setFocus();
    // An application-wide filter sees key events before the focused field or any shortcut does.
    QCoreApplication::instance()->installEventFilter(this);
    if (services_.onHotkeyCaptureChanged)
        services_.onHotkeyCaptureChanged(field, true);
}

void SetupWindowController::stopHotkeyCaptures(bool restoreOriginal) {
    // A no-op when no capture runs, which lets changeEvent and closeEvent call it unconditionally.
    if (captureField_ < 0)
        return;
    const int field = captureField_;
    QLineEdit* edits[] = {recordingHotkeyField_, longRecordingHotkeyField_, resultPasteHotkeyField_};
    QCoreApplication::instance()->removeEventFilter(this);
    if (restoreOriginal)
        edits[field]->setText(captureOriginalText_);
    // The field index is read into a local before captureField_ is reset to -1, the value that
    // eventFilter and the destructor test.
    captureButtons_[field]->setText("錄製");
    captureField_ = -1;
    captureSession_.reset();
    captureOriginalText_.clear();
    if (services_.onHotkeyCaptureChanged)
        services_.onHotkeyCaptureChanged(field, false);
}

// While a key recording runs, every key of this window belongs to it: keys go by their physical place (the
// native scan code), so right Alt, Super and the hotkeys' own keys are recorded as typed.
bool SetupWindowController::eventFilter(QObject* watched, QEvent* event) {
    // Outside a capture, and for anything but key presses and releases, events pass through
    // untouched.
    if (captureField_ < 0 || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return QWidget::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // Keys for other windows, or while this window is inactive, are not recorded.
    if (!widget || widget->window() != this || !isActiveWindow())
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Auto-repeat is swallowed so a held key counts as one press.
    if (key->isAutoRepeat())
        return true;
    std::optional<std::int64_t> code;
    // Without a mapping service every key is unnamed: presses go to unnamedKeyPressed and releases
    // are dropped.
    if (services_.macKeyCodeForScanCode)
        code = services_.macKeyCodeForScanCode(key->nativeScanCode());
    std::optional<HotkeyCaptureSession::Outcome> outcome;
    if (code)
        outcome = event->type() == QEvent::KeyPress ? captureSession_->keyPressed(*code)
                                                    : captureSession_->keyReleased(*code);
    else if (event->type() == QEvent::KeyPress)
        outcome = captureSession_->unnamedKeyPressed();
    if (outcome) {
        QLineEdit* edits[] = {recordingHotkeyField_, longRecordingHotkeyField_, resultPasteHotkeyField_};
        // A finished capture writes the chosen text before stopping; a cancelled one has its
        // original text restored by stopHotkeyCaptures.
        if (!outcome->cancelled)
            edits[captureField_]->setText(qs(hotkeyFieldText(captureField_, outcome->text)));
        // stopHotkeyCaptures destroys the session, so only the local outcome, held by value, is
        // read after this.
        stopHotkeyCaptures(outcome->cancelled);
        // Not waited for: the key event's delivery goes on under the alert.
        if (!outcome->refusal.empty() && services_.alerts)
            services_.alerts->show({"Quillora 偏好設定", outcome->refusal, {"OK"}});
    }
    // During a capture every key event of this window is consumed, even one that gave no outcome.
    return true;
}

QWidget* SetupWindowController::buildAdvancedPage() {
    using namespace preferences_layout;
    auto panel = panelStack();
    // Spacing is tighter than the panel's default 10 for the denser advanced rows.
    panel.stack->setSpacing(6);
    panel.stack->addWidget(panelHeader("進階設定", "設定其餘錄音、輸出、提示與 LLM API 逾時行為。"));

    // A long device name is shortened in the middle, where the names of one maker's devices differ least.
    auto* microphoneName = new ElidingLabel;
    microphoneName->setElideMode(Qt::ElideMiddle);
    styleTextLabel(microphoneName, 13, QFont::Normal, true);
    audioInputStatusLabel_ = microphoneName;
    audioInputStatusLabel_->setObjectName("audioInputStatusLabel");
    auto* microphone = new QWidget;
    microphone->setFixedHeight(32);
    auto* microphoneRow = new QHBoxLayout(microphone);
    microphoneRow->setContentsMargins(0, 0, 0, 0);
    microphoneRow->setSpacing(8);
    microphoneRow->addWidget(audioInputStatusLabel_, 1);
    auto* choose = actionButton("選擇麥克風", false, StatusSymbol::microphone);
    choose->setObjectName("openMicrophoneSelectorButton");
    choose->setFixedWidth(132);
    connect(choose, &QPushButton::clicked, this, [this] { openMicrophoneSelector(); });
    microphoneRow->addWidget(choose);
    panel.stack->addWidget(advancedFormRow("錄音麥克風", microphone));
    panel.stack->addWidget(separator());

    const auto box = [](const char* name, const QString& title, const QString& tip) {
        QCheckBox* check = makeDarkCheckbox(title);
        check->setObjectName(name);
        check->setToolTip(tip);
        return check;
    };
    muteDefaultOutputButton_ =
        box("muteDefaultOutputButton", "錄音時暫時關閉電腦聲音",
            "避免音樂、影片或其他電腦聲音被麥克風錄進去；停止或取消錄音後，恢復原本音量與靜音狀態。"
            "播放進度會繼續。");
    disableRecordingToneButton_ = box("disableRecordingToneButton", "停用錄音提示音",
                                      "套用至所有提示詞；開始與停止錄音時都不播放提示音，適合開會時錄音。");
    disableRatingButton_ = box("disableRatingButton", "停用評分功能",
                               "套用至所有提示詞；只停用完成態 HUD 評分，歷史記錄中的評分與註記仍可使用。");
    autoHideHUDButton_ = box("autoHideHUDButton", "輸出後自動隱藏 HUD",
                             "套用至所有提示詞；內容輸出後立即隱藏 HUD 畫面，不顯示輸出預覽。");
    panel.stack->addWidget(checkboxPair(checkboxColumn(muteDefaultOutputButton_, "避免錄進電腦聲音，停止錄音後恢復"),
                                        checkboxColumn(disableRecordingToneButton_, "開始與停止錄音時不播放提示音")));
    panel.stack->addWidget(separator());
    panel.stack->addWidget(checkboxPair(checkboxColumn(disableRatingButton_, "完成後不顯示 HUD 評分提示"),
                                        checkboxColumn(autoHideHUDButton_, "內容輸出後立即隱藏 HUD 畫面")));
    panel.stack->addWidget(separator());

    // populateDefaultUserPromptPopup fills it; each item's data is the prompt's file name, empty
    // for the first item.
    defaultUserPromptPopup_ = new QComboBox;
    defaultUserPromptPopup_->setObjectName("defaultUserPromptPopup");
    styleDarkPopup(defaultUserPromptPopup_);
    panel.stack->addWidget(advancedFormRow("預設使用者提示", defaultUserPromptPopup_));
    panel.stack->addWidget(separator());

    apiTimeoutField_ = new VerticallyCenteredLabel;
    apiTimeoutField_->setObjectName("apiTimeoutField");
    apiTimeoutField_->setPlaceholderText("30");
    panel.stack->addWidget(advancedFormRow("LLM API 逾時 (秒)", apiTimeoutField_));
    panel.stack->addWidget(separator());

    // The link shows the local settings path; clicking reveals that file and shows any failure as
    // an alert.
    auto* link = new ClickableLabel(qs(paths_.localSettings.string()));
    link->setObjectName("settingsFileLink");
    // A long home folder is shortened in the middle, so the file's name stays in view.
    link->setElideMode(Qt::ElideMiddle);
    QFont font = dark_theme::traditionalChineseFont(link->font());
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    font.setUnderline(true);
    link->setFont(font);
    QPalette accent = link->palette();
    accent.setColor(QPalette::WindowText, dark_theme::accent());
    link->setPalette(accent);
    link->onClick = [this] {
        if (!services_.revealFile)
            return;
        try {
            services_.revealFile(paths_.localSettings);
        } catch (const std::exception& error) {
            showError(error.what());
        }
    };
    panel.stack->addWidget(advancedFormRow("設定檔位置", link));
    return pageColumn(panel.view);
}

QWidget* SetupWindowController::buildVocabularyPage() {
    // The callback is guarded with a QPointer, so a call after the window is destroyed does
    // nothing.
    const auto onDirty = [guard = QPointer<SetupWindowController>(this)](bool dirty) {
        if (!guard)
            return;
        if (dirty)
            guard->setStatus("自訂詞彙有尚未套用的變更。", dark_theme::secondaryText());
        else if (guard->selectedPage() == 4)
            guard->setStatus("自訂詞彙已載入。", systemGreen());
    };
    if (services_.vocabularyPage)
        vocabularyPage_ = services_.vocabularyPage(onDirty);
    // Without a vocabulary service the tab shows an empty page.
    return pageColumn(vocabularyPage_ ? vocabularyPage_->widget() : new QWidget);
}

void SetupWindowController::showPage(int index) {
    // An out-of-range index falls back to the first page.
    if (index < 0 || index >= pages_->count())
        index = 0;
    tabs_->setSelectedSegment(index);
    pages_->setCurrentIndex(index);
    // The test button is hidden on the vocabulary tab, index 4, and whenever there is no test
    // service.
    testConnectionButton_->setVisible(index != 4 && static_cast<bool>(services_.connectionTest));
}

int SetupWindowController::selectedPage() const {
    // Returns 0 while pages_ has not been created yet.
    return pages_ ? pages_->currentIndex() : 0;
}
QWidget* SetupWindowController::page(int index) const {
    return pages_->widget(index);
}

// ----- Populate and draft -----

void SetupWindowController::populate(const AppConfig& config) {
    auto* m = modelControls_;
    // The preset is detected from the config; the credential is the first non-empty name of the
    // three sections, else the preset's default.
    const SetupProviderPreset saved = SetupProviderPreset::detect(config);
    std::string credential = firstNonEmpty(
        {config.openAi.credentialName, config.transcription.credentialName, config.aiPrompt.credentialName});
    if (credential.empty())
        credential = std::string(saved.defaultCredentialName());
    m->setSavedProvider(saved, credential);
    m->selectPreset(saved);
    // The API base follows the same first-non-empty rule over the three sections.
    m->apiBaseField()->setText(
        qs(firstNonEmpty({config.openAi.apiBase, config.transcription.apiBase, config.aiPrompt.apiBase})));
    m->populateAPIKeyPopup(credential);
    // The on-device preset always shows the Apple speech engine, whatever engine the config names.
    m->selectTranscriptionEngine(saved == SetupProviderPreset::appleFoundation
                                     ? TranscriptionEngine::appleSpeechAnalyzer
                                     : config.transcription.engine);
    m->transcriptionModelField()->setText(qs(config.transcription.model));
    const TranscriptionEngine shown = m->selectedTranscriptionEngine();
    // For the Apple engine the config's language goes in the second slot, with an empty one
    // becoming zh_TW, and the first slot is empty; for other engines it goes in the first slot
    // with zh_TW in the second.
    if (shown == TranscriptionEngine::appleSpeechAnalyzer) {
        std::string locale = trimmed(config.transcription.language);
        m->setRememberedLanguages("", locale.empty() ? "zh_TW" : locale, shown);
    } else {
        m->setRememberedLanguages(config.transcription.language, "zh_TW", shown);
    }
    // The AI model field shows apple-foundation for the on-device preset and the config's model
    // otherwise.
    m->aiPromptModelField()->setText(saved == SetupProviderPreset::appleFoundation ? "apple-foundation"
                                                                                   : qs(config.aiPrompt.model));
    apiTimeoutField_->setText(QString::number(config.openAi.requestTimeoutSeconds));
    recordingHotkeyField_->setText(qs(hotkeyFieldText(0, config.input.recordingHotkey.rawValue())));
    longRecordingHotkeyField_->setText(qs(hotkeyFieldText(1, config.input.longRecordingHotkey.rawValue)));
    resultPasteHotkeyField_->setText(qs(hotkeyFieldText(2, config.input.resultPasteHotkey)));
    muteDefaultOutputButton_->setChecked(config.backgroundAudio.muteDefaultOutputDuringRecording);
    disableRecordingToneButton_->setChecked(config.recordingTone.disabled);
    disableRatingButton_->setChecked(config.rating.disabled);
    // Auto-hide is checked exactly when the preview display time is 0 ms.
    autoHideHUDButton_->setChecked(config.outputPreviewDisplayMs == 0);
    populateDefaultUserPromptPopup(config.input.defaultUserPrompt);
    const auto devices = services_.audioDevices ? services_.audioDevices() : std::vector<AudioInputDevice>{};
    audioInputStatusLabel_->setText(qs(audioInputDeviceDisplayName(config.input.audioInputDeviceID, devices)));
    // Permission labels are refreshed on each populate, including during construction.
    refreshPermissionStatus();
    // These updates run last, once every field holds the config's values.
    m->updateProviderSidebarSelection();
    m->updateProviderSpecificLLMControlsVisibility();
    m->updateTranscriptionEngineUI();
}

void SetupWindowController::populateDefaultUserPromptPopup(const std::string& selectedPrompt) {
    defaultUserPromptPopup_->clear();
    // The first item's empty data stands for the last selected prompt.
    defaultUserPromptPopup_->addItem("最後選取的使用者提示", QString());
    const std::string wanted = trimmed(selectedPrompt);
    // A prompt matches when its file name equals the trimmed saved value; with several matches the
    // last wins, with none the first item stays selected.
    for (const auto& option : PromptStore(paths_).promptOptions()) {
        const std::string file = option.path.filename().string();
        defaultUserPromptPopup_->addItem(qs(option.displayName), qs(file));
        if (file == wanted)
            defaultUserPromptPopup_->setCurrentIndex(defaultUserPromptPopup_->count() - 1);
    }
}

std::string SetupWindowController::selectedDefaultUserPrompt() const {
    // An empty popup gives an empty name, as does the first item.
    if (defaultUserPromptPopup_->currentIndex() < 0)
        return {};
    return trimmed(defaultUserPromptPopup_->currentData().toString().toStdString());
}

void SetupWindowController::refreshAudioInputStatus() {
    std::string id;
    try {
        // The label shows the device saved in the local settings file, not the one in this
        // window's draft.
        id = services_.loadLocalSettings ? services_.loadLocalSettings().input.audioInputDeviceID : std::string();
    } catch (const std::exception&) {
        id.clear(); // an unreadable configuration counts as the system default
    }
    const auto devices = services_.audioDevices ? services_.audioDevices() : std::vector<AudioInputDevice>{};
    audioInputStatusLabel_->setText(qs(audioInputDeviceDisplayName(id, devices)));
}

MicrophoneSelectionWindowController* SetupWindowController::microphoneSelectionWindowController() const {
    return microphoneSelection_.get();
}

void SetupWindowController::openMicrophoneSelector() {
    AppConfig local;
    try {
        // If the settings cannot be read, the error is shown and no dialog opens.
        local = services_.loadLocalSettings ? services_.loadLocalSettings() : AppConfig();
    } catch (const std::exception& error) {
        if (services_.alerts)
            services_.alerts->ask({"Quillora 麥克風選擇", error.what(), {"OK"}});
        return;
    }
    QPointer<SetupWindowController> window(this);
    MicrophoneSelectionWindowController::Services dialog{services_.alerts, services_.audioDevices,
                                                         services_.loadLocalSettings};
    // Assigning a new dialog destroys any previous one held in microphoneSelection_.
    microphoneSelection_ = std::make_unique<MicrophoneSelectionWindowController>(
        paths_, local.input.audioInputDeviceID, std::move(dialog),
        [window](const std::string& message) {
            if (!window)
                return;
            window->refreshAudioInputStatus();
            window->setStatus(qs(message), dark_theme::secondaryText());
            if (window->onSave_)
                window->onSave_();
        },
        [window] {
            if (window && window->isVisible())
                presentWindowInForeground(window, true);
        });
    presentWindowInForeground(microphoneSelection_.get(), true);
}

// Only the controls are read; turning them into a configuration is left to draftPreferencesConfig.
PreferencesFormValues SetupWindowController::formValues() const {
    auto* m = modelControls_;
    PreferencesFormValues form;
    form.preset = m->selectedPreset();
    form.apiBase = m->apiBaseField()->text().toStdString();
    form.credentialName = m->selectedCredentialName();
    form.engine = m->selectedTranscriptionEngine();
    form.transcriptionModel = m->transcriptionModelField()->text().toStdString();
    form.languageText = m->languageComboText().toStdString();
    form.appleTranscriptionLanguage = m->appleTranscriptionLanguage();
    form.aiPromptModel = m->aiPromptModelField()->text().toStdString();
    form.timeoutText = apiTimeoutField_->text().toStdString();
    form.recordingHotkeyText = recordingHotkeyField_->text().toStdString();
    form.longRecordingHotkeyText = longRecordingHotkeyField_->text().toStdString();
    form.resultPasteHotkeyText = resultPasteHotkeyField_->text().toStdString();
    form.muteDefaultOutput = muteDefaultOutputButton_->isChecked();
    form.disableRecordingTone = disableRecordingToneButton_->isChecked();
    form.disableRating = disableRatingButton_->isChecked();
    form.autoHideHUD = autoHideHUDButton_->isChecked();
    form.defaultUserPrompt = selectedDefaultUserPrompt();
    return form;
}

AppConfig SetupWindowController::draftConfig() const {
    // Exceptions from loading the local settings are not caught here and reach draftConfig's
    // callers, each of which catches them.
    const auto load = [this] {
        if (!services_.loadLocalSettings)
            return AppConfig();
        return services_.loadLocalSettings();
    };
    const auto resolve = [this](const std::string& name) {
        if (!services_.resolveSecret)
            return std::string();
        try {
            return services_.resolveSecret(name);
        } catch (const std::exception&) {
            return std::string(); // a store that cannot be read counts as no key here
        }
    };
    return draftPreferencesConfig(formValues(), load, resolve);
}

// ----- Save, apply, cancel -----

void SetupWindowController::setStatus(const QString& text, const QColor& color) {
    // The colour is kept separately because the label holds it only inside a style sheet.
    statusColor_ = color;
    statusLabel_->setText(text);
    statusLabel_->setStyleSheet(QString("QLabel { color: %1; }").arg(color.name(QColor::HexArgb)));
}

QString SetupWindowController::statusText() const {
    return statusLabel_->text();
}
QColor SetupWindowController::statusColor() const {
    return statusColor_;
}

void SetupWindowController::showError(const std::string& message) {
    if (services_.alerts)
        services_.alerts->ask({"Quillora 偏好設定", message, {"OK"}});
}

bool SetupWindowController::confirmSavingUntestedSettingsIfNeeded(const std::string& signature) {
    // No prompt when the draft's signature matches the configuration the window opened with or the
    // last successful test.
    if (signature == connectionTestSignature(initialConfig_))
        return true;
    if (lastSuccessfulConnectionTestSignature_ == signature)
        return true;
    // Without an alert presenter an untested change is not saved.
    if (!services_.alerts)
        return false;
    return services_.alerts->ask({"尚未測試連線",
                                  "目前偏好設定中的 AI provider、API key 或模型設定尚未成功測試。\n\n"
                                  "你可以直接儲存，或按「取消」回到偏好設定後先執行「測試連線」。",
                                  {"仍要儲存", "取消"}}) == kFirstButtonResponse;
}

void SetupWindowController::save(bool closeAfterwards) {
    AppConfig draft;
    try {
        draft = draftConfig();
        // The vocabulary draft is validated before anything is written, so an invalid vocabulary
        // also stops the settings from being saved.
        if (vocabularyPage_)
            vocabularyPage_->validateDraft();
    } catch (const std::exception& error) {
        showError(error.what());
        return;
    }
    const bool onDevicePreset = modelControls_->selectedPreset() == SetupProviderPreset::appleFoundation;
    // An empty key needs confirmation unless the on-device preset or an Apple Foundation endpoint
    // is used; without an alert presenter the save stops.
    if (trimmed(draft.openAi.apiKey).empty() && !onDevicePreset && !isAppleFoundationEndpoint(draft.openAi.apiBase)) {
        if (!services_.alerts ||
            services_.alerts->ask({"未輸入 API 金鑰",
                                   "只有在你的端點不需要 API 金鑰，或你已經用其他方式設定時，才應繼續。",
                                   {"仍要儲存", "返回編輯"}}) != kFirstButtonResponse)
            return;
    }
    // The untested-settings check comes after the key check, so a user may be asked twice.
    if (!confirmSavingUntestedSettingsIfNeeded(connectionTestSignature(draft)))
        return;
    try {
        writePreferencesSettings(draft, paths_.localSettings);
    } catch (const std::exception& error) {
        showError(error.what());
        return;
    }
    // The file is written: the running hotkeys and microphone follow it even if the vocabulary fails next.
    if (onSave_)
        onSave_();
    bool vocabularyWritten = false;
    try {
        // If the vocabulary save fails, the settings stay written and onSave_ has run, but no
        // status is set and the window stays open.
        vocabularyWritten = vocabularyPage_ && vocabularyPage_->saveDraftIfNeeded();
    } catch (const std::exception& error) {
        showError(error.what());
        return;
    }
    try {
        // The baseline is taken again so the account entry compares against what was just saved.
        initialDraftConfiguration_ = studentAccountDraftConfiguration();
    } catch (const std::exception&) {
        initialDraftConfiguration_.reset();
    }
    if (closeAfterwards)
        setStatus(vocabularyWritten ? "設定與自訂詞彙已儲存。" : "設定已儲存。", dark_theme::secondaryText());
    else
        setStatus(vocabularyWritten ? "設定與自訂詞彙已套用。" : "設定已套用。", dark_theme::secondaryText());
    if (closeAfterwards) {
        // The close waits closeDelayAfterSave so the status can be seen; frameReady_ is cleared so
        // no later move or resize saves the frame.
        QTimer::singleShot(services_.closeDelayAfterSave, this, [this] {
            frameReady_ = false;
            permissionSettingsRefocusTimer_->stop();
            hide(); // closed by the save itself: the close guard is not asked
            QCloseEvent closed;
            QWidget::closeEvent(&closed);
        });
    }
}

void SetupWindowController::saveSettings() {
    save(true);
}
void SetupWindowController::applySettings() {
    save(false);
}
// Cancel goes through close, so the vocabulary guard in closeEvent applies.
void SetupWindowController::cancelSettings() {
    close();
}

void SetupWindowController::closeEvent(QCloseEvent* event) {
    // With unsaved vocabulary and an alert presenter, any answer but the first button keeps the
    // window open; without a presenter it closes.
    if (vocabularyPage_ && vocabularyPage_->hasUnsavedChanges() && services_.alerts &&
        services_.alerts->ask({"放棄尚未套用的自訂詞彙？",
                               "自訂詞彙只存在於目前草稿，尚未寫入 global_replacements.json。",
                               {"放棄變更", "繼續編輯"}}) != kFirstButtonResponse) {
        event->ignore();
        return;
    }
    permissionSettingsRefocusTimer_->stop();
    // Closing cancels any key recording and restores that field's text.
    stopHotkeyCaptures(true);
    QWidget::closeEvent(event);
}

// Return is the key of "儲存": a field that handled it passes it on, as a dialog's default button does.
void SetupWindowController::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        saveSettings();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ----- Test -----

void SetupWindowController::testDraftConnection() {
    // Only one test runs at a time; the flag is cleared on the GUI thread when the result arrives.
    if (isTestingConnection_ || !services_.connectionTest)
        return;
    AppConfig draft;
    try {
        draft = draftConfig();
    } catch (const std::exception& error) {
        setStatus(QString("測試失敗：") + error.what(), systemRed());
        return;
    }
    // The signature is taken from the tested draft, so a later save of the same draft matches it
    // exactly.
    const std::string signature = connectionTestSignature(draft);
    isTestingConnection_ = true;
    testConnectionButton_->setEnabled(false);
    testConnectionButton_->setText("測試中");
    // On-device testing is chosen by the transcription engine, not by the preset.
    const bool onDevice = draft.transcription.engine == TranscriptionEngine::appleSpeechAnalyzer;
    setStatus(onDevice ? "正在準備 Apple 語系模型並測試本機轉錄與 AI 校正..." : "正在測試連線...",
              dark_theme::secondaryText());
    const auto started = std::chrono::steady_clock::now();
    // The worker captures copies of the test and describe functions and of the draft, so edits
    // made in the window during the test do not change it; the window itself is touched only
    // through the queued call below.
    connectionTestRuns_.start([this, test = services_.connectionTest,
                               describe = services_.describeConnectionTestFailure, draft, signature, started,
                               onDevice](std::stop_token stop) {
        std::optional<std::pair<std::string, std::string>> texts;
        std::pair<std::string, std::string> failure;
        std::string logLine;
        try {
            texts = test(draft, stop);
        } catch (...) {
            // The log line comes from the raw exception; the user's message then comes from
            // describe, and if describe itself throws a std::exception its text becomes the
            // message.
            logLine = preferencesConnectionTestFailureLogLine(std::current_exception());
            failure = {"連線測試失敗（耗時 ", "連線測試失敗"};
            // Without describe, rethrowing the caught exception lets a std::exception's text
            // replace the generic message; any other type leaves the generic pair.
            try {
                if (describe)
                    failure = describe(std::current_exception());
                else
                    throw;
            } catch (const std::exception& error) {
                failure.second = error.what();
            } catch (...) {
            }
            // Every API key of the draft is removed from both texts before they leave the worker.
            logLine = redactingSecrets(logLine, draft.apiKeys());
            failure.second = redactingSecrets(failure.second, draft.apiKeys());
        }
        if (stop.stop_requested())
            return; // a cancelled test reports nothing
        const std::string elapsed = elapsedText(std::chrono::steady_clock::now() - started);
        // The result is queued to this object's thread, and window state is changed only there.
        QMetaObject::invokeMethod(
            this,
            [this, texts, failure, logLine, elapsed, signature, onDevice] {
                isTestingConnection_ = false;
                testConnectionButton_->setEnabled(true);
                testConnectionButton_->setText("測試連線");
                // After an on-device test, whether it passed or failed, the Apple model download
                // is started if needed.
                if (onDevice)
                    modelControls_->downloadAppleModelIfNeeded();
                if (!texts)
                    QuilloraLogger(paths_).error(logLine);
                if (texts) {
                    // Only a successful test records its signature, which
                    // confirmSavingUntestedSettingsIfNeeded then accepts.
                    lastSuccessfulConnectionTestSignature_ = signature;
                    setStatus(
                        qs("測試成功（耗時 " + elapsed + "）。轉錄：" + texts->first + "；校正：" + texts->second),
                        systemGreen());
                } else {
                    // failure.first ends on an open parenthesis, and the elapsed time and "）："
                    // close it before the message, as in the prefix, "1.23 秒", "）：" and the
                    // reason.
                    setStatus(qs(failure.first + elapsed + "）：" + failure.second), systemRed());
                }
            },
            Qt::QueuedConnection);
    });
}

// ----- Frame -----

void SetupWindowController::saveFrame() {
    // Nothing is saved before construction finishes, after a save-and-close has begun, or without
    // a frame store.
    if (!frameReady_ || !services_.frameSettings)
        return;
    WindowFramePersistence(*services_.frameSettings).saveFrame(geometry(), kFrameKey);
    // Everything in the configuration folder is owner-only, the frames file too.
    services_.frameSettings->sync();
    std::error_code ignored;
    // The error_code overload reports a failed permission change into the ignored code instead of
    // throwing.
    std::filesystem::permissions(services_.frameSettings->fileName().toStdString(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ignored);
}

void SetupWindowController::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Each move and resize saves the frame, syncing the file every time.
    saveFrame();
}

void SetupWindowController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    saveFrame();
}

} // namespace quillora
