/*
 * Drives the prompt editor window, a sidebar of six category pages whose widgets mirror a
 * PromptEditorForm that holds all editing state. Each widget signal calls one of the form's user*
 * methods and then sync(), which writes form_->controls() back into every widget while syncing_ is
 * raised. Opening, switching, creating, copying or deleting a prompt file loads a fresh form and
 * installs it through adoptForm, after a discard question when edits are unsaved. Connection tests
 * run on testRun_ through runEditorWork under a test ID, so only the active run's answer is shown,
 * and a countdown timer cancels them. A separate credential manager window takes key entry, and
 * its callbacks carry a manager ID for the same reason.
 */
#include "prompt-editor/window/prompt_editor_window_controller.h"

#include "ai/realtime/realtime_endpoint_urls.h"
#include "config/quillora_logger.h"
#include "credentials/core/builtin_provider_credential.h"
#include "credentials/core/quillora_error.h"
#include "credentials/core/redacted_error_text.h"
#include "credentials/credential_store.h"
#include "health/connection_test_error.h"
#include "health/connection_test_wav.h"
#include "health/connection_tests.h"
#include "os/file_revealer.h"
#include "preferences/window/credential_manager_window_controller.h"
#include "prompt-editor/form/editor_test_texts.h"
#include "prompt-editor/form/prompt_editor_keys.h"
#include "prompt-editor/form/prompt_editor_tables.h"
#include "prompt-editor/form/prompt_file_names.h"
#include "prompt-editor/window/connection_test_failure.h"
#include "prompt-editor/window/editor_label.h"
#include "prompt-editor/window/editor_work.h"
#include "prompts/default_prompt_documents.h"
#include "prompts/front_matter_keys.h"
#include "prompts/prompt_store.h"
#include "prompts/user_prompt_document_parser.h"
#include "prompts/user_prompt_document_serializer.h"
#include "ui/dark_action_button.h"
#include "ui/dark_controls.h"
#include "ui/dark_pull_down_button.h"
#include "ui/dark_theme.h"
#include "ui/panels.h"
#include "ui/status_symbols.h"
#include "ui/text_views.h"
#include "ui/undo_step_names.h"
#include "ui/window_frames.h"
#include "ui/window_close_shortcut.h"
#include "util/atomic_file.h"
#include "util/text.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quillora {

using namespace prompt_editor_keys;
using Side = PromptEditorProviderList;
using prompt_editor_ui::label;

namespace {

// Settings key under which this window's geometry is saved and restored.
constexpr const char* kFrameKey = "QuilloraPromptEditorWindowFrame";
constexpr std::string_view kWindowAlertTitle = "編輯選取提示詞";

// The length is passed explicitly, so a string_view that is not NUL-terminated converts correctly.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
std::string utf8(const QString& text) {
    return text.toStdString();
}

// Describes one sidebar tile and the page header it opens. categories() lists the categories in
// the same order as the pages built in buildInterface.
struct CategoryInfo {
    EditorCategory category;
    const char* name;
    StatusSymbol symbol;
    const char* number;
    const char* title;
    const char* subtitle;
    // Tints the tile, its number and the border of the selected button.
    QColor colour;
    const char* description;
};

// A function-local static built on first use. References returned by infoOf stay valid for the
// program's lifetime.
const std::vector<CategoryInfo>& categories() {
    static const std::vector<CategoryInfo> list{
        {EditorCategory::transcription, "transcription", StatusSymbol::waveform, "01", "轉錄", "語音模型與語言",
         QColor(175, 82, 222), "需要和共用 API 不同的語音轉文字端點時，在這裡指定模型與語言。"},
        {EditorCategory::aiCorrection, "aiCorrection", StatusSymbol::wandAndStars, "02", "AI 校正", "整理模型與輸出",
         QColor(52, 199, 89), "設定語音轉錄後的文字整理模型、推理強度與串流輸出。"},
        {EditorCategory::outputAndHotkeys, "outputAndHotkeys", StatusSymbol::keyboard, "03", "輸出與快捷鍵",
         "輸入模式與熱鍵", QColor(255, 149, 0), "控制整理後文字的輸入方式，以及目前提示詞專屬的快捷鍵與自動送出行為。"},
        {EditorCategory::tools, "tools", StatusSymbol::toggles, "04", "工具調用", "可用工具與迴圈上限",
         QColor(255, 45, 85), "工具預設關閉；只為信任的提示詞開啟需要的能力。"},
        {EditorCategory::promptBody, "promptBody", StatusSymbol::documentText, "05", "提示詞內容", "使用者提示本文",
         QColor(48, 176, 199), "保留原本提示詞本文；留白時會使用系統預設整理規則。"},
        {EditorCategory::commonAPI, "commonAPI", StatusSymbol::gearshape, "06", "進階設定", "請求逾時與進階參數",
         QColor(142, 142, 147), "每次 LLM API 請求的逾時秒數設定。"},
    };
    return list;
}

// A linear search over the list. A category that is not listed falls back to the first entry,
// transcription.
const CategoryInfo& infoOf(EditorCategory category) {
    for (const auto& info : categories())
        if (info.category == category)
            return info;
    return categories().front();
}

// The badge of a field that may stay blank and then inherits the application's setting.
QLabel* blankableMarker() {
    auto* marker = label(QStringLiteral("可留白"), 10, QFont::Bold, dark_theme::tertiaryText());
    marker->setObjectName("blankableMarker");
    marker->setAlignment(Qt::AlignCenter);
    // A fixed 42×18 badge. The same helper serves both the cells and the header legend.
    marker->setFixedSize(42, 18);
    marker->setStyleSheet(QStringLiteral("QLabel#blankableMarker { color: %1; background: rgba(255,255,255,10); "
                                         "border-radius: 8px; padding: 1px 0; }")
                              .arg(dark_theme::tertiaryText().name(QColor::HexArgb)));
    return marker;
}

// Gives every field and popup a 34px minimum height and a 14px Traditional Chinese font, so cells
// in a grid line up.
void styleField(QWidget* field) {
    field->setMinimumHeight(34);
    QFont font = dark_theme::traditionalChineseFont(field->font());
    font.setPixelSize(14);
    field->setFont(font);
}

// An invalid value gets an orange 2px border. A valid one clears the style sheet, back to the
// default look.
void setFieldMark(QLineEdit* field, bool valid) {
    field->setStyleSheet(
        valid ? QString() : QStringLiteral("QLineEdit { border: 2px solid rgba(255,149,0,242); border-radius: 6px; }"));
}

// Puts the form's pop-up into the combo box: items (with their value as data), hidden rows, selection, state.
void syncPopup(QComboBox* combo, const FormPopup& popup) {
    // Items are rebuilt only when the count or any title differs, so a routine sync does not clear
    // and refill an unchanged list.
    bool same = combo->count() == static_cast<int>(popup.items.size());
    for (int i = 0; same && i < combo->count(); ++i)
        same = combo->itemText(i) == qs(popup.items[static_cast<std::size_t>(i)].title);
    if (!same) {
        combo->clear();
        for (std::size_t i = 0; i < popup.items.size(); ++i) {
            const auto& item = popup.items[i];
            if (item.separator) {
                // The separator is inserted at index i, so combo rows keep the same numbering as
                // popup.items. setRowHidden and setCurrentIndex rely on that.
                combo->insertSeparator(static_cast<int>(i));
                continue;
            }
            // An item without a value gets an invalid QVariant as its data.
            combo->addItem(qs(item.title), item.value ? QVariant(qs(*item.value)) : QVariant());
        }
    }
    // Hidden flags are reapplied on every sync, because one can change while the titles stay the
    // same and no rebuild happens.
    if (auto* view = qobject_cast<QListView*>(combo->view()))
        for (std::size_t i = 0; i < popup.items.size(); ++i)
            view->setRowHidden(static_cast<int>(i), popup.items[i].hidden);
    // selected indexes popup.items directly, separators included.
    combo->setCurrentIndex(popup.selected);
    combo->setEnabled(popup.enabled);
}

// The prompt chooser: its list is read again each time it opens.
class PromptChooser final : public QComboBox {
public:
    std::function<void()> beforePopup;
    // The callback runs before QComboBox opens the list, so items it adds or removes are the ones
    // the user sees.
    void showPopup() override {
        if (beforePopup)
            beforePopup();
        QComboBox::showPopup();
    }
};

// Used for editable combos. The items and the edit text are each set only when they differ, so an
// unchanged text is never rewritten under the user's cursor.
void syncCombo(QComboBox* combo, const FormField& field) {
    QStringList items;
    for (const auto& item : field.items)
        items << qs(item);
    QStringList current;
    for (int i = 0; i < combo->count(); ++i)
        current << combo->itemText(i);
    if (current != items) {
        combo->clear();
        combo->addItems(items);
    }
    if (combo->currentText() != qs(field.text))
        combo->setEditText(qs(field.text));
    combo->setEnabled(field.enabled);
}

} // namespace

// The first page shown is AI correction when focusAiCorrection is set, otherwise transcription.
PromptEditorWindowController::PromptEditorWindowController(PromptEditorWindowServices services, PromptOption option,
                                                           bool focusAiCorrection, PromptEditorCallbacks callbacks)
    : QWidget(nullptr), services_(std::move(services)), option_(std::move(option)), callbacks_(std::move(callbacks)),
      selectedCategory_(focusAiCorrection ? EditorCategory::aiCorrection : EditorCategory::transcription) {
    setObjectName("promptEditorWindow");
    // Closing hides the window without deleting it. Whoever holds the controller owns its
    // lifetime, and closeEvent resets the state.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("編輯選取提示詞"));
    setMinimumSize(1080, 520);
    resize(1280, 600);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.07f, 0.08f, 0.11f));
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(0.97f, 0.97f, 0.97f));
    palette.setColor(QPalette::Text, QColor::fromRgbF(0.97f, 0.97f, 0.97f));
    palette.setColor(QPalette::Base, QColor::fromRgbF(0.09f, 0.10f, 0.13f));
    palette.setColor(QPalette::Button, QColor::fromRgbF(0.13f, 0.14f, 0.18f));
    palette.setColor(QPalette::ButtonText, QColor::fromRgbF(0.97f, 0.97f, 0.97f));
    setPalette(palette);
    setAutoFillBackground(true);

    // This first form is replaced inside populate, through adoptForm, by one loaded and populated
    // from the same path.
    form_ = makeForm(option_.path);
    buildInterface();
    try {
        populate();
    } catch (const std::exception& error) {
        // The shell shows this in its alert: say which file would not open.
        throw QuilloraError(option_.path.filename().string() + ": " + error.what());
    }
    // A stored frame replaces the default 1280×600 size. restoreFrame gets the minimum size and
    // the screen areas, and may return none.
    if (services_.frames) {
        WindowFramePersistence frames(*services_.frames);
        if (const auto frame = frames.restoreFrame(kFrameKey, QSize(1080, 520), availableScreenAreas()))
            setGeometry(*frame);
    }
    installWindowCloseShortcut(this);
}

PromptEditorWindowController::~PromptEditorWindowController() = default;

// Builds a form bound to file that shares this window's services. Most hooks capture a raw this,
// so the form must not outlive the controller; form_ is owned here.
std::unique_ptr<PromptEditorForm> PromptEditorWindowController::makeForm(const std::filesystem::path& file) {
    PromptEditorFormServices formServices;
    formServices.paths = services_.paths;
    formServices.promptFile = file;
    formServices.credentialStore = services_.credentialStore;
    formServices.secrets = services_.secrets;
    formServices.environment = services_.environment;
    formServices.speechRuntime = services_.speechRuntime;
    formServices.onDeviceLanguageModelAvailable = services_.onDeviceLanguageModelAvailable;
    formServices.logger = services_.logger;
    formServices.http = services_.http;
    QPointer<PromptEditorWindowController> self(this);
    // post runs work later on the controller's thread through a queued call. Once the controller
    // is gone, the work is dropped.
    formServices.post = [self](std::function<void()> work) {
        if (self)
            QMetaObject::invokeMethod(self, std::move(work), Qt::QueuedConnection);
    };
    PromptEditorFormHooks hooks;
    hooks.changed = [this] { sync(); };
    hooks.openCredentialManager = [this](Side side, bool adding) { openCredentialManager(side, adding, std::nullopt); };
    hooks.openCredentialManagerForMissingKey = [this](const std::string& name, PromptAPIKeyOperation operation) {
        openCredentialManagerForMissingKey(name, operation);
    };
    hooks.scheduleMissingBuiltinCredentialGuidance = [this](Side side) {
        scheduleMissingBuiltinCredentialGuidance(side);
    };
    hooks.focusKeyInput = [this](Side side, bool direct) {
        // Focus moves on the next event-loop turn, after the current handler and its sync have
        // run.
        QTimer::singleShot(0, this, [this, side, direct] {
            // Direct entry focuses the side's key field, otherwise the side's key-name popup.
            // Either may still be null if this runs before the cells exist.
            auto& widgets = side == Side::transcription ? transDirect_ : aiDirect_;
            QWidget* target = direct ? static_cast<QWidget*>(widgets.field)
                                     : (side == Side::transcription ? transKeyPopup_ : aiKeyPopup_);
            if (target)
                target->setFocus();
        });
    };
    return std::make_unique<PromptEditorForm>(std::move(formServices), std::move(hooks));
}

// Makes sure the default prompt files exist, then builds and populates a form. If populate throws,
// the exception leaves before form_ is touched, because the new form is only returned.
std::unique_ptr<PromptEditorForm> PromptEditorWindowController::loadForm(const std::filesystem::path& file) {
    PromptStore(services_.paths).ensureDefaults();
    auto loaded = makeForm(file);
    loaded->populate();
    return loaded;
}

// Installs a loaded form and its option. The running test is stopped first, so its late report is
// ignored by the test-ID check and never lands on the new prompt.
void PromptEditorWindowController::adoptForm(std::unique_ptr<PromptEditorForm> form, PromptOption option) {
    stopRunningTest();
    form_ = std::move(form);
    option_ = std::move(option);
    // The optimiser's undo slot belonged to the previous prompt, so it is emptied and its button
    // disabled.
    lastBodyBeforeOptimize_.clear();
    bodyUndoButton_->setEnabled(false);
    form_->setPromptLabStatus({});
    // Rebuilds the chooser so that option_'s path is the selected entry.
    populatePromptPopup();
    setWindowTitle(QStringLiteral("編輯提示詞 - ") + qs(option_.displayName));
    sync();
    renderSelectedCategory();
}

// ----- Layout -----

QComboBox* PromptEditorWindowController::makePopup(const char* name) {
    auto* combo = new QComboBox;
    combo->setObjectName(name);
    styleDarkPopup(combo);
    styleField(combo);
    return combo;
}

// Stacks an optional title row, the control and an optional wrapped hint. The title row carries
// the blankable badge when marker is set. An empty title or hint leaves that part out.
QWidget* PromptEditorWindowController::popupCell(QWidget* popup, const QString& title, const QString& hint,
                                                 bool marker) {
    auto* cell = new QWidget;
    auto* layout = new QVBoxLayout(cell);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(6);
    if (!title.isEmpty()) {
        auto* header = new QHBoxLayout;
        header->addWidget(label(title, 13, QFont::DemiBold, dark_theme::primaryText()));
        header->addStretch();
        if (marker)
            header->addWidget(blankableMarker());
        layout->addLayout(header);
    }
    if (popup)
        layout->addWidget(popup);
    if (!hint.isEmpty()) {
        auto* h = label(hint, 11, QFont::Normal, dark_theme::secondaryText());
        h->setWordWrap(true);
        layout->addWidget(h);
    }
    cell->setAutoFillBackground(true);
    QPalette palette = cell->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.13f, 0.14f, 0.18f, 0.92f));
    cell->setPalette(palette);
    return cell;
}

// Registers the control under key in comboFields_ or textFields_. sync() dereferences
// controls().textFields.find(key) for each registered key, so the form must know every key given
// here.
QWidget* PromptEditorWindowController::textFieldCell(std::string_view key, const QString& title, const QString& hint,
                                                     bool combo) {
    QWidget* control = nullptr;
    const std::string name(key);
    if (combo) {
        auto* box = new QComboBox;
        box->setObjectName(qs(key));
        box->setEditable(true);
        // NoInsert keeps typed text out of the item list. sync() alone sets the items, from the
        // form.
        box->setInsertPolicy(QComboBox::NoInsert);
        styleField(box);
        comboFields_[name] = box;
        // The handler forwards nothing while sync() is writing, so the form only hears the user's
        // own typing.
        connect(box->lineEdit(), &QLineEdit::textEdited, this, [this, name](const QString& text) {
            if (syncing_)
                return;
            form_->userEditedText(name, utf8(text));
            sync();
        });
        // activated fires only on a user choice. The form receives the row index and maps it to a
        // value itself.
        connect(box, qOverload<int>(&QComboBox::activated), this, [this, name](int index) {
            form_->userChoseComboItem(name, index);
            sync();
        });
        control = box;
    } else {
        auto* field = new VerticallyCenteredLabel;
        field->setObjectName(qs(key));
        field->setReadOnly(false);
        field->setPlaceholderText(QStringLiteral("留白沿用設定"));
        styleField(field);
        textFields_[name] = field;
        connect(field, &QLineEdit::textEdited, this, [this, name](const QString& text) {
            form_->userEditedText(name, utf8(text));
            sync();
        });
        // When editing ends the form validates the field. A reported problem is shown in an alert,
        // and after it is dismissed the field gets focus back with its text selected, on the next
        // event-loop turn. The QPointer drops this if the field was deleted in between.
        connect(field, &QLineEdit::editingFinished, this, [this, name, field] {
            const auto problem = form_->userEndedEditing(name);
            sync();
            if (!problem || !services_.alerts)
                return;
            QPointer<QLineEdit> guarded(field);
            services_.alerts->show({problem->message, problem->informativeText, {"OK"}}, [guarded](int) {
                if (guarded)
                    QTimer::singleShot(0, guarded, [guarded] {
                        guarded->setFocus();
                        guarded->selectAll();
                    });
            });
        });
        control = field;
    }
    return popupCell(control, title, hint);
}

// The checkbox carries its own title, so the cell has no header. The hint label is kept in
// checkboxHints_ so sync() can replace it when the form supplies a hint.
QWidget* PromptEditorWindowController::checkboxCell(std::string_view key, const QString& title, const QString& hint) {
    const std::string name(key);
    auto* box = makeDarkCheckbox(title);
    box->setObjectName(qs(key));
    checkboxes_[name] = box;
    connect(box, &QCheckBox::clicked, this, [this, name](bool on) {
        form_->userSetCheck(name, on);
        sync();
    });
    auto* cell = popupCell(box, {}, {}, false);
    auto* hintLabel = label(hint, 11, QFont::Normal, dark_theme::secondaryText());
    hintLabel->setWordWrap(true);
    cell->layout()->addWidget(hintLabel);
    checkboxHints_[name] = hintLabel;
    return cell;
}

// The popup's object name is the key itself. Choices reach the form as row indexes under that key.
QWidget* PromptEditorWindowController::realtimeOptionCell(std::string_view key, const QString& title,
                                                          const QString& hint) {
    const std::string name(key);
    auto* popup = makePopup(std::string(key).c_str());
    realtimePopups_[name] = popup;
    connect(popup, qOverload<int>(&QComboBox::activated), this, [this, name](int index) {
        form_->userChoseRealtimeOption(name, index);
        sync();
    });
    return popupCell(popup, title, hint);
}

// Each side gets both a key-name popup and a direct-entry row made of a password field and a show
// or hide button. sync() shows exactly one of them according to the side's directMode, and the
// mode button switches between them.
QWidget* PromptEditorWindowController::credentialCell(Side side, const QString& title) {
    const bool transcription = side == Side::transcription;
    QComboBox* popup = makePopup(transcription ? "transApiKeyPopup" : "aiApiKeyPopup");
    (transcription ? transKeyPopup_ : aiKeyPopup_) = popup;
    connect(popup, qOverload<int>(&QComboBox::activated), this, [this, side](int index) {
        form_->userChoseApiKeyItem(side, index);
        sync();
    });
    DirectKeyWidgets& widgets = transcription ? transDirect_ : aiDirect_;
    widgets.chrome = new QWidget;
    auto* row = new QHBoxLayout(widgets.chrome);
    row->setContentsMargins(0, 0, 0, 0);
    widgets.field = new VerticallyCenteredLabel;
    widgets.field->setReadOnly(false);
    widgets.field->setObjectName(transcription ? "transDirectKeyField" : "aiDirectKeyField");
    widgets.field->setPlaceholderText(QStringLiteral("貼上 API 金鑰；留白沿用應用程式設定"));
    // Starts masked. sync() then sets the echo mode from plainVisible on every pass.
    widgets.field->setEchoMode(QLineEdit::Password);
    styleField(widgets.field);
    widgets.visibility = new QToolButton;
    widgets.visibility->setObjectName(transcription ? "PromptEditor.ToggleTranscriptionSecretVisibility"
                                                    : "PromptEditor.ToggleAiPromptSecretVisibility");
    row->addWidget(widgets.field, 1);
    row->addWidget(widgets.visibility);
    connect(widgets.field, &QLineEdit::textEdited, this, [this, side](const QString& text) {
        form_->userEditedDirectKey(side, utf8(text));
        sync();
    });
    // widgets is captured by reference. It names a member of this controller, so it lives as long
    // as the connection does.
    connect(widgets.visibility, &QToolButton::clicked, this, [this, side, &widgets] {
        const auto& input =
            side == Side::transcription ? form_->controls().transDirectKey : form_->controls().aiDirectKey;
        // The form flips plainVisible and is told whether the field had focus.
        form_->setDirectKeyVisibility(side, !input.plainVisible, widgets.field->hasFocus());
        sync();
    });
    widgets.mode = new QPushButton;
    widgets.mode->setObjectName(transcription ? "transKeyModeButton" : "aiKeyModeButton");
    connect(widgets.mode, &QPushButton::clicked, this, [this, side] {
        form_->toggleCredentialMode(side);
        sync();
    });
    auto* stack = new QWidget;
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(popup);
    layout->addWidget(widgets.chrome);
    auto* cell = popupCell(stack, title, QStringLiteral("直接輸入後安全儲存於系統金鑰圈；提示詞只記錄金鑰名稱。"));
    // Index 1 puts the mode button right after the title row and above the popup or direct-entry
    // stack, aligned right.
    static_cast<QVBoxLayout*>(cell->layout())->insertWidget(1, widgets.mode, 0, Qt::AlignRight);
    return cell;
}

// Lays out, top to bottom, the title, the prompt chooser, one checkable tile per category, a
// stretch, and the file command menu.
QWidget* PromptEditorWindowController::buildSidebar() {
    auto* sidebar = new SetupPanelView;
    sidebar->setFixedWidth(300);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    layout->addWidget(label(QStringLiteral("編輯提示詞"), 26, QFont::Black, dark_theme::primaryText()));
    auto* chooser = new PromptChooser;
    chooser->setObjectName("promptPopup");
    styleDarkPopup(chooser);
    styleField(chooser);
    // Files made or removed outside the editor show up as soon as the list opens.
    chooser->beforePopup = [this] { populatePromptPopup(); };
    promptPopup_ = chooser;
    layout->addWidget(promptPopup_);
    connect(promptPopup_, qOverload<int>(&QComboBox::activated), this,
            [this](int index) { promptPopupChanged(index); });
    for (const auto& info : categories()) {
        auto* button = new QPushButton;
        // Object names take the form sidebar.<name>, so each tile has a stable name.
        button->setObjectName(QStringLiteral("sidebar.") + info.name);
        button->setCheckable(true);
        button->setToolTip(qs(info.title));
        // Six tiles, the chooser and the menu fit the window's smallest height.
        button->setMinimumHeight(58);
        auto* row = new QHBoxLayout(button);
        row->setContentsMargins(10, 6, 10, 6);
        row->setSpacing(10);
        const QColor tint = info.colour;
        auto* tile = new QFrame;
        tile->setObjectName("categoryTile");
        tile->setFixedSize(46, 46);
        tile->setStyleSheet(QStringLiteral("QFrame#categoryTile { background: rgba(%1,%2,%3,36); "
                                           "border: 1px solid rgba(%1,%2,%3,46); border-radius: 14px; }")
                                .arg(tint.red())
                                .arg(tint.green())
                                .arg(tint.blue()));
        auto* tileLayout = new QVBoxLayout(tile);
        tileLayout->setContentsMargins(0, 5, 0, 5);
        tileLayout->setSpacing(2);
        auto* symbol = new QLabel;
        symbol->setObjectName("categorySymbol");
        symbol->setPixmap(statusSymbolPixmap(info.symbol, tint, 14, devicePixelRatioF()));
        symbol->setAlignment(Qt::AlignCenter);
        auto* number = label(qs(info.number), 11, QFont::Bold, tint);
        number->setAlignment(Qt::AlignCenter);
        number->setStyleSheet(QStringLiteral("color: %1;").arg(tint.name()));
        tileLayout->addWidget(symbol);
        tileLayout->addWidget(number);
        row->addWidget(tile);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        // The button's style sheet would give its labels the default text colour: each keeps its own.
        for (const auto& [text, size, weight, colour] :
             {std::tuple{info.title, 14, QFont::Bold, dark_theme::primaryText()},
              std::tuple{info.subtitle, 11, QFont::Medium, dark_theme::secondaryText()}}) {
            auto* line = label(qs(text), size, weight, colour);
            line->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name(QColor::HexArgb)));
            texts->addWidget(line);
        }
        row->addLayout(texts, 1);
        // A click only records the category. renderSelectedCategory then sets the checked state
        // and style of every button, undoing Qt's own toggle on the others.
        connect(button, &QPushButton::clicked, this, [this, category = info.category] { selectCategory(category); });
        sidebarButtons_[info.category] = button;
        layout->addWidget(button);
    }
    layout->addStretch();
    auto* actions = new DarkPullDownButton(QStringLiteral("常用管理命令"));
    actions->setObjectName("promptActionMenuButton");
    QFont actionsFont = actions->font();
    actionsFont.setPixelSize(14);
    actionsFont.setWeight(QFont::DemiBold);
    actions->setFont(actionsFont);
    actions->setMinimumSize(252, 34);
    QMenu* menu = actions->menu();
    // Each menu command works on the prompt currently in option_.
    menu->addAction(QStringLiteral("在檔案管理員顯示"), this, [this] { revealPromptFile(); });
    menu->addAction(QStringLiteral("新增提示詞..."), this, [this] { createPromptFile(); });
    menu->addAction(QStringLiteral("複製..."), this, [this] { copyPromptFile(); });
    menu->addAction(QStringLiteral("更名..."), this, [this] { renamePromptFile(); });
    menu->addAction(QStringLiteral("刪除..."), this, [this] { deletePromptFile(); });
    layout->addWidget(actions);
    return sidebar;
}

// The window's only child is a gradient background. It holds the sidebar and panel row, then the
// footer with the status text and the cancel, apply and save buttons.
void PromptEditorWindowController::buildInterface() {
    auto* background = new GradientBackgroundView(this);
    auto* outer = new QVBoxLayout(background);
    outer->setContentsMargins(24, 18, 24, 14);
    auto* rootLayout = new QVBoxLayout(this);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    rootLayout->addWidget(background);

    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    row->addWidget(buildSidebar());
    auto* panel = new SetupPanelView;
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(16, 12, 16, 12);
    panelLayout->setSpacing(6);
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    // Both header labels start empty. renderSelectedCategory fills them for the selected page.
    headerTitle_ = label({}, 30, QFont::Black, dark_theme::primaryText());
    headerTitle_->setObjectName("headerTitleLabel");
    headerDetail_ = label({}, 13, QFont::Medium, dark_theme::secondaryText());
    headerDetail_->setObjectName("headerDetailLabel");
    headerDetail_->setWordWrap(true);
    headerDetail_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    titles->addWidget(headerTitle_);
    titles->addWidget(headerDetail_);
    header->addLayout(titles, 1);
    markerLegendRow_ = new QWidget;
    markerLegendRow_->setObjectName("markerLegendRow");
    auto* legend = new QHBoxLayout(markerLegendRow_);
    legend->setContentsMargins(0, 0, 0, 0);
    legend->setSpacing(6);
    legend->addWidget(blankableMarker());
    legend->addWidget(label(QStringLiteral("覆寫欄位可留白繼承"), 11, QFont::Medium, dark_theme::tertiaryText()));
    header->addWidget(markerLegendRow_, 0, Qt::AlignTop);
    // The AI correction switch shares the header with the blankable legend. renderSelectedCategory
    // shows exactly one of the two.
    aiCorrectionToggleRow_ = new QWidget;
    auto* toggleRow = new QHBoxLayout(aiCorrectionToggleRow_);
    aiCorrectionSwitch_ = makeDarkCheckbox(QStringLiteral("啟用 AI 校正"));
    aiCorrectionSwitch_->setObjectName("aiCorrectionSwitch");
    connect(aiCorrectionSwitch_, &QCheckBox::clicked, this, [this](bool on) {
        form_->userSetAiCorrection(on);
        sync();
    });
    toggleRow->addWidget(aiCorrectionSwitch_);
    header->addWidget(aiCorrectionToggleRow_, 0, Qt::AlignTop);
    panelLayout->addLayout(header);

    pages_ = new QStackedWidget;
    // Page order must follow EditorCategory, because renderSelectedCategory uses the category's
    // integer value as the stack index. Each page sits in a scroll area with a transparent
    // viewport.
    for (auto* page : {buildTranscriptionPage(), buildAiCorrectionPage(), buildOutputPage(), buildToolsPage(),
                       buildBodyPage(), buildCommonPage()}) {
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(page);
        page->setAutoFillBackground(false);
        scroll->viewport()->setAutoFillBackground(false);
        pages_->addWidget(scroll);
    }
    panelLayout->addWidget(pages_, 1);
    row->addWidget(panel, 1);
    outer->addLayout(row, 1);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(12);
    // The footer status mirrors controls().status in sync(). Tests and errors also write it
    // directly.
    statusLabel_ = label({}, 12, QFont::Medium, dark_theme::secondaryText());
    statusLabel_->setObjectName("statusLabel");
    footer->addWidget(statusLabel_, 1);
    auto* cancelButton = new DarkActionButton(QStringLiteral("取消"), dark_theme::rowBackground(), std::nullopt,
                                              dark_theme::border(), dark_theme::primaryText());
    cancelButton->setObjectName("cancelButton");
    auto* applyButton = new DarkActionButton(QStringLiteral("套用"), dark_theme::rowBackground(), std::nullopt,
                                             dark_theme::border(), dark_theme::primaryText());
    applyButton->setObjectName("applyButton");
    auto* saveButton = new DarkActionButton(QStringLiteral("儲存"), dark_theme::accent(), dark_theme::accentPressed(),
                                            dark_theme::accent(), Qt::white);
    saveButton->setObjectName("saveButton");
    saveButton->setMinimumWidth(120);
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    connect(applyButton, &QPushButton::clicked, this, [this] { apply(); });
    connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
    footer->addWidget(cancelButton);
    footer->addWidget(applyButton);
    footer->addWidget(saveButton);
    outer->addLayout(footer);
}

namespace {

// Stacks cells vertically with a trailing stretch, so a short page stays at the top of its scroll
// area.
QWidget* column(std::initializer_list<QWidget*> cells) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 8, 8);
    layout->setSpacing(8);
    for (auto* cell : cells)
        layout->addWidget(cell);
    layout->addStretch();
    return page;
}

// Fills two columns row by row, putting cell n in row n/2 and column n%2. Five cells land at
// (0,0), (0,1), (1,0), (1,1) and (2,0).
QWidget* grid(std::initializer_list<QWidget*> cells) {
    auto* widget = new QWidget;
    auto* layout = new QGridLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    int index = 0;
    for (auto* cell : cells) {
        layout->addWidget(cell, index / 2, index % 2);
        ++index;
    }
    return widget;
}

// A connection test's button at the trailing end of its row.
QWidget* testButtonRow(const QString& title, const char* name) {
    // The trailing 34 gives the button the same height as the fields.
    auto* button = new DarkActionButton(title, dark_theme::rowBackground(), std::nullopt, dark_theme::border(),
                                        dark_theme::primaryText(), 34);
    button->setObjectName(name);
    button->setMinimumWidth(160);
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    layout->addWidget(button);
    return row;
}

// A read-only result view. showResult and showRuntimeConnectionError write into it.
QTextEdit* resultView(const char* name) {
    auto* view = new QTextEdit;
    view->setObjectName(name);
    view->setReadOnly(true);
    view->setMinimumHeight(112);
    return view;
}

} // namespace

// Rows stored in rows_ are shown or hidden by sync() through controls().rowShown. The engine cell
// is not stored there, so it stays visible.
QWidget* PromptEditorWindowController::buildTranscriptionPage() {
    transEnginePopup_ = makePopup("transEnginePopup");
    connect(transEnginePopup_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        form_->userChoseEngine(index);
        sync();
    });
    appleLanguagePopup_ = makePopup("appleTransLanguagePopup");
    connect(appleLanguagePopup_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        form_->userChoseAppleLanguage(index);
        sync();
    });
    transProviderPopup_ = makePopup("transProviderPopup");
    connect(transProviderPopup_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        form_->userChoseTranscriptionProvider(index);
        sync();
    });
    rows_[FormRow::appleTransLanguage] =
        popupCell(appleLanguagePopup_, QStringLiteral("轉錄語言"),
                  QStringLiteral("使用 Apple 內建語音分析器時僅能選取系統支援之語系，例如 zh_TW、en_US 等。"));
    rows_[FormRow::transProviderKey] =
        grid({popupCell(transProviderPopup_, QStringLiteral("AI 服務供應商"),
                        QStringLiteral("選擇 AI 提供者，系統會自動套用預設的 API 基底網址與模型。")),
              credentialCell(Side::transcription, QStringLiteral("轉錄金鑰（覆寫）"))});
    rows_[FormRow::transModelLang] =
        grid({textFieldCell(kTranscriptionModel, QStringLiteral("轉錄模型（覆寫）"),
                            QStringLiteral("音訊轉文字模型；留白沿用應用程式預設值。"), true),
              textFieldCell(kTranscriptionLanguage, QStringLiteral("轉錄語言"),
                            QStringLiteral("轉錄語言提示，例如 zh、en、ja；留白讓語音服務自動判斷。"))});
    rows_[FormRow::transApiBase] = textFieldCell(
        kTranscriptionApiBase, QStringLiteral("轉錄 API 基底網址（覆寫）"),
        QStringLiteral("非 Custom 提供者會隱藏此欄位並自動帶入預設基底網址。貼上完整轉錄端點（例如 "
                       "http://localhost:8000/v1/audio/transcriptions）會修正為基底網址（http://localhost:8000/v1）；"
                       "貼上 Realtime WebSocket 端點（ws://localhost:8000/v1/realtime?intent=transcription）會修正為"
                       "對應的 HTTP 基底網址並勾選「使用即時轉錄」。"));
    rows_[FormRow::transRealtimeCheckbox] = checkboxCell(
        kRealtime, QStringLiteral("使用即時轉錄 (Realtime transcription)"),
        QStringLiteral("依轉錄 API 提供者使用 OpenAI Realtime、Gemini Live、Meta Muse Voice Realtime、Azure 或自訂 "
                       "OpenAI 相容 Realtime 端點；Meta 會直接透過 WebSocket authorization handshake 驗證，「自訂」會"
                       "直接連到 API 基底網址的 /realtime，兩者都不呼叫 OpenAI client_secrets。停用 AI 校正時，預設先"
                       "累積轉錄文字並在結束錄音後一次輸出，或勾選「啟用串流輸出」在說話時逐字輸出；啟用 AI 校正時錄音"
                       "期間先累積文字，停止錄音後經 AI 校正一次輸出。兩種模式都會套用 Transcription replacements、"
                       "OpenCC 與 FinalOutput replacements。"));
    rows_[FormRow::transRealtimeFields] = grid({
        realtimeOptionCell(kRealtimeDelay, QStringLiteral("即時延遲"),
                           QStringLiteral("僅 OpenAI 即時轉錄使用；其他提供者不送出此參數。")),
        textFieldCell(kRealtimeLanguages, QStringLiteral("預期語言"),
                      QStringLiteral("以逗號分隔，例如 zh-tw, en；gpt-live-transcribe 不使用單一 language 欄位。")),
        textFieldCell(kRealtimePrompt, QStringLiteral("情境提示"),
                      QStringLiteral("描述錄音情境、領域或說話內容，協助模型判斷專有詞彙。")),
        textFieldCell(kRealtimeKeywords, QStringLiteral("關鍵字"),
                      QStringLiteral("以逗號分隔的產品名、縮寫或人名；每項不可包含 <、> 或換行。")),
        realtimeOptionCell(
            kTurnDetection, QStringLiteral("切段模式"),
            QStringLiteral("預設 server_vad；gpt-live-transcribe 固定 manual；Gemini 與 Meta 不使用此參數。")),
        textFieldCell(kVadThreshold, QStringLiteral("Server VAD 音量門檻"),
                      QStringLiteral("0 到 1；較高值較不容易被背景噪音觸發。")),
        textFieldCell(kVadPrefixPadding, QStringLiteral("Server VAD 前置音訊 ms"),
                      QStringLiteral("保留偵測到語音之前的音訊，預設 300。")),
        textFieldCell(kVadSilenceDuration, QStringLiteral("Server VAD 靜音 ms"),
                      QStringLiteral("判斷一段語音結束所需的靜音時間，預設 500。")),
        realtimeOptionCell(kNoiseReduction, QStringLiteral("降噪模式"),
                           QStringLiteral("OpenAI 可選近講或遠場麥克風；Azure Voice Live 兩者均使用 Azure 深度降噪；"
                                          "Gemini 與 Meta 不使用此參數。")),
    });
    rows_[FormRow::transTestButton] = testButtonRow(QStringLiteral("測試轉錄連線"), "transTestButton");
    // Looked up by the object name given in testButtonRow, so the two strings must match.
    transTestButton_ = rows_[FormRow::transTestButton]->findChild<QPushButton*>("transTestButton");
    connect(transTestButton_, &QPushButton::clicked, this, [this] { testTranscriptionDraft(); });
    transResult_ = resultView("transConnectionResultTextView");
    rows_[FormRow::transResult] = transResult_;
    return column({popupCell(transEnginePopup_, QStringLiteral("轉錄引擎"),
                             QStringLiteral(
                                 "未設定時沿用「偏好設定」中選擇的轉錄引擎；也可以在此單獨覆寫成雲端辨識或本機辨識。")),
                   rows_[FormRow::appleTransLanguage], rows_[FormRow::transProviderKey], rows_[FormRow::transModelLang],
                   rows_[FormRow::transApiBase], rows_[FormRow::transRealtimeCheckbox],
                   rows_[FormRow::transRealtimeFields], rows_[FormRow::transTestButton], rows_[FormRow::transResult]});
}

QWidget* PromptEditorWindowController::buildAiCorrectionPage() {
    aiProviderPopup_ = makePopup("aiProviderPopup");
    connect(aiProviderPopup_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        form_->userChoseAiProvider(index);
        sync();
    });
    rows_[FormRow::aiKey] = credentialCell(Side::aiPrompt, QStringLiteral("校正金鑰（覆寫）"));
    rows_[FormRow::aiModelEffort] =
        grid({textFieldCell(kAiModel, QStringLiteral("校正模型（覆寫）"),
                            QStringLiteral("負責整理轉錄、判斷工具並產生最終文字。留白沿用應用程式預設值。"), true),
              textFieldCell(kAiEffort, QStringLiteral("校正推理強度（覆寫）"),
                            QStringLiteral("給支援 reasoning effort 的校正模型使用。"), true)});
    // Despite the row's name, this cell holds the streaming-output checkbox.
    rows_[FormRow::aiStructOutput] =
        checkboxCell(kStreamingOutput, QStringLiteral("啟用串流輸出"), qs(kStreamingHintWithAi));
    rows_[FormRow::aiApiBase] = textFieldCell(kAiApiBase, QStringLiteral("校正 API 基底網址（覆寫）"),
                                              QStringLiteral("非 Custom 提供者會隱藏此欄位並自動帶入預設基底網址。"));
    rows_[FormRow::aiTestButton] = testButtonRow(QStringLiteral("測試校正連線"), "aiTestButton");
    aiTestButton_ = rows_[FormRow::aiTestButton]->findChild<QPushButton*>("aiTestButton");
    connect(aiTestButton_, &QPushButton::clicked, this, [this] { testAiPromptDraft(); });
    aiResult_ = resultView("aiConnectionResultTextView");
    rows_[FormRow::aiResult] = aiResult_;
    return column({grid({popupCell(aiProviderPopup_, QStringLiteral("AI 服務供應商"),
                                   QStringLiteral("選擇 AI 提供者，系統會自動套用預設的 API 基底網址與模型。")),
                         rows_[FormRow::aiKey]}),
                   rows_[FormRow::aiModelEffort], rows_[FormRow::aiStructOutput], rows_[FormRow::aiApiBase],
                   rows_[FormRow::aiTestButton], rows_[FormRow::aiResult]});
}

// None of these cells is stored in rows_, so all of them stay visible whatever the form reports.
QWidget* PromptEditorWindowController::buildOutputPage() {
    inputModePopup_ = makePopup("inputModePopup");
    connect(inputModePopup_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        form_->userChoseInputMode(index);
        sync();
    });
    return column(
        {popupCell(inputModePopup_, QStringLiteral("輸入模式"),
                   QStringLiteral(
                       "選「繼承應用程式設定」使用全域輸出方式；DuvozOdida+Clipboard 會貼上並保留最終文字在剪貼簿。")),
         textFieldCell(kCustomHotkey, QStringLiteral("自訂切換鍵"),
                       QStringLiteral("按住錄音熱鍵時，再按這個單一英數鍵可切到此提示詞；0 保留給主提示詞，1...9 "
                                      "會覆蓋排序數字快捷鍵。")),
         checkboxCell(
             kAutoEnter, QStringLiteral("輸入後自動送出換行鍵"),
             QStringLiteral(
                 "文字成功輸入前景 App 後再送 Enter；適合聊天、搜尋或命令列，工具呼叫未輸入文字時不會送出。"))});
}

// A warning line, the loop-limit field, the final-output popup and a two-column grid with one
// checkbox per tool.
QWidget* PromptEditorWindowController::buildToolsPage() {
    auto* warning = label(
        QStringLiteral("安全提醒：若未停用剪貼簿上下文，剪貼簿中的自然語言仍可能影響模型判斷。啟用工具時只使用可信任"
                       "內容；不需要剪貼簿時，請在「進階設定」勾選停用剪貼簿上下文。"),
        12, QFont::Medium, QColor(255, 149, 0));
    warning->setWordWrap(true);
    toolFinalOutputPopup_ = makePopup("toolFinalOutputPopup");
    connect(toolFinalOutputPopup_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        form_->userChoseToolFinalOutput(index);
        sync();
    });
    struct Tool {
        std::string_view key;
        const char* title;
        const char* hint;
    };
    // Each key goes to checkboxCell, so controls().checkboxes must contain it for sync() to find
    // it.
    const Tool tools[] = {
        {"QUILLORA_ENABLE_GOOGLE_SEARCH", "Google 搜尋（google_search）",
         "使用者明確要求搜尋網頁、查資料或找文件時，開啟 Google 搜尋結果。"},
        {"QUILLORA_ENABLE_ASK_CHATGPT", "詢問 ChatGPT（ask_chatgpt）",
         "使用者明確要求問 ChatGPT 時，開啟 ChatGPT、預填 query 並自動送出。"},
        {"QUILLORA_ENABLE_ASK_GEMINI", "詢問 Gemini（ask_gemini）",
         "使用者明確要求問 Gemini 時，開啟 Gemini、預填 query 並自動送出。"},
        {"QUILLORA_ENABLE_FIND_YOUTUBE", "搜尋 YouTube（find_youtube）",
         "使用者要求找 YouTube 影片、教學、音樂或頻道時，開啟 YouTube 搜尋結果。"},
        {"QUILLORA_ENABLE_OPEN_APP", "開啟應用程式（open_app）",
         "允許模型開啟桌面應用程式；會先用本機應用程式清單做名稱匹配。"},
        {"QUILLORA_ENABLE_OPEN_URL", "開啟網址（open_url）",
         "允許開啟明確的絕對 URL；一般網站名稱或查詢主題請改用搜尋工具。"},
        {"QUILLORA_ENABLE_RUN_SHELL", "執行殼層指令（run_shell）",
         "高風險工具；只在使用者明確要求時執行本機命令或腳本，以 $SHELL（未設定時為 /bin/bash）的非登入殼層執行。"},
        {"QUILLORA_ENABLE_SEND_KEYS", "傳送按鍵（send_keys）",
         "允許對前景 App 送快捷鍵、Enter、Escape 或方向鍵；不能輸入一般文字。"},
        {"QUILLORA_ENABLE_SMART_PASTE", "智慧貼上（smart_paste）",
         "允許工具把指定文字貼到前景 App；輸入文字請用這個，不要用 send_keys。"},
        {"QUILLORA_ENABLE_READ", "讀取檔案（read）",
         "允許讀取本機文字檔作為模型下一輪上下文；可讀任意路徑，只給可信任提示詞啟用。"},
    };
    auto* toolGrid = new QWidget;
    auto* layout = new QGridLayout(toolGrid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    int index = 0;
    for (const auto& tool : tools) {
        layout->addWidget(checkboxCell(tool.key, qs(tool.title), qs(tool.hint)), index / 2, index % 2);
        ++index;
    }
    return column(
        {warning,
         textFieldCell(
             kToolLoopLimit, QStringLiteral("工具迴圈上限（1 到 10）"),
             QStringLiteral("限制 prompt correction 可連續呼叫工具的次數；實際硬上限為 10，留白使用預設 10。")),
         popupCell(toolFinalOutputPopup_, QStringLiteral("最終輸出策略"),
                   QStringLiteral("未設定沿用預設 side-effect "
                                  "規則；明確停用會完全不輸出最終文字；明確啟用則允許工具結果再決定是否輸出。")),
         toolGrid});
}

QWidget* PromptEditorWindowController::buildBodyPage() {
    body_ = new PromptBodyTextView;
    body_->setObjectName("bodyTextView");
    body_->setAcceptRichText(false);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(13);
    body_->setFont(font);
    body_->setMinimumHeight(150);
    // The body view asks this hook on paste. The answer comes from
    // importPastedPromptDocumentIfNeeded, or is false once the controller is gone.
    body_->handlePastedText = [self = QPointer<PromptEditorWindowController>(this)](const QString& text) {
        return self && self->importPastedPromptDocumentIfNeeded(utf8(text));
    };
    // Only user edits reach the form. sync() sets the body while syncing_ is raised, so the
    // textChanged that causes is ignored here.
    connect(body_, &QTextEdit::textChanged, this, [this] {
        if (!syncing_)
            form_->userEditedBody(utf8(body_->toPlainText()));
    });
    // promptLabStatus_ points at the lab's status label, so sync() can update and hide it.
    lab_ = buildPromptLabViews();
    promptLabStatus_ = lab_.status;
    connect(lab_.button, &QPushButton::clicked, this, [this] { runPromptCorrectionTest(); });
    auto* restoreButton = new DarkActionButton(QStringLiteral("恢復預設值"), dark_theme::rowBackground(), std::nullopt,
                                               dark_theme::border(), dark_theme::primaryText());
    restoreButton->setObjectName("promptRestoreDefaultButton");
    // Starts disabled. It becomes enabled only when optimising or restoring the default stores a
    // previous body.
    bodyUndoButton_ = new DarkActionButton(QStringLiteral("復原上一版本文"), dark_theme::rowBackground(), std::nullopt,
                                           dark_theme::border(), dark_theme::primaryText());
    bodyUndoButton_->setObjectName("promptBodyUndoButton");
    bodyUndoButton_->setEnabled(false);
    connect(restoreButton, &QPushButton::clicked, this, [this] { restoreDefaultPromptBody(); });
    connect(bodyUndoButton_, &QPushButton::clicked, this, [this] { restorePreviousPromptBody(); });
    auto* optimizeButton = new DarkActionButton(QStringLiteral("優化提示詞"), dark_theme::rowBackground(), std::nullopt,
                                                dark_theme::border(), dark_theme::primaryText());
    optimizeButton->setObjectName("promptOptimizeButton");
    connect(optimizeButton, &QPushButton::clicked, this, [this] { optimizePromptBody(); });
    auto* bodyButtons = new QWidget;
    auto* bodyButtonsLayout = new QHBoxLayout(bodyButtons);
    bodyButtonsLayout->setContentsMargins(0, 0, 0, 0);
    bodyButtonsLayout->addStretch();
    bodyButtonsLayout->addWidget(restoreButton);
    bodyButtonsLayout->addWidget(optimizeButton);
    bodyButtonsLayout->addWidget(bodyUndoButton_);
    return column({bodyButtons,
                   popupCell(body_, QStringLiteral("提示詞內容"),
                             QStringLiteral("只需貼上提示詞正文；若貼上含 Quillora 前置設定的完整 USER.md，"
                                            "會自動匯入上方欄位並從正文移除。留白時只使用系統預設整理規則。")),
                   popupCell(lab_.content, QStringLiteral("測試提示詞校正"), {})});
}

// Timeout, preview time, the rating, clipboard and recording-tone switches, and the Chinese
// conversion popup. None of them is stored in rows_.
QWidget* PromptEditorWindowController::buildCommonPage() {
    conversionPopup_ = makePopup("outputChineseConversionPopup");
    connect(conversionPopup_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        form_->userChoseOutputChineseConversion(index);
        sync();
    });
    return column({grid({
        textFieldCell(kTimeout, QStringLiteral("API 請求逾時（秒）"),
                      QStringLiteral("每次 LLM API 嘗試的逾時秒數，允許 5 到 300；留白沿用應用程式設定或預設 30 秒。")),
        textFieldCell(kOutputPreview, QStringLiteral("輸出預覽顯示時間(ms)"),
                      QStringLiteral("AI 輸出預覽 HUD 在螢幕上的停留毫秒數，預設 3000ms，設為 0 表示不顯示直接關閉。")),
        checkboxCell(
            kDisableRating, QStringLiteral("停用評分功能"),
            QStringLiteral("在 AI 校正完成後，不要在 HUD 顯示「這次結果如何」的滿意度問卷，且 HUD 高度會縮小一半。")),
        checkboxCell(kIncludeClipboardInverse, QStringLiteral("停用剪貼簿當成上下文"),
                     QStringLiteral("勾選後，此提示詞不會把目前剪貼簿文字送進 AI；未勾選時沿用全域剪貼簿上下文設定。")),
        popupCell(conversionPopup_, QStringLiteral("中文字轉換"),
                  QStringLiteral("只控制最終輸出階段的 OpenCC；不影響 AI 前的 Transcription 規則或封存原始工具參數。")),
        checkboxCell(
            kDisableRecordingTone, QStringLiteral("停用錄音提示音"),
            QStringLiteral("使用此提示詞時，開始與停止錄音都不播放提示音，適合開會時錄音；未勾選時沿用偏好設定。")),
    })});
}

// ----- Filling and rendering -----

void PromptEditorWindowController::populate() {
    // Loads option_.path into a new form and adopts it. A failure propagates to the constructor,
    // which adds the file name.
    adoptForm(loadForm(option_.path), option_);
}

void PromptEditorWindowController::populatePromptPopup() {
    // Signals are blocked, so clear() and setCurrentIndex() never reach promptPopupChanged.
    const QSignalBlocker blocker(promptPopup_);
    promptPopup_->clear();
    PromptStore store(services_.paths);
    // Failing to create the defaults is ignored. A throw from listing the options is not caught
    // here.
    try {
        store.ensureDefaults();
    } catch (const std::exception&) {
        // The list still shows what is there.
    }
    for (const auto& candidate : store.promptOptions()) {
        // The path's own bytes: a folder name need not be UTF-8.
        promptPopup_->addItem(qs(candidate.displayName), QByteArray::fromStdString(candidate.path.string()));
        // The current prompt is selected by path. If its file is no longer listed, the first item
        // stays selected, as QComboBox selects it when the list is filled.
        if (candidate.path == option_.path)
            promptPopup_->setCurrentIndex(promptPopup_->count() - 1);
    }
}

// Copies the whole form state into the widgets. syncing_ stays raised the whole time, so handlers
// that check it ignore signals from these programmatic changes. Each text is set only when it
// differs, which leaves an unchanged field's cursor in place.
void PromptEditorWindowController::sync() {
    syncing_ = true;
    const auto& c = form_->controls();
    for (auto& [key, field] : textFields_) {
        // The found entry is dereferenced without a check, so a key registered by textFieldCell
        // must exist in the form's map.
        const auto& state = c.textFields.find(key)->second;
        if (field->text() != qs(state.text))
            field->setText(qs(state.text));
        field->setEnabled(state.enabled);
        // An empty placeholder from the form falls back to the generic text that says a blank
        // value inherits the setting.
        field->setPlaceholderText(state.placeholder.empty() ? QStringLiteral("留白沿用設定") : qs(state.placeholder));
        setFieldMark(field, state.valid);
    }
    for (auto& [key, combo] : comboFields_)
        syncCombo(combo, c.textFields.find(key)->second);
    for (auto& [key, box] : checkboxes_) {
        const auto& state = c.checkboxes.find(key)->second;
        box->setChecked(state.checked);
        box->setEnabled(state.enabled);
        // An empty hint leaves the label showing what it last showed, the construction hint or an
        // earlier one.
        if (!state.hint.empty())
            checkboxHints_[key]->setText(qs(state.hint));
    }
    for (auto& [key, popup] : realtimePopups_)
        syncPopup(popup, c.realtimeOptionPopups.find(key)->second);
    syncPopup(transEnginePopup_, c.transEngine);
    syncPopup(appleLanguagePopup_, c.appleTransLanguage);
    syncPopup(transProviderPopup_, c.transProvider);
    syncPopup(transKeyPopup_, c.transApiKey);
    syncPopup(aiProviderPopup_, c.aiProvider);
    syncPopup(aiKeyPopup_, c.aiApiKey);
    syncPopup(inputModePopup_, c.inputMode);
    syncPopup(conversionPopup_, c.outputChineseConversion);
    syncPopup(toolFinalOutputPopup_, c.toolFinalOutput);
    aiCorrectionSwitch_->setChecked(c.aiCorrectionOn);
    // While a test runs the buttons are left alone. startConnectionTest disabled the running
    // test's button, and finishConnectionTest re-enables both.
    if (!isTesting_) {
        // With AI correction off the button stays enabled, so pressing it makes testAiPromptDraft
        // explain that the test is skipped.
        aiTestButton_->setEnabled(c.aiTestEnabled || !c.aiCorrectionOn);
        transTestButton_->setEnabled(true);
    }
    for (auto side : {Side::transcription, Side::aiPrompt}) {
        const auto& input = side == Side::transcription ? c.transDirectKey : c.aiDirectKey;
        auto& widgets = side == Side::transcription ? transDirect_ : aiDirect_;
        QComboBox* popup = side == Side::transcription ? transKeyPopup_ : aiKeyPopup_;
        // In direct mode the key-name popup is hidden and the field row is shown, and the other
        // way round otherwise.
        popup->setVisible(!input.directMode);
        widgets.chrome->setVisible(input.directMode);
        if (widgets.field->text() != qs(input.text))
            widgets.field->setText(qs(input.text));
        widgets.field->setEchoMode(input.plainVisible ? QLineEdit::Normal : QLineEdit::Password);
        widgets.field->setEnabled(input.enabled);
        widgets.visibility->setText(input.plainVisible ? QStringLiteral("隱藏") : QStringLiteral("顯示"));
        widgets.visibility->setToolTip(input.plainVisible ? QStringLiteral("隱藏金鑰內容")
                                                          : QStringLiteral("顯示金鑰內容"));
        widgets.visibility->setEnabled(input.enabled);
        widgets.mode->setText(qs(input.modeButtonTitle));
        widgets.mode->setEnabled(input.enabled);
    }
    for (auto& [row, widget] : rows_)
        widget->setVisible(c.rowShown(row));
    // skipBodySync_ is raised only while the import undo step restores the controls. The
    // document's own undo sets the body then, and it is not written here.
    if (!skipBodySync_ && body_->toPlainText() != qs(c.body))
        body_->setPlainText(qs(c.body));
    promptLabStatus_->setText(qs(c.promptLabStatus));
    // A blank lab status hides its label instead of leaving an empty line.
    promptLabStatus_->setVisible(!isBlank(c.promptLabStatus));
    statusLabel_->setText(qs(c.status));
    syncing_ = false;
}

// Clearing focus first ends editing in the focused field, so its editingFinished validation runs
// before its page goes away.
void PromptEditorWindowController::selectCategory(EditorCategory category) {
    if (QWidget* focused = focusWidget())
        focused->clearFocus();
    selectedCategory_ = category;
    renderSelectedCategory();
}

void PromptEditorWindowController::renderSelectedCategory() {
    const auto& info = infoOf(selectedCategory_);
    // The category's integer value selects the page, which is why the page order in buildInterface
    // must follow EditorCategory.
    pages_->setCurrentIndex(static_cast<int>(selectedCategory_));
    for (auto& [category, button] : sidebarButtons_) {
        const bool selected = category == selectedCategory_;
        const QColor colour = infoOf(category).colour;
        button->setChecked(selected);
        // The selected tile's border and fill take its category colour at partial alpha. Every
        // other tile gets the same neutral style.
        button->setStyleSheet(
            selected ? QStringLiteral("QPushButton { border: 1px solid rgba(%1,%2,%3,128); border-radius: 14px; "
                                      "background: rgba(%1,%2,%3,41); }")
                           .arg(colour.red())
                           .arg(colour.green())
                           .arg(colour.blue())
                     : QStringLiteral("QPushButton { border: 1px solid rgba(255,255,255,15); border-radius: 14px; "
                                      "background: rgba(33,36,46,209); }"));
    }
    // Only the AI correction page shows its switch. Every other page shows the blankable legend
    // instead.
    aiCorrectionToggleRow_->setVisible(selectedCategory_ == EditorCategory::aiCorrection);
    markerLegendRow_->setVisible(selectedCategory_ != EditorCategory::aiCorrection);
    headerTitle_->setText(qs(info.title));
    headerDetail_->setText(
        qs(option_.displayName) + QStringLiteral("：") + qs(info.description) +
        QStringLiteral("\n設定會以標準 QUILLORA_* 鍵名儲存；API 金鑰值只會保留在系統金鑰圈或測試期間的記憶體。"));
}

// aiPrompt maps to the AI correction page. Every other operation maps to transcription.
void PromptEditorWindowController::showCategory(PromptAPIKeyOperation operation) {
    selectCategory(operation == PromptAPIKeyOperation::aiPrompt ? EditorCategory::aiCorrection
                                                                : EditorCategory::transcription);
}

void PromptEditorWindowController::show() {
    presentWindowInForeground(this, true);
    // Asked on the next turn, once the window was shown; an inactive window gives the body the keys when the
    // window becomes active, so another window made key meanwhile keeps them.
    QTimer::singleShot(0, this, [self = QPointer<PromptEditorWindowController>(this)] {
        if (self && self->selectedCategory_ == EditorCategory::promptBody)
            self->body_->setFocus();
    });
    UserPromptDocumentDraft draft;
    // If the draft cannot be collected, the key check is skipped and the window simply shows.
    try {
        draft = form_->collectDraft();
    } catch (const std::exception&) {
        return;
    }
    // Names are checked in the draft's order. The first one whose secret is missing or blank opens
    // entry for it, and the loop stops, so one show opens at most one manager.
    for (const auto& name : draft.apiKeyCredentialNames()) {
        const auto secret = form_->lookupSecret(name);
        if (secret && !isBlank(*secret))
            continue;
        // A name counts as the transcription key only when it equals the transcription credential
        // name. Every other name is treated as the AI correction key.
        const bool transcription = draft.apiKeyCredentialName(PromptAPIKeyOperation::transcription) == name;
        openCredentialManagerForMissingKey(name, transcription ? PromptAPIKeyOperation::transcription
                                                               : PromptAPIKeyOperation::aiPrompt);
        break;
    }
}

// Blank names are ignored. A direct-input name means the key is typed in this window, so any open
// manager is closed and the side's direct field focused. Any other name opens the manager with
// that name preferred.
void PromptEditorWindowController::openCredentialManagerForMissingKey(const std::string& name,
                                                                      PromptAPIKeyOperation operation) {
    const std::string trimmedName = trimmed(name);
    if (trimmedName.empty())
        return;
    const Side side = operation == PromptAPIKeyOperation::aiPrompt ? Side::aiPrompt : Side::transcription;
    showCategory(operation);
    if (BuiltinProviderCredential::isDirectInputCredentialName(trimmedName)) {
        if (credentialManager_)
            credentialManager_->close();
        form_->focusDirectKeyInput(side);
        sync();
        return;
    }
    openCredentialManager(side, false, trimmedName);
}

// ----- The key manager -----

void PromptEditorWindowController::openCredentialManager(std::optional<Side> target, bool addNew,
                                                         const std::optional<std::string>& preferredSelection) {
    // Preferred selection is the given name trimmed, with an empty one counting as none. Failing
    // that, it is the side's missing builtin credential name.
    std::optional<std::string> preferred = preferredSelection ? nilIfEmpty(trimmed(*preferredSelection)) : std::nullopt;
    if (!preferred && target)
        preferred = form_->missingBuiltinCredentialName(*target);
    // Records the side, the prompt file and the side's provider index at opening. The saved and
    // closed callbacks compare these with the current state to decide whether their result still
    // applies.
    const ManagerTarget wanted{target, option_.path,
                               target ? std::optional<int>(target == Side::transcription ? form_->transProviderIndex()
                                                                                         : form_->aiProviderIndex())
                                      : std::nullopt};
    // A visible manager with unsaved edits is only brought forward, so those edits survive. One
    // with the same target is reused. Any other is closed and replaced.
    if (credentialManager_ && credentialManager_->isVisible()) {
        if (credentialManager_->hasUnsavedChanges()) {
            presentWindowInForeground(credentialManager_, true);
            return;
        }
        if (credentialManagerTarget_ == wanted) {
            presentWindowInForeground(credentialManager_, true);
            if (!preferred) {
                if (addNew)
                    credentialManager_->clickAdd();
            } else {
                credentialManager_->focusOrCreateCredential(*preferred);
            }
            return;
        }
        credentialManager_->close();
    }
    // The key cached for this side and provider. It is the fallback selection when the manager
    // closes without one.
    std::optional<std::string> cached;
    if (target)
        cached = form_->cachedKey(*target, *wanted.provider);
    // The manager opens on the preferred name. Failing that, it opens on the cached key, unless a
    // new key is being added.
    std::optional<std::string> defaultSelection = preferred;
    if (!defaultSelection && !addNew)
        defaultSelection = cached;
    // Each manager gets a fresh ID. Callbacks from an older manager carry a stale ID and are
    // ignored.
    const std::uint64_t id = ++lastCredentialManagerID_;
    QPointer<PromptEditorWindowController> self(this);
    CredentialManagerWindowController::Callbacks callbacks;
    callbacks.onSaved = [self, id](const std::string& name) {
        if (self)
            self->credentialSavedInManager(id, name);
    };
    callbacks.onClose = [self, id, cached](const std::optional<std::string>& selected) {
        if (self)
            self->credentialManagerClosed(id, selected, cached);
    };
    auto* manager = new CredentialManagerWindowController(services_.paths, defaultSelection, services_.credentialStore,
                                                          services_.alerts, std::move(callbacks));
    // Closing does not delete the manager. credentialManagerClosed schedules its deletion.
    manager->setAttribute(Qt::WA_DeleteOnClose, false);
    manager->onPromptReferencesUpdated = [self](const std::string& oldName, const std::string& newName,
                                                const std::vector<std::filesystem::path>& files) {
        if (self)
            self->promptReferencesRenamed(oldName, newName, files);
    };
    credentialManager_ = manager;
    credentialManagerID_ = id;
    credentialManagerTarget_ = wanted;
    presentWindowInForeground(manager, true);
    // A preferred name is focused or created. Otherwise add mode starts only when asked.
    if (preferred)
        manager->focusOrCreateCredential(*preferred);
    else if (addNew)
        manager->clickAdd();
}

// Ignored when the manager is not the current one, has no target, or belongs to another prompt
// file. The saved name stops being pending, and its status is set and announced.
void PromptEditorWindowController::credentialSavedInManager(std::uint64_t id, const std::string& name) {
    if (id != credentialManagerID_ || !credentialManagerTarget_ || credentialManagerTarget_->path != option_.path)
        return;
    form_->removePendingSecret(name);
    const auto& target = *credentialManagerTarget_;
    const int ti = form_->transProviderIndex();
    const int ai = form_->aiProviderIndex();
    const std::string currentT = form_->currentKeyChoice(Side::transcription);
    const std::string currentA = form_->currentKeyChoice(Side::aiPrompt);
    // The target counts as stale when no side or provider was recorded, or when that side's
    // provider index changed since opening. For example, a manager opened for AI provider 2 is
    // stale once the user picked provider 3.
    const bool stale =
        !target.provider || !target.side || (*target.side == Side::transcription ? ti : ai) != *target.provider;
    for (const auto side : {Side::transcription, Side::aiPrompt}) {
        const bool isTarget = target.side == side && !stale;
        const std::string& current = side == Side::transcription ? currentT : currentA;
        // The target side, unless stale, switches to managed input and selects the saved name. A
        // non-target side is refreshed only if its current choice already names the key, compared
        // case-insensitively.
        if (!isTarget && !equalsIgnoringCase(current, name))
            continue;
        if (isTarget)
            form_->useManagedCredentialInput(side);
        form_->populateApiKeyPopup(side, name, true);
        form_->setCachedKey(side, side == Side::transcription ? ti : ai, name);
    }
    form_->setStatus("已儲存金鑰：" + name);
    sync();
    if (callbacks_.onCredentialSaved)
        callbacks_.onCredentialSaved(name);
}

// Only the current manager's close counts. The side's popup is refilled only while the file and
// the provider are unchanged.
void PromptEditorWindowController::credentialManagerClosed(std::uint64_t id, const std::optional<std::string>& selected,
                                                           const std::optional<std::string>& cached) {
    if (id != credentialManagerID_)
        return;
    if (credentialManager_)
        credentialManager_->deleteLater();
    credentialManager_ = nullptr;
    const auto target = credentialManagerTarget_;
    credentialManagerTarget_.reset();
    credentialManagerID_ = 0;
    if (target && target->side && target->provider && target->path == option_.path) {
        const Side side = *target->side;
        const int current = side == Side::transcription ? form_->transProviderIndex() : form_->aiProviderIndex();
        if (current == *target->provider) {
            // The manager's selection wins. Failing that, the key cached at opening is used, and
            // failing both, an empty selection.
            const std::string selection = selected.value_or(cached.value_or(""));
            form_->populateApiKeyPopup(side, selection, true);
            form_->setCachedKey(side, current, selection);
            sync();
        }
    }
    // Focus returns to the editor after the manager closes, but only while the editor is shown.
    if (isVisible())
        presentWindowInForeground(this, true);
}

// Called after the manager renamed a credential and rewrote the listed prompt files. The form's
// references are renamed in memory first. If this prompt's file was among those rewritten, its
// baselines are reset from the new file text.
void PromptEditorWindowController::promptReferencesRenamed(const std::string& oldName, const std::string& newName,
                                                           const std::vector<std::filesystem::path>& files) {
    form_->renameCredentialReferences(oldName, newName);
    sync();
    const auto same = std::find_if(files.begin(), files.end(), [&](const std::filesystem::path& file) {
        // Both sides go through weakly_canonical, so different spellings of the same path still
        // match.
        return std::filesystem::weakly_canonical(file) == std::filesystem::weakly_canonical(option_.path);
    });
    if (same == files.end())
        return;
    try {
        const std::string text = readFile(option_.path);
        // A parse-and-serialise round trip of the file, used as the baseline when the controls'
        // draft cannot be collected.
        const std::string parsed = serializeUserPromptDocumentDraft(parseUserPromptDocumentDraft(text));
        // Like loading: the baseline is what the controls give back, so their own normalisations are no change.
        std::string serialized = parsed;
        try {
            serialized = serializeUserPromptDocumentDraft(form_->collectDraft());
        } catch (const std::exception&) {
        }
        form_->setBaselines(text, serialized);
    } catch (const std::exception&) {
        return;
    }
    if (callbacks_.onSave)
        callbacks_.onSave();
}

void PromptEditorWindowController::scheduleMissingBuiltinCredentialGuidance(Side side) {
    // A newer request supersedes this one through guidanceRequest_.
    const std::uint64_t request = ++guidanceRequest_;
    const int provider = side == Side::transcription ? form_->transProviderIndex() : form_->aiProviderIndex();
    const auto path = option_.path;
    QPointer<PromptEditorWindowController> self(this);
    // Waits one event-loop turn. It then opens the manager in add mode for the side's missing
    // builtin credential, but only when nothing changed: same request and file, window visible, no
    // manager open, and a provider index of at least 1 that is still selected and enabled.
    QTimer::singleShot(0, this, [self, request, provider, path, side] {
        if (!self || self->guidanceRequest_ != request || self->option_.path != path || !self->isVisible() ||
            self->credentialManager_ || provider < 1)
            return;
        const auto& popup =
            side == Side::transcription ? self->form_->controls().transProvider : self->form_->controls().aiProvider;
        if (popup.selected != provider || !popup.enabled)
            return;
        if (const auto name = self->form_->missingBuiltinCredentialName(side))
            self->openCredentialManager(side, true, *name);
    });
}

void PromptEditorWindowController::showRuntimeConnectionError(const std::string& message, bool focusAiCorrection) {
    selectCategory(focusAiCorrection ? EditorCategory::aiCorrection : EditorCategory::transcription);
    QTextEdit* view = focusAiCorrection ? aiResult_ : transResult_;
    view->setVisible(true);
    const QString title = focusAiCorrection ? QStringLiteral("AI 校正錯誤") : QStringLiteral("轉錄錯誤");
    view->clear();
    view->setTextColor(QColor(255, 69, 58));
    view->setPlainText(title + QStringLiteral("\n\n") + qs(message));
    view->moveCursor(QTextCursor::Start);
    // The scroll waits one turn, so the view it just made visible has been laid out.
    if (auto* scroll = qobject_cast<QScrollArea*>(pages_->currentWidget()))
        QTimer::singleShot(0, scroll, [scroll, view] { scroll->ensureWidgetVisible(view); });
    // The status label is set directly as well, since no sync() follows.
    form_->setStatus(utf8(title));
    statusLabel_->setText(title);
}

void PromptEditorWindowController::switchToPromptOptionIfNeeded(const PromptOption& option) {
    // An option for the file already being edited does nothing.
    if (option.path == option_.path)
        return;
    QPointer<PromptEditorWindowController> self(this);
    confirmDiscardUnsavedChangesIfNeeded(
        [self, option] {
            if (!self)
                return;
            try {
                // Loading happens only after the discard question is answered, so a failed load
                // leaves the current form in place and shows an alert.
                self->adoptForm(self->loadForm(option.path), option);
            } catch (const std::exception& error) {
                self->failAlert(error.what());
            }
        },
        [self] {
            // The user keeps editing: the controls stay as they are, only the chooser shows this prompt again.
            self->populatePromptPopup();
            presentWindowInForeground(self, true);
        });
}

void PromptEditorWindowController::promptPopupChanged(int index) {
    if (QWidget* focused = focusWidget())
        focused->clearFocus();
    // The item data holds the path bytes stored by populatePromptPopup. An empty path, or the
    // current one, changes nothing.
    const std::filesystem::path chosen = promptPopup_->itemData(index).toByteArray().toStdString();
    if (chosen.empty() || chosen == option_.path)
        return;
    std::optional<PromptOption> next;
    // The option is looked up on disk again, so a file removed since the list opened is caught
    // here.
    for (const auto& candidate : PromptStore(services_.paths).promptOptions())
        if (candidate.path == chosen)
            next = candidate;
    if (!next) {
        populatePromptPopup(); // the file went away
        return;
    }
    QPointer<PromptEditorWindowController> self(this);
    confirmDiscardUnsavedChangesIfNeeded(
        [self, next = *next] {
            if (!self)
                return;
            PromptStore store(self->services_.paths);
            std::unique_ptr<PromptEditorForm> loaded;
            try {
                loaded = self->loadForm(next.path);
                // The store selection changes only after the new file loaded successfully.
                store.selectPrompt(next);
            } catch (const std::exception& error) {
                // Nothing of the failed prompt reaches the window, and the selection stays as it was.
                self->populatePromptPopup();
                self->services_.alerts->show({"切換提示詞失敗", error.what(), {"OK"}});
                return;
            }
            // The option is re-read after selectPrompt, so the adopted one reflects what the store
            // now lists for that path. If the path is not listed, next is kept.
            PromptOption current = next;
            for (const auto& candidate : store.promptOptions())
                if (candidate.path == next.path)
                    current = candidate;
            self->adoptForm(std::move(loaded), current);
            if (self->callbacks_.onSave)
                self->callbacks_.onSave();
            // A status set while loading is kept. Otherwise the switch is announced.
            if (self->form_->controls().status.empty())
                self->form_->setStatus("已切換為：" + self->option_.displayName);
            self->sync();
        },
        [self] {
            if (self)
                self->populatePromptPopup();
        });
}

// ----- Saving, applying, closing -----

void PromptEditorWindowController::failAlert(const std::string& description) {
    // Without an alert service the failure is only reflected in the widgets.
    if (services_.alerts)
        services_.alerts->show({std::string(kWindowAlertTitle), description, {"OK"}});
}

// Order matters. The draft is collected and validated, the write is refused if the file is gone or
// differs from the text loaded, pending keys go to the keychain, and only then is the file
// replaced atomically and marked saved. A throw before the write leaves the file untouched. A
// keychain failure partway leaves the earlier keys stored. Either way, an alert is shown and false
// is returned.
bool PromptEditorWindowController::writeDocument(bool saving) {
    stopRunningTest();
    try {
        const UserPromptDocumentDraft draft = form_->collectDraftForPersistence();
        if (form_->transProviderIndex() == kTranscriptionProviderAzure)
            validateAzureSpeechAPIBaseInput(form_->text(kTranscriptionApiBase));
        if (!std::filesystem::exists(option_.path))
            throw QuilloraError("選取的提示詞檔案不存在：" + option_.path.string());
        // Compares the whole file with the text loaded. Any byte difference refuses the write.
        if (readFile(option_.path) != form_->loadedSourceDocument())
            throw QuilloraError("提示詞檔案已在編輯期間被其他程式修改。\n\n為避免覆蓋外部變更，請關閉後重新開啟編輯器，"
                                "再重新套用本次修改。");
        const std::string text = serializeUserPromptDocumentDraft(draft);
        // Keys first: the file then only names keys that are stored.
        for (const auto& [name, key] : form_->pendingSecrets()) {
            const auto builtin = BuiltinProviderCredential::forName(name);
            // Builtin names are labelled with their provider's title. Every other name is labelled
            // Custom.
            services_.credentialStore->saveSecret(name, builtin ? builtin->title : "Custom", key);
        }
        writeFileAtomically(option_.path, text);
        // Copied before clearPendingSecrets, so the callbacks can still be told each saved name.
        const auto saved = form_->pendingSecrets();
        form_->markSaved(text);
        form_->clearPendingSecrets();
        for (const auto& [name, key] : saved)
            if (callbacks_.onCredentialSaved)
                callbacks_.onCredentialSaved(name);
        if (callbacks_.onSave)
            callbacks_.onSave();
        form_->setStatus(saving ? "提示詞已儲存。" : "提示詞已套用。");
        sync();
        if (!saving)
            return true;
        // Saving closes the window only when every key the draft names has a non-blank stored
        // secret. Otherwise the window stays open, so the missing key can still be entered.
        for (const auto& name : draft.apiKeyCredentialNames()) {
            const auto secret = form_->storedCredentialSecret(name);
            if (!secret || isBlank(*secret))
                return true;
        }
        QPointer<PromptEditorWindowController> self(this);
        // The delayed close skips the unsaved-changes question. The QPointer covers the controller
        // being deleted during the delay.
        QTimer::singleShot(services_.closeDelayAfterSave, this, [self] {
            if (!self)
                return;
            self->allowCloseWithoutConfirmation_ = true;
            self->close();
        });
        return true;
    } catch (const std::exception& error) {
        // sync() runs again so the widgets show the form's state after the failed attempt.
        sync();
        failAlert(error.what());
        return false;
    }
}

bool PromptEditorWindowController::apply() {
    return writeDocument(false);
}

bool PromptEditorWindowController::save() {
    return writeDocument(true);
}

void PromptEditorWindowController::cancel() {
    // The test is stopped and permission is granted before close(), so closeEvent accepts without
    // asking.
    stopRunningTest();
    allowCloseWithoutConfirmation_ = true;
    close();
}

void PromptEditorWindowController::closeEvent(QCloseEvent* event) {
    // With unsaved changes and no permission, the close is refused and the discard alert is shown.
    // The first button grants permission and retries the close.
    if (!allowCloseWithoutConfirmation_ && form_->hasUnsavedChanges()) {
        event->ignore();
        QPointer<PromptEditorWindowController> self(this);
        services_.alerts->show({"捨棄未儲存的提示詞變更？",
                                "關閉編輯器會捨棄目前草稿、測試結果、優化復原內容，以及尚未寫入系統金鑰圈的 API 金鑰。",
                                {"捨棄變更", "返回編輯"}},
                               [self](int response) {
                                   if (!self || response != kFirstButtonResponse)
                                       return;
                                   self->allowCloseWithoutConfirmation_ = true;
                                   // The retry runs from the event loop, outside the alert's
                                   // callback, and is dropped if the controller is gone.
                                   QTimer::singleShot(0, self, [self] {
                                       if (self)
                                           self->close();
                                   });
                               });
        return;
    }
    event->accept();
    // The cleanup runs only on the first accepted close, because closed_ is never cleared.
    if (closed_)
        return;
    closed_ = true;
    stopRunningTest();
    // Keys held only in memory are dropped when the window closes.
    form_->clearPendingSecrets();
    form_->setStatus({});
    statusLabel_->clear();
    if (callbacks_.onClose)
        callbacks_.onClose();
}

void PromptEditorWindowController::keyPressEvent(QKeyEvent* event) {
    // Return reaches the window only when the focused control left it alone: a multi-line editor or an open list
    // keeps it for itself.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        // An unmodified Return or Enter saves, which may also close the window after the save
        // delay.
        event->accept();
        save();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PromptEditorWindowController::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Frames are saved only while visible, so the geometry set in the constructor before the first
    // show is not written back.
    if (services_.frames && isVisible())
        WindowFramePersistence(*services_.frames).saveFrame(geometry(), kFrameKey);
}

void PromptEditorWindowController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (services_.frames && isVisible())
        WindowFramePersistence(*services_.frames).saveFrame(geometry(), kFrameKey);
}

PromptEditorFactory makePromptEditorFactory(std::function<PromptEditorWindowServices()> services) {
    // services() is called once per editor made, so each editor gets the services current at that
    // moment.
    return [services = std::move(services)](const PromptOption& option, bool focusAiCorrection,
                                            PromptEditorCallbacks callbacks) -> std::unique_ptr<PromptEditorWindow> {
        return std::make_unique<PromptEditorWindowController>(services(), option, focusAiCorrection,
                                                              std::move(callbacks));
    };
}

} // namespace quillora

namespace quillora {

// ----- Prompt files -----

namespace {

// The name dialog of the file commands: a title, a message and one field.
std::optional<std::string> runPromptNameDialog(QWidget* parent, const std::string& title, const std::string& message,
                                               const std::string& defaultName) {
    // A modal dialog. It returns the field's text when accepted, and none when cancelled or
    // closed.
    QDialog dialog(parent);
    dialog.setObjectName("promptNameDialog");
    dialog.setWindowTitle(qs(title));
    if (parent)
        dialog.setPalette(parent->palette());
    dialog.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->addWidget(label(qs(title), 15, QFont::Bold, dark_theme::primaryText()));
    auto* text = label(qs(message), 12, QFont::Normal, dark_theme::secondaryText());
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* field = new VerticallyCenteredLabel(qs(defaultName));
    field->setReadOnly(false);
    field->setObjectName("promptNameField");
    field->setPlaceholderText(QStringLiteral("例如：會議摘要"));
    field->setFixedWidth(320);
    styleField(field);
    layout->addWidget(field);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new DarkActionButton(QStringLiteral("取消"), dark_theme::rowBackground(), std::nullopt,
                                        dark_theme::border(), dark_theme::primaryText());
    auto* ok = new DarkActionButton(QStringLiteral("確定"), dark_theme::accent(), dark_theme::accentPressed(),
                                    dark_theme::accent(), Qt::white);
    ok->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    // Runs on the first turn of exec's loop and puts the cursor at the end of the default name
    // without selecting it.
    QTimer::singleShot(0, field, [field] {
        field->setFocus();
        field->deselect();
        field->end(false);
    });
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return utf8(field->text());
}

} // namespace

std::optional<std::filesystem::path>
PromptEditorWindowController::requestPromptFileName(const std::string& title, const std::string& message,
                                                    const std::string& defaultName) {
    // Loops until a usable name is given or the user cancels. services_.askPromptName, when set,
    // replaces the built-in dialog.
    while (true) {
        const auto typed = services_.askPromptName ? services_.askPromptName(title, message, defaultName)
                                                   : runPromptNameDialog(this, title, message, defaultName);
        if (!typed)
            return std::nullopt;
        try {
            // The typed name is normalised into a file name inside localDir. An invalid name
            // throws.
            const std::string fileName = normalizedPromptFileName(*typed);
            const auto path = services_.paths.localDir / fileName;
            // An existing file is rejected unless it is the current prompt's own path.
            // renamePromptFile treats that path as no change, and copyPromptFile checks existence
            // again itself.
            if (std::filesystem::exists(path) && path != option_.path)
                throw QuilloraError("提示詞檔案已存在：" + fileName);
            return path;
        } catch (const std::exception& error) {
            // After the alert the loop asks again with the original default name.
            if (services_.alerts)
                services_.alerts->ask({"提示詞名稱無效", error.what(), {"OK"}});
        }
    }
}

void PromptEditorWindowController::confirmDiscardUnsavedChangesIfNeeded(std::function<void()> proceed,
                                                                        std::function<void()> declined) {
    // With no unsaved changes, proceed runs immediately and synchronously. Otherwise it runs later
    // from the alert's callback, on the first button. Any other button runs declined, if one was
    // given. Nothing runs once the controller is gone.
    if (!form_->hasUnsavedChanges()) {
        proceed();
        return;
    }
    QPointer<PromptEditorWindowController> self(this);
    services_.alerts->show({"切換提示詞？",
                            "目前編輯內容尚未儲存。切換提示詞會捨棄這些變更；測試期間暫存在記憶體的 API "
                            "金鑰也不會寫入系統金鑰圈。",
                            {"捨棄並切換", "取消"}},
                           [self, proceed, declined](int response) {
                               if (!self)
                                   return;
                               if (response == kFirstButtonResponse)
                                   proceed();
                               else if (declined)
                                   declined();
                           });
}

// Throws when the new file is not listed. The store selection and the form change only after the
// load has succeeded.
void PromptEditorWindowController::switchToPrompt(const std::filesystem::path& file, const std::string& status) {
    PromptStore store(services_.paths);
    store.ensureDefaults();
    std::optional<PromptOption> next;
    for (const auto& candidate : store.promptOptions())
        if (candidate.path == file)
            next = candidate;
    if (!next)
        throw QuilloraError("找不到新建立的提示詞檔案：" + file.filename().string());
    auto loaded = loadForm(file);
    store.selectPrompt(*next);
    adoptForm(std::move(loaded), *next);
    if (callbacks_.onSave)
        callbacks_.onSave();
    form_->setStatus(status);
    sync();
}

void PromptEditorWindowController::revealPromptFile() {
    if (!services_.revealer)
        return;
    try {
        // A reveal failure is shown in the window's alert.
        services_.revealer->reveal(option_.path);
    } catch (const std::exception& error) {
        failAlert(error.what());
    }
}

// Asks about unsaved changes first, because the editor then switches to the new prompt. The
// template is the main USER.md on disk, not the current editor content.
void PromptEditorWindowController::createPromptFile() {
    QPointer<PromptEditorWindowController> self(this);
    confirmDiscardUnsavedChangesIfNeeded([self] {
        if (!self)
            return;
        const auto path = self->requestPromptFileName(
            "新增提示詞", "輸入新提示詞名稱。Quillora 會複製磁碟上的主提示詞 USER.md 作為範本，並切換到新提示詞。",
            "新提示詞");
        if (!path)
            return;
        try {
            writeNewPromptFile(*path, readFile(self->services_.paths.userPrompt));
            self->switchToPrompt(*path, "已新增提示詞：" + promptDisplayName(*path));
        } catch (const std::exception& error) {
            self->services_.alerts->show({"新增提示詞失敗", error.what(), {"OK"}});
        }
    });
}

// The copy receives the current draft, unsaved edits included, and the editor switches to it
// without a discard question.
void PromptEditorWindowController::copyPromptFile() {
    const auto path =
        requestPromptFileName("複製提示詞", "輸入新提示詞名稱。Quillora 會建立 USER-名稱.md，並切換到新提示詞。",
                              option_.displayName + " 複本");
    if (!path)
        return;
    try {
        // Checked again because requestPromptFileName accepts the current file's own path, and a
        // copy must never land on it.
        if (std::filesystem::exists(*path))
            throw QuilloraError("提示詞檔案已存在：" + path->filename().string());
        writeNewPromptFile(*path, serializeUserPromptDocumentDraft(form_->collectDraft()));
        switchToPrompt(*path, "已複製提示詞：" + promptDisplayName(*path));
    } catch (const std::exception& error) {
        services_.alerts->show({"複製提示詞失敗", error.what(), {"OK"}});
    }
}

// The main prompt cannot be renamed. The form itself is kept, and only option_, the store
// selection, the chooser and the titles move to the new path, so unsaved edits survive the rename.
void PromptEditorWindowController::renamePromptFile() {
    if (option_.isDefault || option_.path == services_.paths.userPrompt) {
        services_.alerts->show({"無法更名主提示詞",
                                "主提示詞固定使用 USER.md。若要建立不同名稱，請使用「複製」建立 USER-名稱.md。",
                                {"OK"}});
        return;
    }
    const auto path = requestPromptFileName(
        "更名提示詞", "輸入新的提示詞名稱。Quillora 會將目前檔案更名為 USER-名稱.md。", option_.displayName);
    if (!path)
        return;
    // The name resolved to the same file, so only a status is shown.
    if (*path == option_.path) {
        form_->setStatus("提示詞名稱未變更。");
        sync();
        return;
    }
    try {
        // The target must not already exist. A failure leaves option_ on the old path and shows an
        // alert.
        movePromptFileWithoutReplacing(option_.path, *path);
        PromptStore store(services_.paths);
        std::optional<PromptOption> renamed;
        for (const auto& candidate : store.promptOptions())
            if (candidate.path == *path)
                renamed = candidate;
        if (!renamed)
            throw QuilloraError("找不到更名後的提示詞檔案：" + path->filename().string());
        store.selectPrompt(*renamed);
        option_ = *renamed;
        populatePromptPopup();
        setWindowTitle(QStringLiteral("編輯提示詞 - ") + qs(option_.displayName));
        renderSelectedCategory();
        if (callbacks_.onSave)
            callbacks_.onSave();
        form_->setStatus("已更名提示詞：" + option_.displayName);
        sync();
    } catch (const std::exception& error) {
        services_.alerts->show({"更名提示詞失敗", error.what(), {"OK"}});
    }
}

// The main prompt cannot be deleted. Any other prompt is deleted only after confirmation, and the
// editor then falls back to the main prompt.
void PromptEditorWindowController::deletePromptFile() {
    if (option_.isDefault || option_.path == services_.paths.userPrompt) {
        services_.alerts->show({"無法刪除主提示詞",
                                "主提示詞固定使用 USER.md。若不想使用目前內容，可以編輯或複製成其他提示詞後再調整。",
                                {"OK"}});
        return;
    }
    QPointer<PromptEditorWindowController> self(this);
    services_.alerts->show(
        {"刪除提示詞？",
         "這會永久刪除「" + option_.displayName + "」對應的檔案 " + option_.path.filename().string() +
             "。此動作無法復原。",
         {"刪除", "取消"}},
        [self](int response) {
            if (!self || response != kFirstButtonResponse)
                return;
            // Kept before adoptForm replaces option_, for the status message.
            const std::string deletedName = self->option_.displayName;
            try {
                // Removing a file that is already gone returns false without throwing, and the
                // fallback still runs.
                std::filesystem::remove(self->option_.path);
                PromptStore store(self->services_.paths);
                store.ensureDefaults();
                const auto options = store.promptOptions();
                // If no listed option is the default, an option is made for paths.userPrompt. Its
                // hotkey is read from that file when the file parses, and otherwise left empty.
                const auto main =
                    std::find_if(options.begin(), options.end(), [](const PromptOption& o) { return o.isDefault; });
                PromptOption mainOption;
                if (main != options.end()) {
                    mainOption = *main;
                } else {
                    mainOption.displayName = "主提示詞";
                    mainOption.path = self->services_.paths.userPrompt;
                    mainOption.isDefault = true;
                    try {
                        mainOption.customHotkey =
                            parseUserPromptDocument(readFile(mainOption.path)).overrides.customHotkey;
                    } catch (const std::exception&) {
                    }
                }
                store.selectPrompt(mainOption);
                // Unsaved edits of the deleted prompt are discarded without a question, since
                // their file is gone.
                self->adoptForm(self->loadForm(mainOption.path), mainOption);
                if (self->callbacks_.onSave)
                    self->callbacks_.onSave();
                self->form_->setStatus("已刪除提示詞：" + deletedName);
                self->sync();
            } catch (const std::exception& error) {
                self->services_.alerts->show({"刪除提示詞失敗", error.what(), {"OK"}});
            }
        });
}

// ----- Pasted whole documents -----

namespace {

// One step of the body's undo stack that puts a whole draft back into the controls; undoing and redoing swap it.
class PromptDocumentImportUndo final : public QAbstractUndoItem {
public:
    PromptDocumentImportUndo(std::function<void(const UserPromptDocumentDraft&)> restore,
                             UserPromptDocumentDraft before, UserPromptDocumentDraft after)
        : restore_(std::move(restore)), before_(std::move(before)), after_(std::move(after)) {}
    // Both directions restore through the same callback, so undo gives the controls before the
    // import and redo gives them after it.
    void undo() override { restore_(before_); }
    void redo() override { restore_(after_); }

private:
    std::function<void(const UserPromptDocumentDraft&)> restore_;
    UserPromptDocumentDraft before_;
    UserPromptDocumentDraft after_;
};

} // namespace

// Only a paste that replaces the whole body is checked for a full document. Returns true when the
// paste was handled, either imported or failed with an alert, and false to leave it to the body
// view as plain text.
bool PromptEditorWindowController::importPastedPromptDocumentIfNeeded(const std::string& pasted) {
    const QTextCursor cursor = body_->textCursor();
    const bool wholeBody = body_->toPlainText().isEmpty() ||
                           (cursor.selectionStart() == 0 && cursor.selectionEnd() == body_->toPlainText().size());
    if (!wholeBody)
        return false;
    std::optional<UserPromptDocumentDraft> draft;
    try {
        // No value means the text is not a full document. A throw shows an alert, and the paste
        // counts as handled.
        draft = parsePastedUserPromptDocument(pasted);
    } catch (const std::exception& error) {
        services_.alerts->show({"無法匯入 USER.md", error.what(), {"OK"}});
        return true;
    }
    if (!draft)
        return false;
    std::optional<UserPromptDocumentDraft> previous;
    // If the current controls cannot be collected, the import still happens, but without an undo
    // step for the controls.
    try {
        previous = form_->collectDraft();
    } catch (const std::exception&) {
    }
    // The text and the controls change in one edit block, so one undo of the body takes both back.
    const int undoStepsBefore = body_->document()->availableUndoSteps();
    QTextCursor edit(body_->document());
    edit.beginEditBlock();
    edit.select(QTextCursor::Document);
    edit.insertText(qs(draft->body));
    // The form now holds the imported draft's controls. sync() later writes them to the widgets.
    form_->applyDraftToControls(*draft);
    if (previous)
        registerPromptDocumentImportUndo(*previous);
    edit.endEditBlock();
    // Labels that undo step for the editor's undo menu.
    nameLatestUndoStep(body_->document(), QStringLiteral("匯入完整 USER.md"), undoStepsBefore);
    form_->setPromptLabStatus(
        "已匯入完整 USER.md 的前置設定；提示詞內容只保留正文。按「套用」或「儲存」才會寫入檔案。");
    sync();
    // Leaves the caret at the end of the imported body.
    focusPromptBodyAtEnd();
    return true;
}

// The after state is collected from the controls once applyDraftToControls has run, so redo
// restores exactly what the import produced.
void PromptEditorWindowController::registerPromptDocumentImportUndo(const UserPromptDocumentDraft& previous) {
    UserPromptDocumentDraft current;
    try {
        current = form_->collectDraft();
    } catch (const std::exception&) {
        return;
    }
    QPointer<PromptEditorWindowController> self(this);
    // The body's own undo puts its text back; this step restores the controls around it.
    auto restore = [self](const UserPromptDocumentDraft& draft) {
        if (!self)
            return;
        // The body is taken from the view, so restoring the controls keeps the text the document's
        // own undo just set.
        UserPromptDocumentDraft controls = draft;
        controls.body = utf8(self->body_->toPlainText());
        self->skipBodySync_ = true;
        self->form_->applyDraftToControls(controls);
        self->form_->setPromptLabStatus("已復原完整 USER.md 匯入。按「套用」或「儲存」才會寫入檔案。");
        self->sync();
        self->skipBodySync_ = false;
    };
    // The document takes ownership of the item.
    body_->document()->appendUndoItem(new PromptDocumentImportUndo(restore, previous, current));
}

void PromptEditorWindowController::focusPromptBodyAtEnd() {
    body_->setFocus();
    QTextCursor cursor = body_->textCursor();
    cursor.movePosition(QTextCursor::End);
    body_->setTextCursor(cursor);
}

// ----- Default body -----

void PromptEditorWindowController::restoreDefaultPromptBody() {
    if (isTesting_) {
        QApplication::beep();
        form_->setPromptLabStatus("測試校正進行中，請稍候再恢復預設值。");
        sync();
        return;
    }
    // The default body is the body of kDefaultUserPrompt, trimmed. Comparisons with it ignore
    // surrounding whitespace.
    const std::string defaultBody = trimmed(parseUserPromptDocumentDraft(kDefaultUserPrompt).body);
    const std::string body = form_->controls().body;
    if (trimmed(body) != defaultBody) {
        // A non-blank body that differs from the default goes to the undo slot, replacing any
        // earlier one. A blank body leaves the slot as it was.
        if (!isBlank(body)) {
            lastBodyBeforeOptimize_ = body;
            bodyUndoButton_->setEnabled(true);
        }
        form_->userEditedBody(defaultBody);
        form_->setPromptLabStatus("已恢復系統預設提示詞。按「套用」或「儲存」才會寫入檔案。");
        form_->setStatus("提示詞本文已更新，尚未儲存。");
    } else {
        // Equal up to whitespace: the body still becomes the trimmed default, and the undo slot is
        // not touched.
        if (body != defaultBody)
            form_->userEditedBody(defaultBody);
        form_->setPromptLabStatus("目前提示詞內容已是系統預設值。");
    }
    sync();
}

void PromptEditorWindowController::restorePreviousPromptBody() {
    // Only one level exists. The saved body is applied if there is one, and the slot is emptied
    // either way.
    if (!lastBodyBeforeOptimize_.empty()) {
        form_->userEditedBody(lastBodyBeforeOptimize_);
        form_->setPromptLabStatus("已復原上一版本文。按「套用」或「儲存」才會寫入檔案。");
    } else {
        form_->setPromptLabStatus("沒有可復原的上一版本文。");
    }
    lastBodyBeforeOptimize_.clear();
    bodyUndoButton_->setEnabled(false);
    sync();
}

// ----- The AI correction test -----

namespace {

// The countdown length in ticks of services_.countdownTick. The button shows the remaining count
// with an s suffix.
constexpr int kTestSeconds = 10;

} // namespace

void PromptEditorWindowController::showResult(ConnectionTestKind kind, const std::string& text, bool failure) {
    // Only two views exist: the AI correction kind uses aiResult_, and every other kind uses
    // transResult_.
    QTextEdit* view = kind == ConnectionTestKind::aiCorrection ? aiResult_ : transResult_;
    view->clear();
    view->setTextColor(failure ? QColor(255, 69, 58) : dark_theme::primaryText());
    view->setPlainText(qs(text));
    view->moveCursor(QTextCursor::Start);
}

std::uint64_t PromptEditorWindowController::startConnectionTest(ConnectionTestKind kind) {
    // Assigning an empty jthread stops and joins any previous worker first. The GUI thread waits
    // until that worker returns.
    testRun_ = std::jthread();
    // Every test gets a new non-zero ID. An ID of 0 means no test is active.
    activeTestID_ = ++lastTestID_;
    activeTestKind_ = kind;
    isTesting_ = true;
    const bool ai = kind == ConnectionTestKind::aiCorrection;
    QPushButton* button = ai ? aiTestButton_ : transTestButton_;
    button->setEnabled(false);
    const std::string running = ai ? "測試校正中…" : "測試轉錄中…";
    showResult(kind, running, false);
    form_->setStatus(running);
    statusLabel_->setText(qs(running));
    secondsLeft_ = kTestSeconds;
    button->setText(QStringLiteral("測試中 %1s").arg(secondsLeft_));
    if (!countdown_) {
        countdown_ = new QTimer(this);
        // The handler is connected once, on first use, and reads the active test's kind and ID on
        // each tick.
        connect(countdown_, &QTimer::timeout, this, [this] {
            if (!activeTestID_)
                return;
            const bool ai = activeTestKind_ == ConnectionTestKind::aiCorrection;
            // With 10 seconds the button starts at 10 and ticks show 9 down to 1. The tenth tick
            // times the test out.
            if (--secondsLeft_ > 0) {
                (ai ? aiTestButton_ : transTestButton_)->setText(QStringLiteral("測試中 %1s").arg(secondsLeft_));
                return;
            }
            // No answer in time: the request is cancelled, not only its display.
            const auto kind = activeTestKind_;
            testRun_.request_stop();
            // Clearing the active ID makes the worker's late report, if any, change nothing.
            finishConnectionTest(activeTestID_);
            const std::string status = ai ? "校正測試逾時。" : "轉錄測試逾時。";
            form_->setStatus(status);
            statusLabel_->setText(qs(status));
            showResult(kind,
                       std::string(ai ? "校正測試逾時" : "轉錄測試逾時") + "\n\n測試連線在 " +
                           std::to_string(kTestSeconds) + " 秒內沒有收到回應，已取消這次測試要求。",
                       true);
        });
    }
    countdown_->start(services_.countdownTick);
    return activeTestID_;
}

void PromptEditorWindowController::finishConnectionTest(std::optional<std::uint64_t> testID) {
    // nullopt finishes whatever test runs. An ID finishes only that run, so a stale call cannot
    // end a newer test.
    if (testID && *testID != activeTestID_)
        return;
    if (countdown_)
        countdown_->stop();
    activeTestID_ = 0;
    isTesting_ = false;
    aiTestButton_->setText(QStringLiteral("測試校正連線"));
    // Enabled only with AI correction on and an AI provider index other than 0.
    aiTestButton_->setEnabled(form_->controls().aiCorrectionOn && form_->aiProviderIndex() != 0);
    transTestButton_->setText(QStringLiteral("測試轉錄連線"));
    transTestButton_->setEnabled(true);
}

void PromptEditorWindowController::stopRunningTest() {
    stopPromptLabRun();
    if (!activeTestID_)
        return;
    // The stop request makes runEditorWork end without reporting. The result views are cleared as
    // well.
    testRun_.request_stop();
    finishConnectionTest(std::nullopt);
    transResult_->clear();
    aiResult_->clear();
}

void PromptEditorWindowController::runConnectionTest(ConnectionTestKind kind,
                                                     std::function<std::string(std::stop_token)> work,
                                                     AppConfig config) {
    // The ID set by startConnectionTest. The report compares it with the active ID.
    const std::uint64_t id = activeTestID_;
    // Elapsed time counts from here, after setup, not from the button press.
    const auto start = std::chrono::steady_clock::now();
    QPointer<PromptEditorWindowController> self(this);
    const bool ai = kind == ConnectionTestKind::aiCorrection;
    // The worker describes a failure before it queues the report, so the report reads the log's text after it.
    auto logged = std::make_shared<std::string>();
    auto describe = [logged, config](const std::exception_ptr& error) {
        auto text = connectionTestFailureText(error);
        *logged = redactingSecrets(text.logged, config.apiKeys());
        return text.shown;
    };
    auto report = [self, id, start, kind, ai, logged](bool failure, std::string detail) {
        if (!self || id != self->activeTestID_)
            return; // stopped, timed out or replaced: a late answer changes nothing
        const std::string elapsed = elapsedText(start);
        const std::string name = ai ? "校正測試" : "轉錄測試";
        if (failure) {
            if (self->services_.logger)
                self->services_.logger->error(std::string(ai ? "Prompt editor AI prompt connection test failed. "
                                                             : "Prompt editor transcription connection test failed. ") +
                                              *logged);
            self->form_->setStatus(name + "失敗（" + elapsed + "）");
            self->showResult(kind, name + "失敗（耗時 " + elapsed + "）\n\n" + detail, true);
        } else {
            self->form_->setStatus(name + "成功（" + elapsed + "）。");
            self->showResult(kind, name + "成功（耗時 " + elapsed + "）\n\n" + detail, false);
        }
        // The status label is set after finishConnectionTest, because no sync() follows.
        self->finishConnectionTest(id);
        self->statusLabel_->setText(qs(self->form_->controls().status));
    };
    testRun_ = runEditorWork(std::move(work), describe, std::move(config), report);
}

void PromptEditorWindowController::testAiPromptDraft() {
    if (isTesting_)
        return;
    const auto kind = ConnectionTestKind::aiCorrection;
    // With AI correction off, the skip is explained and no worker starts.
    if (!form_->controls().aiCorrectionOn) {
        form_->setStatus("已停用 AI 校正。");
        sync();
        showResult(kind, "此提示詞已停用 AI 校正，略過 AI 提示詞校正與工具測試。", false);
        return;
    }
    // The model is adjusted for the selected provider and synced before collecting, so the test
    // uses what the field shows.
    form_->normalizeAiPromptModelForSelectedProvider();
    sync();
    UserPromptDocumentDraft draft;
    try {
        draft = form_->collectDraft();
    } catch (const std::exception&) {
        form_->setStatus("校正測試失敗");
        sync();
        showResult(kind, "校正測試失敗\n\n" + connectionTestFailureMessage(std::current_exception()), true);
        return;
    }
    // False means the user was sent to enter a missing key. Nothing is started or stored.
    if (!form_->ensureDraftSecrets(draft, PromptAPIKeyOperation::aiPrompt)) {
        form_->setStatus("測試已取消，尚未儲存任何 API 金鑰。");
        sync();
        return;
    }
    // Started before the config is built, so a build or render failure is rethrown in the worker
    // and shown as a failed test.
    startConnectionTest(kind);
    AppConfig config;
    std::string systemPrompt;
    std::exception_ptr failure;
    try {
        config = form_->buildRuntimeConfigFromDraft(draft);
        PromptStore store(services_.paths);
        const PromptContextSnapshot context(std::chrono::system_clock::now());
        // A blank body passes none, and the store renders its default system prompt.
        systemPrompt = store.renderSystemPrompt(context, isBlank(draft.body) ? std::nullopt
                                                                             : std::optional<std::string>(draft.body));
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    runConnectionTest(
        kind,
        [failure, config, systemPrompt, clients = services_.clients](std::stop_token stop) -> std::string {
            if (failure)
                std::rethrow_exception(failure);
            // Without clients the test fails inside the worker, like any other failure.
            if (!clients)
                throw QuilloraError("校正測試無法執行。");
            return testAiPromptConnection(*clients, config, systemPrompt, std::nullopt, stop);
        },
        config);
}

void PromptEditorWindowController::testTranscriptionDraft() {
    if (isTesting_)
        return;
    const auto kind = ConnectionTestKind::transcription;
    // The API base field is normalised and synced before collecting, so the test uses the
    // corrected base.
    form_->normalizeTranscriptionAPIBaseField();
    sync();
    UserPromptDocumentDraft draft;
    try {
        draft = form_->collectDraft();
        // Only the Azure provider's base URL is validated here. A failure is shown before any key
        // is asked for.
        if (form_->transProviderIndex() == kTranscriptionProviderAzure)
            validateAzureSpeechAPIBaseInput(form_->text(kTranscriptionApiBase));
    } catch (const std::exception&) {
        form_->setStatus("轉錄測試失敗");
        sync();
        showResult(kind, "轉錄測試失敗\n\n" + connectionTestFailureMessage(std::current_exception()), true);
        return;
    }
    if (!form_->ensureDraftSecrets(draft, PromptAPIKeyOperation::transcription)) {
        form_->setStatus("測試已取消，尚未儲存任何 API 金鑰。");
        sync();
        return;
    }
    startConnectionTest(kind);
    // A build failure travels inside the work and is rethrown there, so it is reported through the
    // running test.
    auto [config, failure] = runtimeConfigOrFailure(*form_, draft);
    runConnectionTest(
        kind,
        [failure, config, paths = services_.paths, clients = services_.clients,
         sessions = services_.realtimeSessions](std::stop_token stop) -> std::string {
            if (failure)
                std::rethrow_exception(failure);
            // Streaming configurations test a realtime session. All others send the WAV from
            // readConnectionTestWav through the transcription client.
            if (usesStreamingTranscription(config)) {
                if (!sessions)
                    throw QuilloraError("轉錄測試無法執行。");
                return testRealtimeTranscriptionConnection(sessions, config, stop);
            }
            if (!clients)
                throw QuilloraError("轉錄測試無法執行。");
            const std::string wav = readConnectionTestWav(paths);
            return testTranscriptionConnection(*clients, config, wav, std::nullopt, stop);
        },
        config);
}

} // namespace quillora
