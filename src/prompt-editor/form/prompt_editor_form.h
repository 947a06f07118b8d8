#pragma once

#include "ai/ondevice/apple_speech_analyzer_runtime.h"
#include "config/app_config.h"
#include "config/prompt_api_key_operation.h"
#include "config/quillora_paths.h"
#include "config/secret_access.h"
#include "credentials/core/builtin_provider_credential.h"
#include "credentials/provider_credential_memory.h"
#include "prompt-editor/form/form_controls.h"
#include "prompt-editor/form/numeric_field_rules.h"
#include "prompts/user_prompt_document_draft.h"
#include "util/environment.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>

namespace quillora {

class CredentialStore;
class HttpClient;
class QuilloraLogger;

// Rows of the transcription and AI correction pages that the rules show and hide.
enum class FormRow {
    appleTransLanguage,
    transProviderKey,
    transModelLang,
    transApiBase,
    transRealtimeCheckbox,
    transRealtimeFields,
    transTestButton,
    transResult,
    aiKey,
    aiModelEffort,
    aiStructOutput,
    aiApiBase,
    aiTestButton,
    aiResult,
};

// One side's key input: the key pop-up, or the field a key is pasted into.
struct DirectKeyInput {
    bool directMode = false;         // the field is shown instead of the pop-up
    std::optional<std::string> name; // the credential name a typed key is stored under
    bool plainVisible = false;       // the key is shown in plain text rather than masked
    std::string text;                // the field's text, untrimmed
    bool enabled = true;
    std::string modeButtonTitle = "直接輸入金鑰";
};

// Every control of the editor as plain state, keyed as the front matter is.
struct PromptEditorFormControls {
    std::map<std::string, FormField, std::less<>> textFields;
    std::map<std::string, FormCheck, std::less<>> checkboxes;
    std::map<std::string, FormPopup, std::less<>> realtimeOptionPopups;
    FormPopup transEngine;
    FormPopup appleTransLanguage;
    FormPopup transProvider;
    FormPopup transApiKey;
    FormPopup aiProvider;
    FormPopup aiApiKey;
    FormPopup inputMode;
    FormPopup outputChineseConversion;
    FormPopup toolFinalOutput;
    bool aiCorrectionOn = true;
    bool aiTestEnabled = false;
    std::string body;
    DirectKeyInput transDirectKey;
    DirectKeyInput aiDirectKey;
    std::set<FormRow> hiddenRows;
    std::string status;          // the footer's status line
    std::string promptLabStatus; // the prompt lab's status line; hidden when blank

    bool rowShown(FormRow row) const { return !hiddenRows.contains(row); }
};

// Hands work back to the GUI thread (Qt: a queued call; tests: a queue they drain).
using MainThreadPost = std::function<void(std::function<void()>)>;

struct PromptEditorFormServices {
    QuilloraPaths paths;
    std::filesystem::path promptFile; // the edited document; its file name seeds the generated key names
    std::shared_ptr<const CredentialStore> credentialStore;
    SecretAccess secrets;    // settings loading and key lookups without a store
    Environment environment; // the process environment the settings see
    AppleSpeechAnalyzerRuntime speechRuntime = AppleSpeechAnalyzerRuntime::system();
    std::function<bool()> onDeviceLanguageModelAvailable; // empty: the runtime registry decides
    MainThreadPost post;
    std::shared_ptr<QuilloraLogger> logger;
    std::shared_ptr<const HttpClient> http; // the custom providers' model lists; none: no lists are fetched
};

// What the form asks of its window. Every hook may be empty.
struct PromptEditorFormHooks {
    // "新增金鑰..." (adding) or "管理金鑰..." chosen in a key pop-up.
    std::function<void(PromptEditorProviderList side, bool adding)> openCredentialManager;
    // A test needs a key nobody can find: show where to enter it (direct field or key manager).
    std::function<void(const std::string& name, PromptAPIKeyOperation operation)> openCredentialManagerForMissingKey;
    // The provider of a side changed: check its built-in key later.
    std::function<void(PromptEditorProviderList side)> scheduleMissingBuiltinCredentialGuidance;
    // Keyboard focus wanted on a side's key pop-up (false) or its visible direct-key field (true).
    std::function<void(PromptEditorProviderList side, bool directField)> focusKeyInput;
    // State changed outside a user action (a locale list arrived).
    std::function<void()> changed;
};

// The prompt editor's form: its controls as state, the rules that keep them consistent, and the way from a
// prompt document's draft to the controls and back. GUI thread only.
class PromptEditorForm {
public:
    explicit PromptEditorForm(PromptEditorFormServices services, PromptEditorFormHooks hooks = {});
    ~PromptEditorForm();
    PromptEditorForm(const PromptEditorForm&) = delete;
    PromptEditorForm& operator=(const PromptEditorForm&) = delete;

    const PromptEditorFormControls& controls() const { return c_; }
    PromptEditorFormHooks& hooks() { return hooks_; }

    // --- Loading, collecting, change detection ---

    // Reads and parses the prompt file, fills the controls and takes the baselines. Throws the read or parse
    // error and leaves the form as it was.
    void populate();
    // The same for a document's text already read.
    void populateFromText(const std::string& document);
    void applyDraftToControls(const UserPromptDocumentDraft& draft);
    // Reads every control back; fields without a control come from the backing draft. Throws the pasted
    // document's or the serializer's error.
    UserPromptDocumentDraft collectDraft() const;
    // What save and apply write: the realtime endpoint cleaned, a pasted whole document imported.
    UserPromptDocumentDraft collectDraftForPersistence();
    // Unsaved work: a pending key, a draft that serializes differently from the baseline, or one that fails.
    bool hasUnsavedChanges() const;
    // After save or apply wrote `writtenText`: both baselines become it.
    void markSaved(const std::string& writtenText);
    const UserPromptDocumentDraft& draftBackingDocument() const { return draftBackingDocument_; }
    const std::string& loadedSourceDocument() const { return loadedSourceDocument_; }
    const std::string& loadedSerializedDraft() const { return loadedSerializedDraft_; }

    // --- Form values by key ---

    std::string text(std::string_view key) const;
    void setText(std::string_view key, std::string_view value);
    void setCheck(std::string_view key, bool on);
    bool checked(std::string_view key) const;
    std::optional<bool> selectedToolFinalOutputSetting() const;
    void setStatus(std::string text) { c_.status = std::move(text); }
    void setPromptLabStatus(std::string text) { c_.promptLabStatus = std::move(text); }

    // --- The user's input (the window forwards each) ---

    // Typing into a text field or combo box (controlTextDidChange).
    void userEditedText(std::string_view key, std::string_view text);
    // Leaving a field; a refused numeric value comes back for the alert, and the field wants the focus back.
    std::optional<NumericFieldProblem> userEndedEditing(std::string_view key);
    // A choice from a combo box's list.
    void userChoseComboItem(std::string_view key, int index);
    void userSetCheck(std::string_view key, bool on);
    void userChoseRealtimeOption(std::string_view key, int index);
    void userChoseEngine(int index);
    void userChoseAppleLanguage(int index);
    void userChoseTranscriptionProvider(int index);
    void userChoseAiProvider(int index);
    void userChoseApiKeyItem(PromptEditorProviderList side, int index);
    void userChoseInputMode(int index) { c_.inputMode.selected = index; }
    void userChoseOutputChineseConversion(int index) { c_.outputChineseConversion.selected = index; }
    void userChoseToolFinalOutput(int index) { c_.toolFinalOutput.selected = index; }
    void userSetAiCorrection(bool on);
    void userEditedBody(std::string text) { c_.body = std::move(text); }
    void userEditedDirectKey(PromptEditorProviderList side, std::string_view text);
    void toggleCredentialMode(PromptEditorProviderList side);
    // Shows or masks a side's key; `directFieldHadFocus` keeps typing in the twin that becomes visible.
    void setDirectKeyVisibility(PromptEditorProviderList side, bool visible, bool directFieldHadFocus);

    // --- Keys ---

    void populateApiKeyPopup(PromptEditorProviderList side, const std::optional<std::string>& selectedName,
                             bool keepMode);
    std::string selectedCredentialName(PromptEditorProviderList side) const;
    std::optional<BuiltinProviderCredential> builtinCredential(PromptEditorProviderList side) const;
    BuiltinProviderCredential directCredential(PromptEditorProviderList side) const;
    std::optional<std::string> recalledProviderCredential(PromptEditorProviderList side, int providerIdx) const;
    void rememberProviderCredentialChoice(PromptEditorProviderList side, int providerIdx, const std::string& name);
    // Shows the pop-up again (after a key was saved for it); keeps names, fields and pending keys.
    void useManagedCredentialInput(PromptEditorProviderList side);
    // Shows the side's direct field and asks for the focus there.
    void focusDirectKeyInput(PromptEditorProviderList side);
    // The key name a side's pop-up stands for at its current provider: the cached choice, else the pop-up's.
    std::string currentKeyChoice(PromptEditorProviderList side) const;
    std::optional<std::string> cachedKey(PromptEditorProviderList side, int providerIdx) const;
    void setCachedKey(PromptEditorProviderList side, int providerIdx, const std::string& name);
    // The provider's built-in key name when no key for it can be found (typed or stored).
    std::optional<std::string> missingBuiltinCredentialName(PromptEditorProviderList side) const;
    // A credential renamed elsewhere: the loaded draft, the caches and both pop-ups follow the new name.
    void renameCredentialReferences(const std::string& oldName, const std::string& newName);
    // The file was rewritten by someone else with our knowledge: new baselines.
    void setBaselines(std::string sourceDocument, std::string serializedDraft);
    const std::map<std::string, std::string>& pendingSecrets() const { return pendingSecrets_; }
    void removePendingSecret(std::string_view name);
    void clearPendingSecrets() { pendingSecrets_.clear(); }
    // The pending key of a name when usable, else the stored one.
    std::optional<std::string> lookupSecret(const std::string& name) const;
    std::optional<std::string> storedCredentialSecret(const std::string& name) const;
    // True when the operation's key can be found; otherwise sends the user to enter it and returns false.
    bool ensureDraftSecrets(const UserPromptDocumentDraft& draft, PromptAPIKeyOperation operation);
    // The settings with the draft's overrides, keys from the pending ones first. Throws.
    AppConfig buildRuntimeConfigFromDraft(const UserPromptDocumentDraft& draft) const;

    // --- Rules the window and the other parts call ---

    void updateFieldsEnabledState(const std::optional<std::string>& modelOverride = std::nullopt);
    void normalizeTranscriptionAPIBaseField();
    void configureAppleTranscriptionLanguagePopup(const std::optional<std::string>& requestedLanguage);
    void refreshTranscriptionEnginePopupOptionTitles();
    void applyAiPromptModelChange(const std::string& model);
    void normalizeAiPromptModelForSelectedProvider();
    void populateAiPromptDefaultModels(int providerIdx, const std::optional<std::string>& currentModel);
    void populateTranscriptionDefaultModels(int providerIdx);
    void updateReasoningEffortForSelectedModel(const std::optional<std::string>& modelOverride);
    void syncRealtimeTranscriptionForSelectedModel(const std::optional<std::string>& modelOverride,
                                                   bool autoSelectForSupportedModel);
    void normalizeRealtimeTurnDetectionForSelectedModel(const std::optional<std::string>& modelOverride,
                                                        bool isUserSelection);
    void refreshNumericFieldValidationIndicators();
    // The model lists of the custom providers, fetched on a worker; an answer applies only while the provider and
    // base it was asked for are still shown. Starting one cancels the side's earlier fetch.
    void fetchCustomModelsAndUpdateCombo();
    void fetchCustomTranscriptionModelsAndUpdateCombo(bool replacePlaceholderModel);

    int transProviderIndex() const { return c_.transProvider.selected < 0 ? 0 : c_.transProvider.selected; }
    int aiProviderIndex() const { return c_.aiProvider.selected < 0 ? 0 : c_.aiProvider.selected; }
    std::string selectedEngine() const;
    bool transcriptionEngineSelectionExplicit() const { return transcriptionEngineSelectionExplicit_; }
    bool realtimeTranscriptionSelectionExplicit() const { return realtimeTranscriptionSelectionExplicit_; }
    const std::string& cachedAppleTranscriptionLanguage() const { return cachedAppleTranscriptionLanguage_; }

private:
    struct SettingsSnapshot; // one loading of the settings shared by the steps of one operation

    void buildControls();
    FormPopup& keyPopup(PromptEditorProviderList side);
    const FormPopup& keyPopup(PromptEditorProviderList side) const;
    DirectKeyInput& directKey(PromptEditorProviderList side);
    const DirectKeyInput& directKey(PromptEditorProviderList side) const;
    int providerIndex(PromptEditorProviderList side) const;
    std::string sideApiBaseText(PromptEditorProviderList side) const;
    std::optional<std::string> slugForProvider(PromptEditorProviderList side, int providerIdx) const;
    void configureCredentialInput(PromptEditorProviderList side, const std::optional<std::string>& selectedName);
    std::string defaultManagedCredentialName(PromptEditorProviderList side) const;
    void setDirectKeyInputShown(PromptEditorProviderList side, bool shown);
    std::map<int, std::string>& keyCache(PromptEditorProviderList side);

    std::optional<AppConfig> loadSettings() const;
    std::optional<AppConfig> loadLocalSettings() const;
    bool settingsUseOnDeviceEngine(const std::optional<AppConfig>& settings) const;
    bool onDeviceLanguageModelAvailable() const;
    void showRow(FormRow row, bool shown);
    void transcriptionEngineChanged();
    void transcriptionProviderChanged(int newIndex);
    void aiProviderChanged(int newIndex);
    void realtimeTranscriptionChanged();
    void updateAutoEnterRatingState();
    void setTranscriptionApiBasePlaceholder(int providerIdx);
    void applyTranscriptionModelText(const std::string& model);

    PromptEditorFormServices services_;
    PromptEditorFormHooks hooks_;
    PromptEditorFormControls c_;

    UserPromptDocumentDraft draftBackingDocument_;
    std::string loadedSourceDocument_;
    std::string loadedSerializedDraft_;

    int lastSelectedTransProviderIdx_ = 0;
    int lastSelectedAiProviderIdx_ = 0;
    std::map<int, std::string> cachedTranscriptionBases_, cachedTranscriptionKeys_, cachedTranscriptionModels_;
    std::map<int, std::string> cachedAiBases_, cachedAiKeys_, cachedAiModels_, cachedAiEfforts_;
    std::map<int, bool> cachedAiEffortsAutomatic_;
    std::string cachedAppleTranscriptionLanguage_ = "zh_TW";
    bool transcriptionEngineSelectionExplicit_ = false;
    bool realtimeTranscriptionSelectionExplicit_ = false;
    std::optional<std::string> realtimeEndpointApiBase_;

    std::map<std::string, std::string> pendingSecrets_;

    // The newest locale load; an older one's answer is dropped.
    std::uint64_t appleTranscriptionLocaleRefreshID_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::jthread appleLocaleLoad_;
    std::jthread transcriptionModelsFetch_;
    std::jthread customModelsFetch_;
    std::string modelListKey(PromptEditorProviderList side) const;
};

} // namespace quillora
