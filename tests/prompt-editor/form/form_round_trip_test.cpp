/*
 * Checks that the prompt form loads a document into its controls and collects it back, differing
 * from the parser's own round trip only by a named list of changes. Each corpus case pairs a
 * document with the Normalisation records that explain those differences. The test compares both
 * sides as multisets of lines, so line order is ignored but a repeated line counts each time.
 * Further cases cover numeric fields the form refuses, a front matter the parser rejects, and a
 * structured-output line that survives a save although no control shows it.
 */
#include "form_fixture.h"
#include "prompt-editor/form/every_key_document.h"

#include "prompts/user_prompt_document_draft.h"

#include "util/text.h"
#include "support/build_paths.h"

#include <set>

namespace quillora::test {
namespace {

// An empty subclass, so these tests share FormFixture's setup under their own suite name.
class FormRoundTrip : public FormFixture {};

// Reads the USER.md shipped with the test resources, so the first case follows whatever that file
// holds.
std::string shippedUserPrompt() {
    return readFile(std::filesystem::path(QUILLORA_TEST_RESOURCES) / "prompts" / "USER.md");
}

// What the form changes on the way from a document to the controls and back, each with its reason.
struct Normalisation {
    // Lines the parser's round trip writes and the form leaves out; each must be present once for
    // every time it is listed here.
    std::vector<std::string> dropped;
    // Lines the form writes that the parser's round trip does not.
    std::vector<std::string> added;
    // Shown as a trace message while the record is applied, so a failure states why the difference
    // was expected.
    const char* reason;
};
// Listed by every case except the custom realtime base and the on-device engine, whose collected
// drafts must keep these three lines.
const Normalisation kRealtimeDefaultsDropped{
    {"QUILLORA_REALTIME_TURN_DETECTION: server_vad", "QUILLORA_REALTIME_VAD_PREFIX_PADDING_MS: 300",
     "QUILLORA_REALTIME_VAD_SILENCE_DURATION_MS: 500"},
    {},
    "a transcription side without realtime resets the realtime fields (the parsed draft holds them as defaults)"};
// Used by every case but "every key", so only that document collects without this extra conversion
// line.
const Normalisation kConversionWritten{
    {},
    {"QUILLORA_OUTPUT_CHINESE_CONVERSION: Traditional"},
    "the conversion pop-up has no item that follows the settings; its first item stands for Traditional"};
// Expected only for the three cases that set a transcription API base.
const Normalisation kEngineInferred{{},
                                    {"QUILLORA_TRANSCRIPTION_ENGINE: Remote"},
                                    "a document that overrides cloud transcription shows the cloud engine, explicitly"};
// Only the "unknown lines" case has an AI model with no AI base, so only it loses its model line.
const Normalisation kAiSideFollowsSettings{{"QUILLORA_AIPROMPT_MODEL: gpt-5.5"},
                                           {},
                                           "without an AI base the AI provider is 0, which follows the settings for "
                                           "base, key, model and effort alike"};

struct Case {
    const char* name;
    std::string document;
    // Applied in order, and a dropped line must still be in the expected set when its record is
    // reached.
    std::vector<const Normalisation*> normalisations;
};

// Built on the first call and kept for the rest of the run; the shipped file is read at that
// moment.
const std::vector<Case>& corpus() {
    // The "unknown lines" case carries a key with no control and no record for it, so the form
    // must treat that line exactly as the parser's round trip does.
    static const std::vector<Case> cases{
        {"shipped USER.md", shippedUserPrompt(), {&kRealtimeDefaultsDropped, &kConversionWritten}},
        {"every key", kEveryKey, {}},
        {"unknown lines",
         "---\nQUILLORA_AIPROMPT_MODEL: gpt-5.5\nMY_TEAM_SETTING: blue\n---\nBody\n",
         {&kRealtimeDefaultsDropped, &kConversionWritten, &kAiSideFollowsSettings}},
        {"structured output on",
         "---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\nQUILLORA_AIPROMPT_MODEL: gpt-5.5\n"
         "QUILLORA_ENABLE_STRUCTURED_OUTPUT: true\n---\nBody\n",
         {&kRealtimeDefaultsDropped, &kConversionWritten}},
        {"structured output off",
         "---\nQUILLORA_ENABLE_STRUCTURED_OUTPUT: false\n---\nBody\n",
         {&kRealtimeDefaultsDropped, &kConversionWritten}},
        {"IncludeClipboard true",
         "---\nIncludeClipboard: true\n---\nBody\n",
         {&kRealtimeDefaultsDropped, &kConversionWritten}},
        {"IncludeClipboard false",
         "---\nIncludeClipboard: false\n---\nBody\n",
         {&kRealtimeDefaultsDropped, &kConversionWritten}},
        {"realtime options on a custom base",
         "---\nQUILLORA_TRANSCRIPTION_API_BASE: http://127.0.0.1:8080/v1\nQUILLORA_TRANSCRIPTION_API_KEY_ENV: EMPTY\n"
         "QUILLORA_TRANSCRIPTION_MODEL: local-stream\nQUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true\n"
         "QUILLORA_REALTIME_TURN_DETECTION: manual\nQUILLORA_REALTIME_NOISE_REDUCTION: far_field\n---\nBody\n",
         {&kConversionWritten, &kEngineInferred}},
        {"Azure base",
         "---\nQUILLORA_TRANSCRIPTION_API_BASE: https://myres.cognitiveservices.azure.com/\n"
         "QUILLORA_TRANSCRIPTION_MODEL: mai-transcribe-2\n---\nBody\n",
         {&kRealtimeDefaultsDropped, &kConversionWritten, &kEngineInferred}},
        {"Norvale bases",
         "---\nQUILLORA_TRANSCRIPTION_API_BASE: https://api.norvalelearn.com/v1\n"
         "QUILLORA_TRANSCRIPTION_MODEL: norvale-transcribe\nQUILLORA_AIPROMPT_API_BASE: "
         "https://api.norvalelearn.com/v1\n"
         "QUILLORA_AIPROMPT_MODEL: norvale-revise-1\n---\nBody\n",
         {&kRealtimeDefaultsDropped, &kConversionWritten, &kEngineInferred}},
        {"custom AI base without correction",
         "---\nQUILLORA_AIPROMPT_API_BASE: http://127.0.0.1:1234/v1\nQUILLORA_AIPROMPT_MODEL: llama3\n"
         "QUILLORA_ENABLE_AI_CORRECTION: false\nQUILLORA_ENABLE_STREAMING_OUTPUT: true\n---\nBody\n",
         {&kRealtimeDefaultsDropped, &kConversionWritten}},
        {"on-device engine and model",
         "---\nQUILLORA_TRANSCRIPTION_ENGINE: AppleSpeechAnalyzer\nQUILLORA_TRANSCRIPTION_LANGUAGE: en_US\n"
         "QUILLORA_AIPROMPT_API_BASE: apple-foundation://on-device\nQUILLORA_AIPROMPT_MODEL: "
         "apple-foundation\n---\nBody\n",
         {&kConversionWritten}},
    };
    return cases;
}

// Splits on '\n' into a multiset, so two documents that differ only in line order compare equal.
std::multiset<std::string> linesOf(const std::string& text) {
    std::multiset<std::string> lines;
    for (const auto& line : split(text, '\n'))
        lines.insert(line);
    return lines;
}

TEST_F(FormRoundTrip, DocumentsComeBackAsTheyWereParsed) {
    for (const auto& c : corpus()) {
        SCOPED_TRACE(c.name);
        auto form = formFor(c.document);
        // The baseline is the parser's parse-then-serialise output, not the raw text, so
        // formatting the parser changes is not charged to the form.
        const auto parsed = linesOf(serializeUserPromptDocumentDraft(parseUserPromptDocumentDraft(c.document)));
        auto want = parsed;
        for (const auto* normalisation : c.normalisations) {
            SCOPED_TRACE(normalisation->reason);
            for (const auto& line : normalisation->dropped) {
                // ASSERT rather than EXPECT, because erasing find's end() result is undefined; the
                // failure returns from the whole test, not just this case.
                ASSERT_TRUE(want.contains(line)) << line;
                // Erasing through find removes a single copy, where erase(line) would remove every
                // duplicate.
                want.erase(want.find(line));
            }
            for (const auto& line : normalisation->added)
                want.insert(line);
        }
        const std::string collected = serializeUserPromptDocumentDraft(form->collectDraft());
        EXPECT_EQ(linesOf(collected), want) << collected;
        // Loading is no edit, and it writes nothing.
        EXPECT_FALSE(form->hasUnsavedChanges());
        // The document at USER-test.md must be unchanged byte for byte, so loading neither rewrote
        // nor normalised the file.
        EXPECT_EQ(readFile(paths_.localDir / "USER-test.md"), c.document);
        // The form keeps the exact source text, not the serialised draft.
        EXPECT_EQ(form->loadedSourceDocument(), c.document);
    }
}

TEST_F(FormRoundTrip, RefusedNumbersLoadMarkedAsWritten) {
    struct Case {
        const char* key;
        const char* value;
    };
    // Each pair puts one refused value into an otherwise valid front matter; the effort and hotkey
    // lines show that the other fields still load.
    for (const auto& [key, value] :
         {Case{"QUILLORA_TOOL_CALL_LOOP_LIMIT", "99"}, Case{"QUILLORA_TOOL_CALL_LOOP_LIMIT", "abc"},
          Case{"QUILLORA_API_REQUEST_TIMEOUT_SECONDS", "4"}, Case{"QUILLORA_OUTPUT_PREVIEW_DISPLAY_MS", "-1"}}) {
        SCOPED_TRACE(std::string(key) + ": " + value);
        auto form = formFor(std::string("---\nQUILLORA_AIPROMPT_MODEL_EFFORT: high\n") + key + ": " + value +
                            "\nQUILLORA_CUSTOM_HOTKEY: J\n---\nBody\n");
        // Only the field named by key is invalid, so the refusal does not spread to the other
        // fields.
        for (const auto& [name, field] : form->controls().textFields)
            EXPECT_EQ(field.valid, name != key) << name;
        // The refused text is shown as it was written rather than replaced.
        EXPECT_EQ(form->controls().textFields.at(key).text, value);
        // The hotkey is written as J and loads as j, so other fields are still normalised on load
        // while the refused one is not.
        EXPECT_EQ(form->controls().textFields.at("QUILLORA_CUSTOM_HOTKEY").text, "j");
        EXPECT_EQ(form->controls().body, "Body");
        // Saving would refuse it, so the form counts as changed until it is mended.
        EXPECT_TRUE(form->hasUnsavedChanges());
        // Clearing the field mends it, because an empty text counts as valid.
        form->userEditedText(key, "");
        EXPECT_TRUE(form->controls().textFields.at(key).valid);
    }
}

TEST_F(FormRoundTrip, AFrontMatterThatDoesNotParseFailsToLoadAndLeavesTheFile) {
    const std::string document = "---\nQUILLORA_INPUT_MODE: Telepathy\n---\nBody\n";
    writeFileAtomically(paths_.localDir / "USER-bad.md", document);
    auto form = makeForm("USER-bad.md");
    std::string error;
    try {
        // The error is caught so the test can compare it with the parser's own message and then
        // inspect the form.
        form->populate();
    } catch (const std::exception& e) {
        error = e.what();
    }
    std::string parserError;
    try {
        parseUserPromptDocumentDraft(document);
    } catch (const std::exception& e) {
        parserError = e.what();
    }
    // Without this check, the test would pass if neither call threw and both messages stayed
    // empty.
    EXPECT_FALSE(parserError.empty());
    EXPECT_EQ(error, parserError);
    EXPECT_EQ(readFile(paths_.localDir / "USER-bad.md"), document);
    // A failed load records no source document.
    EXPECT_EQ(form->loadedSourceDocument(), "");
}

TEST_F(FormRoundTrip, SavingKeepsAStructuredOutputLineTheEditorHasNoControlFor) {
    auto form = formFor("---\nQUILLORA_ENABLE_STRUCTURED_OUTPUT: false\n---\nBody\n");
    form->userEditedBody("New body");
    // This is the draft a save uses. The line must survive here because the draft keeps both the
    // false value and the flag that it was written explicitly.
    const auto draft = form->collectDraftForPersistence();
    EXPECT_FALSE(draft.enableStructuredOutput);
    EXPECT_TRUE(draft.enableStructuredOutputExplicit);
    // The serialised text itself must contain the line, not just the draft's fields.
    EXPECT_NE(serializeUserPromptDocumentDraft(draft).find("QUILLORA_ENABLE_STRUCTURED_OUTPUT: false"),
              std::string::npos);
}

} // namespace
} // namespace quillora::test
