/*
 * Tests how the student account coordinator moves between the hosted provider and the user's own
 * provider, and how turning sync on or off behaves. Each test seeds the saved account state with
 * writeState and the local settings with writeSettings, then queues server replies on peer_. It
 * then builds a coordinator with make() and drives it until settle reports no running operation.
 * Results are read back through settings(), savedState(), the fixture's change counters, and a
 * CredentialStore built over the same secret store the coordinator uses.
 */
#include "account_fixture.h"

namespace quillora {
namespace {

using test::FakeReply;

class ProviderTest : public test::AccountFixture {
protected:
    // Built fresh on each call over whatever store_ holds at that moment, so it sees the store
    // that each loop pass below puts in place.
    CredentialStore keys() const {
        return CredentialStore(KeychainSecretStore(store_, kKeyService), config() / "credentials.json");
    }
    // Names the user's own key and turns realtime transcription, local assist and the AI prompt
    // off. It serves both as the settings that get replaced and as the result expected after
    // switching back.
    static AppConfig ownProvider() {
        AppConfig own;
        own.openAi.apiBase = "https://api.openai.com/v1";
        own.openAi.credentialName = "OPENAI_API_KEY";
        own.transcription.realtime.enabled = false;
        own.transcription.localAssist.enabled = false;
        own.aiPrompt.enabled = false;
        own.aiPrompt.modelEffort = "high";
        return own;
    }
};

TEST_F(ProviderTest, AFailedSettingsWritePutsThePreviousKeyBack) {
    // Runs once with a hosted key already stored and once with none, so the rollback must either
    // restore the old value or leave no key behind.
    for (const std::optional<std::string>& previous :
         {std::optional<std::string>("sk-previous-hosted-key"), std::optional<std::string>()}) {
        SCOPED_TRACE(previous.value_or("(no key before)"));
        // A new store and no credentials file, so the second pass cannot see the key written in
        // the first.
        store_ = std::make_shared<test::InMemorySecretStore>();
        std::filesystem::remove(config() / "credentials.json");
        if (previous)
            keys().saveSecret("NORVALE_LEARN_API_KEY", "諾維教育訓練", *previous);
        signedIn();
        writeState(R"({"syncEnabled":false,"pendingSetup":true})");
        // The settings file cannot be replaced: a folder stands where it belongs.
        std::filesystem::create_directories(paths_.localSettings);
        peer_.replyOnce(200, bootstrapJSON());
        auto account = make();
        const auto result = sync(*account);
        ASSERT_TRUE(result.error);
        // After the failed write the key equals what was there before: the old key, or no value at
        // all.
        EXPECT_EQ(keys().getSecret("NORVALE_LEARN_API_KEY"), previous);
        // pendingSetup stays set, so the setup is still owed after the failure.
        EXPECT_TRUE(savedState().pendingSetup);
        // Removes the blocking folder so the next pass starts with a writable settings path.
        std::filesystem::remove_all(paths_.localSettings);
    }
}

TEST_F(ProviderTest, UsingTheHostedProviderKeepsTheOwnOneOnceAndRunsTheSetup) {
    signedIn();
    writeState(R"({"syncEnabled":false,"pendingSetup":false})");
    writeSettings(ownProvider());
    // Two bootstrap replies, one for each of the two switches below that are settled.
    peer_.replyOnce(200, bootstrapJSON()).thenReply(200, bootstrapJSON());
    auto account = make();
    account->useStudentProvider();
    ASSERT_TRUE(settle(*account));
    EXPECT_EQ(settings().openAi.credentialName, "NORVALE_LEARN_API_KEY");
    ASSERT_TRUE(account->state().byok);
    // byok holds the encoded own configuration that was active before the first switch.
    const auto backup = *account->state().byok;
    EXPECT_EQ(decodeAppConfig(backup).openAi.credentialName, "OPENAI_API_KEY");

    // Already on the hosted provider: the backup of the own one stays.
    account->useStudentProvider();
    ASSERT_TRUE(settle(*account));
    // The second switch left the backup alone rather than overwriting it with the hosted settings.
    EXPECT_EQ(*account->state().byok, backup);

    // While a sign-in waits for the browser nothing happens at all.
    account->login();
    // Snapshots the change count and status so the call made during the pending sign-in can be
    // shown to alter neither.
    const int changes = changes_;
    const std::string status = account->status();
    account->useStudentProvider();
    EXPECT_EQ(changes_, changes);
    EXPECT_EQ(account->status(), status);
    EXPECT_FALSE(account->isOperationRunning());
}

TEST_F(ProviderTest, SwitchingBackRestoresTheWholeOwnSectionsOrSaysWhyNot) {
    signedIn();
    writeState(R"({"syncEnabled":true,"pendingSetup":false})");
    auto account = make();
    // With no byok backup in the state there is nothing to restore, so the call only sets a
    // status.
    account->useBYOK();
    EXPECT_EQ(account->status(), "請在偏好設定選擇提供者並輸入自己的金鑰。");

    // The saved state now carries the own configuration under "byok", with pendingSetup still set.
    writeState(std::string(R"({"syncEnabled":true,"pendingSetup":true,"byok":)") +
               encodeAppConfig(ownProvider()).dump() + "}");
    AppConfig hosted;
    hosted.openAi.credentialName = "NORVALE_LEARN_API_KEY";
    // Only the hosted side sets a temperature, so the check below shows the whole aiPrompt section
    // is replaced rather than merged.
    hosted.aiPrompt.temperature = 0.7;
    writeSettings(hosted);
    account = make();
    // With canApply_ false the coordinator refuses and leaves the hosted credential in the
    // settings.
    canApply_ = false;
    account->useBYOK();
    EXPECT_EQ(account->status(), "關閉設定編輯視窗後可切換提供者。");
    EXPECT_EQ(settings().openAi.credentialName, "NORVALE_LEARN_API_KEY");

    canApply_ = true;
    account->useBYOK();
    EXPECT_EQ(account->status(), "已切換回自己的提供者與金鑰；帳號同步持續運作。");
    const AppConfig restored = settings();
    EXPECT_EQ(restored.openAi, ownProvider().openAi);
    EXPECT_EQ(restored.transcription, ownProvider().transcription);
    EXPECT_EQ(restored.aiPrompt, ownProvider().aiPrompt) << "the whole section, temperature included";
    EXPECT_FALSE(savedState().pendingSetup);
    EXPECT_TRUE(savedState().byok);
    // Exactly one settings write across both calls, so the refused attempt wrote nothing.
    EXPECT_EQ(settingsChanges_, 1);
}

TEST_F(ProviderTest, SwitchingSyncOnStartsARunAndOffKeepsTheSettings) {
    signedIn();
    writeState(R"({"syncEnabled":true,"pendingSetup":false})");
    auto account = make();
    // Turning sync off saves the flag and starts no run.
    account->setSyncEnabled(false);
    EXPECT_EQ(account->status(), "已關閉自動同步，本機設定保留。");
    EXPECT_FALSE(savedState().syncEnabled);
    EXPECT_FALSE(account->isOperationRunning());

    peer_.replyOnce(200, bootstrapJSON());
    account->setSyncEnabled(true);
    EXPECT_TRUE(savedState().syncEnabled);
    EXPECT_TRUE(account->isOperationRunning());
    ASSERT_TRUE(settle(*account));
    EXPECT_NE(account->status(), "已開啟自動同步。") << "the run's own status replaces the line";
}

} // namespace
} // namespace quillora
