// The rules of the transcription, AI correction, output and tool panels.
#include "prompt-editor/form/prompt_editor_form.h"

#include "ai/clients/model_parameters.h"
#include "ai/ondevice/apple_foundation_model_runtime.h"
#include "ai/realtime/core/realtime_model_rules.h"
#include "ai/realtime/realtime_model_catalogue.h"
#include "config/transcription_provider_rules.h"
#include "credentials/core/model_rules.h"
#include "credentials/core/provider_endpoints.h"
#include "prompt-editor/form/prompt_editor_keys.h"
#include "prompt-editor/form/prompt_editor_tables.h"
#include "prompts/front_matter_keys.h"
#include "util/text.h"

#include <algorithm>

namespace quillora {

using namespace prompt_editor_keys;

namespace {

// Values compared with selectedEngine(); any other value, empty included, counts as neither remote
// nor on-device and hides both groups of rows.
constexpr std::string_view kEngineRemote = "Remote";
constexpr std::string_view kEngineOnDevice = "AppleSpeechAnalyzer";

bool isRealtimeCapable(int index) {
    return isRealtimeCapableTranscriptionProviderIndex(index);
}

} // namespace

// An injected check in services_ takes precedence; otherwise the registry's current runtime is
// asked, and one whose isAvailable callable is empty counts as unavailable.
bool PromptEditorForm::onDeviceLanguageModelAvailable() const {
    if (services_.onDeviceLanguageModelAvailable)
        return services_.onDeviceLanguageModelAvailable();
    const auto runtime = AppleFoundationRuntimeRegistry::shared().currentRuntime();
    return runtime.isAvailable && runtime.isAvailable();
}

// Hidden rows are a set, so repeated show or hide calls have no further effect.
void PromptEditorForm::showRow(FormRow row, bool shown) {
    if (shown)
        c_.hiddenRows.erase(row);
    else
        c_.hiddenRows.insert(row);
}

// Only kTranscriptionProviderAzure gets a placeholder; every other index clears it.
void PromptEditorForm::setTranscriptionApiBasePlaceholder(int providerIdx) {
    c_.textFields[std::string(kTranscriptionApiBase)].placeholder =
        providerIdx == kTranscriptionProviderAzure ? std::string(kAzureBasePlaceholder) : std::string();
}

// ----- Enabled and shown state -----

void PromptEditorForm::updateFieldsEnabledState(const std::optional<std::string>& modelOverride) {
    // Recomputes checked, enabled and shown state from provider, engine and model; modelOverride
    // lets callers pass a model not yet written to the field.
    FormField& modelField = c_.textFields[std::string(kTranscriptionModel)];
    const std::string model = modelOverride.value_or(modelField.text);
    const int idx = transProviderIndex();
    const bool supported = promptEditorSupportsRealtimeTranscription(idx, model);
    const std::string engine = selectedEngine();
    const bool remote = engine == kEngineRemote;
    const bool onDevice = engine == kEngineOnDevice;
    const bool needsRealtime = transcriptionModelRequiresRealtime(model);

    FormCheck& realtimeBox = c_.checkboxes[std::string(kRealtime)];
    // Realtime is forced off unless the engine is remote and the provider and model support it,
    // forced on when the model requires it, else the user's tick stays; a required model also
    // locks the box.
    if (!(remote && supported))
        realtimeBox.checked = false;
    else if (needsRealtime)
        realtimeBox.checked = true;
    realtimeBox.enabled = remote && !needsRealtime;
    // The effective realtime state that every rule below reads.
    const bool realtimeOn = remote && supported && realtimeBox.checked;

    const bool azureOrCustom = idx == kTranscriptionProviderAzure || idx == kTranscriptionProviderCustom;
    showRow(FormRow::appleTransLanguage, onDevice);
    for (const auto row :
         {FormRow::transProviderKey, FormRow::transModelLang, FormRow::transTestButton, FormRow::transResult})
        showRow(row, remote);
    showRow(FormRow::transApiBase, remote && azureOrCustom);
    showRow(FormRow::transRealtimeCheckbox, remote && supported);
    showRow(FormRow::transRealtimeFields, realtimeOn);
    if (remote)
        setTranscriptionApiBasePlaceholder(idx);

    c_.transProvider.enabled = !onDevice;
    // Provider index 0 takes no key and no base.
    const bool transKeysEnabled = idx != 0 && !onDevice;
    c_.transApiKey.enabled = transKeysEnabled;
    c_.transDirectKey.enabled = transKeysEnabled;
    modelField.enabled = remote;
    // The base stays editable with realtime on only for Azure or custom providers or Azure
    // speech-to-text models.
    c_.textFields[std::string(kTranscriptionApiBase)].enabled =
        idx != 0 && !onDevice && (!realtimeOn || azureOrCustom || isAzureSpeechToTextModel(model));
    c_.textFields[std::string(kTranscriptionLanguage)].enabled = !realtimeOn;

    // Which realtime options the provider and model take.
    const std::string lowered = toLowerUnicode(trimmed(model));
    // These flags decide which realtime options apply; for example a Gemini index or Gemini Live
    // model disables languages, keywords, turn detection, delay and noise reduction but keeps the
    // prompt.
    const bool meta = idx == kTranscriptionProviderMeta || lowered == "muse-voice-transcribe-1.0";
    const bool gemini = idx == kTranscriptionProviderGemini || isGeminiLiveModel(model);
    const bool maiRealtime = isAzureMAIRealtimeModel(model);
    // The delay popup is off for the Azure index and for every model starting "mai-transcribe-".
    const bool noDelay = idx == kTranscriptionProviderAzure || startsWith(lowered, "mai-transcribe-") || maiRealtime;
    const bool turnOn = realtimeOn && !meta && !gemini && realtimeModelSupportsTurnDetection(model);
    c_.textFields[std::string(kRealtimeLanguages)].enabled = realtimeOn && !gemini;
    c_.textFields[std::string(kRealtimeKeywords)].enabled = realtimeOn && !gemini && !maiRealtime;
    c_.textFields[std::string(kRealtimePrompt)].enabled = realtimeOn && !meta && !maiRealtime;
    c_.realtimeOptionPopups[std::string(kTurnDetection)].enabled = turnOn;
    c_.realtimeOptionPopups[std::string(kRealtimeDelay)].enabled = realtimeOn && !meta && !gemini && !noDelay;
    c_.realtimeOptionPopups[std::string(kNoiseReduction)].enabled = realtimeOn && !meta && !gemini && !maiRealtime;
    // VAD number fields need turn detection enabled and its value exactly "server_vad".
    const bool vadOn = turnOn && text(kTurnDetection) == "server_vad";
    for (const auto key : {kVadThreshold, kVadPrefixPadding, kVadSilenceDuration})
        c_.textFields[std::string(key)].enabled = vadOn;

    // AI correction.
    const int aiIdx = aiProviderIndex();
    const bool aiOn = c_.aiCorrectionOn;
    // The key row hides only for on-device; model and effort hide for index 0 and on-device; the
    // base row shows only for custom; test and result show for any index but 0.
    showRow(FormRow::aiKey, aiIdx != kAiProviderOnDevice);
    showRow(FormRow::aiStructOutput, true);
    showRow(FormRow::aiModelEffort, aiIdx != 0 && aiIdx != kAiProviderOnDevice);
    showRow(FormRow::aiApiBase, aiIdx == kAiProviderCustom);
    showRow(FormRow::aiTestButton, aiIdx != 0);
    showRow(FormRow::aiResult, aiIdx != 0);
    c_.aiProvider.enabled = aiOn;
    // Fields are editable only with correction on and a provider that takes remote settings.
    const bool aiFieldsEnabled = aiOn && aiIdx != 0 && aiIdx != kAiProviderOnDevice;
    c_.aiApiKey.enabled = aiFieldsEnabled;
    c_.aiDirectKey.enabled = aiFieldsEnabled;
    for (const auto key : {kAiModel, kAiEffort, kAiApiBase})
        c_.textFields[std::string(key)].enabled = aiFieldsEnabled;
    // A model without effort keeps its effort box locked whatever the switch says.
    if (promptEditorAiPromptReasoningEffortOptions(aiIdx, c_.textFields[std::string(kAiModel)].text).disabled)
        c_.textFields[std::string(kAiEffort)].enabled = false;
    c_.aiTestEnabled = aiOn && aiIdx != 0;
    FormCheck& streaming = c_.checkboxes[std::string(kStreamingOutput)];
    // Correction and streaming output exclude each other: with correction on, streaming is
    // unticked and locked and its hint changes.
    if (aiOn)
        streaming.checked = false;
    streaming.enabled = !aiOn;
    streaming.hint = std::string(aiOn ? kStreamingHintWithAi : kStreamingHintWithoutAi);

    // Output and tools.
    for (const auto& tool : kToolFrontMatterKeys)
        c_.checkboxes[std::string(tool.key)].enabled = aiOn;
    // Auto-enter is locked only when realtime is on, correction is off and streaming is ticked.
    c_.checkboxes[std::string(kAutoEnter)].enabled = !(realtimeOn && !aiOn && streaming.checked);
    // Runs last so the rating box follows the final auto-enter state.
    updateAutoEnterRatingState();
}

// Auto-enter ticks and locks disable-rating; unticking auto-enter unlocks rating but leaves it
// ticked.
void PromptEditorForm::updateAutoEnterRatingState() {
    FormCheck& rating = c_.checkboxes[std::string(kDisableRating)];
    const bool autoEnter = checked(kAutoEnter);
    if (autoEnter)
        rating.checked = true;
    rating.enabled = !autoEnter;
}

// ----- Transcription engine and on-device languages -----

void PromptEditorForm::userChoseEngine(int index) {
    c_.transEngine.selected = index;
    transcriptionEngineChanged();
}

void PromptEditorForm::transcriptionEngineChanged() {
    const std::string engine = selectedEngine();
    // Any non-empty engine counts as an explicit choice, which stops aiProviderChanged from
    // switching the engine to on-device later.
    transcriptionEngineSelectionExplicit_ = !engine.empty();
    if (engine == kEngineOnDevice) {
        configureAppleTranscriptionLanguagePopup(std::nullopt);
    } else if (engine == kEngineRemote && transProviderIndex() == 0) {
        // Choosing remote with provider index 0 switches to provider 1 when the saved
        // transcription base, or else the saved openAi base, is an on-device foundation endpoint;
        // transcriptionProviderChanged then updates enabled state, hence the return.
        if (const auto settings = loadSettings();
            settings &&
            isAppleFoundationEndpoint(firstNonEmpty({settings->transcription.apiBase, settings->openAi.apiBase}))) {
            c_.transProvider.selected = 1;
            transcriptionProviderChanged(1);
            return;
        }
    }
    updateFieldsEnabledState();
}

void PromptEditorForm::configureAppleTranscriptionLanguagePopup(const std::optional<std::string>& requestedLanguage) {
    // Each call bumps the run counter; a posted answer from an older run is ignored even if its
    // thread already finished.
    const std::uint64_t run = ++appleTranscriptionLocaleRefreshID_;
    // The requested language wins, then the popup's selected value, then the cached language when
    // that value is empty; blank after trimming falls back to "zh_TW".
    std::string wanted = trimmed(requestedLanguage.value_or(c_.appleTransLanguage.selectedValue().value_or("").empty()
                                                                ? cachedAppleTranscriptionLanguage_
                                                                : *c_.appleTransLanguage.selectedValue()));
    if (wanted.empty())
        wanted = "zh_TW";
    cachedAppleTranscriptionLanguage_ = wanted;
    // A single loading item, disabled until the answer is posted.
    c_.appleTransLanguage.setItems({{std::string(kAppleLocalesLoading), std::string()}});
    c_.appleTransLanguage.enabled = false;

    struct Answer {
        std::vector<std::string> locales;
        std::optional<std::string> resolved;
    };
    std::weak_ptr<bool> alive = alive_;
    // Replacing the thread stops the previous load and waits for it; the runtime answers without delay.
    appleLocaleLoad_ = std::jthread(
        [this, alive, run, wanted, runtime = services_.speechRuntime, post = services_.post](std::stop_token stop) {
            Answer answer;
            // Locales are queried only when the OS is supported and hardware is available;
            // otherwise the list stays empty and the popup shows the "none" item.
            if (runtime.operatingSystemSupported && runtime.hardwareAvailable) {
                if (runtime.supportedLocaleIdentifiers)
                    answer.locales = appleSpeechLocaleIdentifiersForPicker(runtime.supportedLocaleIdentifiers());
                if (runtime.resolveLocaleIdentifier)
                    if (auto resolved = runtime.resolveLocaleIdentifier(wanted))
                        answer.resolved = replaceAll(trimmed(*resolved), "-", "_");
            }
            // Without post nothing is applied and the popup stays on its disabled loading item.
            if (stop.stop_requested() || !post)
                return;
            post([this, alive, run, wanted, answer = std::move(answer)] {
                // The run check stops a stale answer from overwriting the list of a newer request.
                if (alive.expired() || run != appleTranscriptionLocaleRefreshID_)
                    return;
                if (answer.locales.empty()) {
                    c_.appleTransLanguage.setItems({{std::string(kAppleLocalesNone), std::string()}});
                    c_.appleTransLanguage.enabled = false;
                } else {
                    std::vector<FormPopupItem> list;
                    // Each locale is both label and value.
                    for (const auto& locale : answer.locales)
                        list.push_back({locale, locale});
                    c_.appleTransLanguage.setItems(std::move(list));
                    c_.appleTransLanguage.enabled = true;
                    // Prefers a match for the resolved identifier (or the wanted one) with "zh_TW"
                    // as fallback, then the first locale.
                    const std::string chosen =
                        preferredAppleSpeechLocaleIdentifier(answer.resolved.value_or(wanted), answer.locales, "zh_TW")
                            .value_or(answer.locales.front());
                    c_.appleTransLanguage.selectValueOrFirst(chosen);
                    cachedAppleTranscriptionLanguage_ = chosen;
                }
                if (hooks_.changed)
                    hooks_.changed();
            });
        });
}

void PromptEditorForm::userChoseAppleLanguage(int index) {
    c_.appleTransLanguage.selected = index;
    const std::string value = c_.appleTransLanguage.selectedValue().value_or("");
    // An item with an empty value keeps the previous cached language.
    if (!value.empty())
        cachedAppleTranscriptionLanguage_ = value;
}

// ----- Transcription provider and model -----

void PromptEditorForm::userChoseTranscriptionProvider(int index) {
    c_.transProvider.selected = index;
    transcriptionProviderChanged(index);
}

void PromptEditorForm::transcriptionProviderChanged(int newIndex) {
    // The old provider's key, model and base are cached before any field is overwritten, and
    // lastSelectedTransProviderIdx_ moves only at the end, so switching back restores them.
    const int old = lastSelectedTransProviderIdx_;
    cachedTranscriptionKeys_[old] = selectedCredentialName(PromptEditorProviderList::transcription);
    cachedTranscriptionModels_[old] = c_.textFields[std::string(kTranscriptionModel)].text;
    cachedTranscriptionBases_[old] = text(kTranscriptionApiBase);
    if (newIndex != 0) {
        std::string key;
        // Key order: this session's cached key, then the recalled provider credential, then empty.
        if (const auto cached = cachedTranscriptionKeys_.find(newIndex); cached != cachedTranscriptionKeys_.end())
            key = cached->second;
        else
            key = recalledProviderCredential(PromptEditorProviderList::transcription, newIndex).value_or("");
        const auto cachedModel = cachedTranscriptionModels_.find(newIndex);
        const std::string model = cachedModel == cachedTranscriptionModels_.end() ? "" : cachedModel->second;
        const auto cachedBase = cachedTranscriptionBases_.find(newIndex);
        setText(kTranscriptionApiBase, cachedBase == cachedTranscriptionBases_.end()
                                           ? transcriptionProviderIndexToBase(newIndex)
                                           : cachedBase->second);
        populateApiKeyPopup(PromptEditorProviderList::transcription, key, false);
        // The default list sets text to its first item; the cached model then replaces it, and an
        // empty cached model falls back to the first item again.
        populateTranscriptionDefaultModels(newIndex);
        FormField& field = c_.textFields[std::string(kTranscriptionModel)];
        field.text = model;
        if (model.empty() && !field.items.empty())
            field.text = field.items.front();
    } else {
        // Index 0 clears key, model and base and resets the explicit flag, so the next realtime
        // sync may auto-select again.
        populateApiKeyPopup(PromptEditorProviderList::transcription, std::nullopt, false);
        setText(kTranscriptionModel, "");
        setText(kTranscriptionApiBase, "");
        realtimeTranscriptionSelectionExplicit_ = false;
    }
    setTranscriptionApiBasePlaceholder(newIndex);
    // An unsupported provider unticks realtime before the sync below.
    if (checked(kRealtime) && !isRealtimeCapable(newIndex))
        setCheck(kRealtime, false);
    // true auto-selects realtime for a supported model after a provider switch.
    syncRealtimeTranscriptionForSelectedModel(std::nullopt, true);
    normalizeRealtimeTurnDetectionForSelectedModel(std::nullopt, true);
    updateFieldsEnabledState();
    // Always called; it returns early unless the provider is custom.
    fetchCustomTranscriptionModelsAndUpdateCombo(true);
    lastSelectedTransProviderIdx_ = newIndex;
    // Guidance is scheduled only when the index actually changed.
    if (newIndex != old && hooks_.scheduleMissingBuiltinCredentialGuidance)
        hooks_.scheduleMissingBuiltinCredentialGuidance(PromptEditorProviderList::transcription);
}

void PromptEditorForm::populateTranscriptionDefaultModels(int providerIdx) {
    FormField& field = c_.textFields[std::string(kTranscriptionModel)];
    // Index 0 gets an empty model; others take the first default, if any.
    field.items = promptEditorTranscriptionDefaultModels(providerIdx);
    if (providerIdx == 0)
        field.text.clear();
    else if (!field.items.empty())
        field.text = field.items.front();
}

void PromptEditorForm::applyTranscriptionModelText(const std::string& model) {
    // Applies the model's realtime rules before recomputing enabled state with the typed model.
    syncRealtimeTranscriptionForSelectedModel(model, true);
    normalizeRealtimeTurnDetectionForSelectedModel(model, true);
    updateFieldsEnabledState(model);
}

// ----- Realtime -----

void PromptEditorForm::syncRealtimeTranscriptionForSelectedModel(const std::optional<std::string>& modelOverride,
                                                                 bool autoSelectForSupportedModel) {
    const std::string model = modelOverride.value_or(c_.textFields[std::string(kTranscriptionModel)].text);
    const int idx = transProviderIndex();
    // True when the custom base equals the base recorded from a realtime WebSocket URL in
    // normalizeTranscriptionAPIBaseField.
    const bool endpointMatch = idx == kTranscriptionProviderCustom && realtimeEndpointApiBase_ &&
                               *realtimeEndpointApiBase_ == text(kTranscriptionApiBase);
    const bool explicitOn = realtimeTranscriptionSelectionExplicit_ && checked(kRealtime);
    const bool needsRealtime = transcriptionModelRequiresRealtime(model);
    bool on = false;
    // Order matters: unsupported is off, required is on, hardcoded realtime models follow auto,
    // explicit or endpoint, others with auto follow streaming or endpoint, else explicit or
    // endpoint; e.g. a non-streaming custom model with auto true and no endpoint match goes off.
    if (!promptEditorSupportsRealtimeTranscription(idx, model))
        on = false;
    else if (needsRealtime)
        on = true;
    else if (isHardcodedRealtimeTranscriptionModel(model))
        on = autoSelectForSupportedModel || explicitOn || endpointMatch;
    else if (autoSelectForSupportedModel)
        on = customTranscriptionModelIsStreaming(idx, model) || endpointMatch;
    else
        on = explicitOn || endpointMatch;
    setCheck(kRealtime, on);
    // After the first sync for a real provider or model the current tick counts as the user's
    // choice; models that require realtime never set the flag.
    if (!needsRealtime && (idx != 0 || !isBlank(model)))
        realtimeTranscriptionSelectionExplicit_ = true;
}

void PromptEditorForm::normalizeRealtimeTurnDetectionForSelectedModel(const std::optional<std::string>& modelOverride,
                                                                      bool isUserSelection) {
    // Turn detection is left alone while realtime is off.
    if (!checked(kRealtime))
        return;
    const std::string model = modelOverride.value_or(c_.textFields[std::string(kTranscriptionModel)].text);
    if (!realtimeModelSupportsTurnDetection(model)) {
        // Models without turn detection are forced to "manual".
        setText(kTurnDetection, "manual");
        return;
    }
    if (startsWith(toLowerUnicode(trimmed(model)), "mai-transcribe-")) {
        const std::string current = text(kTurnDetection);
        // For "mai-transcribe-" models an empty value becomes "server_vad", and "manual" is
        // replaced only on a user selection.
        if (current.empty() || (current == "manual" && isUserSelection))
            setText(kTurnDetection, "server_vad");
    }
}

void PromptEditorForm::realtimeTranscriptionChanged() {
    // A manual change is explicit; unticking forgets the recorded endpoint base so endpointMatch
    // stops forcing realtime on.
    realtimeTranscriptionSelectionExplicit_ = true;
    if (!checked(kRealtime))
        realtimeEndpointApiBase_.reset();
    // A model that requires realtime re-ticks it at once.
    if (transcriptionModelRequiresRealtime(c_.textFields[std::string(kTranscriptionModel)].text))
        setCheck(kRealtime, true);
    normalizeRealtimeTurnDetectionForSelectedModel(std::nullopt, true);
    updateFieldsEnabledState();
}

void PromptEditorForm::userChoseRealtimeOption(std::string_view key, int index) {
    // An unknown key changes no popup, but enabled state is still recomputed.
    if (const auto popup = c_.realtimeOptionPopups.find(key); popup != c_.realtimeOptionPopups.end())
        popup->second.selected = index;
    updateFieldsEnabledState();
}

void PromptEditorForm::normalizeTranscriptionAPIBaseField() {
    if (transProviderIndex() != kTranscriptionProviderCustom)
        return;
    const std::string typed = text(kTranscriptionApiBase);
    // Read from the typed text before normalization rewrites it.
    const bool requestsRealtime = transcriptionApiBaseRequestsRealtime(typed);
    const std::string normalized = normalizedTranscriptionApiBase(typed);
    if (normalized != typed) {
        setText(kTranscriptionApiBase, normalized);
        // The cache is updated so leaving custom and returning keeps the normalized base.
        cachedTranscriptionBases_[kTranscriptionProviderCustom] = normalized;
    }
    if (!requestsRealtime)
        return;
    // The recorded base drives endpointMatch; the box is ticked only if the current model supports
    // realtime.
    realtimeEndpointApiBase_ = normalized;
    realtimeTranscriptionSelectionExplicit_ = true;
    const bool on = promptEditorSupportsRealtimeTranscription(kTranscriptionProviderCustom,
                                                              c_.textFields[std::string(kTranscriptionModel)].text);
    setCheck(kRealtime, on);
    normalizeRealtimeTurnDetectionForSelectedModel(std::nullopt, true);
    updateFieldsEnabledState();
    // The status message differs by whether realtime was ticked.
    c_.status = on ? "已將 Realtime WebSocket 端點修正為 API 基底網址，並勾選「使用即時轉錄」。"
                   : "已將 Realtime WebSocket 端點修正為 API 基底網址；填入轉錄模型後會自動勾選「使用即時轉錄」。";
}

// ----- AI provider, model and effort -----

void PromptEditorForm::userChoseAiProvider(int index) {
    c_.aiProvider.selected = index;
    aiProviderChanged(index);
}

void PromptEditorForm::aiProviderChanged(int newIndex) {
    // Same cache-before-overwrite order as the transcription provider, with effort and its
    // automatic flag cached too.
    const int old = lastSelectedAiProviderIdx_;
    FormField& modelField = c_.textFields[std::string(kAiModel)];
    FormField& effortField = c_.textFields[std::string(kAiEffort)];
    cachedAiKeys_[old] = selectedCredentialName(PromptEditorProviderList::aiPrompt);
    cachedAiModels_[old] = modelField.text;
    cachedAiEfforts_[old] = effortField.text;
    cachedAiBases_[old] = text(kAiApiBase);
    // On-device uses a fixed base and model, no key, and a default effort marked automatic.
    if (newIndex == kAiProviderOnDevice) {
        setText(kAiApiBase, kOnDeviceModelBase);
        populateApiKeyPopup(PromptEditorProviderList::aiPrompt, std::nullopt, false);
        populateAiPromptDefaultModels(kAiProviderOnDevice, std::string(kOnDeviceModelName));
        modelField.text = kOnDeviceModelName;
        effortField.text = kDefaultEffortLabel;
        updateReasoningEffortForSelectedModel(std::string(kOnDeviceModelName));
        cachedAiModels_[newIndex] = kOnDeviceModelName;
        cachedAiEfforts_[newIndex] = kDefaultEffortLabel;
        cachedAiEffortsAutomatic_[newIndex] = true;
        // If no engine was chosen yet and settings do not already use the on-device engine, the
        // engine switches to on-device too and its languages load.
        if (!transcriptionEngineSelectionExplicit_) {
            const auto settings = loadSettings();
            if (!settingsUseOnDeviceEngine(settings)) {
                c_.transEngine.selectValue(kEngineOnDevice);
                transcriptionEngineSelectionExplicit_ = true;
                configureAppleTranscriptionLanguagePopup(std::nullopt);
            }
        }
    } else if (newIndex == 0) {
        // Index 0 clears base, model and key and resets effort.
        setText(kAiApiBase, "");
        setText(kAiModel, "");
        populateApiKeyPopup(PromptEditorProviderList::aiPrompt, std::nullopt, false);
        effortField.text = kDefaultEffortLabel;
    } else {
        std::string key;
        if (const auto cached = cachedAiKeys_.find(newIndex); cached != cachedAiKeys_.end())
            key = cached->second;
        else
            key = recalledProviderCredential(PromptEditorProviderList::aiPrompt, newIndex).value_or("");
        const auto cachedModel = cachedAiModels_.find(newIndex);
        // The cached model, if any, is checked against the provider defaults by
        // aiPromptModelSelection.
        const std::string model =
            aiPromptModelSelection(cachedModel == cachedAiModels_.end() ? "" : cachedModel->second,
                                   promptEditorAiPromptDefaultModels(newIndex));
        std::string effort(kDefaultEffortLabel);
        bool automatic = true;
        // A cached effort is restored only when marked user-chosen; otherwise the provider default
        // applies: "none" for DeepSeek, the per-model Cerebras default, else the default label.
        if (const auto flag = cachedAiEffortsAutomatic_.find(newIndex);
            flag != cachedAiEffortsAutomatic_.end() && !flag->second) {
            const auto cachedEffort = cachedAiEfforts_.find(newIndex);
            effort = cachedEffort == cachedAiEfforts_.end() ? std::string(kDefaultEffortLabel) : cachedEffort->second;
            automatic = false;
        } else if (newIndex == kAiProviderDeepSeek) {
            effort = "none";
        } else if (newIndex == kAiProviderCerebras) {
            effort = defaultCerebrasReasoningEffort(model).value_or(std::string(kDefaultEffortLabel));
        }
        const auto cachedBase = cachedAiBases_.find(newIndex);
        setText(kAiApiBase,
                cachedBase == cachedAiBases_.end() ? promptEditorAiPromptProviderBase(newIndex) : cachedBase->second);
        populateApiKeyPopup(PromptEditorProviderList::aiPrompt, key, false);
        populateAiPromptDefaultModels(newIndex, model);
        modelField.text = model;
        // Setting the default label first makes updateReasoningEffortForSelectedModel rebuild
        // options without keeping the old effort; the chosen effort then overwrites whatever it
        // picked.
        effortField.text = kDefaultEffortLabel;
        updateReasoningEffortForSelectedModel(model);
        effortField.text = effort;
        cachedAiModels_[newIndex] = model;
        cachedAiEfforts_[newIndex] = effort;
        cachedAiEffortsAutomatic_[newIndex] = automatic;
        // Runs last so Norvale's fixed model ids win over the cached model.
        normalizeAiPromptModelForSelectedProvider();
    }
    updateFieldsEnabledState();
    lastSelectedAiProviderIdx_ = newIndex;
    if (newIndex != old && hooks_.scheduleMissingBuiltinCredentialGuidance)
        hooks_.scheduleMissingBuiltinCredentialGuidance(PromptEditorProviderList::aiPrompt);
    // A list asked for another provider must never arrive here.
    customModelsFetch_ = std::jthread();
    // Only the custom provider fetches a list.
    if (newIndex == kAiProviderCustom)
        fetchCustomModelsAndUpdateCombo();
}

void PromptEditorForm::populateAiPromptDefaultModels(int providerIdx, const std::optional<std::string>& currentModel) {
    FormField& field = c_.textFields[std::string(kAiModel)];
    std::vector<std::string> list = promptEditorAiPromptDefaultModels(providerIdx);
    const std::string current = trimmed(currentModel.value_or(""));
    // A current model missing from the defaults, compared case-insensitively, is put first.
    if (!current.empty() &&
        std::none_of(list.begin(), list.end(), [&](const std::string& m) { return equalsIgnoringCase(m, current); }))
        list.insert(list.begin(), current);
    field.items = list;
    if (providerIdx == 0)
        field.text.clear();
    else if (!list.empty())
        field.text = current.empty() ? list.front() : current;
    // Effort options follow the new model list.
    updateReasoningEffortForSelectedModel(std::nullopt);
}

void PromptEditorForm::updateReasoningEffortForSelectedModel(const std::optional<std::string>& modelOverride) {
    const std::string model =
        toLowerUnicode(trimmed(modelOverride.value_or(c_.textFields[std::string(kAiModel)].text)));
    const int idx = aiProviderIndex();
    FormField& effortField = c_.textFields[std::string(kAiEffort)];
    const std::string current = trimmed(effortField.text);
    // The model is lowercased and trimmed before the lookup.
    const auto [disabled, options] = promptEditorAiPromptReasoningEffortOptions(idx, model);
    // A model without effort gets no items, the default label and a locked box.
    if (disabled) {
        effortField.items.clear();
        effortField.text = kDefaultEffortLabel;
        effortField.enabled = false;
        return;
    }
    effortField.enabled = true;
    // Items start with the default label; a provider giving no options offers low, medium and
    // high, and the default label is never listed twice.
    effortField.items = {std::string(kDefaultEffortLabel)};
    if (options.empty())
        effortField.items.insert(effortField.items.end(), {"low", "medium", "high"});
    for (const auto& option : options)
        if (option != kDefaultEffortLabel)
            effortField.items.push_back(option);
    // A non-default effort is kept, except "none" with the "gpt-6-astra" model, which is reset to
    // the provider default.
    const bool keep = !isDefaultEffortLabel(current) && !(model == "gpt-6-astra" && toLowerUnicode(current) == "none");
    if (keep)
        return;
    if (idx == kAiProviderCerebras)
        effortField.text = defaultCerebrasReasoningEffort(model).value_or(std::string(kDefaultEffortLabel));
    else if (idx == kAiProviderDeepSeek)
        effortField.text = "none";
    else
        effortField.text = kDefaultEffortLabel;
}

void PromptEditorForm::normalizeAiPromptModelForSelectedProvider() {
    if (aiProviderIndex() != kAiProviderNorvale)
        return;
    FormField& field = c_.textFields[std::string(kAiModel)];
    // Snaps the Norvale model to one of two fixed ids; an empty selection leaves the field
    // unchanged.
    const std::string selection = aiPromptModelSelection(field.text, {"norvale-revise-1-mini", "norvale-revise-1"});
    if (selection.empty())
        return;
    // Rewrites the field when it differs from the selection by case or surrounding whitespace.
    if (!equalsIgnoringCase(trimmed(field.text), selection) || trimmed(field.text) != field.text)
        field.text = selection;
    cachedAiModels_[kAiProviderNorvale] = selection;
    updateReasoningEffortForSelectedModel(selection);
}

void PromptEditorForm::applyAiPromptModelChange(const std::string& model) {
    const int idx = aiProviderIndex();
    const auto flag = cachedAiEffortsAutomatic_.find(idx);
    // With no recorded flag the effort counts as automatic.
    const bool automatic = flag == cachedAiEffortsAutomatic_.end() || flag->second;
    FormField& effortField = c_.textFields[std::string(kAiEffort)];
    // Computed before the options are rebuilt so it sees the effort as it was; the result then
    // overwrites what the rebuild chose.
    const auto choice = promptEditorAiPromptReasoningEffortAfterModelChange(idx, model, effortField.text, automatic);
    updateReasoningEffortForSelectedModel(model);
    effortField.text = choice.effort;
    cachedAiModels_[idx] = model;
    cachedAiEfforts_[idx] = choice.effort;
    cachedAiEffortsAutomatic_[idx] = choice.isAutomatic;
}

// ----- Switches -----

void PromptEditorForm::userSetAiCorrection(bool on) {
    c_.aiCorrectionOn = on;
    // Turning correction off ticks streaming; turning it on lets the enabled-state pass untick it.
    if (!on)
        setCheck(kStreamingOutput, true);
    updateFieldsEnabledState();
}

void PromptEditorForm::userSetCheck(std::string_view key, bool on) {
    setCheck(key, on);
    if (key == kRealtime) {
        realtimeTranscriptionChanged();
    } else if (key == kStreamingOutput) {
        // A streaming tick made while correction is on is reverted at once.
        if (c_.aiCorrectionOn)
            setCheck(kStreamingOutput, false);
        updateFieldsEnabledState();
    } else if (key == kAutoEnter) {
        updateAutoEnterRatingState();
    }
}

// ----- Typing and choosing -----

void PromptEditorForm::userEditedText(std::string_view key, std::string_view newText) {
    const auto field = c_.textFields.find(key);
    if (field == c_.textFields.end())
        return;
    field->second.text = std::string(newText);
    // Validity is rechecked on every keystroke, only for fields with numeric rules.
    if (numericFieldValidationRules().contains(key))
        field->second.valid = !numericFieldProblem(key, newText).has_value();
    if (key == kAiModel) {
        applyAiPromptModelChange(std::string(newText));
    } else if (key == kAiEffort) {
        // A typed effort becomes user-chosen, so provider switches restore it.
        cachedAiEfforts_[aiProviderIndex()] = std::string(newText);
        cachedAiEffortsAutomatic_[aiProviderIndex()] = false;
    } else if (key == kTranscriptionModel) {
        applyTranscriptionModelText(std::string(newText));
    }
}

std::optional<NumericFieldProblem> PromptEditorForm::userEndedEditing(std::string_view key) {
    const auto field = c_.textFields.find(key);
    if (field == c_.textFields.end())
        return std::nullopt;
    if (key == kAiApiBase)
        fetchCustomModelsAndUpdateCombo();
    // The base is normalized first so the fetch uses the corrected URL.
    if (key == kTranscriptionApiBase) {
        normalizeTranscriptionAPIBaseField();
        fetchCustomTranscriptionModelsAndUpdateCombo(true);
    }
    // Every field is checked on end of editing and the problem returned to the caller.
    auto problem = numericFieldProblem(key, field->second.text);
    field->second.valid = !problem.has_value();
    return problem;
}

void PromptEditorForm::userChoseComboItem(std::string_view key, int index) {
    const auto field = c_.textFields.find(key);
    if (field == c_.textFields.end())
        return;
    FormField& combo = field->second;
    // An out-of-range index keeps the text but still runs the follow-ups with it.
    const bool inList = index >= 0 && index < static_cast<int>(combo.items.size());
    if (inList)
        combo.text = combo.items[static_cast<std::size_t>(index)];
    if (key == kAiModel) {
        applyAiPromptModelChange(combo.text);
    } else if (key == kAiEffort) {
        cachedAiEfforts_[aiProviderIndex()] = combo.text;
        cachedAiEffortsAutomatic_[aiProviderIndex()] = false;
    } else if (key == kTranscriptionModel) {
        // Same realtime and enabled-state steps as applyTranscriptionModelText.
        const std::string model = combo.text;
        syncRealtimeTranscriptionForSelectedModel(model, true);
        normalizeRealtimeTurnDetectionForSelectedModel(model, true);
        updateFieldsEnabledState(model);
    }
}

} // namespace quillora
