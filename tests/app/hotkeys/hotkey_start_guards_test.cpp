/*
 * Tests the guards that run before a recording starts: applying a configured default user prompt,
 * naming the first unresolved API-key credential of the selected prompt, and deciding whether the
 * start tone plays. The fixture builds paths under a fresh temporary directory, creates the local
 * directory and lets the prompt store write its defaults. Each effects() call hands the guards
 * callbacks that record info lines, errors, shown messages, menu refreshes and rollbacks in
 * fixture fields, and the credential callback answers with credentialsResolve_.
 */
#include "app/hotkeys/hotkey_start_guards.h"

#include "support/temp_dir.h"
#include "util/atomic_file.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillora::test {
namespace {

class StartGuards : public ::testing::Test {
protected:
    // paths_ must be declared after temp_, and store_ after paths_, because members initialize in
    // declaration order and each one uses the one before it.
    StartGuards() : paths_(pathsIn(temp_.path())), store_(paths_) {
        createOwnerOnlyDirectories(paths_.localDir);
        store_.ensureDefaults();
    }
    static QuilloraPaths pathsIn(const std::filesystem::path& base) {
        PathsEnvironment environment;
        environment.configBase = base;
        return QuilloraPaths::forEnvironment(environment);
    }
    PromptGuardEffects effects() {
        return {[this](const std::string& l) { info_.push_back(l); },
                [this](const std::string& l) { errors_.push_back(l); },
                [this](const std::string& m) { shown_.push_back(m); }, [this] { ++menus_; },
                [this](const std::optional<PromptOption>& rollback) {
                    // A rollback with no option is recorded as "-", which keeps it distinct from a
                    // named one.
                    rollbacks_.push_back(rollback ? rollback->displayName : "-");
                    return credentialsResolve_;
                }};
    }

    TempDir temp_;
    QuilloraPaths paths_;
    PromptStore store_;
    std::vector<std::string> info_, errors_, shown_, rollbacks_;
    int menus_ = 0;
    bool credentialsResolve_ = true;
};

TEST_F(StartGuards, DefaultPromptIsSelectedByTrimmedExactFileName) {
    writeFileAtomically(paths_.localDir / "USER-Mail.md", "Write mail.\n");
    // Leading spaces and the trailing space and newline are trimmed before the name is matched.
    EXPECT_TRUE(applyDefaultUserPromptForRecording("  USER-Mail.md \n", store_, effects()));
    EXPECT_EQ(store_.selectedPromptPath().filename(), "USER-Mail.md");
    ASSERT_EQ(info_.size(), 1u);
    // rfind at position 0 checks only the prefix, since the path that follows depends on the
    // temporary directory.
    EXPECT_EQ(info_[0].rfind("User prompt switched. source=recording default, displayName=Mail, path=", 0), 0u);
    // The credential check receives the previously selected prompt as its rollback target.
    EXPECT_EQ(rollbacks_, std::vector<std::string>{"主提示詞"});

    // Already selected: nothing changes, nothing is logged.
    EXPECT_TRUE(applyDefaultUserPromptForRecording("USER-Mail.md", store_, effects()));
    EXPECT_EQ(info_.size(), 1u);

    // A differently cased name is another file; the start stops with the coordinator's error.
    EXPECT_FALSE(applyDefaultUserPromptForRecording("user-mail.md", store_, effects()));
    EXPECT_EQ(shown_, std::vector<std::string>{"預設使用者提示不存在：user-mail.md"});
    EXPECT_EQ(store_.selectedPromptPath().filename(), "USER-Mail.md");

    // A missing credential of the new prompt stops the start.
    credentialsResolve_ = false;
    EXPECT_FALSE(applyDefaultUserPromptForRecording("USER.md", store_, effects()));
    // An empty default name skips the switch, so it succeeds even though credentials would not
    // resolve.
    EXPECT_TRUE(applyDefaultUserPromptForRecording("", store_, effects()));
}

TEST_F(StartGuards, TheFirstMissingCredentialOfTheSelectedPromptIsNamed) {
    const auto resolvesNone = [](const std::string&) { return false; };
    EXPECT_EQ(missingSelectedPromptCredential(store_, resolvesNone), std::nullopt); // the main prompt names none
    writeFileAtomically(paths_.localDir / "USER-Groq.md",
                        "---\nTRANSCRIPTION_API_BASE: https://api.groq.com/openai/v1\nTRANSCRIPTION_API_KEY_ENV: "
                        "GROQ_KEY\nAPI_BASE: https://api.openai.com/v1\nAIPROMPT_API_KEY_ENV: AI_KEY\n---\nHi\n");
    const auto options = store_.promptOptions();
    const auto groq =
        std::find_if(options.begin(), options.end(), [](const auto& o) { return o.displayName == "Groq"; });
    ASSERT_NE(groq, options.end());
    store_.selectPrompt(*groq);

    // With no variable resolving, the transcription key is reported before the AI prompt key.
    const auto first = missingSelectedPromptCredential(store_, resolvesNone);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "GROQ_KEY");
    EXPECT_EQ(first->operation, PromptAPIKeyOperation::transcription);
    // Once GROQ_KEY resolves, the next missing name is the AI prompt's.
    const auto second = missingSelectedPromptCredential(store_, [](const std::string& n) { return n == "GROQ_KEY"; });
    ASSERT_TRUE(second);
    EXPECT_EQ(second->name, "AI_KEY");
    EXPECT_EQ(second->operation, PromptAPIKeyOperation::aiPrompt);
    EXPECT_EQ(missingPromptAPIKeyCredentialName(store_, *groq, [](const std::string&) { return true; }), std::nullopt);
}

TEST_F(StartGuards, ToneIsSilencedOnlyBySettingsThatSaySo) {
    AppConfig quiet;
    quiet.recordingTone.disabled = true;
    EXPECT_FALSE(shouldPlayStartTone([&] { return quiet; }, store_));
    EXPECT_TRUE(shouldPlayStartTone([] { return AppConfig{}; }, store_));
    // A loader that throws still lets the tone play, so only an explicit disabled setting silences
    // it.
    EXPECT_TRUE(shouldPlayStartTone([]() -> AppConfig { throw std::runtime_error("bad file"); }, store_));
}

} // namespace
} // namespace quillora::test
