/*
 * Implements the model section of the preferences. It holds a provider pop-up, API base and key
 * rows, a transcription-engine pop-up, a shared row that shows either a model control and a
 * free-text language combo (remote engine) or a locale list and a status indicator (on-device
 * engine), and a prompt-model field. User actions flow into handlers that remember each engine's
 * language separately, rebuild the row and call optional hooks. On-device locale lists and model
 * installs run as worker tasks and post their results back to the GUI thread. Each worker result
 * carries a run number, and results whose number is stale are dropped.
 */
#include "preferences/window/model_settings_controls.h"

#include "ai/ondevice/apple_foundation_model_runtime.h"
#include "ai/ondevice/apple_speech_analyzer_transcriber.h"
#include "credentials/credential_store.h"
#include "preferences/model/apple_model_status_texts.h"
#include "preferences/model/transcription_language_rules.h"
#include "preferences/window/preferences_layout.h"
#include "ui/busy_indicator.h"
#include "ui/dark_controls.h"
#include "ui/dark_theme.h"
#include "ui/panels.h"
#include "ui/status_symbols.h"
#include "ui/text_views.h"
#include "util/text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

#include <initializer_list>

namespace quillora {

namespace {

// These are the two engine titles, added in this order by configureTranscriptionEnginePopup.
constexpr const char* kRemoteEngineTitle = "雲端辨識（預設，需 API 金鑰，辨識品質較高）";
constexpr const char* kAppleEngineTitle = "本機辨識（免費、離線、使用 Apple 內建語音分析器）";
// One of the two on-device tooltips is set on engine item 1, depending on whether the runtime
// reports both OS and hardware support.
constexpr const char* kAppleEngineEnabledTooltip =
    "使用 Apple SpeechAnalyzer 在裝置端轉錄；首次使用特定語系時需要下載模型。";
constexpr const char* kAppleEngineDisabledTooltip = "需要 macOS 26 以上，且這部 Mac 必須支援 SpeechTranscriber。";
constexpr const char* kModelPopupTooltip =
    "選擇諾維教育訓練的轉錄模型：norvale-transcribe（Whisper）或 norvale-transcribe-live（MAI-Transcribe-2-Streaming "
    "即時轉錄）。";
// configureRemoteTranscriptionLanguageCombo chooses one of these two placeholders from the API
// base and preset.
constexpr const char* kRemoteLanguagePlaceholder = "留空為自動偵測，例如 zh / en / ja";
constexpr const char* kMetaLanguagePlaceholder = "選擇 Meta AI 支援的轉錄語言";

// The explicit length means the view need not be null-terminated.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
std::string utf8(const QString& text) {
    return text.toStdString();
}

// Every pop-up gets the same dark styling and an object name for lookup in tests and style sheets.
QComboBox* makePopup(const char* objectName) {
    auto* popup = new QComboBox;
    popup->setObjectName(objectName);
    styleDarkPopup(popup);
    return popup;
}

VerticallyCenteredLabel* makeField(const char* objectName, const QString& placeholder) {
    auto* field = new VerticallyCenteredLabel;
    field->setObjectName(objectName);
    field->setPlaceholderText(placeholder);
    return field;
}

} // namespace

// The flag records that the list was really opened, so hidePopup can tell a real close from a
// redundant call.
void LanguageComboBox::showPopup() {
    popupShown_ = true;
    QComboBox::showPopup();
}

// popupHidden fires once per opened list. Calls to hidePopup without a preceding showPopup emit
// nothing.
void LanguageComboBox::hidePopup() {
    QComboBox::hidePopup();
    if (!popupShown_)
        return;
    popupShown_ = false;
    emit popupHidden();
}

// The whole widget tree is built in the constructor, so every pointer member is set before any
// other method runs.
ModelSettingsControls::ModelSettingsControls(ModelSettingsServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    buildRows();
}

ModelSettingsControls::~ModelSettingsControls() = default;

// ----- Building -----

void ModelSettingsControls::buildRows() {
    using namespace preferences_layout;
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);

    // Items are added in allCases() order with rawValue as data; selectedPreset and selectPreset
    // rely on the item index equalling the preset's position.
    providerPopup_ = makePopup("providerPopup");
    for (const auto preset : SetupProviderPreset::allCases())
        providerPopup_->addItem(qs(preset.title()), qs(preset.rawValue()));
    providerPopup_->setToolTip("選擇預設 LLM 服務供應商。");
    stack->addWidget(formRow("LLM 服務供應商", providerPopup_));
    stack->addWidget(separator());

    // Rows and dividers are kept as members so the on-device preset can hide them later.
    apiBaseField_ = makeField("apiBaseField", "https://api.openai.com/v1");
    apiBaseRow_ = formRow("API 基底網址", apiBaseField_);
    stack->addWidget(apiBaseRow_);
    apiBaseDivider_ = separator();
    stack->addWidget(apiBaseDivider_);

    apiKeyPopup_ = makePopup("apiKeyPopup");
    apiKeyRow_ = formRow("API 金鑰", apiKeyPopup_);
    stack->addWidget(apiKeyRow_);
    apiKeyDivider_ = separator();
    stack->addWidget(apiKeyDivider_);

    transcriptionEnginePopup_ = makePopup("transcriptionEnginePopup");
    configureTranscriptionEnginePopup();
    stack->addWidget(formRow("轉錄方式", transcriptionEnginePopup_));
    stack->addWidget(separator());

    // The indicator of the on-device model: a tinted symbol or the busy spinner, centred in 28 by 28.
    appleModelStatusView_ = new QWidget;
    // The 22-pixel icon sits at 3,3 and the 16-pixel spinner at 6,6; each leaves equal margins in
    // the 28-by-28 view (3+22+3 and 6+16+6).
    appleModelStatusView_->setObjectName("appleModelStatusView");
    appleModelStatusView_->setFixedSize(28, 28);
    appleModelStatusIcon_ = new QLabel(appleModelStatusView_);
    appleModelStatusIcon_->setObjectName("appleModelStatusIcon");
    appleModelStatusIcon_->setGeometry(3, 3, 22, 22);
    appleModelStatusIcon_->setScaledContents(true);
    appleModelStatusSpinner_ = new BusyIndicator(16, appleModelStatusView_);
    appleModelStatusSpinner_->move(6, 6);
    // The indicator starts hidden; only the on-device engine shows it.
    setAppleModelStatus(AppleModelStatusDisplay::hidden, {});

    // The model field's chrome and the model pop-up are both 186 wide, so swapping one for the
    // other does not shift the language combo.
    transcriptionModelField_ = makeField("transcriptionModelField", "gpt-transcribe");
    transcriptionModelChrome_ = textFieldChrome(transcriptionModelField_, 186);
    transcriptionModelPopup_ = makePopup("transcriptionModelPopup");
    transcriptionModelPopup_->setFixedSize(186, 32);
    transcriptionModelPopup_->setToolTip(kModelPopupTooltip);
    transcriptionLanguageCombo_ = new LanguageComboBox;
    transcriptionLanguageCombo_->setObjectName("transcriptionLanguageCombo");
    styleDarkPopup(transcriptionLanguageCombo_);
    // NoInsert keeps typed languages from being added to the item list.
    transcriptionLanguageCombo_->setInsertPolicy(QComboBox::NoInsert);
    // This starts the combo in the remote engine's form: editable, choices for an empty base with
    // no preset or model, and the remote placeholder.
    setLanguageComboEditable(true);
    setLanguageComboItems(remoteTranscriptionLanguageChoices("", std::nullopt, ""));
    setLanguageComboPlaceholder(kRemoteLanguagePlaceholder);
    // The transcription row holds only some of these at a time. Hidden children until placed, so the controls own
    // the ones a row never shows, and delete them with the rest.
    for (QWidget* control : std::initializer_list<QWidget*>{appleModelStatusView_, transcriptionModelChrome_,
                                                            transcriptionModelPopup_, transcriptionLanguageCombo_}) {
        control->setParent(this);
        control->hide();
    }

    // This row is laid out by hand: a label fixed at 128, a stretch, and a fixed-width holder
    // whose contents applyTranscriptionControlsLayout replaces.
    auto* modelLanguageRow = new QWidget;
    modelLanguageRow->setFixedWidth(kRowWidth);
    modelLanguageRow->setMinimumHeight(42);
    auto* rowLayout = new QHBoxLayout(modelLanguageRow);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(16);
    transcriptionRowLabel_ = textLabel("轉錄模型", 14, QFont::Medium);
    transcriptionRowLabel_->setObjectName("transcriptionRowLabel");
    transcriptionRowLabel_->setFixedWidth(128);
    rowLayout->addWidget(transcriptionRowLabel_, 0, Qt::AlignVCenter);
    rowLayout->addStretch(1);
    transcriptionControlsRow_ = new QWidget;
    transcriptionControlsRow_->setFixedWidth(kControlWidth);
    transcriptionControlsLayout_ = new QHBoxLayout(transcriptionControlsRow_);
    transcriptionControlsLayout_->setContentsMargins(0, 0, 0, 0);
    transcriptionControlsLayout_->setSpacing(8);
    rowLayout->addWidget(transcriptionControlsRow_, 0, Qt::AlignVCenter);
    stack->addWidget(modelLanguageRow);
    transcriptionModelLanguageDivider_ = separator();
    stack->addWidget(transcriptionModelLanguageDivider_);

    aiPromptModelField_ = makeField("aiPromptModelField", "gpt-4.1-mini");
    aiPromptModelRow_ = formRow("AI 校正模型", aiPromptModelField_);
    stack->addWidget(aiPromptModelRow_);

    // The remote layout is built once here, after every row exists, because choosing the model
    // control reads the API base field.
    applyTranscriptionControlsLayout(false);

    // activated fires only on user choice, not on setCurrentIndex. So selectPreset and
    // selectTranscriptionEngine do not trigger these handlers.
    connect(providerPopup_, &QComboBox::activated, this, [this] { providerChanged(); });
    // textEdited refreshes the model control and language list on every keystroke. Return and
    // editingFinished refresh them again when the field is committed.
    connect(apiBaseField_, &QLineEdit::textEdited, this, [this] { providerAPIBaseEditingChanged(); });
    connect(apiBaseField_, &QLineEdit::returnPressed, this, [this] { providerDetailFieldCommitted(); });
    connect(apiBaseField_, &QLineEdit::editingFinished, this,
            [this] { providerDetailFieldEditingEnded(apiBaseField_); });
    connect(aiPromptModelField_, &QLineEdit::returnPressed, this, [this] { providerDetailFieldCommitted(); });
    connect(aiPromptModelField_, &QLineEdit::editingFinished, this,
            [this] { providerDetailFieldEditingEnded(aiPromptModelField_); });
    // The key pop-up is only reported outward, through an optional hook.
    connect(apiKeyPopup_, &QComboBox::activated, this, [this] {
        if (onApiKeyPopupChanged)
            onApiKeyPopupChanged();
    });
    connect(transcriptionEnginePopup_, &QComboBox::activated, this, [this] { transcriptionEngineChanged(); });
    connect(transcriptionModelPopup_, &QComboBox::activated, this, [this] { transcriptionModelPopupChanged(); });
    // Picking a language from the list, pressing Return in the edit and closing the list can each
    // call transcriptionLanguageChanged, so it may run more than once for one choice.
    connect(transcriptionLanguageCombo_, &QComboBox::activated, this, [this] { transcriptionLanguageChanged(); });
    // The list closing: read the combo one event-loop turn later, once its text shows the chosen item.
    connect(transcriptionLanguageCombo_, &LanguageComboBox::popupHidden, this,
            [this] { QTimer::singleShot(0, this, [this] { transcriptionLanguageChanged(); }); });
}

// Item 0 is the remote engine and item 1 the on-device one. Item 1 is disabled unless both the OS
// and the hardware flags are true, and it is disabled only when the pop-up's model is a
// QStandardItemModel.
void ModelSettingsControls::configureTranscriptionEnginePopup() {
    transcriptionEnginePopup_->clear();
    transcriptionEnginePopup_->addItem(kRemoteEngineTitle, qs(rawValue(TranscriptionEngine::remote)));
    transcriptionEnginePopup_->addItem(kAppleEngineTitle, qs(rawValue(TranscriptionEngine::appleSpeechAnalyzer)));
    const bool available =
        services_.speechRuntime.operatingSystemSupported && services_.speechRuntime.hardwareAvailable;
    if (auto* model = qobject_cast<QStandardItemModel*>(transcriptionEnginePopup_->model()))
        model->item(1)->setEnabled(available);
    transcriptionEnginePopup_->setItemData(1, available ? kAppleEngineEnabledTooltip : kAppleEngineDisabledTooltip,
                                           Qt::ToolTipRole);
}

QLineEdit* ModelSettingsControls::apiBaseField() const {
    return apiBaseField_;
}
QLineEdit* ModelSettingsControls::transcriptionModelField() const {
    return transcriptionModelField_;
}
QLineEdit* ModelSettingsControls::aiPromptModelField() const {
    return aiPromptModelField_;
}

// This is an optional hook, called whenever an engine, model or language change makes an earlier
// connection test stale.
void ModelSettingsControls::invalidateConnectionTest() {
    if (onConnectionTestInvalidated)
        onConnectionTestInvalidated();
}

// ----- Provider -----

std::optional<SetupProviderPreset> ModelSettingsControls::selectedPreset() const {
    // An index of -1 or one past the preset list gives nullopt.
    const int index = providerPopup_->currentIndex();
    const auto all = SetupProviderPreset::allCases();
    if (index < 0 || index >= static_cast<int>(all.size()))
        return std::nullopt;
    return all[static_cast<std::size_t>(index)];
}

// This sets the index without emitting activated, so providerChanged does not run; the caller must
// do any follow-up.
void ModelSettingsControls::selectPreset(SetupProviderPreset preset) {
    providerPopup_->setCurrentIndex(preset.index());
}

// providerChanged uses this pair to reselect the saved credential when the user returns to the
// saved preset.
void ModelSettingsControls::setSavedProvider(SetupProviderPreset preset, std::string credentialName) {
    savedProviderPreset_ = preset;
    savedCredentialName_ = std::move(credentialName);
}

// For the on-device engine with the flag set, empty text does not overwrite the memory. Example:
// while locales load the combo is cleared, so its text is empty and the remembered "ja_JP" stays.
void ModelSettingsControls::rememberLanguageOfCurrentEngine(bool keepEmptyAppleLanguage) {
    const std::string text = utf8(languageComboText());
    if (selectedTranscriptionEngine() == TranscriptionEngine::remote) {
        remoteTranscriptionLanguage_ = rememberedRemoteLanguage(text);
    } else {
        const std::string locale = trimmed(text);
        if (!locale.empty() || !keepEmptyAppleLanguage)
            appleTranscriptionLanguage_ = locale;
    }
}

// It returns early when no preset is selected. The order of the later steps matters: language
// memory is saved before any rebuild, the engine is forced before the layout refresh, and
// visibility is set before the engine UI is rebuilt.
void ModelSettingsControls::providerChanged() {
    const auto chosen = selectedPreset();
    if (!chosen)
        return;
    const SetupProviderPreset preset = *chosen;
    // This runs before the combo is rebuilt below, so the language shown now is kept for the
    // engine showing it.
    rememberLanguageOfCurrentEngine(true);
    // A custom preset keeps whatever the user typed in the three fields.
    if (preset != SetupProviderPreset::custom) {
        apiBaseField_->setText(qs(preset.apiBase()));
        transcriptionModelField_->setText(qs(preset.transcriptionModel()));
        aiPromptModelField_->setText(qs(preset.aiPromptModel()));
    }
    // The on-device preset forces the on-device engine. It also updates
    // displayedTranscriptionEngine_, so a later engine change does not file the on-device locale
    // under the remote memory.
    if (preset == SetupProviderPreset::appleFoundation) {
        const int item = transcriptionEnginePopup_->findData(qs(rawValue(TranscriptionEngine::appleSpeechAnalyzer)));
        if (item >= 0)
            transcriptionEnginePopup_->setCurrentIndex(item);
        displayedTranscriptionEngine_ = TranscriptionEngine::appleSpeechAnalyzer;
    }
    // Example: the saved preset with saved name "work" gives "work"; any other preset, or an empty
    // saved name, gives that preset's default credential name.
    const std::string wanted = preset == savedProviderPreset_ && !savedCredentialName_.empty()
                                   ? savedCredentialName_
                                   : std::string(preset.defaultCredentialName());
    populateAPIKeyPopup(wanted);
    updateProviderSidebarSelection();
    updateProviderSpecificLLMControlsVisibility();
    updateTranscriptionEngineUI();
}

// An injected check takes precedence. Otherwise the registry's current runtime is asked, and an
// empty isAvailable function counts as unavailable.
bool ModelSettingsControls::onDeviceLanguageModelAvailable() const {
    if (services_.onDeviceLanguageModelAvailable)
        return services_.onDeviceLanguageModelAvailable();
    const auto runtime = AppleFoundationRuntimeRegistry::shared().currentRuntime();
    return runtime.isAvailable && runtime.isAvailable();
}

// This hides the on-device preset row in the drop-down list while the model is unavailable. It
// keeps the row while that preset is selected, so the current item never vanishes.
void ModelSettingsControls::updateProviderSidebarSelection() {
    const auto selected = selectedPreset();
    if (!selected)
        return;
    auto* list = qobject_cast<QListView*>(providerPopup_->view());
    if (!list)
        return;
    const bool available = onDeviceLanguageModelAvailable();
    for (const auto preset : SetupProviderPreset::allCases()) {
        // Presets past the pop-up's item count are skipped, since their rows do not exist.
        if (preset.index() >= providerPopup_->count())
            continue;
        const bool hidden = preset == SetupProviderPreset::appleFoundation && !available &&
                            *selected != SetupProviderPreset::appleFoundation;
        list->setRowHidden(preset.index(), hidden);
    }
}

// The on-device provider needs no base, key or prompt model, so those rows are hidden. The engine
// pop-up is locked, since providerChanged forced it.
void ModelSettingsControls::updateProviderSpecificLLMControlsVisibility() {
    const bool onDevice = selectedPreset() == SetupProviderPreset::appleFoundation;
    for (QWidget* view : {apiBaseRow_, apiBaseDivider_, apiKeyRow_, apiKeyDivider_, aiPromptModelRow_,
                          transcriptionModelLanguageDivider_})
        if (view)
            view->setHidden(onDevice);
    transcriptionEnginePopup_->setEnabled(!onDevice);
}

// Pressing Return in either field refreshes the list visibility and, when the remote engine is
// active, the model control and the language list.
void ModelSettingsControls::providerDetailFieldCommitted() {
    updateProviderSidebarSelection();
    refreshTranscriptionModelControl();
    refreshRemoteTranscriptionLanguageCombo();
}

// Only the API base affects the model control and language choices, so the prompt-model field
// updates only the list visibility.
void ModelSettingsControls::providerDetailFieldEditingEnded(QObject* sender) {
    updateProviderSidebarSelection();
    if (sender == apiBaseField_) {
        refreshTranscriptionModelControl();
        refreshRemoteTranscriptionLanguageCombo();
    }
}

void ModelSettingsControls::providerAPIBaseEditingChanged() {
    refreshTranscriptionModelControl();
    refreshRemoteTranscriptionLanguageCombo();
}

// Without a credentials service, the pop-up is filled from an empty list. The free function's
// return value is kept as the last valid credential name.
void ModelSettingsControls::populateAPIKeyPopup(const std::optional<std::string>& selectedName) {
    std::vector<CredentialMetadata> stored;
    if (services_.credentials)
        stored = services_.credentials->list();
    lastValidCredentialName_ = quillora::populateAPIKeyPopup(*apiKeyPopup_, stored, selectedPreset(), selectedName);
}

std::string ModelSettingsControls::selectedCredentialName() const {
    return quillora::selectedCredentialName(*apiKeyPopup_);
}

// ----- Transcription engine, model and language -----

TranscriptionEngine ModelSettingsControls::selectedTranscriptionEngine() const {
    // Only item data equal to the on-device raw value counts as on-device; no selection, or any
    // other data, means remote.
    const QVariant data = transcriptionEnginePopup_->currentData();
    if (data.typeId() == QMetaType::QString &&
        data.toString() == qs(rawValue(TranscriptionEngine::appleSpeechAnalyzer)))
        return TranscriptionEngine::appleSpeechAnalyzer;
    return TranscriptionEngine::remote;
}

// An engine with no item leaves the pop-up unchanged.
void ModelSettingsControls::selectTranscriptionEngine(TranscriptionEngine engine) {
    const int item = transcriptionEnginePopup_->findData(qs(rawValue(engine)));
    if (item >= 0)
        transcriptionEnginePopup_->setCurrentIndex(item);
}

// This sets the memories without touching the UI. displayed must name the engine the combo
// currently shows, or the next switch files the text under the wrong engine.
void ModelSettingsControls::setRememberedLanguages(std::string remote, std::string apple,
                                                   TranscriptionEngine displayed) {
    remoteTranscriptionLanguage_ = std::move(remote);
    appleTranscriptionLanguage_ = std::move(apple);
    displayedTranscriptionEngine_ = displayed;
}

// The combo still shows the previous engine's language, so the text is saved under that engine
// before the rebuild. Example: remote showing "en", then the user picks on-device, so the remote
// memory becomes rememberedRemoteLanguage("en"). Picking the same engine again saves nothing.
void ModelSettingsControls::transcriptionEngineChanged() {
    invalidateConnectionTest();
    const TranscriptionEngine engine = selectedTranscriptionEngine();
    if (engine != displayedTranscriptionEngine_) {
        const std::string text = utf8(languageComboText());
        if (displayedTranscriptionEngine_ == TranscriptionEngine::remote)
            remoteTranscriptionLanguage_ = rememberedRemoteLanguage(text);
        else
            appleTranscriptionLanguage_ = trimmed(text);
        displayedTranscriptionEngine_ = engine;
    }
    updateTranscriptionEngineUI();
}

// Leaving the on-device engine bumps the download run number and cancels model runs, so a pending
// install result cannot reach the hidden indicator.
void ModelSettingsControls::updateTranscriptionEngineUI() {
    if (selectedTranscriptionEngine() == TranscriptionEngine::appleSpeechAnalyzer) {
        transcriptionModelField_->setEnabled(false);
        applyTranscriptionControlsLayout(true);
        configureAppleTranscriptionLanguageCombo();
        return;
    }
    transcriptionModelField_->setEnabled(true);
    applyTranscriptionControlsLayout(false);
    configureRemoteTranscriptionLanguageCombo();
    ++appleModelDownloadRefreshID_;
    modelRuns_.cancel();
    setAppleModelStatus(AppleModelStatusDisplay::hidden, {});
}

// takeAt removes every item; the widgets are only hidden, since they remain children of this
// widget. Both layouts fill the same width: 344 + 8 + 28 = 380 for the on-device one and 186 + 8 +
// 186 = 380 for the remote one.
void ModelSettingsControls::applyTranscriptionControlsLayout(bool usesAppleSpeechAnalyzer) {
    while (QLayoutItem* item = transcriptionControlsLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->hide();
        delete item;
    }
    if (usesAppleSpeechAnalyzer) {
        transcriptionRowLabel_->setText("轉錄語言");
        transcriptionLanguageCombo_->setFixedWidth(344);
        transcriptionControlsLayout_->addWidget(transcriptionLanguageCombo_);
        transcriptionControlsLayout_->addWidget(appleModelStatusView_);
        transcriptionLanguageCombo_->show();
        appleModelStatusView_->show();
        return;
    }
    transcriptionRowLabel_->setText("轉錄模型");
    // The flag records which model control is shown, so refreshTranscriptionModelControl can tell
    // when to rebuild.
    transcriptionModelControlShowsPopup_ =
        usesNorvaleTranscriptionModels(utf8(apiBaseField_->text()), selectedPreset());
    QWidget* modelControl = transcriptionModelChrome_;
    if (transcriptionModelControlShowsPopup_) {
        syncTranscriptionModelPopup();
        modelControl = transcriptionModelPopup_;
    }
    transcriptionLanguageCombo_->setFixedWidth(186);
    transcriptionControlsLayout_->addWidget(modelControl);
    transcriptionControlsLayout_->addWidget(transcriptionLanguageCombo_);
    modelControl->show();
    transcriptionLanguageCombo_->show();
}

// It does nothing for the on-device engine. If the popup-or-field choice flipped, it rebuilds the
// row; otherwise it only resyncs the pop-up items.
void ModelSettingsControls::refreshTranscriptionModelControl() {
    if (selectedTranscriptionEngine() != TranscriptionEngine::remote)
        return;
    const bool popup = usesNorvaleTranscriptionModels(utf8(apiBaseField_->text()), selectedPreset());
    if (popup != transcriptionModelControlShowsPopup_)
        applyTranscriptionControlsLayout(false);
    else if (transcriptionModelControlShowsPopup_)
        syncTranscriptionModelPopup();
}

// The pop-up is rebuilt from the field's text, and the field remains the stored value. An empty
// field is set to the first item. The selection is the item equal to the text ignoring case, else
// index 0. Filling the pop-up does not emit activated, so this cannot loop.
void ModelSettingsControls::syncTranscriptionModelPopup() {
    const std::string model = trimmed(utf8(transcriptionModelField_->text()));
    const auto items = norvaleTranscriptionModelPopupItems(model);
    transcriptionModelPopup_->clear();
    for (const auto& item : items)
        transcriptionModelPopup_->addItem(qs(item));
    if (model.empty() && usesNorvaleTranscriptionModels(utf8(apiBaseField_->text()), selectedPreset()))
        transcriptionModelField_->setText(qs(items.front()));
    int selected = 0;
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        if (!model.empty() && equalsIgnoringCase(items[static_cast<std::size_t>(i)], model)) {
            selected = i;
            break;
        }
    }
    transcriptionModelPopup_->setCurrentIndex(selected);
}

void ModelSettingsControls::transcriptionModelPopupChanged() {
    invalidateConnectionTest();
    // A pop-up with no selection leaves the field as it is.
    if (transcriptionModelPopup_->currentIndex() < 0)
        return;
    // The choice is written into the field, because the field is what the rest of this class
    // reads; the language choices depend on the model, so they are rebuilt next.
    transcriptionModelField_->setText(transcriptionModelPopup_->currentText());
    refreshRemoteTranscriptionLanguageCombo();
}

// Making the combo editable gives it a new line edit; that is why the style and the Return
// connection are set up each time. The early return avoids redoing this when nothing changes.
void ModelSettingsControls::setLanguageComboEditable(bool editable) {
    if (transcriptionLanguageCombo_->isEditable() == editable)
        return;
    transcriptionLanguageCombo_->setEditable(editable);
    if (editable) {
        QLineEdit* edit = transcriptionLanguageCombo_->lineEdit();
        edit->setObjectName("transcriptionLanguageEdit");
        QPalette palette = edit->palette();
        palette.setColor(QPalette::PlaceholderText, dark_theme::tertiaryText());
        edit->setPalette(palette);
        connect(edit, &QLineEdit::returnPressed, this, [this] { transcriptionLanguageChanged(); });
    }
}

void ModelSettingsControls::setLanguageComboItems(const std::vector<std::string>& items) {
    transcriptionLanguageCombo_->clear();
    for (const auto& item : items)
        transcriptionLanguageCombo_->addItem(qs(item));
}

// In editable mode the text is shown even when no item matches. Example: "yue" with no matching
// item gives index -1 with "yue" in the edit. In list mode a missing text leaves no selection, and
// the placeholder shows.
void ModelSettingsControls::setLanguageComboText(const QString& text) {
    if (transcriptionLanguageCombo_->isEditable()) {
        const int item = transcriptionLanguageCombo_->findText(text, Qt::MatchExactly);
        transcriptionLanguageCombo_->setCurrentIndex(item);
        transcriptionLanguageCombo_->setEditText(text);
    } else {
        transcriptionLanguageCombo_->setCurrentIndex(transcriptionLanguageCombo_->findText(text, Qt::MatchExactly));
    }
}

// Both placeholders are set: the combo's own, shown with no selection in list mode, and the line
// edit's in editable mode.
void ModelSettingsControls::setLanguageComboPlaceholder(const QString& text) {
    transcriptionLanguageCombo_->setPlaceholderText(text);
    if (QLineEdit* edit = transcriptionLanguageCombo_->lineEdit())
        edit->setPlaceholderText(text);
}

QString ModelSettingsControls::languageComboText() const {
    return transcriptionLanguageCombo_->currentText();
}

// Bumping the locale run number and cancelling locale runs keeps a late on-device locale list from
// overwriting this remote combo. An empty remembered language is shown as the automatic title.
void ModelSettingsControls::configureRemoteTranscriptionLanguageCombo() {
    ++appleTranscriptionLocaleRefreshID_;
    localeRuns_.cancel();
    const std::string base = trimmed(utf8(apiBaseField_->text()));
    const auto preset = selectedPreset();
    const std::string model = trimmed(utf8(transcriptionModelField_->text()));
    remoteTranscriptionLanguage_ =
        normalizedRemoteTranscriptionLanguage(remoteTranscriptionLanguage_, base, preset, model);
    setLanguageComboEditable(true);
    setLanguageComboItems(remoteTranscriptionLanguageChoices(base, preset, model));
    setLanguageComboPlaceholder(usesMetaTranscriptionLanguages(base, preset) ? kMetaLanguagePlaceholder
                                                                             : kRemoteLanguagePlaceholder);
    setLanguageComboText(remoteTranscriptionLanguage_.empty() ? qs(kAutomaticLanguageTitle)
                                                              : qs(remoteTranscriptionLanguage_));
}

// The shown text is stored before the rebuild, so text the user typed survives the rebuild.
void ModelSettingsControls::refreshRemoteTranscriptionLanguageCombo() {
    if (selectedTranscriptionEngine() != TranscriptionEngine::remote)
        return;
    remoteTranscriptionLanguage_ = rememberedRemoteLanguage(utf8(languageComboText()));
    configureRemoteTranscriptionLanguageCombo();
}

// For the remote engine the text is normalised and shown back. For the on-device engine it is
// stored and a model check starts; each call bumps the run number, so only the latest check's
// result is applied.
void ModelSettingsControls::transcriptionLanguageChanged() {
    invalidateConnectionTest();
    if (selectedTranscriptionEngine() == TranscriptionEngine::remote) {
        remoteTranscriptionLanguage_ =
            normalizedRemoteTranscriptionLanguage(utf8(languageComboText()), utf8(apiBaseField_->text()),
                                                  selectedPreset(), trimmed(utf8(transcriptionModelField_->text())));
        setLanguageComboText(remoteTranscriptionLanguage_.empty() ? qs(kAutomaticLanguageTitle)
                                                                  : qs(remoteTranscriptionLanguage_));
        return;
    }
    appleTranscriptionLanguage_ = trimmed(utf8(languageComboText()));
    downloadAppleModelIfNeeded();
}

// ----- On-device locales and model -----

void ModelSettingsControls::setAppleModelStatus(AppleModelStatusDisplay state, const QString& tooltip) {
    // checking shows only the spinner, ready and unavailable show a 22-pixel green check or orange
    // warning, and hidden shows neither.
    appleModelStatus_ = state;
    appleModelStatusView_->setToolTip(tooltip);
    switch (state) {
    case AppleModelStatusDisplay::checking:
        appleModelStatusIcon_->hide();
        appleModelStatusSpinner_->start();
        break;
    case AppleModelStatusDisplay::ready:
    case AppleModelStatusDisplay::unavailable: {
        appleModelStatusSpinner_->stop();
        const bool ready = state == AppleModelStatusDisplay::ready;
        appleModelStatusIcon_->setPixmap(
            statusSymbolPixmap(ready ? StatusSymbol::checkmarkCircle : StatusSymbol::warningTriangle,
                               ready ? systemGreen() : systemOrange(), 22, appleModelStatusView_->devicePixelRatioF()));
        appleModelStatusIcon_->setAccessibleDescription(ready ? "可使用" : "無法使用");
        appleModelStatusIcon_->show();
        break;
    }
    case AppleModelStatusDisplay::hidden:
        appleModelStatusSpinner_->stop();
        appleModelStatusIcon_->hide();
        break;
    }
}

void ModelSettingsControls::configureAppleTranscriptionLanguageCombo() {
    // Each call takes a new run number, so a list that arrives after a later call or after an
    // engine switch is ignored.
    const std::uint64_t run = ++appleTranscriptionLocaleRefreshID_;
    std::string requested = trimmed(appleTranscriptionLanguage_);
    // An empty memory falls back to "zh_TW".
    if (requested.empty())
        requested = "zh_TW";
    // The list is cleared and shows a loading placeholder while the worker runs.
    setLanguageComboEditable(false);
    transcriptionLanguageCombo_->clear();
    transcriptionLanguageCombo_->setCurrentIndex(-1);
    setLanguageComboPlaceholder(qs(kAppleLocalesLoadingText));
    transcriptionLanguageCombo_->setToolTip(qs(kAppleLocalesLoadingText));
    setAppleModelStatus(AppleModelStatusDisplay::checking, qs(kAppleLocalesLoadingText));

    // The worker gets its own copy of the runtime. Without OS and hardware support it posts an
    // empty list and no resolved locale. A resolved "en-US" becomes "en_US", the form the list
    // uses.
    localeRuns_.start([this, run, runtime = services_.speechRuntime, requested](std::stop_token stop) {
        const bool supported = runtime.operatingSystemSupported && runtime.hardwareAvailable;
        std::vector<std::string> locales;
        std::optional<std::string> resolved;
        if (supported) {
            locales = appleSpeechLocaleIdentifiersForPicker(runtime.supportedLocaleIdentifiers());
            if (auto answer = runtime.resolveLocaleIdentifier(trimmed(requested)))
                resolved = replaceAll(trimmed(*answer), "-", "_");
        }
        if (stop.stop_requested())
            return;
        QMetaObject::invokeMethod(
            this,
            [this, run, requested, locales = std::move(locales), resolved = std::move(resolved)] {
                // Results are applied only if no later run has started and the on-device engine is
                // still selected.
                if (run != appleTranscriptionLocaleRefreshID_ ||
                    selectedTranscriptionEngine() != TranscriptionEngine::appleSpeechAnalyzer)
                    return;
                transcriptionLanguageCombo_->setToolTip({});
                setLanguageComboItems(locales);
                // The resolved identifier is preferred, then the requested one, with "zh_TW" as
                // fallback. When none of them is in the list, the row turns to the no-locales
                // state.
                const auto chosen =
                    preferredAppleSpeechLocaleIdentifier(resolved.value_or(requested), locales, "zh_TW");
                if (chosen) {
                    appleTranscriptionLanguage_ = *chosen;
                    setLanguageComboPlaceholder({});
                    setLanguageComboText(qs(*chosen));
                    // A usable locale starts the model check straight away; the unavailable path
                    // below does not.
                    downloadAppleModelIfNeeded();
                    return;
                }
                appleTranscriptionLanguage_.clear();
                setLanguageComboText({});
                setLanguageComboPlaceholder(qs(kAppleNoLocalesPlaceholder));
                setAppleModelStatus(AppleModelStatusDisplay::unavailable, qs(kAppleNoLocalesTooltip));
            },
            Qt::QueuedConnection);
    });
}

// The combo text is read now, on the GUI thread, so the worker checks the language shown when the
// check started.
void ModelSettingsControls::downloadAppleModelIfNeeded() {
    const std::uint64_t run = ++appleModelDownloadRefreshID_;
    const std::string language = utf8(languageComboText());
    setAppleModelStatus(AppleModelStatusDisplay::checking, qs(kAppleModelCheckingTooltip));
    modelRuns_.start([this, run, runtime = services_.speechRuntime, language](std::stop_token stop) {
        const AppleSpeechAnalyzerTranscriber transcriber(runtime);
        AppleSpeechAnalyzerReadiness readiness = transcriber.readiness(language);
        if (stop.stop_requested())
            return;
        QMetaObject::invokeMethod(
            this, [this, run, readiness = std::move(readiness)] { continueAppleModelCheck(run, readiness); },
            Qt::QueuedConnection);
    });
}

// The run-number and engine test is repeated here, because the posted result may arrive after the
// user has moved on.
void ModelSettingsControls::continueAppleModelCheck(std::uint64_t run, const AppleSpeechAnalyzerReadiness& readiness) {
    const auto current = [this, run] {
        return run == appleModelDownloadRefreshID_ &&
               selectedTranscriptionEngine() == TranscriptionEngine::appleSpeechAnalyzer;
    };
    if (!current())
        return;
    using Status = AppleSpeechAnalyzerAssetStatus;
    // Any status other than supported or downloading ends here as ready or unavailable, with no
    // download started.
    if (readiness.assetStatus != Status::supported && readiness.assetStatus != Status::downloading) {
        setAppleModelStatus(readiness.isAvailable() ? AppleModelStatusDisplay::ready
                                                    : AppleModelStatusDisplay::unavailable,
                            qs(appleModelFinishedTooltip(AppleModelOutcome::alreadyInstalled, readiness)));
        return;
    }
    // The indicator starts at 0 progress, then a second worker installs the model, reading the
    // language again from the combo.
    setAppleModelStatus(AppleModelStatusDisplay::checking, qs(appleModelDownloadingTooltip(0, readiness)));
    const std::string language = utf8(languageComboText());
    modelRuns_.start([this, run, runtime = services_.speechRuntime, language, readiness](std::stop_token stop) {
        const AppleSpeechAnalyzerTranscriber transcriber(runtime);
        // Reports may come from any thread; each is applied on the GUI thread while its run is current.
        const auto onProgress = [this, run, readiness](double fraction) {
            QMetaObject::invokeMethod(
                this,
                [this, run, readiness, fraction] {
                    if (run != appleModelDownloadRefreshID_ ||
                        selectedTranscriptionEngine() != TranscriptionEngine::appleSpeechAnalyzer)
                        return;
                    setAppleModelStatus(AppleModelStatusDisplay::checking,
                                        qs(appleModelDownloadingTooltip(fraction, readiness)));
                },
                Qt::QueuedConnection);
        };
        // This call receives the stop token, so cancelling modelRuns_ can end an install early; a
        // stopped run posts nothing.
        AppleSpeechAnalyzerReadiness fresh = transcriber.ensureModelInstalled(language, onProgress, stop);
        if (stop.stop_requested())
            return;
        QMetaObject::invokeMethod(
            this,
            [this, run, fresh = std::move(fresh)] {
                if (run != appleModelDownloadRefreshID_ ||
                    selectedTranscriptionEngine() != TranscriptionEngine::appleSpeechAnalyzer)
                    return;
                // The final status comes from the readiness returned after the install, not from
                // the one before it.
                setAppleModelStatus(fresh.isAvailable() ? AppleModelStatusDisplay::ready
                                                        : AppleModelStatusDisplay::unavailable,
                                    qs(appleModelFinishedTooltip(AppleModelOutcome::downloaded, fresh)));
            },
            Qt::QueuedConnection);
    });
}

} // namespace quillora
