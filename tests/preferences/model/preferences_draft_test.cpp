/*
 * Tests the preferences draft. It builds an AppConfig from form values over loaded settings and
 * validates fields in a fixed order. It shows stored hotkeys with this keyboard's key names, signs
 * connection settings, and writes settings while keeping JSON keys it does not know.
 */
#include "preferences/model/preferences_draft.h"

#include "config/app_config_json.h"
#include "config/hotkeys.h"
#include "support/failure_of.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"
#include "util/json_writer.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using test::failureOf;

// A valid OpenAI form that each test changes one field of.
PreferencesFormValues openAiForm() {
    PreferencesFormValues form;
    form.preset = SetupProviderPreset::openAi;
    form.apiBase = "https://api.openai.com/v1";
    form.credentialName = "OPENAI_API_KEY";
    form.transcriptionModel = "gpt-transcribe";
    form.languageText = "自動偵測";
    form.aiPromptModel = "gpt-4.1-mini";
    form.timeoutText = "30";
    form.recordingHotkeyText = "Right Alt";
    form.longRecordingHotkeyText = "Fn+Right Alt";
    return form;
}

// The loader returns the given config. The credential resolver makes up a key from the credential
// name, so a test can see which name was looked up.
AppConfig draft(const PreferencesFormValues& form, AppConfig loaded = {}) {
    return draftPreferencesConfig(
        form, [&] { return loaded; }, [](const std::string& name) { return "sk-made-up-for-" + name; });
}

// Each case breaks one or two fields of the valid form. The first breaks both the recording key
// and the base, showing that the hotkey check runs before the base check.
TEST(PreferencesDraft, ChecksInTheirOrder) {
    struct Case {
        const char* name;
        std::function<void(PreferencesFormValues&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"bad recording key wins over an empty base",
         [](auto& f) {
             f.recordingHotkeyText = "Nope";
             f.apiBase = "";
         },
         "錄音快捷鍵設定無效。\n\n請按「錄製」後按下想使用的單一按鍵，或輸入例如 "
         "Right Alt、Left Alt、F18、F19、Space、"
         "KeyCode:123。"},
        {"bad long-recording key", [](auto& f) { f.longRecordingHotkeyText = "Cmd+Nope"; },
         "長錄音快捷鍵設定無效。\n\n請使用單鍵或組合鍵，例如 Q、Space、Right Alt、Fn+Right Alt、Ctrl+Shift+Space "
         "或 F18。"},
        {"equal keys", [](auto& f) { f.longRecordingHotkeyText = "Right Alt"; },
         "長錄音快捷鍵不能與錄音快捷鍵完全相同；加入額外修飾鍵後可以共存。"},
        {"result paste", [](auto& f) { f.resultPasteHotkeyText = "V"; },
         "貼上最後結果快捷鍵設定無效。\n\n請留空，或輸入例如 Ctrl+Alt+V、Ctrl+Shift+F12、F19。"},
        {"empty base", [](auto& f) { f.apiBase = "  "; }, "API 基底網址不可空白。"},
        {"empty model", [](auto& f) { f.transcriptionModel = ""; }, "轉錄模型不可空白。"},
        {"empty AI model", [](auto& f) { f.aiPromptModel = ""; }, "AI 提示模型不可空白。"},
        {"timeout abc", [](auto& f) { f.timeoutText = "abc"; },
         "LLM API 逾時 (秒) 設定無效。\n\nLLM API timeout must be an integer: abc"},
        {"timeout 4", [](auto& f) { f.timeoutText = "4"; },
         "LLM API 逾時 (秒) 設定無效。\n\nLLM API timeout must be between 5 and 300 seconds: 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = openAiForm();
        c.change(form);
        // failureOf returns the message the draft throws, compared with the whole expected text.
        EXPECT_EQ(failureOf([&] { draft(form); }), c.message);
    }
    // No model is needed under the on-device engine.
    auto onDevice = openAiForm();
    onDevice.engine = TranscriptionEngine::appleSpeechAnalyzer;
    onDevice.transcriptionModel = "";
    EXPECT_NO_THROW(draft(onDevice));
}

TEST(PreferencesDraft, ResultPasteHotkeys) {
    // The paste chord is checked against a right-Option recording key and the Ctrl+Shift+Space
    // long-recording chord.
    const RecordingHotkey rightOption = RecordingHotkey::rightOption();
    const auto longDefault = *parseLongRecordingHotkey("Ctrl+Shift+Space");
    const std::string m1 = "貼上最後結果快捷鍵設定無效。\n\n請留空，或輸入例如 Ctrl+Alt+V、Ctrl+Shift+F12、F19。";
    const std::string m2 = "貼上最後結果快捷鍵不能與錄音快捷鍵使用同一個主鍵。";
    const std::string m3 = "貼上最後結果快捷鍵不能與長錄音快捷鍵相同。";
    const std::string m4 = "貼上最後結果快捷鍵不能使用常見貼上快捷鍵，例如 Super+V、Super+Shift+V 或 Ctrl+V。";
    // Insert is stored as the Help key.
    struct Case {
        const char* text;
        std::string want; // stored text, or the message
        bool fails;
    };
    // Common paste chords fail under any modifier spelling, including Shift+Insert. Cmd with Ctrl
    // or Option plus V is allowed, and a bare V is invalid. Ctrl+RightOption reuses the recording
    // key's main key, and the long chord cannot be reused. Spaces are trimmed, Alt is stored as
    // Option, and blank stores empty.
    const Case cases[] = {
        {"Cmd+V", m4, true},
        {"Cmd+Shift+V", m4, true},
        {"Super+Shift+V", m4, true},
        {"Fn+Cmd+V", m4, true},
        {"Ctrl+V", m4, true},
        {"Ctrl+Shift+V", m4, true},
        {"Shift+Insert", m4, true},
        {"Cmd+Ctrl+V", "Cmd+Ctrl+V", false},
        {"Cmd+Option+V", "Cmd+Option+V", false},
        {"V", m1, true},
        {"F19", "F19", false},
        {"Ctrl+RightOption", m2, true},
        {"Shift+Ctrl+Space", m3, true},
        {" Ctrl+Alt+V ", "Ctrl+Option+V", false},
        {"  ", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.fails)
            EXPECT_EQ(failureOf([&] { selectedResultPasteHotkey(c.text, rightOption, longDefault); }), c.want);
        else
            EXPECT_EQ(selectedResultPasteHotkey(c.text, rightOption, longDefault), c.want);
    }
}

TEST(PreferencesDraft, HotkeyFieldsShowThisKeyboardsKeyNames) {
    struct Case {
        int field;
        const char* stored;
        const char* shown;
    };
    // Field 0 is the recording key and field 1 the long-recording chord, as used below. Option
    // shows as Alt and Command as Super. KeyCode forms, empty text and unknown names pass through
    // unchanged.
    const Case cases[] = {
        {0, "RightOption", "Right Alt"},
        {0, "LeftOption", "Left Alt"},
        {0, "RightCommand", "Right Super"},
        {0, "LeftCommand", "Left Super"},
        {0, "KeyCode:200", "KeyCode:200"},
        {1, "Fn+RightOption", "Fn+Right Alt"},
        {1, "Fn+Cmd+Ctrl+Option+Shift+RightBracket", "Fn+Super+Ctrl+Alt+Shift+Right Bracket"},
        {2, "Cmd+Option+V", "Super+Alt+V"},
        {2, "Ctrl+LeftCommand", "Ctrl+Left Super"},
        {2, "", ""},
        {2, "Nope+V", "Nope+V"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(hotkeyFieldText(c.field, c.stored), c.shown);
    }
}

// Whatever a field shows reads back as the hotkey it was filled from, so an unchanged field stores what it held.
TEST(PreferencesDraft, EveryHotkeyShownReadsBackAsItself) {
    // For each key code 0 to 255 and all 32 combinations of the five modifier flags, the shown
    // text must parse back to the same hotkey. It must also never use the names Option, Cmd or
    // Command.
    for (KeyCode code = 0; code <= 255; ++code) {
        SCOPED_TRACE(code);
        const RecordingHotkey key = recordingHotkeyFromKeyCode(code);
        const std::string keyShown = hotkeyFieldText(0, key.rawValue());
        EXPECT_EQ(parseRecordingHotkey(keyShown), key) << keyShown;
        for (int flags = 0; flags < 32; ++flags) {
            const auto chord = parseLongRecordingHotkey(
                formatCapturedLongRecordingHotkeyValue(code, flags & 1, flags & 2, flags & 4, flags & 8, flags & 16));
            if (!chord)
                continue; // a modifier with only its own kind held
            const std::string shown = hotkeyFieldText(1, chord->rawValue);
            EXPECT_EQ(parseLongRecordingHotkey(shown), chord) << shown;
            for (const char* other : {"Option", "Cmd", "Command"})
                EXPECT_EQ(shown.find(other), std::string::npos) << shown;
        }
    }
}

TEST(PreferencesDraft, BuildsOverTheLocalSettingsAndKeepsWhatTheFormDoesNotShow) {
    // The loaded settings hold values the form does not show, plus per-service bases and
    // credential names.
    AppConfig loaded;
    loaded.openAi.apiBase = "https://api.openai.com/v1";
    loaded.transcription.apiBase = "https://example.invalid/v1";
    loaded.transcription.credentialName = "OLD";
    loaded.aiPrompt.credentialName = "OLD";
    loaded.aiPrompt.model = "gpt-4.1-mini";
    loaded.aiPrompt.modelEffort = "high";
    loaded.aiPrompt.temperature = 0.25;
    loaded.outputPreviewDisplayMs = 5000;
    loaded.input.audioInputDeviceID = "alsa_input.usb";
    loaded.transcription.realtime.enabled = true;

    auto form = openAiForm();
    form.languageText = "English";
    form.resultPasteHotkeyText = "ctrl+alt+v";
    AppConfig result = draft(form, loaded);
    // The form's credential is resolved into the shared OpenAI settings. Per-service bases and
    // credential names are cleared, while device, temperature and effort are kept.
    EXPECT_EQ(result.openAi.credentialName, "OPENAI_API_KEY");
    EXPECT_EQ(result.openAi.apiKey, "sk-made-up-for-OPENAI_API_KEY");
    EXPECT_EQ(result.transcription.apiBase, "");
    EXPECT_EQ(result.transcription.credentialName, "");
    EXPECT_EQ(result.aiPrompt.credentialName, "");
    // The language text "English" is stored as the code "en".
    EXPECT_EQ(result.transcription.language, "en");
    EXPECT_EQ(result.input.resultPasteHotkey, "Ctrl+Option+V");
    EXPECT_EQ(result.input.audioInputDeviceID, "alsa_input.usb");
    EXPECT_EQ(result.aiPrompt.temperature, 0.25);
    EXPECT_EQ(result.aiPrompt.modelEffort, "high");
    EXPECT_FALSE(result.transcription.realtime.enabled); // a batch model
    EXPECT_EQ(result.outputPreviewDisplayMs, 5000);      // the box off keeps a stored preview time

    // Effort survives a model name differing only in case, and is dropped for a different model.
    form.aiPromptModel = "GPT-4.1-MINI";
    EXPECT_EQ(draft(form, loaded).aiPrompt.modelEffort, "high"); // letter case only
    form.aiPromptModel = "gpt-5";
    EXPECT_EQ(draft(form, loaded).aiPrompt.modelEffort, "");

    // Auto-hide stores 0. Turning it off again from a stored 0 restores 3000 instead of keeping 0.
    form.autoHideHUD = true;
    EXPECT_EQ(draft(form, loaded).outputPreviewDisplayMs, 0);
    loaded.outputPreviewDisplayMs = 0;
    form.autoHideHUD = false;
    EXPECT_EQ(draft(form, loaded).outputPreviewDisplayMs, 3000); // on -> off

    // The on-device preset uses a local base with no credential or key. The model and engine
    // switch to on-device, and the language comes from the on-device language field.
    auto onDevice = openAiForm();
    onDevice.preset = SetupProviderPreset::appleFoundation;
    onDevice.languageText = "";
    onDevice.appleTranscriptionLanguage = "ja_JP";
    const AppConfig local = draft(onDevice, loaded);
    EXPECT_EQ(local.openAi.apiBase, "apple-foundation://on-device");
    EXPECT_EQ(local.openAi.credentialName, "");
    EXPECT_EQ(local.openAi.apiKey, "");
    EXPECT_EQ(local.aiPrompt.model, "apple-foundation");
    EXPECT_EQ(local.transcription.engine, TranscriptionEngine::appleSpeechAnalyzer);
    EXPECT_EQ(local.transcription.language, "ja_JP");
}

TEST(PreferencesDraft, ConnectionSignature) {
    AppConfig config;
    config.openAi.apiBase = "https://api.openai.com/v1";
    config.openAi.credentialName = "OPENAI_API_KEY";
    config.openAi.apiKey = "sk-never-in-the-signature";
    config.aiPrompt.temperature = 1;
    const std::string signature = connectionTestSignature(config);
    // Fields are joined by 0x1f unit separators and the API key is left out. Unset fields come
    // from AppConfig defaults, and temperature prints with a decimal, so 1 becomes "1.0".
    EXPECT_EQ(signature, "https://api.openai.com/v1\x1fOPENAI_API_KEY\x1f"
                         "30\x1fRemote\x1fgpt-transcribe\x1f\x1f"
                         "gpt-4.1-mini\x1f\x1f"
                         "1.0\x1f"
                         "10");
    config.aiPrompt.temperature = 0.1;
    // 0.1 prints as "0.1" between separators, with no padding.
    EXPECT_NE(connectionTestSignature(config).find("\x1f"
                                                   "0.1\x1f"),
              std::string::npos);
}

// A save replaces what this program knows and keeps what it does not (another version's keys), at every level.
TEST(PreferencesSettingsWrite, KeysThisProgramDoesNotKnowAreKept) {
    test::TempDir dir;
    const auto file = dir / "appsettings.Local.json";
    // The existing file holds unknown keys at top level and inside Input, plus a plain API key and
    // a PromptContext key. Only the unknown ones are expected to survive next to the encoded
    // config.
    writeFileAtomically(file, R"({"FutureSection":{"Level":2},"Input":{"FutureKey":[1,2],"RecordingHotkey":"F18"},
                                   "OpenAI":{"ApiKey":"sk-made-up-plain","ApiBase":"https://old.example/v1"},
                                   "PromptContext":{"IncludeActiveAppName":true}})");
    AppConfig config;
    config.openAi.apiBase = "https://api.openai.com/v1";
    config.input.recordingHotkey = RecordingHotkey::rightOption();
    writePreferencesSettings(config, file);
    const auto written = nlohmann::json::parse(readFile(file));
    nlohmann::json expected = encodeAppConfig(config);
    expected["FutureSection"] = {{"Level", 2}};
    expected["Input"]["FutureKey"] = {1, 2};
    EXPECT_EQ(written, expected); // no plain key and no legacy key come back
    // Written as pretty-printed JSON, byte for byte.
    EXPECT_EQ(readFile(file), toJsonText(expected, kPrettyJson));

    // When the existing file is not JSON, the write still succeeds and stores the encoded config
    // alone.
    writeFileAtomically(file, "{ not json");
    writePreferencesSettings(config, file);
    EXPECT_EQ(nlohmann::json::parse(readFile(file)), encodeAppConfig(config));
}

} // namespace
} // namespace quillora
