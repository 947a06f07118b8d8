/*
 * Tests the API-key controls on both sides of the prompt editor form. It covers the pop-up's items
 * and their order, how a written name maps to a selected item, per-provider memory of choices,
 * generated names for custom bases, typed keys held in memory, and the key lookup done before a
 * run. Each test saves secrets through the fixture's credential store, then builds a form from a
 * document whose front matter picks the base and the key name.
 */
#include "form_fixture.h"

#include "credentials/provider_credential_memory.h"
#include "prompt-editor/form/prompt_editor_tables.h"
#include "support/failure_of.h"

namespace quillora::test {
namespace {

class FormKeys : public FormFixture {
protected:
    // Flattens a pop-up to its titles, with separators as "---", so one comparison checks the
    // whole layout.
    static std::vector<std::string> titles(const FormPopup& popup) {
        std::vector<std::string> list;
        for (const auto& item : popup.items)
            list.push_back(item.separator ? "---" : item.title);
        return list;
    }
    // Both sides use the OpenAI base; the transcription side names zeta and the AI side names
    // Alpha.
    const std::string kOpenAiBoth =
        "---\nQUILLORA_TRANSCRIPTION_API_BASE: https://api.openai.com/v1\n"
        "QUILLORA_TRANSCRIPTION_API_KEY_ENV: zeta\nQUILLORA_TRANSCRIPTION_MODEL: whisper-1\n"
        "QUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\n"
        "QUILLORA_AIPROMPT_API_KEY_ENV: Alpha\n---\nBody\n";
};

TEST_F(FormKeys, PopupOffersTheProvidersKeysInOrder) {
    storeKey("zeta", "sk-z");
    storeKey("Alpha", "sk-a");
    storeKey("OPENAI_API_KEY", "sk-o");
    storeKey("GEMINI_API_KEY", "sk-g");
    auto form = formFor(kOpenAiBoth);
    // GEMINI_API_KEY is stored but not offered under an OpenAI base. The provider's own key leads,
    // the other stored names follow with Alpha before zeta, and then come a separator and the four
    // fixed items.
    const std::vector<std::string> want{"OPENAI_API_KEY",   "Alpha",        "zeta",        "---",
                                        "沿用應用程式金鑰", "不用設定金鑰", "新增金鑰...", "管理金鑰..."};
    EXPECT_EQ(titles(form->controls().transApiKey), want);
    EXPECT_EQ(form->selectedCredentialName(Side::transcription), "zeta");
    EXPECT_EQ(form->selectedCredentialName(Side::aiPrompt), "Alpha");

    struct Case {
        const char* selected;
        std::string shows;
        std::string name;
    };
    // A padded, lower-case name matches the stored Alpha. The exact value EMPTY selects its own
    // item and keeps the name. Lower-case empty is not that value, so like a name that is not
    // offered it falls back to the first fixed item with an empty name.
    for (const auto& [selected, shows, name] :
         {Case{" alpha ", "Alpha", "Alpha"}, Case{"EMPTY", "不用設定金鑰", "EMPTY"},
          Case{"empty", "沿用應用程式金鑰", ""}, Case{"not-offered", "沿用應用程式金鑰", ""}}) {
        SCOPED_TRACE(selected);
        form->populateApiKeyPopup(Side::transcription, std::string(selected), true);
        EXPECT_EQ(form->controls().transApiKey.selectedItem()->title, shows);
        EXPECT_EQ(form->selectedCredentialName(Side::transcription), name);
    }
}

TEST_F(FormKeys, OnlyTheFixedItemsWithoutProviderOrKeys) {
    auto form = formFor("Body\n");
    EXPECT_EQ(titles(form->controls().aiApiKey),
              (std::vector<std::string>{"沿用應用程式金鑰", "不用設定金鑰", "新增金鑰...", "管理金鑰..."}));
    std::vector<std::pair<Side, bool>> opened;
    form->hooks().openCredentialManager = [&](Side side, bool adding) { opened.emplace_back(side, adding); };
    // Index 2 is the third fixed item and index 3 the fourth; the first opens the manager for
    // adding, the second without adding.
    form->userChoseApiKeyItem(Side::aiPrompt, 2);
    form->userChoseApiKeyItem(Side::transcription, 3);
    EXPECT_EQ(opened, (std::vector<std::pair<Side, bool>>{{Side::aiPrompt, true}, {Side::transcription, false}}));
}

TEST_F(FormKeys, ChoicesAreRememberedPerProviderAndForgottenWhenDeleted) {
    storeKey("Team", "sk-team");
    auto form = formFor("---\nQUILLORA_AIPROMPT_API_BASE: https://api.groq.com/openai/v1\n"
                        "QUILLORA_AIPROMPT_API_KEY_ENV: Team\n---\nBody\n");
    // Returns the index of the item whose value is EMPTY, or -1 when there is none.
    const auto emptyItem = [&] {
        const auto& items = form->controls().aiApiKey.items;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].value == "EMPTY")
                return static_cast<int>(i);
        return -1;
    };
    form->userChoseApiKeyItem(Side::aiPrompt, emptyItem());
    // The choice is written under the provider slug groq.
    EXPECT_EQ(ProviderCredentialMemory::load(paths_).providers.at("groq"), "EMPTY");
    // Another prompt meets Groq for the first time: the remembered choice comes back.
    auto other = formFor("---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\n---\nBody\n", "USER-other.md");
    // Index 2 is the Groq provider, whose base the first form used.
    other->userChoseAiProvider(2);
    EXPECT_EQ(other->selectedCredentialName(Side::aiPrompt), "EMPTY");

    // A remembered name that was deleted is not recalled.
    rememberProviderCredential(paths_, "anthropic", "Team");
    // Index 3 is the provider stored as anthropic here; the name is recalled only while a secret
    // under it exists.
    EXPECT_EQ(other->recalledProviderCredential(Side::aiPrompt, 3), std::optional<std::string>("Team"));
    store_->deleteSecret("Team");
    EXPECT_EQ(other->recalledProviderCredential(Side::aiPrompt, 3), std::nullopt);

    // The on-device model has no slug: its choice is cached but never written.
    const auto before = readFile(ProviderCredentialMemory::location(paths_));
    other->userChoseAiProvider(kAiProviderOnDevice);
    other->userChoseApiKeyItem(Side::aiPrompt, 0);
    // Equal bytes show that neither the provider switch nor the key choice wrote the memory file.
    EXPECT_EQ(readFile(ProviderCredentialMemory::location(paths_)), before);
}

TEST_F(FormKeys, DirectInputNamesAndPendingKeys) {
    storeKey("OPENAI_API_KEY", "sk-stored-openai");
    auto form = formFor("---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\n"
                        "QUILLORA_TRANSCRIPTION_API_BASE: http://127.0.0.1:8080/v1\nQUILLORA_TRANSCRIPTION_MODEL: m\n"
                        "---\nBody\n",
                        "USER-first.md");
    // A provider with a built-in key and no name shows the field, prefilled with the stored key.
    const auto& ai = form->controls().aiDirectKey;
    EXPECT_TRUE(ai.directMode);
    EXPECT_EQ(ai.name, std::optional<std::string>("OPENAI_API_KEY"));
    EXPECT_EQ(ai.text, "sk-stored-openai");
    EXPECT_EQ(ai.modeButtonTitle, "使用金鑰管理員");

    // A custom base without a name gets a name of its own, the same for the same file and base.
    const auto& trans = form->controls().transDirectKey;
    ASSERT_TRUE(trans.directMode);
    const std::string generated = trans.name.value_or("");
    EXPECT_TRUE(generated.starts_with("CUSTOM_") && generated.ends_with("_TRANSCRIPTION_API_KEY")) << generated;
    EXPECT_TRUE(BuiltinProviderCredential::isDirectInputCredentialName(generated));
    // The part between CUSTOM_ and the suffix is at most 24 characters.
    EXPECT_LE(generated.size(), std::string("CUSTOM__TRANSCRIPTION_API_KEY").size() + 24);
    // Reading the saved file back under the same file name yields the same generated name; the
    // same text under another file name yields a different one.
    auto again = formFor(readFile(paths_.localDir / "USER-first.md"), "USER-first.md");
    EXPECT_EQ(again->controls().transDirectKey.name, std::optional<std::string>(generated));
    auto otherFile = formFor(readFile(paths_.localDir / "USER-first.md"), "USER-second.md");
    EXPECT_NE(otherFile->controls().transDirectKey.name, std::optional<std::string>(generated));
    // Changing the base changes the generated name; the base is then set back so the later checks
    // use the original name.
    form->userEditedText(kTranscriptionApiBase, "http://127.0.0.1:8081/v1");
    EXPECT_NE(form->directCredential(Side::transcription).name, generated);
    form->userEditedText(kTranscriptionApiBase, "http://127.0.0.1:8080/v1");

    // Typed keys wait in memory, trimmed; nothing reaches the store or any file.
    const auto files = folderSnapshot();
    // Counts every backend call that would change the stored secrets.
    const auto writes = [&] {
        return backend_->calls(InMemorySecretStore::Operation::add) +
               backend_->calls(InMemorySecretStore::Operation::update) +
               backend_->calls(InMemorySecretStore::Operation::remove);
    };
    const int writesBefore = writes();
    // The typed key is held under the generated name with its spaces trimmed, the draft names it,
    // and the form counts as changed.
    form->userEditedDirectKey(Side::transcription, "  sk-typed  ");
    EXPECT_EQ(form->pendingSecrets(), (std::map<std::string, std::string>{{generated, "sk-typed"}}));
    EXPECT_EQ(form->collectDraft().transcriptionApiKeyEnv, generated);
    EXPECT_TRUE(form->hasUnsavedChanges());
    // Whitespace only trims to nothing and drops the pending entry.
    form->userEditedDirectKey(Side::transcription, "   ");
    EXPECT_TRUE(form->pendingSecrets().empty());
    form->userEditedDirectKey(Side::transcription, "sk-typed");
    // Back to the pop-up discards the typed key; the field again shows what is stored (nothing).
    form->toggleCredentialMode(Side::transcription);
    EXPECT_TRUE(form->pendingSecrets().empty());
    EXPECT_FALSE(form->controls().transDirectKey.directMode);
    form->toggleCredentialMode(Side::transcription);
    EXPECT_EQ(form->controls().transDirectKey.text, "");
    // Neither the folder's files nor the backend changed during the typing and toggling.
    EXPECT_EQ(folderSnapshot(), files);
    EXPECT_EQ(writes(), writesBefore);
}

TEST_F(FormKeys, AnEmptyDirectFieldKeepsTheDocumentsName) {
    storeKey("Other", "sk-o");
    auto form =
        formFor("---\nQUILLORA_TRANSCRIPTION_API_BASE: https://api.openai.com/v1\n"
                "QUILLORA_TRANSCRIPTION_API_KEY_ENV: MISSING_KEY\nQUILLORA_TRANSCRIPTION_MODEL: whisper-1\n---\nB\n");
    // A named key with no secret anywhere opens the field under that name.
    EXPECT_TRUE(form->controls().transDirectKey.directMode);
    // The draft writes MISSING_KEY back unchanged, although no secret exists under it.
    EXPECT_EQ(form->selectedCredentialName(Side::transcription), "MISSING_KEY");
    EXPECT_EQ(form->collectDraft().transcriptionApiKeyEnv, "MISSING_KEY");
    auto empty =
        formFor("---\nQUILLORA_TRANSCRIPTION_API_BASE: https://api.openai.com/v1\n"
                "QUILLORA_TRANSCRIPTION_API_KEY_ENV: EMPTY\nQUILLORA_TRANSCRIPTION_MODEL: whisper-1\n---\nB\n");
    // EMPTY means no key, so the pop-up stays in use instead of the field.
    EXPECT_FALSE(empty->controls().transDirectKey.directMode);
    EXPECT_EQ(empty->selectedCredentialName(Side::transcription), "EMPTY");
}

TEST_F(FormKeys, TestsUseThePendingKeyFirstAndStopWhereNoKeyIsFound) {
    storeKey("OPENAI_API_KEY", "sk-stored");
    // The settings name EMPTY for OpenAI, but the document's OPENAI_API_KEY takes over and its
    // stored secret is used.
    writeLocalSettings(R"({"OpenAI": {"ApiBase": "https://api.openai.com/v1", "CredentialName": "EMPTY"}})");
    auto form = formFor("---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\n"
                        "QUILLORA_AIPROMPT_API_KEY_ENV: OPENAI_API_KEY\n---\nBody\n");
    auto draft = form->collectDraft();
    EXPECT_EQ(form->buildRuntimeConfigFromDraft(draft).aiPrompt.apiKey, "sk-stored");
    // A pending typed key, trimmed, wins over the stored one.
    form->userEditedDirectKey(Side::aiPrompt, " sk-pending ");
    EXPECT_EQ(form->buildRuntimeConfigFromDraft(form->collectDraft()).aiPrompt.apiKey, "sk-pending");

    std::vector<std::pair<std::string, PromptAPIKeyOperation>> asked;
    form->hooks().openCredentialManagerForMissingKey = [&](const std::string& name, PromptAPIKeyOperation operation) {
        asked.emplace_back(name, operation);
    };
    // The transcription side now names a key stored nowhere. Only the check for the transcription
    // operation fails, and it asks the hook once with that name and operation.
    draft.transcriptionApiKeyEnv = "NOWHERE_KEY";
    draft.transcriptionApiBase = "https://api.openai.com/v1";
    EXPECT_TRUE(form->ensureDraftSecrets(draft, PromptAPIKeyOperation::aiPrompt));
    EXPECT_FALSE(form->ensureDraftSecrets(draft, PromptAPIKeyOperation::transcription));
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, PromptAPIKeyOperation>>{
                         {"NOWHERE_KEY", PromptAPIKeyOperation::transcription}}));
    // Building the runtime config from that draft throws with the missing name.
    EXPECT_EQ(failureOf([&] { form->buildRuntimeConfigFromDraft(draft); }),
              "API key credential is not found: NOWHERE_KEY");
    // A draft naming no key needs none.
    EXPECT_TRUE(form->ensureDraftSecrets(UserPromptDocumentDraft{}, PromptAPIKeyOperation::transcription));
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(FormKeys, VisibilityKeepsTheTextAndFollowsTheFocus) {
    auto form = formFor("---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\n---\nBody\n");
    std::vector<std::pair<Side, bool>> focus;
    form->hooks().focusKeyInput = [&](Side side, bool direct) { focus.emplace_back(side, direct); };
    form->userEditedDirectKey(Side::aiPrompt, "sk-abc");
    form->setDirectKeyVisibility(Side::aiPrompt, true, true);
    EXPECT_TRUE(form->controls().aiDirectKey.plainVisible);
    EXPECT_EQ(form->controls().aiDirectKey.text, "sk-abc");
    // This call passes false as its third argument and reports no focus, so only the earlier call
    // is recorded.
    form->setDirectKeyVisibility(Side::aiPrompt, false, false);
    EXPECT_EQ(focus, (std::vector<std::pair<Side, bool>>{{Side::aiPrompt, true}}));
}

} // namespace
} // namespace quillora::test
