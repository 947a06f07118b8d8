/*
 * Holds the prompt editor's controls as plain state and moves data between a
 * UserPromptDocumentDraft and those controls. populate and populateFromText parse the file
 * leniently and call applyDraftToControls, which fills the controls and per-provider caches and
 * infers the engine and providers the document implies. The serialized result of collectDraft then
 * becomes the baseline that hasUnsavedChanges compares against. collectDraft starts from
 * draftBackingDocument_, so fields without a control carry over, and overwrites the rest from the
 * controls. Settings are loaded on demand, and a failed load yields no settings rather than an
 * error.
 */
#include "prompt-editor/form/prompt_editor_form.h"

#include "ai/clients/model_parameters.h"
#include "ai/realtime/core/realtime_model_rules.h"
#include "ai/realtime/realtime_model_catalogue.h"
#include "config/transcription_provider_rules.h"
#include "credentials/core/provider_endpoints.h"
#include "prompt-editor/form/editable_draft_parse.h"
#include "prompt-editor/form/prompt_editor_keys.h"
#include "prompt-editor/form/prompt_editor_tables.h"
#include "prompts/front_matter_keys.h"
#include "prompts/prompt_store.h"
#include "prompts/user_prompt_document_serializer.h"
#include "util/atomic_file.h"
#include "util/text.h"

namespace quillora {

using namespace prompt_editor_keys;

namespace {

// Values stored in the document's engine field; the empty string means the app's own preference is
// inherited.
constexpr std::string_view kEngineRemote = "Remote";
constexpr std::string_view kEngineOnDevice = "AppleSpeechAnalyzer";

// Joins with ", " and gives an empty string for an empty list. collectDraft splits the same text
// back with commaSeparatedValues.
std::string joinedList(const std::vector<std::string>& values) {
    std::string text;
    for (const auto& value : values) {
        if (!text.empty())
            text += ", ";
        text += value;
    }
    return text;
}

// Each pair is written value first, title second, but FormPopupItem stores title first, hence the
// swap. Every item gets a value, so "" is a real choice, distinct from an item with none.
std::vector<FormPopupItem> items(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    std::vector<FormPopupItem> list;
    for (const auto& [value, title] : pairs)
        list.push_back({std::string(title), std::string(value)});
    return list;
}

} // namespace

PromptEditorForm::PromptEditorForm(PromptEditorFormServices services, PromptEditorFormHooks hooks)
    : services_(std::move(services)), hooks_(std::move(hooks)) {
    // Builds every control before any setter can run, since setText and setCheck silently ignore
    // keys that have no control.
    buildControls();
}

PromptEditorForm::~PromptEditorForm() = default;

void PromptEditorForm::buildControls() {
    // Each text-field key must be registered here; a key missing from this list would be neither
    // shown nor collected.
    for (const auto key : {kTimeout, kOutputPreview, kTranscriptionModel, kTranscriptionLanguage, kTranscriptionApiBase,
                           kRealtimeLanguages, kRealtimePrompt, kRealtimeKeywords, kVadThreshold, kVadPrefixPadding,
                           kVadSilenceDuration, kAiModel, kAiEffort, kAiApiBase, kToolLoopLimit, kCustomHotkey})
        c_.textFields[std::string(key)] = {};
    for (const auto key :
         {kRealtime, kStreamingOutput, kAutoEnter, kDisableRating, kIncludeClipboardInverse, kDisableRecordingTone})
        c_.checkboxes[std::string(key)] = {};
    for (const auto& tool : kToolFrontMatterKeys)
        c_.checkboxes[std::string(tool.key)] = {};
    c_.checkboxes[std::string(kStreamingOutput)].hint = std::string(kStreamingHintWithAi);

    // The first item of the delay and noise pop-ups has the value "", so a blank document value
    // selects the default through selectValueOrFirst.
    c_.realtimeOptionPopups[std::string(kRealtimeDelay)].setItems(items({{"", "low（預設）"},
                                                                         {"minimal", "minimal"},
                                                                         {"low", "low"},
                                                                         {"medium", "medium"},
                                                                         {"high", "high"},
                                                                         {"xhigh", "xhigh"}}));
    c_.realtimeOptionPopups[std::string(kTurnDetection)].setItems(
        items({{"server_vad", "自動偵測停頓（server_vad）"}, {"manual", "放開錄音鍵提交（manual）"}}));
    c_.realtimeOptionPopups[std::string(kNoiseReduction)].setItems(items({{"", "不啟用（預設）"},
                                                                          {"none", "不啟用（none）"},
                                                                          {"near_field", "近講麥克風（near_field）"},
                                                                          {"far_field", "遠場麥克風（far_field）"}}));

    std::vector<FormPopupItem> providers;
    for (const auto& title : promptEditorTranscriptionProviderTitles())
        providers.push_back({title, std::nullopt});
    c_.transProvider.setItems(std::move(providers));
    providers.clear();
    for (const auto& title : promptEditorAiPromptProviderTitles())
        providers.push_back({title, std::nullopt});
    c_.aiProvider.setItems(std::move(providers));
    // The on-device AI provider stays hidden unless the on-device language model is available;
    // applyDraftToControls can reveal it again.
    c_.aiProvider.items[kAiProviderOnDevice].hidden = !onDeviceLanguageModelAvailable();

    c_.inputMode.setItems(items({{"", "繼承應用程式設定"},
                                 {"DuvozOdida", "智慧貼上"},
                                 {"DuvozOdida+Clipboard", "智慧貼上 + 保留剪貼簿"},
                                 {"SimulatedKeyboard", "模擬鍵盤"},
                                 {"Clipboard", "只寫入剪貼簿"}}));
    c_.outputChineseConversion.setItems(
        items({{"Traditional", "繁體中文（預設）"}, {"Simplified", "簡體中文"}, {"None", "不特別轉換"}}));
    c_.toolFinalOutput.setItems(items({{"", "未設定（預設：只有實際工具呼叫時抑制輸出）"},
                                       {"false", "明確停用（false：永不輸出最終文字）"},
                                       {"true", "明確啟用（true：允許工具後輸出最終文字）"}}));
    // The Apple language pop-up starts with a single "none" item and stays disabled until
    // configureAppleTranscriptionLanguagePopup fills it.
    c_.appleTransLanguage.setItems({{std::string(kAppleLocalesNone), std::string()}});
    c_.appleTransLanguage.enabled = false;
    refreshTranscriptionEnginePopupOptionTitles();
    // Key pop-ups are filled with no requested credential before any document is applied.
    populateApiKeyPopup(PromptEditorProviderList::transcription, std::nullopt, true);
    populateApiKeyPopup(PromptEditorProviderList::aiPrompt, std::nullopt, true);
    updateFieldsEnabledState();
}

// ----- Values by key -----

std::string PromptEditorForm::text(std::string_view key) const {
    // Realtime option pop-ups are checked first. Their text is the selected item's represented
    // string, while text fields return trimmed text.
    if (const auto popup = c_.realtimeOptionPopups.find(key); popup != c_.realtimeOptionPopups.end())
        return popup->second.selectedValue().value_or("");
    if (const auto field = c_.textFields.find(key); field != c_.textFields.end())
        return trimmed(field->second.text);
    // An unknown key reads as empty.
    return {};
}

void PromptEditorForm::setText(std::string_view key, std::string_view value) {
    if (const auto popup = c_.realtimeOptionPopups.find(key); popup != c_.realtimeOptionPopups.end()) {
        // A value missing from the pop-up selects its first item, which is "" for delay and noise
        // reduction and "server_vad" for turn detection.
        popup->second.selectValueOrFirst(trimmed(value));
        return;
    }
    if (const auto field = c_.textFields.find(key); field != c_.textFields.end())
        field->second.text = std::string(value);
}

void PromptEditorForm::setCheck(std::string_view key, bool on) {
    if (const auto box = c_.checkboxes.find(key); box != c_.checkboxes.end())
        box->second.checked = on;
}

bool PromptEditorForm::checked(std::string_view key) const {
    const auto box = c_.checkboxes.find(key);
    // An unknown key reads as unchecked.
    return box != c_.checkboxes.end() && box->second.checked;
}

std::optional<bool> PromptEditorForm::selectedToolFinalOutputSetting() const {
    const auto value = c_.toolFinalOutput.selectedValue();
    // Only the exact strings "false" and "true" map to a setting; "" or no selection means the
    // document leaves it unset.
    if (value == "false")
        return false;
    if (value == "true")
        return true;
    return std::nullopt;
}

std::string PromptEditorForm::selectedEngine() const {
    return trimmed(c_.transEngine.selectedValue().value_or(""));
}

// ----- Settings -----

std::optional<AppConfig> PromptEditorForm::loadSettings() const {
    try {
        // Any load failure gives nullopt, so callers treat broken settings the same as no
        // settings.
        return AppConfig::load(services_.paths, services_.environment, services_.secrets);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<AppConfig> PromptEditorForm::loadLocalSettings() const {
    try {
        return AppConfig::loadLocalSettings(services_.paths, services_.environment, services_.secrets);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool PromptEditorForm::settingsUseOnDeviceEngine(const std::optional<AppConfig>& settings) const {
    // False when the settings could not be loaded.
    return settings && settings->transcription.engine == TranscriptionEngine::appleSpeechAnalyzer;
}

void PromptEditorForm::refreshTranscriptionEnginePopupOptionTitles() {
    // setItems resets the selection to the first item, so the current engine is saved here and
    // restored at the end. The titles mark which choice overrides the app's preference with [覆寫].
    const std::string remembered = selectedEngine();
    const bool onDevice = settingsUseOnDeviceEngine(loadSettings());
    if (onDevice)
        c_.transEngine.setItems(items({{"", "本機辨識（沿用偏好設定）"},
                                       {kEngineRemote, "雲端辨識（預設，需 API 金鑰，辨識品質較高）"},
                                       {kEngineOnDevice, "本機辨識（免費、離線、使用 Apple 內建語音分析器）[覆寫]"}}));
    else
        c_.transEngine.setItems(items({{"", "雲端辨識（沿用偏好設定）"},
                                       {kEngineRemote, "雲端辨識（預設，需 API 金鑰，辨識品質較高）[覆寫]"},
                                       {kEngineOnDevice, "本機辨識（免費、離線、使用 Apple 內建語音分析器）"}}));
    c_.transEngine.selectValueOrFirst(remembered);
}

// ----- Draft to controls -----

void PromptEditorForm::applyDraftToControls(const UserPromptDocumentDraft& draft) {
    draftBackingDocument_ = draft;
    setText(kTimeout, draft.apiRequestTimeoutSeconds);
    setText(kOutputPreview, draft.outputPreviewDisplayMs);
    c_.outputChineseConversion.selectValueOrFirst(
        trimmed(draft.outputChineseConversion).empty() ? "Traditional" : trimmed(draft.outputChineseConversion));
    refreshTranscriptionEnginePopupOptionTitles();
    const auto settings = loadSettings();
    const bool appOnDevice = settingsUseOnDeviceEngine(settings);

    // How far the document customises realtime transcription.
    const std::string model = trimmed(draft.transcriptionModel);
    // The default turn detection depends on whether the model supports it, so a document value
    // equal to that default does not count as customisation.
    const std::string defaultTurn =
        realtimeModelSupportsTurnDetection(draft.transcriptionModel) ? "server_vad" : "manual";
    const auto differs = [](std::string_view value, std::string_view fallback) {
        const std::string text = trimmed(value);
        return !text.empty() && text != fallback;
    };
    // Only departures from the defaults count. Turn detection at its default, padding "300",
    // silence "500" and every other realtime field blank gives false.
    const bool customisesRealtime =
        draft.enableRealtimeTranscription || differs(draft.realtimeTurnDetection, defaultTurn) ||
        differs(draft.realtimeVADPrefixPaddingMs, "300") || differs(draft.realtimeVADSilenceDurationMs, "500") ||
        !isBlank(draft.realtimeTranscriptionDelay) || !isBlank(draft.realtimeTranscriptionPrompt) ||
        !isBlank(draft.realtimeVADThreshold) || !isBlank(draft.realtimeNoiseReduction) ||
        !draft.realtimeTranscriptionLanguages.empty() || !draft.realtimeTranscriptionKeywords.empty();

    // The engine shown; a document that overrides cloud settings implies the cloud engine.
    const bool overridesCloud =
        !isBlank(draft.transcriptionApiBase) || !isBlank(draft.transcriptionApiKeyEnv) || !model.empty();
    std::string engine = trimmed(draft.transcriptionEngine);
    // A stated engine wins. Otherwise the engine is Remote when the document overrides cloud
    // fields, or when the app is not on-device and the document sets realtime or language values.
    // If the app is on-device and the document only sets a language, the engine stays inherited.
    if (engine.empty() &&
        (overridesCloud || (!appOnDevice && (customisesRealtime || !isBlank(draft.transcriptionLanguage)))))
        engine = kEngineRemote;
    // An inferred engine also counts as explicit, so collectDraft writes it back.
    transcriptionEngineSelectionExplicit_ = !engine.empty();
    c_.transEngine.selectValueOrFirst(engine);

    if (engine == kEngineOnDevice) {
        // The on-device language defaults to zh_TW when the document names none; collectDraft
        // falls back to this cached value.
        cachedAppleTranscriptionLanguage_ =
            isBlank(draft.transcriptionLanguage) ? "zh_TW" : trimmed(draft.transcriptionLanguage);
        configureAppleTranscriptionLanguagePopup(cachedAppleTranscriptionLanguage_);
    } else {
        cachedAppleTranscriptionLanguage_ = "zh_TW";
    }

    // Transcription provider, inferred from the model when the document names no base.
    int transIdx = promptEditorTranscriptionProviderIndex(trimmed(draft.transcriptionApiBase));
    // When the base gives index 0, the provider is inferred. A Gemini live model gives Gemini, a
    // model starting "norvale-" (any case) gives Norvale, and wanting realtime off an on-device
    // app or naming any model gives 1. A non-Remote engine or unloadable settings gives 0.
    // Otherwise the result is 1 only when the app's transcription base, or else its OpenAI base,
    // is an Apple foundation endpoint.
    if (transIdx == 0) {
        const bool wantsRealtime = draft.enableRealtimeTranscription || transcriptionModelRequiresRealtime(model);
        if (isGeminiLiveModel(model))
            transIdx = kTranscriptionProviderGemini;
        else if (startsWith(toLowerUnicode(model), "norvale-"))
            transIdx = kTranscriptionProviderNorvale;
        else if ((wantsRealtime && !appOnDevice) || !model.empty())
            transIdx = 1;
        else if (engine != kEngineRemote || !settings)
            transIdx = 0;
        else
            transIdx =
                isAppleFoundationEndpoint(firstNonEmpty({settings->transcription.apiBase, settings->openAi.apiBase}))
                    ? 1
                    : 0;
    }
    lastSelectedTransProviderIdx_ = transIdx;
    c_.transProvider.selected = transIdx;
    setTranscriptionApiBasePlaceholder(transIdx);
    // Index 0 shows no base. A known provider with a blank document base shows that provider's
    // default base.
    const std::string transBase =
        transIdx == 0 ? std::string()
                      : (isBlank(draft.transcriptionApiBase) ? transcriptionProviderIndexToBase(transIdx)
                                                             : trimmed(draft.transcriptionApiBase));
    setText(kTranscriptionApiBase, transBase);
    // Bases, keys and models are cached per provider index, so switching providers can restore
    // what was shown for each one.
    cachedTranscriptionBases_[transIdx] = transBase;

    const std::string transKey = trimmed(draft.transcriptionApiKeyEnv);
    populateApiKeyPopup(PromptEditorProviderList::transcription, transKey, false);
    // When the document names no key, the cache takes whichever credential the pop-up ended up
    // selecting.
    cachedTranscriptionKeys_[transIdx] =
        transKey.empty() ? selectedCredentialName(PromptEditorProviderList::transcription) : transKey;
    populateTranscriptionDefaultModels(transIdx);
    // populateTranscriptionDefaultModels may fill the model field first; a model named by the
    // document replaces it. The cache still stores the document's model, even when empty.
    if (!model.empty())
        c_.textFields[std::string(kTranscriptionModel)].text = model;
    cachedTranscriptionModels_[transIdx] = model;

    const std::string shownModel = c_.textFields[std::string(kTranscriptionModel)].text;
    bool realtime = false;
    // Realtime is checked only when the provider and the shown model support it. The model must
    // also require realtime, or the document must have enabled it explicitly.
    if (promptEditorSupportsRealtimeTranscription(transIdx, shownModel))
        realtime = transcriptionModelRequiresRealtime(shownModel) ||
                   (draft.enableRealtimeTranscription && draft.enableRealtimeTranscriptionExplicit);
    // With the on-device engine the language lives in the Apple pop-up, so the text field is left
    // empty.
    setText(kTranscriptionLanguage, engine == kEngineOnDevice ? std::string() : draft.transcriptionLanguage);
    setCheck(kRealtime, realtime);

    setText(kRealtimeDelay, draft.realtimeTranscriptionDelay);
    setText(kRealtimeLanguages, joinedList(draft.realtimeTranscriptionLanguages));
    setText(kRealtimePrompt, draft.realtimeTranscriptionPrompt);
    setText(kRealtimeKeywords, joinedList(draft.realtimeTranscriptionKeywords));
    setText(kTurnDetection, draft.realtimeTurnDetection);
    setText(kVadThreshold, draft.realtimeVADThreshold);
    setText(kVadPrefixPadding, draft.realtimeVADPrefixPaddingMs);
    setText(kVadSilenceDuration, draft.realtimeVADSilenceDurationMs);
    setText(kNoiseReduction, draft.realtimeNoiseReduction);
    normalizeRealtimeTurnDetectionForSelectedModel(std::nullopt, false);

    // AI provider; the on-device item stays hidden unless available or chosen by the document.
    const int aiIdx = promptEditorAiPromptProviderIndex(trimmed(draft.aiPromptApiBase));
    // The on-device item is shown when the document chose it, even if the model is unavailable, so
    // the selection never sits on a hidden item.
    c_.aiProvider.items[kAiProviderOnDevice].hidden =
        !(aiIdx == kAiProviderOnDevice || onDeviceLanguageModelAvailable());
    lastSelectedAiProviderIdx_ = aiIdx;
    c_.aiProvider.selected = aiIdx;
    const std::string aiBase = aiIdx == 0                     ? std::string()
                               : aiIdx == kAiProviderOnDevice ? std::string(kOnDeviceModelBase)
                                                              : trimmed(draft.aiPromptApiBase);
    setText(kAiApiBase, aiBase);
    cachedAiBases_[aiIdx] = aiBase;

    const std::string aiKey = aiIdx == kAiProviderOnDevice ? std::string() : trimmed(draft.aiPromptApiKeyEnv);
    populateApiKeyPopup(PromptEditorProviderList::aiPrompt, aiKey, false);
    cachedAiKeys_[aiIdx] = aiKey.empty() ? selectedCredentialName(PromptEditorProviderList::aiPrompt) : aiKey;
    // Index 0 has no model and on-device has a fixed one. Any other provider picks through
    // aiPromptModelSelection against that provider's default list.
    const std::string aiModel =
        aiIdx == 0 ? std::string()
        : aiIdx == kAiProviderOnDevice
            ? std::string(kOnDeviceModelName)
            : aiPromptModelSelection(draft.aiPromptModel, promptEditorAiPromptDefaultModels(aiIdx));
    populateAiPromptDefaultModels(aiIdx, aiModel);
    if (!aiModel.empty()) {
        c_.textFields[std::string(kAiModel)].text = aiModel;
        updateReasoningEffortForSelectedModel(std::nullopt);
    }
    cachedAiModels_[aiIdx] = aiModel;
    normalizeAiPromptModelForSelectedProvider();

    c_.aiCorrectionOn = draft.enableAiCorrection;
    // Streaming is shown as on only while AI correction is off; collectDraft applies the same
    // rule.
    setCheck(kStreamingOutput, !draft.enableAiCorrection && draft.enableStreamingOutput);
    const std::string effortText = trimmed(draft.aiPromptModelEffort);
    std::string effort(kDefaultEffortLabel);
    // A stated effort wins except for provider 0 and on-device, which always use the default
    // label. Without one, Cerebras takes its model's default, DeepSeek takes "none" and every
    // other provider keeps the default label.
    if (aiIdx == 0 || aiIdx == kAiProviderOnDevice)
        effort = kDefaultEffortLabel;
    else if (!effortText.empty())
        effort = effortText;
    else if (aiIdx == kAiProviderCerebras)
        effort = defaultCerebrasReasoningEffort(c_.textFields[std::string(kAiModel)].text)
                     .value_or(std::string(kDefaultEffortLabel));
    else if (aiIdx == kAiProviderDeepSeek)
        effort = "none";
    c_.textFields[std::string(kAiEffort)].text = effort;
    cachedAiEfforts_[aiIdx] = effort;
    // Marks the effort as automatic when the document gave none, so collectDraft can leave an
    // automatic effort out of the saved draft.
    cachedAiEffortsAutomatic_[aiIdx] = effortText.empty() || aiIdx == kAiProviderOnDevice;

    if (aiIdx == kAiProviderCustom)
        fetchCustomModelsAndUpdateCombo();
    fetchCustomTranscriptionModelsAndUpdateCombo(false);

    setText(kToolLoopLimit, draft.toolCallLoopLimit);
    c_.inputMode.selectValueOrFirst(trimmed(draft.inputMode));
    setText(kCustomHotkey, draft.customHotkey);
    setCheck(kAutoEnter, draft.enableAutoEnter);
    // Checked only when includeClipboard is explicitly false; unset and true both leave it
    // unchecked.
    setCheck(kIncludeClipboardInverse, draft.includeClipboard == false);
    setCheck(kDisableRating, draft.disableRating);
    setCheck(kDisableRecordingTone, draft.disableRecordingTone);
    // An unset setting selects the first item, whose value "" collects back as unset.
    if (!draft.enableToolFinalOutputExplicit)
        c_.toolFinalOutput.selected = 0;
    else
        c_.toolFinalOutput.selectValueOrFirst(draft.enableToolFinalOutput ? "true" : "false");
    // Each tool entry names its switch inside enabledTools through a pointer to member.
    for (const auto& tool : kToolFrontMatterKeys)
        setCheck(tool.key, draft.enabledTools.*tool.toolSwitch);

    c_.body = draft.body;
    // Stored after the controls are filled; collectDraft copies this draft first, so fields with
    // no control come from it.
    draftBackingDocument_ = draft;
    realtimeTranscriptionSelectionExplicit_ = draft.enableRealtimeTranscriptionExplicit;
    realtimeEndpointApiBase_.reset();
    // Marks any numeric value the lenient parse kept as text but the parser refuses.
    refreshNumericFieldValidationIndicators();
    updateFieldsEnabledState();
    // The status says unknown front-matter lines were kept, because collectDraft carries them over
    // from the backing draft.
    c_.status = draft.unknownFrontMatterLines.empty() ? std::string() : std::string(kUnknownLinesKeptStatus);
}

// ----- Controls to draft -----

UserPromptDocumentDraft PromptEditorForm::collectDraft() const {
    // Starting from the backing draft keeps unknown lines and other fields without controls.
    UserPromptDocumentDraft draft = draftBackingDocument_;
    const auto resetRealtime = [&] {
        draft.enableRealtimeTranscription = false;
        draft.enableRealtimeTranscriptionExplicit = false;
        draft.realtimeTranscriptionDelay.clear();
        draft.realtimeTranscriptionPrompt.clear();
        draft.realtimeTurnDetection.clear();
        draft.realtimeVADThreshold.clear();
        draft.realtimeVADPrefixPaddingMs.clear();
        draft.realtimeVADSilenceDurationMs.clear();
        draft.realtimeNoiseReduction.clear();
        draft.realtimeTranscriptionLanguages.clear();
        draft.realtimeTranscriptionKeywords.clear();
    };
    const auto clearTranscription = [&] {
        draft.transcriptionApiBase.clear();
        draft.transcriptionApiKeyEnv.clear();
        draft.transcriptionModel.clear();
        draft.transcriptionLanguage.clear();
        resetRealtime();
    };

    draft.apiRequestTimeoutSeconds = text(kTimeout);
    const std::string engine = selectedEngine();
    // Written only when an engine was chosen or inferred; otherwise "" keeps inheriting the app's
    // engine.
    draft.transcriptionEngine = transcriptionEngineSelectionExplicit_ ? engine : std::string();
    // On-device clears every cloud field and keeps only the language, from the Apple pop-up or
    // else the cached value.
    if (engine == kEngineOnDevice) {
        clearTranscription();
        const std::string language = trimmed(c_.appleTransLanguage.selectedValue().value_or(""));
        draft.transcriptionLanguage = language.empty() ? cachedAppleTranscriptionLanguage_ : language;
    } else if (engine.empty() || transProviderIndex() == 0) {
        clearTranscription();
    } else {
        const int index = transProviderIndex();
        const std::string typed = text(kTranscriptionApiBase);
        // Only Azure and custom keep the typed base, and Norvale keeps it only for a learn
        // endpoint. Every other provider saves its canonical base, so a typed base is dropped.
        if (index == kTranscriptionProviderAzure || index == kTranscriptionProviderCustom)
            draft.transcriptionApiBase = typed;
        else if (index == kTranscriptionProviderNorvale && isNorvaleLearnEndpoint(typed))
            draft.transcriptionApiBase = typed;
        else
            draft.transcriptionApiBase = transcriptionProviderIndexToBase(index);
        draft.transcriptionApiKeyEnv = selectedCredentialName(PromptEditorProviderList::transcription);
        draft.transcriptionModel = text(kTranscriptionModel);
        draft.transcriptionLanguage = text(kTranscriptionLanguage);
        // Realtime fields are saved only when the provider and model support realtime; otherwise
        // they are cleared.
        if (!promptEditorSupportsRealtimeTranscription(index, draft.transcriptionModel)) {
            resetRealtime();
        } else {
            draft.enableRealtimeTranscription = checked(kRealtime);
            // Stays explicit once the document made it so, and becomes explicit when the box is
            // checked.
            draft.enableRealtimeTranscriptionExplicit =
                realtimeTranscriptionSelectionExplicit_ || draft.enableRealtimeTranscription;
            draft.realtimeTranscriptionDelay = text(kRealtimeDelay);
            draft.realtimeTranscriptionLanguages = commaSeparatedValues(text(kRealtimeLanguages));
            draft.realtimeTranscriptionPrompt = text(kRealtimePrompt);
            draft.realtimeTranscriptionKeywords = commaSeparatedValues(text(kRealtimeKeywords));
            draft.realtimeTurnDetection = text(kTurnDetection);
            draft.realtimeVADThreshold = text(kVadThreshold);
            draft.realtimeVADPrefixPaddingMs = text(kVadPrefixPadding);
            draft.realtimeVADSilenceDurationMs = text(kVadSilenceDuration);
            draft.realtimeNoiseReduction = text(kNoiseReduction);
        }
    }

    const int aiIdx = aiProviderIndex();
    if (aiIdx == kAiProviderOnDevice) {
        draft.aiPromptApiBase = kOnDeviceModelBase;
        draft.aiPromptModel = kOnDeviceModelName;
        draft.aiPromptApiKeyEnv.clear();
        draft.aiPromptModelEffort.clear();
    } else if (aiIdx == 0) {
        draft.aiPromptApiBase.clear();
        draft.aiPromptApiKeyEnv.clear();
        draft.aiPromptModel.clear();
        draft.aiPromptModelEffort.clear();
    } else {
        const std::string typed = text(kAiApiBase);
        if (aiIdx == kAiProviderCustom || (aiIdx == kAiProviderNorvale && isNorvaleLearnEndpoint(typed)))
            draft.aiPromptApiBase = typed;
        else
            draft.aiPromptApiBase = promptEditorAiPromptProviderBase(aiIdx);
        draft.aiPromptApiKeyEnv = selectedCredentialName(PromptEditorProviderList::aiPrompt);
        draft.aiPromptModel = text(kAiModel);
        const auto automatic = cachedAiEffortsAutomatic_.find(aiIdx);
        // The effort shown is passed with its automatic flag, which is false for a provider the
        // form never cached.
        draft.aiPromptModelEffort = promptEditorPersistedAiPromptReasoningEffort(
            c_.textFields.at(std::string(kAiEffort)).text,
            automatic != cachedAiEffortsAutomatic_.end() && automatic->second);
    }

    draft.enableAiCorrection = c_.aiCorrectionOn;
    // With AI correction on, streaming is always saved as off.
    draft.enableStreamingOutput = c_.aiCorrectionOn ? false : checked(kStreamingOutput);
    draft.toolCallLoopLimit = text(kToolLoopLimit);
    draft.outputChineseConversion = c_.outputChineseConversion.selectedValue().value_or("Traditional");
    draft.inputMode = c_.inputMode.selectedValue().value_or("");
    draft.customHotkey = text(kCustomHotkey);
    draft.enableAutoEnter = checked(kAutoEnter);
    // Checked means false; unchecked restores true only when the loaded document had true, so an
    // unset value never turns into an explicit true.
    if (checked(kIncludeClipboardInverse))
        draft.includeClipboard = false;
    else
        draft.includeClipboard =
            draftBackingDocument_.includeClipboard == true ? std::optional<bool>(true) : std::nullopt;
    // Auto enter forces rating off whatever its checkbox says.
    draft.disableRating = draft.enableAutoEnter ? true : checked(kDisableRating);
    draft.disableRecordingTone = checked(kDisableRecordingTone);
    draft.outputPreviewDisplayMs = text(kOutputPreview);
    for (const auto& tool : kToolFrontMatterKeys)
        draft.enabledTools.*tool.toolSwitch = checked(tool.key);
    const auto finalOutput = selectedToolFinalOutputSetting();
    draft.enableToolFinalOutputExplicit = finalOutput.has_value();
    // Comparing the optional with true gives false for an unset value, matching the explicit flag
    // being false.
    draft.enableToolFinalOutput = finalOutput == true;
    draft.body = c_.body;

    // A body that parses as a whole pasted document replaces everything collected from the
    // controls.
    if (auto pasted = parsePastedUserPromptDocument(draft.body))
        return *pasted;
    // Structured output has no control: it travels with the backing draft like the other such fields, so
    // a line the user wrote survives a save from the editor.
    serializeUserPromptDocumentDraft(draft);
    return draft;
}

UserPromptDocumentDraft PromptEditorForm::collectDraftForPersistence() {
    // The base field is normalised before collecting, so the saved base matches what the field
    // will show.
    normalizeTranscriptionAPIBaseField();
    // Checked before collecting because collectDraft returns the pasted document in place of the
    // controls. The controls are then refilled so the body no longer holds the front matter.
    const bool wholeDocument = parsePastedUserPromptDocument(c_.body).has_value();
    UserPromptDocumentDraft draft = collectDraft();
    if (wholeDocument) {
        applyDraftToControls(draft);
        setPromptLabStatus(std::string(kImportedBeforeSaveStatus));
    }
    return draft;
}

bool PromptEditorForm::hasUnsavedChanges() const {
    // Credentials waiting to be stored count as unsaved even when the document text is unchanged.
    if (!pendingSecrets_.empty())
        return true;
    try {
        // Compares serialized texts, so edits that serialize the same count as no change; a
        // serializer failure counts as changed.
        return serializeUserPromptDocumentDraft(collectDraft()) != loadedSerializedDraft_;
    } catch (const std::exception&) {
        return true;
    }
}

void PromptEditorForm::markSaved(const std::string& writtenText) {
    // The written text becomes the new baseline for both the source and the serialized comparison.
    loadedSourceDocument_ = writtenText;
    loadedSerializedDraft_ = writtenText;
}

void PromptEditorForm::populate() {
    // Defaults are created only when the missing file is the user prompt; any other missing file
    // is read as given.
    if (!std::filesystem::exists(services_.promptFile) && services_.promptFile == services_.paths.userPrompt)
        PromptStore(services_.paths).ensureDefaults();
    populateFromText(readFile(services_.promptFile));
}

void PromptEditorForm::populateFromText(const std::string& document) {
    // Uses the lenient parse so a refused number still appears in its field, marked invalid.
    const UserPromptDocumentDraft draft = parseEditableUserPromptDocumentDraft(document);
    applyDraftToControls(draft);
    loadedSourceDocument_ = document;
    try {
        // The baseline is the form's own round trip, so opening and closing without edits shows no
        // changes even when the file's formatting differs.
        loadedSerializedDraft_ = serializeUserPromptDocumentDraft(collectDraft());
    } catch (const std::exception&) {
        try {
            loadedSerializedDraft_ = serializeUserPromptDocumentDraft(draft);
        } catch (const std::exception&) {
            // A value the serializer refuses: there is no baseline, so the form counts as changed.
            loadedSerializedDraft_.clear();
        }
    }
    draftBackingDocument_ = draft;
}

// ----- Numeric fields -----

void PromptEditorForm::refreshNumericFieldValidationIndicators() {
    // Updates the valid flag of each numeric field that exists; blank text counts as valid.
    for (const auto& [key, rule] : numericFieldValidationRules()) {
        const auto field = c_.textFields.find(key);
        if (field != c_.textFields.end())
            field->second.valid = !numericFieldProblem(key, field->second.text).has_value();
    }
}

} // namespace quillora
