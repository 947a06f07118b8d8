/*
 * Builds the provider page's controls once, keeps them alive between page renders and reads them
 * back when the page is saved. buildIfNeeded creates every control under a private parking widget
 * and fills them from the local settings. Choosing a provider applies its preset to the fields and
 * refills the key pop-up. park hands the controls back to the parking widget before the page
 * holding them is deleted. choice reads the current state for a save. Apart from park, every
 * member expects buildIfNeeded to have run, because they use the pop-ups and the switch without
 * checking for null.
 */
#include "onboarding/window/onboarding_provider_controls.h"

#include "ai/ondevice/apple_foundation_model_runtime.h"
#include "credentials/core/builtin_provider_credential.h"
#include "credentials/credential_store.h"
#include "onboarding/window/onboarding_controls.h"
#include "preferences/window/credential_manager_opener.h"
#include "ui/dark_controls.h"
#include "ui/dark_theme.h"
#include "util/text.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListView>

namespace quillora {

namespace {

// Passes the view's length explicitly, so the text does not have to end in a null character.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
// Trims the text, so a field holding only spaces reads as empty.
std::string fieldText(const QLineEdit* field) {
    return trimmed(field->text().toStdString());
}

// An empty isAvailable callable counts as unavailable; it is not called.
bool onDeviceLanguageModelAvailable() {
    const auto runtime = AppleFoundationRuntimeRegistry::shared().currentRuntime();
    return runtime.isAvailable && runtime.isAvailable();
}

} // namespace

OnboardingProviderControls::OnboardingProviderControls(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

OnboardingProviderControls::~OnboardingProviderControls() = default;

// A pop-up that ended up with no items counts as unbuilt, so the whole set is created again on the
// next call.
void OnboardingProviderControls::buildIfNeeded() {
    if (providerPopup_ && providerPopup_->count() > 0)
        return;
    parking_ = std::make_unique<QWidget>();
    auto* holder = parking_.get();

    providerPopup_ = new QComboBox(holder);
    providerPopup_->setObjectName("onboardingProviderPopup");
    styleDarkPopup(providerPopup_);
    providerPopup_->setFixedWidth(260);
    // selectedPreset maps the current row back to a preset by its position in allCases, so the
    // rows must stay in allCases order.
    for (const auto preset : SetupProviderPreset::allCases())
        providerPopup_->addItem(qs(preset.title()), qs(preset.rawValue()));
    // activated fires only on a user's choice, not on setCurrentIndex, so filling the pop-up in
    // populateProviderControls never calls providerChanged.
    connect(providerPopup_, &QComboBox::activated, this, [this] { providerChanged(); });

    apiKeyPopup_ = new QComboBox(holder);
    apiKeyPopup_->setObjectName("onboardingApiKeyPopup");
    styleDarkPopup(apiKeyPopup_);
    apiKeyPopup_->setFixedWidth(260);
    connect(apiKeyPopup_, &QComboBox::activated, this, [this] { apiKeyPopupChanged(); });

    const auto field = [holder](const char* name, const char* placeholder) {
        auto* edit = new QLineEdit(holder);
        edit->setObjectName(name);
        edit->setPlaceholderText(placeholder);
        edit->setFixedWidth(320);
        auto font = dark_theme::traditionalChineseFont(edit->font());
        font.setPixelSize(13);
        edit->setFont(font);
        edit->setStyleSheet(QString("QLineEdit { color: %1; background: %2; border: 1px solid %3; border-radius: 7px;"
                                    " padding: 4px 8px; }")
                                .arg(dark_theme::primaryText().name(QColor::HexArgb),
                                     dark_theme::rowBackground().name(QColor::HexArgb),
                                     dark_theme::border().name(QColor::HexArgb)));
        return edit;
    };
    // The Groq preset's values serve only as placeholders; the field text itself is set later from
    // the settings or the chosen preset.
    const SetupProviderPreset groq = SetupProviderPreset::groq;
    apiBaseField_ = field("onboardingApiBaseField", groq.apiBase().data());
    transcriptionModelField_ = field("onboardingTranscriptionModelField", groq.transcriptionModel().data());
    aiPromptModelField_ = field("onboardingAiPromptModelField", groq.aiPromptModel().data());

    advancedSettingsToggle_ = new OnboardingToggle(holder);
    advancedSettingsToggle_->setObjectName("onboardingAdvancedToggle");
    advancedSettingsToggle_->setAccessibleName("進階設定");
    // The switch has flipped itself; the page only shows or hides the field rows.
    connect(advancedSettingsToggle_, &QAbstractButton::toggled, this, [this] {
        // render rebuilds the page, which adds or drops the three field rows according to
        // showsFieldRows.
        if (services_.render)
            services_.render();
    });

    // Without a credential store there is no opener, and apiKeyPopupChanged records the chosen
    // name itself.
    if (services_.credentials) {
        opener_ = new CredentialManagerOpener(this, this, services_.bringBackWindow, services_.paths,
                                              services_.credentials, services_.alerts);
    }
    // Runs last, because it writes to every control created above.
    populateProviderControls();
}

// Does nothing before the first build. Hiding and reparenting each control takes it out of the
// page that render is about to delete, so the controls survive it.
void OnboardingProviderControls::park() {
    if (!parking_)
        return;
    for (QWidget* control :
         std::initializer_list<QWidget*>{providerPopup_, apiKeyPopup_, apiBaseField_, transcriptionModelField_,
                                         aiPromptModelField_, advancedSettingsToggle_}) {
        control->hide();
        control->setParent(parking_.get());
    }
}

void OnboardingProviderControls::populateProviderControls() {
    AppConfig local;
    // A settings file that fails to load falls back to defaults rather than leaving the page
    // unbuilt.
    try {
        local = services_.loadLocalSettings ? services_.loadLocalSettings() : AppConfig();
    } catch (const std::exception&) {
        local = AppConfig();
    }
    const SetupProviderPreset preset = SetupProviderPreset::onboardingDefault(local);
    // Runs before setCurrentIndex, so an on-device preset loaded from the settings keeps its row
    // visible even while its model is unavailable.
    updateOnDeviceItem(preset);
    providerPopup_->setCurrentIndex(preset.index());
    // The key pop-up is filled from the key names stored in the openAi, transcription and aiPrompt
    // sections.
    populateAPIKeyPopup(firstNonEmpty(
        {local.openAi.credentialName, local.transcription.credentialName, local.aiPrompt.credentialName}));
    const std::string base = firstNonEmpty({local.openAi.apiBase, local.transcription.apiBase, local.aiPrompt.apiBase});
    // A stored base means the user has already configured a service: the fields show the stored
    // values and the preset is not applied over them.
    if (!base.empty()) {
        apiBaseField_->setText(qs(base));
        transcriptionModelField_->setText(qs(local.transcription.model));
        aiPromptModelField_->setText(qs(local.aiPrompt.model));
        return;
    }
    // With no stored base, the preset supplies the fields and also refills the key pop-up.
    applyProviderPresetToControls(preset);
}

void OnboardingProviderControls::refreshOnDeviceItem() {
    updateOnDeviceItem(selectedPreset());
}

void OnboardingProviderControls::updateOnDeviceItem(std::optional<SetupProviderPreset> shown) {
    auto* list = qobject_cast<QListView*>(providerPopup_->view());
    if (!list)
        return;
    // Hidden only when the model is unavailable and the on-device preset is not the one shown. For
    // example, with the model unavailable and Groq shown, the row is hidden; with the on-device
    // preset shown, it stays visible.
    const bool hidden = !onDeviceLanguageModelAvailable() && shown != SetupProviderPreset::appleFoundation;
    list->setRowHidden(SetupProviderPreset(SetupProviderPreset::appleFoundation).index(), hidden);
}

std::optional<SetupProviderPreset> OnboardingProviderControls::selectedPreset() const {
    // A missing pop-up or an empty selection gives -1, and so nullopt.
    const int index = providerPopup_ ? providerPopup_->currentIndex() : -1;
    const auto all = SetupProviderPreset::allCases();
    if (index < 0 || index >= static_cast<int>(all.size()))
        return std::nullopt;
    return all[static_cast<std::size_t>(index)];
}

void OnboardingProviderControls::applyProviderPresetToControls(SetupProviderPreset preset) {
    // The custom preset leaves whatever the user typed in the fields.
    if (preset != SetupProviderPreset::custom) {
        apiBaseField_->setText(qs(preset.apiBase()));
        transcriptionModelField_->setText(qs(preset.transcriptionModel()));
        aiPromptModelField_->setText(qs(preset.aiPromptModel()));
    }
    const std::string chosen = selectedCredentialName();
    std::optional<std::string> builtin;
    if (!preset.defaultCredentialName().empty())
        builtin = std::string(preset.defaultCredentialName());
    // The key already chosen is kept if it is allowed with this preset's built-in key; otherwise
    // the preset's default name, or no name when it has none, is selected.
    if (!chosen.empty() && BuiltinProviderCredential::isCredentialAllowedForProvider(chosen, builtin))
        populateAPIKeyPopup(chosen);
    else
        populateAPIKeyPopup(builtin);
}

void OnboardingProviderControls::providerChanged() {
    const auto preset = selectedPreset();
    if (!preset)
        return;
    applyProviderPresetToControls(*preset);
    // Runs after the preset is applied, so leaving the on-device preset while its model is
    // unavailable hides its row.
    refreshOnDeviceItem();
    if (services_.render)
        services_.render();
}

void OnboardingProviderControls::populateAPIKeyPopup(const std::optional<std::string>& selectedName) {
    std::vector<CredentialMetadata> stored;
    // The flag is reset on every refill, so it reflects only the latest read of the store.
    secretStoreUnavailable_ = false;
    if (services_.credentials) {
        stored = services_.credentials->list();
        // A key that cannot be read is not offered: saving it would leave every request without its key.
        if (!stored.empty()) {
            // One probe on the first stored key stands for the whole store; if it throws, every
            // key is dropped and the flag is set.
            try {
                (void)services_.credentials->lookupManagedSecret(stored.front().name);
            } catch (const std::exception&) {
                secretStoreUnavailable_ = true;
                stored.clear();
            }
        }
    }
    // The popup helper's result becomes the last valid name.
    lastValidCredentialName_ = quillora::populateAPIKeyPopup(*apiKeyPopup_, stored, selectedPreset(), selectedName);
}

std::string OnboardingProviderControls::selectedCredentialName() const {
    return apiKeyPopup_ ? quillora::selectedCredentialName(*apiKeyPopup_) : std::string();
}

void OnboardingProviderControls::apiKeyPopupChanged() {
    const auto command = apiKeyPopupCommand(*apiKeyPopup_);
    // Any command item, as opposed to a plain key, lowers the window so the key manager can come
    // to the front.
    if (command != ApiKeyPopupCommand::none && services_.lowerWindow)
        services_.lowerWindow();
    if (opener_) {
        opener_->apiKeyPopupChanged();
    } else if (const std::string name = selectedCredentialName(); !name.empty()) {
        lastValidCredentialName_ = name;
    }
}

bool OnboardingProviderControls::showsKeyAndAdvancedRows() const {
    return selectedPreset() != SetupProviderPreset::appleFoundation;
}

bool OnboardingProviderControls::showsFieldRows() const {
    // The field rows appear when the advanced switch is on, or always for the custom preset, which
    // has no values of its own to fall back on.
    return showsKeyAndAdvancedRows() &&
           (advancedSettingsToggle_->isChecked() || selectedPreset() == SetupProviderPreset::custom);
}

OnboardingProviderChoice OnboardingProviderControls::choice() const {
    OnboardingProviderChoice result;
    // With no selection, the choice is saved as custom.
    result.preset = selectedPreset().value_or(SetupProviderPreset::custom);
    // The on-device preset takes its base and model from the preset and saves no key and no
    // transcription model.
    if (result.preset == SetupProviderPreset::appleFoundation) {
        result.apiBase = std::string(result.preset.apiBase());
        result.aiModel = std::string(result.preset.aiPromptModel());
        return result;
    }
    // The fields are read even while their rows are hidden, so the preset's values applied to them
    // are saved too.
    result.apiBase = fieldText(apiBaseField_);
    result.credentialName = selectedCredentialName();
    result.transcriptionModel = fieldText(transcriptionModelField_);
    result.aiModel = fieldText(aiPromptModelField_);
    return result;
}

} // namespace quillora
