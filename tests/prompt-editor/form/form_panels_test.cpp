/*
 * Tests how the form's panels react to user choices and loaded documents. It covers values kept
 * per provider across switches, first-visit models and efforts, the on-device model, locale lists,
 * and which engine counts as chosen. It also covers providers inferred from a model, realtime
 * options, switches that depend on each other, what a collected draft holds, pasted endpoints and
 * documents, and numeric field checks. Each test builds a form from a front-matter document,
 * drives it through the user methods, and reads the result back from controls() or a collected
 * draft.
 */
#include "form_fixture.h"

#include "prompt-editor/form/prompt_editor_tables.h"

#include <set>

namespace quillora::test {
namespace {

class FormPanels : public FormFixture {
protected:
    // Both helpers assume the key exists in the controls, because find returns end otherwise.
    static const FormField& field(const PromptEditorForm& form, std::string_view key) {
        return form.controls().textFields.find(key)->second;
    }
    static const FormCheck& box(const PromptEditorForm& form, std::string_view key) {
        return form.controls().checkboxes.find(key)->second;
    }
};

TEST_F(FormPanels, TranscriptionProviderSwitchRestoresWhatEachProviderShowed) {
    storeKey("Work", "sk-work-1");
    auto form =
        formFor("---\nQUILLORA_TRANSCRIPTION_API_BASE: https://api.openai.com/v1\n"
                "QUILLORA_TRANSCRIPTION_API_KEY_ENV: Work\nQUILLORA_TRANSCRIPTION_MODEL: whisper-1\n---\nBody\n");
    EXPECT_EQ(form->selectedCredentialName(Side::transcription), "Work");

    // Index 3 on the transcription side loads the Groq base and its default model on the first
    // visit.
    form->userChoseTranscriptionProvider(3);
    EXPECT_EQ(form->text(kTranscriptionApiBase), "https://api.groq.com/openai/v1");
    EXPECT_EQ(field(*form, kTranscriptionModel).text, "whisper-large-v3-turbo");
    // The edit is kept for provider 3 alone.
    form->userEditedText(kTranscriptionModel, "whisper-large-v3");

    form->userChoseTranscriptionProvider(1);
    EXPECT_EQ(form->text(kTranscriptionApiBase), "https://api.openai.com/v1");
    EXPECT_EQ(field(*form, kTranscriptionModel).text, "whisper-1");
    // Leaving and coming back also keeps the key name chosen for the provider.
    EXPECT_EQ(form->selectedCredentialName(Side::transcription), "Work");

    form->userChoseTranscriptionProvider(3);
    // Provider 3 shows the model typed there, not its default.
    EXPECT_EQ(field(*form, kTranscriptionModel).text, "whisper-large-v3");

    // Provider 0 follows the settings: nothing of its own, cloud rows shown, key and base locked away.
    form->userChoseTranscriptionProvider(0);
    EXPECT_EQ(field(*form, kTranscriptionModel).text, "");
    EXPECT_EQ(form->text(kTranscriptionApiBase), "");
    EXPECT_FALSE(form->realtimeTranscriptionSelectionExplicit());
    EXPECT_TRUE(form->controls().rowShown(FormRow::transModelLang));
    EXPECT_FALSE(form->controls().rowShown(FormRow::transApiBase));
    EXPECT_FALSE(form->controls().transApiKey.enabled);
}

TEST_F(FormPanels, AiProviderSwitchRestoresKeyModelEffortAndBase) {
    storeKey("Team", "sk-team-1");
    auto form =
        formFor("---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\nQUILLORA_AIPROMPT_API_KEY_ENV: Team\n"
                "QUILLORA_AIPROMPT_MODEL: gpt-5.5\n---\nBody\n");
    // The effort is typed under OpenAI before switching, so the return must bring it back.
    form->userEditedText(kAiEffort, "high");
    form->userChoseAiProvider(3);
    // Index 3 on the AI side is Anthropic with its default model.
    EXPECT_EQ(form->text(kAiApiBase), "https://api.anthropic.com/v1");
    EXPECT_EQ(field(*form, kAiModel).text, "claude-haiku-5-5");
    form->userChoseAiProvider(1);
    EXPECT_EQ(field(*form, kAiModel).text, "gpt-5.5");
    EXPECT_EQ(field(*form, kAiEffort).text, "high");
    EXPECT_EQ(form->selectedCredentialName(Side::aiPrompt), "Team");
    // The restored effort is also what the draft writes.
    EXPECT_EQ(form->collectDraft().aiPromptModelEffort, "high");
}

TEST_F(FormPanels, FirstVisitEffortsAndModelRules) {
    auto form = formFor("---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\n---\nBody\n");
    struct Case {
        int provider;
        std::string model;
        std::string effort;
    };
    // Each provider's first visit shows its default model and effort; where the effort is the
    // default label, it stands for an automatic choice.
    for (const auto& [provider, model, effort] :
         {Case{kAiProviderDeepSeek, "deepseek-flash", "none"}, Case{kAiProviderCerebras, "qwen-3.8-27b", "medium"},
          Case{kAiProviderNorvale, "norvale-revise-1-mini", std::string(kDefaultEffortLabel)},
          Case{4, "gemini-4-argon", std::string(kDefaultEffortLabel)}}) {
        SCOPED_TRACE(provider);
        // The cases run in order on one form, so each choice is that provider's first visit.
        form->userChoseAiProvider(provider);
        EXPECT_EQ(field(*form, kAiModel).text, model);
        EXPECT_EQ(field(*form, kAiEffort).text, effort);
        // An automatic effort is never written.
        EXPECT_EQ(form->collectDraft().aiPromptModelEffort, "");
    }
    // The maker's service takes its own model names, trimmed.
    form->userChoseAiProvider(kAiProviderNorvale);
    // The typed name is trimmed and kept through a switch to provider 4 and back.
    form->userEditedText(kAiModel, "  norvale-revise-1 ");
    form->userChoseAiProvider(4);
    form->userChoseAiProvider(kAiProviderNorvale);
    EXPECT_EQ(field(*form, kAiModel).text, "norvale-revise-1");
    form->userEditedText(kAiModel, "");
    // With the model emptied, normalizing fills in the provider's default model.
    form->normalizeAiPromptModelForSelectedProvider();
    EXPECT_EQ(field(*form, kAiModel).text, "norvale-revise-1-mini");
    // A model change drops a chosen effort the new model does not offer.
    form->userChoseAiProvider(1);
    form->userEditedText(kAiModel, "gpt-6-astra");
    // Sets none on a model that offers it, so the later model change has a chosen effort to drop.
    form->userEditedText(kAiEffort, "none");
    form->userChoseComboItem(kAiModel, 1); // gpt-4.1-mini: no effort at all
    EXPECT_EQ(field(*form, kAiEffort).text, kDefaultEffortLabel);
    EXPECT_FALSE(field(*form, kAiEffort).enabled);
}

TEST_F(FormPanels, OnDeviceModelHidesItsRowsAndMovesTheEngineToTheDevice) {
    auto form = formFor("---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\n---\nBody\n");
    // The on-device entry is hidden in the list, yet choosing its index still works.
    EXPECT_TRUE(form->controls().aiProvider.items[kAiProviderOnDevice].hidden);
    form->userChoseAiProvider(kAiProviderOnDevice);
    EXPECT_FALSE(form->controls().rowShown(FormRow::aiKey));
    EXPECT_FALSE(form->controls().rowShown(FormRow::aiModelEffort));
    // Choosing the on-device model also sets the transcription engine and marks that engine as
    // explicitly chosen.
    EXPECT_EQ(form->selectedEngine(), "AppleSpeechAnalyzer");
    EXPECT_TRUE(form->transcriptionEngineSelectionExplicit());
    // Linux has no on-device speech: the list says so and stays locked.
    EXPECT_EQ(form->controls().appleTransLanguage.items.front().title, kAppleLocalesLoading);
    ASSERT_TRUE(
        drainUntil([&] { return form->controls().appleTransLanguage.items.front().title == kAppleLocalesNone; }));
    EXPECT_FALSE(form->controls().appleTransLanguage.enabled);
    const auto draft = form->collectDraft();
    // The draft writes the fixed on-device base and model, the engine, and the language zh_TW.
    EXPECT_EQ(draft.aiPromptApiBase, "apple-foundation://on-device");
    EXPECT_EQ(draft.aiPromptModel, "apple-foundation");
    EXPECT_EQ(draft.transcriptionEngine, "AppleSpeechAnalyzer");
    EXPECT_EQ(draft.transcriptionLanguage, "zh_TW");
}

TEST_F(FormPanels, LocaleListOfARuntimeThatHasOneOnlyTheNewestLoadApplies) {
    // These fields make the runtime report support and three locales, each resolving to itself.
    speechRuntime_.operatingSystemSupported = true;
    speechRuntime_.hardwareAvailable = true;
    speechRuntime_.supportedLocaleIdentifiers = [] { return std::vector<std::string>{"zh-TW", "en_US", "ja_JP"}; };
    speechRuntime_.resolveLocaleIdentifier = [](const std::string& id) { return std::optional<std::string>(id); };
    auto form =
        formFor("---\nQUILLORA_TRANSCRIPTION_ENGINE: AppleSpeechAnalyzer\nQUILLORA_TRANSCRIPTION_LANGUAGE: en_US\n"
                "---\nBody\n");
    // The document chose en_US; this later call asks for ja_JP, and only that newest load may
    // apply.
    form->configureAppleTranscriptionLanguagePopup(std::string("ja_JP"));
    ASSERT_TRUE(drainUntil([&] { return form->controls().appleTransLanguage.enabled; }));
    // Runs anything still queued after the list is enabled, so a result from an older load would
    // show up here if it were applied.
    runQueued();
    const auto& popup = form->controls().appleTransLanguage;
    EXPECT_EQ(popup.items.size(), 3u);
    EXPECT_EQ(popup.selectedValue(), "ja_JP");
    EXPECT_EQ(form->collectDraft().transcriptionLanguage, "ja_JP");
    // Item 0 is en_US, so the pop-up does not keep the order the runtime gave.
    form->userChoseAppleLanguage(0);
    EXPECT_EQ(form->collectDraft().transcriptionLanguage, "en_US");
}

TEST_F(FormPanels, EngineShownFollowsTheDocumentAndTheSettingsEngine) {
    struct Case {
        const char* settingsEngine;
        const char* frontMatter;
        const char* engine;
        bool isExplicit;
    };
    // The realtime flag alone counts as choosing Remote only when the settings already use it. A
    // language under Remote settings counts, and a model counts even when the settings use
    // AppleSpeechAnalyzer. A VAD padding of 300 does not count while 301 does.
    for (const auto& c : {Case{"Remote", "QUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true\n", "Remote", true},
                          Case{"AppleSpeechAnalyzer", "QUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true\n", "", false},
                          Case{"Remote", "QUILLORA_TRANSCRIPTION_LANGUAGE: ja\n", "Remote", true},
                          Case{"AppleSpeechAnalyzer", "QUILLORA_TRANSCRIPTION_MODEL: whisper-1\n", "Remote", true},
                          Case{"Remote", "QUILLORA_REALTIME_VAD_PREFIX_PADDING_MS: 300\n", "", false},
                          Case{"Remote", "QUILLORA_REALTIME_VAD_PREFIX_PADDING_MS: 301\n", "Remote", true}}) {
        SCOPED_TRACE(std::string(c.settingsEngine) + " " + c.frontMatter);
        // The settings file is rewritten for each case before its form is made.
        writeLocalSettings(std::string(R"({"Transcription": {"Engine": ")") + c.settingsEngine + "\"}}");
        auto form = formFor(std::string("---\n") + c.frontMatter + "---\nBody\n");
        EXPECT_EQ(form->selectedEngine(), c.engine);
        EXPECT_EQ(form->transcriptionEngineSelectionExplicit(), c.isExplicit);
    }
    // The engine titles mark the settings' own engine.
    writeLocalSettings(R"({"Transcription": {"Engine": "AppleSpeechAnalyzer"}})");
    auto form = formFor("Body\n");
    // Items 0 and 2 are compared by their full titles, which depend on the engine the settings
    // name.
    EXPECT_EQ(form->controls().transEngine.items[0].title, "本機辨識（沿用偏好設定）");
    EXPECT_EQ(form->controls().transEngine.items[2].title, "本機辨識（免費、離線、使用 Apple 內建語音分析器）[覆寫]");
}

TEST_F(FormPanels, ProviderInferredFromTheModelWhenNoBaseIsWritten) {
    struct Case {
        const char* model;
        int provider;
    };
    for (const auto& [model, provider] :
         {Case{"NORVALE-transcribe", 5}, Case{"gemini-3.5-transcribe-live", 2}, Case{"whisper-1", 1}}) {
        SCOPED_TRACE(model);
        auto form = formFor(std::string("---\nQUILLORA_TRANSCRIPTION_MODEL: ") + model + "\n---\nBody\n");
        EXPECT_EQ(form->transProviderIndex(), provider);
    }
    // Azure and custom show their base row, Azure with an example address.
    auto azure = formFor("---\nQUILLORA_TRANSCRIPTION_API_BASE: https://r.cognitiveservices.azure.com/\n"
                         "QUILLORA_TRANSCRIPTION_MODEL: mai-transcribe-2\n---\nBody\n");
    EXPECT_TRUE(azure->controls().rowShown(FormRow::transApiBase));
    EXPECT_FALSE(field(*azure, kTranscriptionApiBase).placeholder.empty());
    azure->userChoseTranscriptionProvider(kTranscriptionProviderCustom);
    EXPECT_TRUE(azure->controls().rowShown(FormRow::transApiBase));
    EXPECT_TRUE(field(*azure, kTranscriptionApiBase).placeholder.empty());
    // A built-in provider with a fixed base hides the row.
    azure->userChoseTranscriptionProvider(1);
    EXPECT_FALSE(azure->controls().rowShown(FormRow::transApiBase));
}

TEST_F(FormPanels, RealtimeOptionsEnabledPerProviderAndModel) {
    // Every realtime option key; each is checked below against the set the case expects enabled.
    const std::vector<std::string> options{
        std::string(kRealtimeLanguages), std::string(kRealtimeKeywords), std::string(kRealtimePrompt),
        std::string(kTurnDetection),     std::string(kRealtimeDelay),    std::string(kNoiseReduction),
        std::string(kVadThreshold),      std::string(kVadPrefixPadding), std::string(kVadSilenceDuration)};
    struct Case {
        int provider;
        const char* model;
        std::set<std::string> enabled;
    };
    const std::set<std::string> vad{std::string(kVadThreshold), std::string(kVadPrefixPadding),
                                    std::string(kVadSilenceDuration)};
    auto all = std::set<std::string>(options.begin(), options.end());
    // An empty expected set means the model has no realtime mode, so the switch stays off.
    for (const auto& c : {
             Case{1, "studio-transcribe", all},
             Case{1,
                  "gpt-live-transcribe",
                  {std::string(kRealtimeLanguages), std::string(kRealtimeKeywords), std::string(kRealtimePrompt),
                   std::string(kRealtimeDelay), std::string(kNoiseReduction)}},
             Case{kTranscriptionProviderMeta,
                  "muse-voice-transcribe-1.0",
                  {std::string(kRealtimeLanguages), std::string(kRealtimeKeywords)}},
             Case{kTranscriptionProviderGemini, "gemini-3.5-transcribe-live", {std::string(kRealtimePrompt)}},
             Case{kTranscriptionProviderAzure, "MAI-Transcribe-2-Streaming", {std::string(kRealtimeLanguages)}},
             Case{3, "whisper-large-v3", {}},
         }) {
        SCOPED_TRACE(std::to_string(c.provider) + " " + c.model);
        // Each case gets a fresh form, with the engine written as Remote.
        auto form = formFor("---\nQUILLORA_TRANSCRIPTION_ENGINE: Remote\n---\nBody\n");
        form->userChoseTranscriptionProvider(c.provider);
        form->userEditedText(kTranscriptionModel, c.model);
        // Ticks realtime wherever it can be ticked, so each case is checked in its realtime state.
        if (box(*form, kRealtime).enabled && !box(*form, kRealtime).checked)
            form->userSetCheck(kRealtime, true);
        const bool realtime = !c.enabled.empty();
        EXPECT_EQ(box(*form, kRealtime).checked, realtime);
        EXPECT_EQ(form->controls().rowShown(FormRow::transRealtimeFields), realtime);
        // The plain language field is disabled while realtime is on.
        EXPECT_EQ(field(*form, kTranscriptionLanguage).enabled, !realtime);
        std::set<std::string> enabled;
        for (const auto& key : options) {
            const auto popup = form->controls().realtimeOptionPopups.find(key);
            // An option with a pop-up is read from the pop-up, and any other from its text field.
            if (popup != form->controls().realtimeOptionPopups.end() ? popup->second.enabled
                                                                     : field(*form, key).enabled)
                enabled.insert(key);
        }
        EXPECT_EQ(enabled, c.enabled);
    }
}

TEST_F(FormPanels, RealtimeOnlyModelsLockTheSwitchOnAndTurnDetectionFollowsTheModel) {
    auto form = formFor("---\nQUILLORA_TRANSCRIPTION_ENGINE: Remote\n---\nBody\n");
    form->userChoseTranscriptionProvider(1);
    form->userEditedText(kTranscriptionModel, "");
    EXPECT_FALSE(form->controls().rowShown(FormRow::transRealtimeCheckbox)); // no model, no realtime
    form->userEditedText(kTranscriptionModel, "gpt-live-transcribe");
    // A realtime-only model ticks the switch and disables it.
    EXPECT_TRUE(box(*form, kRealtime).checked);
    EXPECT_FALSE(box(*form, kRealtime).enabled);
    // Unticking is ignored: the switch stays on and turn detection shows manual.
    form->userSetCheck(kRealtime, false);
    EXPECT_TRUE(box(*form, kRealtime).checked);
    EXPECT_EQ(form->text(kTurnDetection), "manual");
    // Manual becomes server_vad on a user's change to an Azure MAI model, but not when a document loads one.
    form->userChoseTranscriptionProvider(kTranscriptionProviderAzure);
    form->userEditedText(kTranscriptionModel, "mai-transcribe-2");
    form->userSetCheck(kRealtime, true);
    EXPECT_EQ(form->text(kTurnDetection), "server_vad");
    auto loaded =
        formFor("---\nQUILLORA_TRANSCRIPTION_API_BASE: https://r.cognitiveservices.azure.com/\n"
                "QUILLORA_TRANSCRIPTION_MODEL: mai-transcribe-2\nQUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true\n"
                "QUILLORA_REALTIME_TURN_DETECTION: manual\n---\nBody\n");
    EXPECT_EQ(loaded->text(kTurnDetection), "manual");
}

TEST_F(FormPanels, OutputAndToolSwitchesFollowAutoEnterAndAiCorrection) {
    auto form =
        formFor("---\nQUILLORA_TRANSCRIPTION_API_BASE: https://api.openai.com/v1\n"
                "QUILLORA_TRANSCRIPTION_MODEL: studio-transcribe\nQUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true\n"
                "QUILLORA_ENABLE_GOOGLE_SEARCH: true\n---\nBody\n");
    // Auto-Enter ticks the rating switch and locks it; unticking Auto-Enter unlocks it but leaves
    // it ticked.
    form->userSetCheck(kAutoEnter, true);
    EXPECT_TRUE(box(*form, kDisableRating).checked);
    EXPECT_FALSE(box(*form, kDisableRating).enabled);
    form->userSetCheck(kAutoEnter, false);
    EXPECT_TRUE(box(*form, kDisableRating).checked);
    EXPECT_TRUE(box(*form, kDisableRating).enabled);

    // AI correction on: streaming off and locked, tools usable.
    form->userSetCheck(kStreamingOutput, true);
    // The attempt to tick streaming is undone while AI correction is on.
    EXPECT_FALSE(box(*form, kStreamingOutput).checked);
    EXPECT_FALSE(box(*form, kStreamingOutput).enabled);
    EXPECT_TRUE(box(*form, "QUILLORA_ENABLE_GOOGLE_SEARCH").enabled);

    // Off: streaming turns on, tools lock without changing, and realtime streaming locks Auto-Enter.
    form->userSetAiCorrection(false);
    EXPECT_TRUE(box(*form, kStreamingOutput).checked);
    EXPECT_EQ(box(*form, kStreamingOutput).hint, kStreamingHintWithoutAi);
    EXPECT_FALSE(box(*form, "QUILLORA_ENABLE_GOOGLE_SEARCH").enabled);
    EXPECT_TRUE(box(*form, "QUILLORA_ENABLE_GOOGLE_SEARCH").checked);
    EXPECT_FALSE(box(*form, kAutoEnter).enabled);
    EXPECT_FALSE(form->controls().aiProvider.enabled);
    // The draft keeps the locked Google Search switch ticked.
    auto draft = form->collectDraft();
    EXPECT_FALSE(draft.enableAiCorrection);
    EXPECT_TRUE(draft.enableStreamingOutput);
    EXPECT_TRUE(draft.enabledTools.googleSearch);

    form->userSetAiCorrection(true);
    EXPECT_TRUE(box(*form, kAutoEnter).enabled);
    // With correction back on, the draft writes streaming off again.
    EXPECT_FALSE(form->collectDraft().enableStreamingOutput);
}

TEST_F(FormPanels, CollectingFollowsTheChoicesNotTheHiddenFields) {
    auto form = formFor("---\nQUILLORA_TRANSCRIPTION_API_BASE: https://api.openai.com/v1\n"
                        "QUILLORA_TRANSCRIPTION_MODEL: whisper-1\nQUILLORA_TRANSCRIPTION_LANGUAGE: ja\n"
                        "IncludeClipboard: true\n---\nBody\n");
    // A typed base under a built-in provider is replaced by its own base.
    form->userEditedText(kTranscriptionApiBase, "https://elsewhere.example.test/v1");
    EXPECT_EQ(form->collectDraft().transcriptionApiBase, "https://api.openai.com/v1");
    form->userChoseTranscriptionProvider(kTranscriptionProviderNorvale);
    form->userEditedText(kTranscriptionApiBase, "https://elsewhere.example.test/v1");
    EXPECT_EQ(form->collectDraft().transcriptionApiBase, "https://api.norvalelearn.com/v1");
    form->userChoseTranscriptionProvider(kTranscriptionProviderCustom);
    form->userEditedText(kTranscriptionApiBase, "  http://127.0.0.1:9/v1 ");
    // Only the custom provider writes the typed base, and it is trimmed.
    EXPECT_EQ(form->collectDraft().transcriptionApiBase, "http://127.0.0.1:9/v1");
    // Following the settings clears the whole side, whatever the fields hold.
    form->userChoseEngine(0);
    auto draft = form->collectDraft();
    EXPECT_EQ(draft.transcriptionEngine, "");
    EXPECT_EQ(draft.transcriptionApiBase, "");
    EXPECT_EQ(draft.transcriptionModel, "");
    EXPECT_EQ(draft.transcriptionLanguage, "");
    // The clipboard switch keeps a written true, writes false when ticked, and nothing once unticked.
    EXPECT_EQ(draft.includeClipboard, std::optional<bool>(true));
    form->userSetCheck(kIncludeClipboardInverse, true);
    EXPECT_EQ(form->collectDraft().includeClipboard, std::optional<bool>(false));
    auto cleared = formFor("---\nIncludeClipboard: false\n---\nBody\n");
    // The inverse switch is ticked for a written false, so unticking it removes the key.
    EXPECT_TRUE(box(*cleared, kIncludeClipboardInverse).checked);
    cleared->userSetCheck(kIncludeClipboardInverse, false);
    EXPECT_EQ(cleared->collectDraft().includeClipboard, std::nullopt);
}

TEST_F(FormPanels, APastedRealtimeEndpointBecomesTheBase) {
    auto form = formFor("---\nQUILLORA_TRANSCRIPTION_API_BASE: http://127.0.0.1:9000/v1\n"
                        "QUILLORA_TRANSCRIPTION_MODEL: local-stream\n---\nBody\n");
    ASSERT_EQ(form->transProviderIndex(), kTranscriptionProviderCustom);
    form->userEditedText(kTranscriptionApiBase, "ws://127.0.0.1:9000/v1/realtime?intent=transcription");
    // userEndedEditing returns no problem for the pasted endpoint; the base is rewritten, realtime
    // is ticked, and a status message is set.
    EXPECT_FALSE(form->userEndedEditing(kTranscriptionApiBase));
    EXPECT_EQ(form->text(kTranscriptionApiBase), "http://127.0.0.1:9000/v1");
    EXPECT_TRUE(box(*form, kRealtime).checked);
    EXPECT_EQ(form->controls().status, "已將 Realtime WebSocket 端點修正為 API 基底網址，並勾選「使用即時轉錄」。");
    // The persistence draft carries both the rewritten base and the ticked realtime switch.
    const auto draft = form->collectDraftForPersistence();
    EXPECT_TRUE(draft.enableRealtimeTranscription);
    EXPECT_EQ(draft.transcriptionApiBase, "http://127.0.0.1:9000/v1");
}

TEST_F(FormPanels, PastedWholeDocumentsAndTheirErrors) {
    auto form = formFor("---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\n---\nBody\n");
    form->userEditedBody("---\nQUILLORA_AIPROMPT_API_BASE: https://api.groq.com/openai/v1\n---\nPasted body\n");
    // collectDraft reads the pasted front matter and keeps only the body after it.
    auto draft = form->collectDraft();
    EXPECT_EQ(draft.aiPromptApiBase, "https://api.groq.com/openai/v1");
    EXPECT_EQ(draft.body, "Pasted body");
    // collectDraftForPersistence also applies the pasted document to the form: provider index 2,
    // the body alone, and the imported status.
    draft = form->collectDraftForPersistence();
    EXPECT_EQ(form->aiProviderIndex(), 2);
    EXPECT_EQ(form->controls().body, "Pasted body");
    EXPECT_EQ(form->controls().promptLabStatus, kImportedBeforeSaveStatus);

    // Front matter without the closing line makes collectDraft throw with that message, and the
    // form still counts as changed.
    form->userEditedBody("---\nQUILLORA_AIPROMPT_MODEL: x\nno end\n");
    std::string error;
    try {
        form->collectDraft();
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "貼上的 USER.md 前置設定缺少結束分隔線 ---");
    EXPECT_TRUE(form->hasUnsavedChanges());
}

TEST_F(FormPanels, NumericFieldRules) {
    struct Case {
        const char* key;
        const char* text;
        std::optional<std::string> message;
    };
    const std::optional<std::string> none;
    for (const auto& c :
         {Case{"QUILLORA_API_REQUEST_TIMEOUT_SECONDS", "  ", none},
          Case{"QUILLORA_API_REQUEST_TIMEOUT_SECONDS", " +5 ", none},
          Case{"QUILLORA_API_REQUEST_TIMEOUT_SECONDS", "300", none},
          Case{"QUILLORA_API_REQUEST_TIMEOUT_SECONDS", "4", "API 請求逾時（秒） 格式錯誤"},
          Case{"QUILLORA_API_REQUEST_TIMEOUT_SECONDS", "301", "API 請求逾時（秒） 格式錯誤"},
          Case{"QUILLORA_TOOL_CALL_LOOP_LIMIT", "1", none}, Case{"QUILLORA_TOOL_CALL_LOOP_LIMIT", "10", none},
          Case{"QUILLORA_TOOL_CALL_LOOP_LIMIT", "0", "工具迴圈上限 格式錯誤"},
          Case{"QUILLORA_TOOL_CALL_LOOP_LIMIT", "11", "工具迴圈上限 格式錯誤"},
          Case{"QUILLORA_OUTPUT_PREVIEW_DISPLAY_MS", "0", none},
          Case{"QUILLORA_OUTPUT_PREVIEW_DISPLAY_MS", "-5", "輸出預覽顯示時間(ms) 格式錯誤"},
          Case{"QUILLORA_CUSTOM_HOTKEY", "??", none}}) {
        SCOPED_TRACE(std::string(c.key) + " [" + c.text + "]");
        const auto problem = numericFieldProblem(c.key, c.text);
        // A problem is compared by its message, and no problem maps to nullopt.
        EXPECT_EQ(problem ? std::optional<std::string>(problem->message) : std::nullopt, c.message);
    }
    // informativeText gives the detail: one text for a negative value and another for a value that
    // is not a whole number.
    EXPECT_EQ(numericFieldProblem("QUILLORA_OUTPUT_PREVIEW_DISPLAY_MS", "-5")->informativeText,
              "輸出預覽顯示毫秒數不能小於 0：-5");
    EXPECT_EQ(numericFieldProblem("QUILLORA_OUTPUT_PREVIEW_DISPLAY_MS", "1.5")->informativeText,
              "輸出預覽顯示毫秒數必須是整數：1.5");
    // Typing marks without an alert; leaving the field reports the problem.
    auto form = formFor("Body\n");
    // 12 is above the loop limit's range.
    form->userEditedText("QUILLORA_TOOL_CALL_LOOP_LIMIT", "12");
    EXPECT_FALSE(field(*form, "QUILLORA_TOOL_CALL_LOOP_LIMIT").valid);
    // Ending the edit returns a problem with the same message numericFieldProblem gives.
    const auto problem = form->userEndedEditing("QUILLORA_TOOL_CALL_LOOP_LIMIT");
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->message, "工具迴圈上限 格式錯誤");
}

} // namespace
} // namespace quillora::test
