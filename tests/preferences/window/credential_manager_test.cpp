/*
 * Drives CredentialManagerWindowController through its widgets as a user would, against a
 * CredentialStore whose secrets sit in a Keychain service of the test's own and whose list file
 * sits in a temporary directory. Every dialog goes to ScriptedAlerts, which records each question
 * in asked and replies from answers, so a test scripts the user's choices before the click that
 * raises them. The fixture's open() wires onSaved and onClose into events_, letting tests check
 * what was reported and in what order. Prompt files are written to the local folder, where a
 * rename looks for references. The last test reaches the manager through CredentialManagerOpener
 * from the preferences controls.
 */
#include "preferences/window/credential_manager_window_controller.h"

#include "credentials/credential_store.h"
#include "credentials/keychain_secret_store.h"
#include "preferences/window/credential_manager_opener.h"
#include "preferences/window/model_settings_controls.h"
#include "preferences/window/preferences_test_support.h"
#include "support/in_memory_secret_store.h"
#include "support/temp_dir.h"
#include "ui/dark_action_button.h"
#include "ui/text_views.h"
#include "util/atomic_file.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QComboBox>
#include <QListWidget>
#include <QToolButton>

#include <atomic>

namespace quillora {
namespace {

using test::QtXApp;
using test::untilTrue;
using Mode = CredentialEditingMode;

// The counter is static, so each call returns the next number, 1, 2, 3, across all tests in the
// process.
int serviceSerial() {
    static std::atomic<int> serial{0};
    return ++serial;
}

class CredentialManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QtXApp::instance();
        std::shared_ptr<SecretStore> backend;
        ASSERT_NO_THROW(backend = test::sharedSecretService()); // fail, never skip
        // A Keychain service of each test's own, so no test sees another's items.
        store_ = std::make_shared<CredentialStore>(
            KeychainSecretStore(backend, "org.quillora.test.manager." + std::to_string(serviceSerial())),
            dir_ / "credentials.json");
        // The paths are derived from an environment whose config base is the temporary directory;
        // localDir is created because writePrompt writes there.
        PathsEnvironment environment;
        environment.configBase = dir_.path();
        paths_ = QuilloraPaths::forEnvironment(environment);
        std::filesystem::create_directories(paths_.localDir);
    }

    // Opens a manager focused on focus, or on nothing, records its callbacks in events_ and waits
    // until it is shown. EXPECT_TRUE stands in for ASSERT_TRUE because gtest's fatal assertions
    // return from the function and so only compile in functions returning void.
    std::unique_ptr<CredentialManagerWindowController> open(std::optional<std::string> focus = std::nullopt) {
        CredentialManagerWindowController::Callbacks callbacks;
        callbacks.onSaved = [this](const std::string& name) { events_.push_back("saved " + name); };
        callbacks.onClose = [this](const std::optional<std::string>& name) {
            events_.push_back("closed " + name.value_or("(none)"));
        };
        auto manager = std::make_unique<CredentialManagerWindowController>(paths_, std::move(focus), store_, alerts_,
                                                                           std::move(callbacks));
        manager->show();
        manager->activateWindow();
        EXPECT_TRUE(untilTrue([&] { return manager->isVisible(); }));
        return manager;
    }

    // setCurrentIndex alone does not emit activated, which Qt sends only for a user's choice, so
    // it is emitted by hand to reach the controller's handler.
    static void choose(QComboBox* popup, const QString& title) {
        const int index = popup->findText(title);
        ASSERT_GE(index, 0) << title.toStdString();
        popup->setCurrentIndex(index);
        emit popup->activated(index);
    }
    static void clickRow(CredentialManagerWindowController& manager, int row) {
        // As a click does: one selection change from the old row to the new one.
        manager.tableView()->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    }
    // Titles as shown, so a row with unsaved changes reads with its trailing asterisk.
    QStringList titles(const CredentialManagerWindowController& manager) const {
        QStringList list;
        for (int row = 0; row < manager.tableView()->count(); ++row)
            list << manager.rowTitle(row);
        return list;
    }
    // Puts frontMatter between --- lines above a short body; frontMatter must end with its own
    // line break for the closing --- to start a line.
    std::filesystem::path writePrompt(const std::string& name, const std::string& frontMatter) {
        const auto path = paths_.localDir / name;
        writeFileAtomically(path, "---\n" + frontMatter + "---\n請校正文字。\n");
        return path;
    }
    std::string read(const std::filesystem::path& path) const { return readFile(path); }

    test::TempDir dir_;
    QuilloraPaths paths_;
    std::shared_ptr<CredentialStore> store_;
    // Where answers is empty the confirmations below still proceed, so the first button is taken;
    // kFirstButtonResponse plus n picks the button at index n.
    std::shared_ptr<test::ScriptedAlerts> alerts_ = std::make_shared<test::ScriptedAlerts>();
    // Holds "saved <name>", "closed <name>" or "closed (none)", and "prompts <from> -> <to>", in
    // the order the callbacks ran.
    std::vector<std::string> events_;
};

TEST_F(CredentialManagerTest, CreatingABuiltinCredentialStoresItUnderItsStandardName) {
    auto manager = open();
    // With an empty store the manager starts creating a credential with the custom provider, 自訂,
    // and the name field focused.
    EXPECT_EQ(manager->editingMode().kind, Mode::creating);
    EXPECT_EQ(manager->credentialProviderPopup()->currentText(), "自訂");
    EXPECT_TRUE(manager->focusWidget() == manager->nameField());

    // Picking a built-in provider hides the name, since the credential is stored under that
    // provider's standard name, and moves focus to the secret.
    choose(manager->credentialProviderPopup(), "OpenAI");
    EXPECT_TRUE(manager->nameRow()->isHidden());
    EXPECT_TRUE(manager->focusWidget() == manager->secretField());
    test::typeInto(manager->secretField(), "sk-made-up-openai-0001");
    EXPECT_TRUE(manager->applyButton()->isEnabled());
    manager->applyButton()->click();

    ASSERT_EQ(store_->list().size(), 1u);
    EXPECT_EQ(store_->list()[0].name, "OPENAI_API_KEY");
    EXPECT_EQ(store_->list()[0].provider, "OpenAI");
    EXPECT_EQ(store_->getSecret("OPENAI_API_KEY"), "sk-made-up-openai-0001");
    EXPECT_EQ(events_, (std::vector<std::string>{"saved OPENAI_API_KEY"}));
    // After the save the new row is selected and edited, shows the built-in badge, and Apply is
    // off again because nothing differs from what is stored.
    EXPECT_EQ(manager->editingMode(), Mode::editing("OPENAI_API_KEY"));
    EXPECT_EQ(manager->selectedRow(), 0);
    EXPECT_EQ(titles(*manager), (QStringList{"OpenAI"}));
    EXPECT_TRUE(manager->rowHasBadge(0));
    EXPECT_FALSE(manager->applyButton()->isEnabled());

    // "儲存" with nothing changed writes nothing, reports the name, closes, and onClose follows later.
    manager->saveButton()->click();
    EXPECT_FALSE(manager->isVisible());
    EXPECT_EQ(events_.back(), "saved OPENAI_API_KEY");
    // onClose arrives after the window has hidden, so the test waits for it instead of checking at
    // once.
    ASSERT_TRUE(untilTrue([&] { return !events_.empty() && events_.back() == "closed OPENAI_API_KEY"; }));
    EXPECT_TRUE(alerts_->asked.empty());
}

TEST_F(CredentialManagerTest, ACustomNameThatIsTakenFailsAndKeepsTheDraft) {
    store_->saveSecret("Team Key", "Custom", "sk-made-up-team");
    store_->renameSecret("Team Key", "Office Key"); // "Team Key" stays as an alias
    // Both the current name and the alias left by the rename count as taken, in any letter case.
    for (const char* taken : {"office key", "TEAM KEY"}) {
        SCOPED_TRACE(taken);
        alerts_->asked.clear();
        auto manager = open();
        // Each pass opens a fresh manager and starts a new credential, so the kept draft is
        // checked from a clean state.
        manager->clickAdd();
        test::typeInto(manager->nameField(), taken);
        EXPECT_EQ(manager->validationMessage(), QString("金鑰名稱「%1」已存在，請使用其他名稱。").arg(taken));
        EXPECT_FALSE(manager->saveButton()->isEnabled());
        test::typeInto(manager->secretField(), "sk-made-up-second");
        test::pressReturn(manager->secretField()); // Return stores even with "儲存" disabled
        // Saving fails with a single alert, and the window stays open with both fields as typed
        // and no second credential stored.
        ASSERT_EQ(alerts_->asked.size(), 1u);
        EXPECT_EQ(alerts_->asked[0].messageText, "儲存金鑰失敗");
        EXPECT_EQ(alerts_->asked[0].informativeText, std::string("金鑰名稱已存在：") + taken);
        EXPECT_TRUE(manager->isVisible());
        EXPECT_EQ(manager->nameField()->text(), taken);
        EXPECT_EQ(manager->secretField()->text(), "sk-made-up-second");
        EXPECT_EQ(store_->list().size(), 1u);
    }
}

TEST_F(CredentialManagerTest, RenamingACustomCredentialCanCarryTheNameIntoThePrompts) {
    store_->saveSecret("Work Key", "Custom", "sk-made-up-work");
    const auto main = writePrompt("USER.md", "QUILLORA_TRANSCRIPTION_API_KEY_ENV: work key\n");
    const auto extra = writePrompt("USER-Meeting.md", "QUILLORA_OPENAI_API_KEY_ENV: WORK KEY\n"
                                                      "QUILLORA_AIPROMPT_API_KEY_ENV: Work Key\n");
    const auto other = writePrompt("USER-Other.md", "QUILLORA_AIPROMPT_API_KEY_ENV: Another\n");
    // This file has no closing --- line, so it has no front matter and is neither offered nor
    // rewritten although its key names Work Key.
    const auto broken = paths_.localDir / "USER-Broken.md";
    writeFileAtomically(broken, "---\nQUILLORA_AIPROMPT_API_KEY_ENV: Work Key\n");
    const std::string brokenBefore = read(broken);
    const std::string otherBefore = read(other);

    // "僅更名金鑰": only the credential changes.
    {
        auto manager = open("Work Key");
        // Answers the prompt-update question with its second button, the rename-only choice.
        alerts_->answers = {kFirstButtonResponse + 1};
        const std::string mainBefore = read(main);
        test::typeInto(manager->nameField(), "Home Key");
        EXPECT_TRUE(manager->rowIsDirty(0));
        EXPECT_EQ(manager->rowTitle(0), "Work Key *");
        manager->applyButton()->click();
        ASSERT_EQ(alerts_->asked.size(), 1u);
        // main names work key in lower case, which matches, so its being unchanged shows that the
        // second button renames the credential only.
        EXPECT_EQ(read(main), mainBefore);
        EXPECT_TRUE(store_->contains("Home Key"));
        EXPECT_EQ(events_.back(), "saved Home Key");
    }
    // "一併更新": both documents that name it are rewritten, the broken one is neither offered nor touched.
    alerts_->asked.clear();
    events_.clear();
    // The focus name matches in any case: home key opens the row stored as Home Key, and the
    // question below quotes the stored spelling.
    auto manager = open("home key");
    std::vector<std::string> rewritten;
    manager->onPromptReferencesUpdated = [&](const std::string& from, const std::string& to,
                                             const std::vector<std::filesystem::path>& files) {
        events_.push_back("prompts " + from + " -> " + to);
        for (const auto& file : files)
            rewritten.push_back(file.filename().string());
    };
    // What the user wrote stays as written around the names: a comment, an alias key, quotes, CR LF line ends,
    // the body's leading spaces and last line break, and an on-device document's engine and model lines.
    const auto document = [](const std::string& keyLines, const std::string& name) {
        return "---\r\n# 校正用的金鑰\r\nQUILLORA_TRANSCRIPTION_ENGINE: local\r\nQUILLORA_AIPROMPT_MODEL: "
               "gpt-4.1-mini\r\n" +
               replaceAll(keyLines, "NAME", name) + "---\r\n\r\n  請校正文字。\r\n\r\n";
    };
    // A lower-case, hyphenated key with single quotes and padding on both sides of the value; the
    // rewrite keeps all of it and changes only the name inside the quotes.
    const std::string mainLines = "ai-prompt-api-key-env:   'NAME'  \r\n";
    writeFileAtomically(main, document(mainLines, "home key"));
    writeFileAtomically(extra,
                        "---\nQUILLORA_OPENAI_API_KEY_ENV: \"HOME KEY\"\nQUILLORA_AIPROMPT_API_KEY_ENV:Home Key\n"
                        "QUILLORA_TRANSCRIPTION_MODEL: gpt-transcribe\n---\n  請校正文字。\n");
    test::typeInto(manager->nameField(), "Office Key");
    // Nothing new is scripted, and the outcome below is the first button's, the update.
    manager->applyButton()->click();
    ASSERT_EQ(alerts_->asked.size(), 1u);
    EXPECT_EQ(alerts_->asked[0].messageText, "一併更新使用者提示詞檔案？");
    EXPECT_EQ(alerts_->asked[0].informativeText,
              "偵測到以下使用者提示詞檔案使用了舊金鑰名稱「Home Key」：\n\n• USER.md\n• USER-Meeting.md\n\n"
              "是否要將這些提示詞檔案中的金鑰名稱一併更新為「Office Key」？");
    EXPECT_EQ(alerts_->asked[0].buttons, (std::vector<std::string>{"一併更新", "僅更名金鑰"}));
    // The callback gets the files in the order the question lists them, and it runs before
    // onSaved, as events_ shows.
    EXPECT_EQ(rewritten, (std::vector<std::string>{"USER.md", "USER-Meeting.md"}));
    EXPECT_EQ(events_, (std::vector<std::string>{"prompts Home Key -> Office Key", "saved Office Key"}));
    EXPECT_EQ(read(main), document(mainLines, "Office Key"));
    EXPECT_EQ(read(extra),
              "---\nQUILLORA_OPENAI_API_KEY_ENV: \"Office Key\"\nQUILLORA_AIPROMPT_API_KEY_ENV:Office Key\n"
              "QUILLORA_TRANSCRIPTION_MODEL: gpt-transcribe\n---\n  請校正文字。\n");
    EXPECT_EQ(read(broken), brokenBefore);
    EXPECT_EQ(read(other), otherBefore);
    // Masking with perms::all keeps only the permission bits; the rewritten file must end up with
    // exactly kOwnerOnlyFile.
    EXPECT_EQ(std::filesystem::status(main).permissions() & std::filesystem::perms::all, kOwnerOnlyFile);
}

TEST_F(CredentialManagerTest, ALetterCaseRenameReachesTheStore) {
    store_->saveSecret("team key", "Custom", "sk-made-up-team");
    writePrompt("USER.md", "QUILLORA_AIPROMPT_API_KEY_ENV: team key\n");
    {
        auto manager = open();
        test::typeInto(manager->nameField(), "Team Key");
        EXPECT_TRUE(manager->applyButton()->isEnabled()); // a change of case counts
        manager->applyButton()->click();
        ASSERT_EQ(alerts_->asked.size(), 1u); // the prompt update is offered
        EXPECT_EQ(titles(*manager), (QStringList{"Team Key"}));
    }
    // A fresh manager reads the store again, so the new spelling is what was stored; unlike a
    // rename to another name, a case-only rename leaves no alias behind.
    auto reopened = open();
    EXPECT_EQ(titles(*reopened), (QStringList{"Team Key"}));
    EXPECT_EQ(reopened->nameField()->text(), "Team Key");
    EXPECT_TRUE(store_->list()[0].aliases.empty());
    // The prompt was rewritten too, since the offered update was answered with the first button.
    EXPECT_NE(read(paths_.localDir / "USER.md").find("QUILLORA_AIPROMPT_API_KEY_ENV: Team Key"), std::string::npos);
}

TEST_F(CredentialManagerTest, ControlsFollowTheEditingMode) {
    store_->saveSecret("GEMINI_API_KEY", "Gemini", "sk-made-up-gemini");
    store_->saveSecret("Personal", "Custom", "sk-made-up-personal");
    auto manager = open();
    struct Expect {
        bool popupEnabled, nameHidden, nameEditable, deleteEnabled, saveEnabled;
    };
    const auto check = [&](const char* name, Expect want) {
        SCOPED_TRACE(name);
        EXPECT_EQ(manager->credentialProviderPopup()->isEnabled(), want.popupEnabled);
        EXPECT_EQ(manager->nameRow()->isHidden(), want.nameHidden);
        EXPECT_EQ(!manager->nameField()->isReadOnly(), want.nameEditable);
        EXPECT_EQ(manager->deleteButton()->isEnabled(), want.deleteEnabled);
        EXPECT_EQ(manager->saveButton()->isEnabled(), want.saveEnabled);
        EXPECT_FALSE(manager->applyButton()->isEnabled());
    };
    // Built-in credentials are listed under their provider's title and ahead of custom ones.
    ASSERT_EQ(titles(*manager), (QStringList{"Gemini", "Personal"}));
    // A stored built-in keeps its provider fixed, with a single entry in the disabled popup, and
    // its name hidden; Save stays on with nothing changed, while Apply is never on without a
    // change.
    check("existing built-in", {false, true, false, true, true});
    EXPECT_EQ(manager->credentialProviderPopup()->count(), 1);
    clickRow(*manager, 1);
    check("existing custom", {false, false, true, true, true});
    EXPECT_EQ(manager->credentialProviderPopup()->currentText(), "自訂");
    manager->clickAdd();
    // Creating enables the provider popup and an editable name, but there is nothing yet to
    // delete.
    check("creating, custom", {true, false, true, false, true});
    // The stored provider is not offered again; "自訂" ends the list.
    QStringList providers;
    for (int i = 0; i < manager->credentialProviderPopup()->count(); ++i)
        providers << manager->credentialProviderPopup()->itemText(i);
    EXPECT_FALSE(providers.contains("Gemini"));
    EXPECT_EQ(providers.last(), "自訂");
    EXPECT_EQ(providers.first(), "Groq");
    choose(manager->credentialProviderPopup(), "Mistral");
    check("creating, built-in", {true, true, false, false, true});
    // Choosing a built-in provider fills in its reserved name and hides it.
    EXPECT_EQ(manager->nameField()->text(), "MISTRAL_API_KEY");

    // Editing a built-in credential's secret marks it; typing it back clears the mark.
    clickRow(*manager, 0);
    test::typeInto(manager->secretField(), "sk-made-up-changed");
    EXPECT_TRUE(manager->applyButton()->isEnabled());
    EXPECT_EQ(manager->rowTitle(0), "Gemini *");
    // Dirtiness compares the draft with the stored secret, not with the edit history, so typing
    // the old value back turns Apply off and removes the asterisk.
    test::typeInto(manager->secretField(), "sk-made-up-gemini");
    EXPECT_FALSE(manager->applyButton()->isEnabled());
    EXPECT_EQ(manager->rowTitle(0), "Gemini");
}

TEST_F(CredentialManagerTest, NameValidationMessages) {
    store_->saveSecret("Personal", "Custom", "sk-made-up-personal");
    store_->saveSecret("Shared", "Custom", "sk-made-up-shared");
    store_->renameSecret("Shared", "Team");
    struct Case {
        bool editingExisting;
        QString typed;
        QString message;
    };
    // A built-in's reserved name is refused in any case, with the hint to pick the provider only
    // while creating, and the message shows the trimmed name. A stored name or an alias, such as
    // team left by renaming Shared, is taken in any case. A blank name is refused, and the
    // credential's own name in other capitals is fine.
    const Case cases[] = {
        {false, "OPENAI_API_KEY",
         "「OPENAI_API_KEY」為內建提供者（OpenAI）保留名稱，請於上方「AI 提供者」選取對應項目，或改用其他自訂名稱。"},
        {true, "openai_api_key ", "「openai_api_key」為內建提供者（OpenAI）保留名稱，請改用其他自訂名稱。"},
        {false, "shared", "金鑰名稱「shared」已存在，請使用其他名稱。"},
        {true, "team", "金鑰名稱「team」已存在，請使用其他名稱。"},
        {true, "", "金鑰名稱不可為空白。"},
        {false, "", "金鑰名稱不可為空白。"},
        {true, "PERSONAL", ""},
        {false, "Fresh Name", ""},
    };
    auto manager = open("Personal");
    // Each case leaves its draft behind without a question.
    manager->unsavedChangesDecisionHandler = [](const std::string&) { return UnsavedChangesDecision::discard; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString() + (c.editingExisting ? " (existing)" : " (creating)"));
        if (c.editingExisting)
            manager->focusOrCreateCredential("Personal");
        else
            manager->clickAdd();
        // An empty case types x and erases it so that the field has been edited; a name never
        // touched shows no message, as the end of the test checks.
        test::typeInto(manager->nameField(), c.typed.isEmpty() ? "x" : c.typed);
        if (c.typed.isEmpty())
            test::eraseAll(manager->nameField());
        EXPECT_EQ(manager->validationMessage(), c.message);
        // Save is on exactly when there is no message.
        EXPECT_EQ(manager->saveButton()->isEnabled(), c.message.isEmpty());
    }
    // A new credential whose name was never touched shows nothing and may be saved.
    manager->clickAdd();
    EXPECT_EQ(manager->validationMessage(), "");
    EXPECT_TRUE(manager->saveButton()->isEnabled());
}

TEST_F(CredentialManagerTest, PastedLineBreaksAreRemoved) {
    auto manager = open();
    manager->secretField()->setFocus();
    QApplication::clipboard()->setText("sk-made-up-pasted\n");
    manager->secretField()->paste();
    // The test emits textEdited itself after each paste, then expects the line break gone: a
    // trailing one is dropped and one between words joins them, Two and Lines becoming TwoLines.
    emit manager->secretField()->textEdited(manager->secretField()->text());
    EXPECT_EQ(manager->secretField()->text(), "sk-made-up-pasted");

    manager->nameField()->setFocus();
    QApplication::clipboard()->setText("Two\nLines");
    manager->nameField()->paste();
    emit manager->nameField()->textEdited(manager->nameField()->text());
    EXPECT_EQ(manager->nameField()->text(), "TwoLines");
}

TEST_F(CredentialManagerTest, UnsavedChangesWhenSwitchingRows) {
    store_->saveSecret("Alpha", "Custom", "sk-made-up-alpha");
    store_->saveSecret("Beta", "Custom", "sk-made-up-beta");
    auto manager = open();
    ASSERT_EQ(manager->selectedRow(), 0);

    // "取消": the edited row stays selected with its draft.
    test::typeInto(manager->secretField(), "sk-made-up-draft");
    // Third button, the cancel: the click is refused and the draft survives.
    alerts_->answers = {kFirstButtonResponse + 2};
    clickRow(*manager, 1);
    ASSERT_EQ(alerts_->asked.size(), 1u);
    EXPECT_EQ(alerts_->asked[0].messageText, "尚未儲存金鑰變更");
    EXPECT_EQ(alerts_->asked[0].informativeText, "金鑰「Alpha」有尚未儲存的修改，是否在切換前套用變更？");
    EXPECT_EQ(alerts_->asked[0].buttons, (std::vector<std::string>{"套用變更", "捨棄變更", "取消"}));
    EXPECT_EQ(manager->selectedRow(), 0);
    EXPECT_EQ(manager->secretField()->text(), "sk-made-up-draft");

    // "套用變更" with an empty secret: the empty-secret alert, and the row stays.
    test::eraseAll(manager->secretField());
    // The first answer applies the change and the second dismisses the empty-secret alert that
    // follows; asked was not cleared, so that alert is the third entry.
    alerts_->answers = {kFirstButtonResponse, kFirstButtonResponse};
    clickRow(*manager, 1);
    ASSERT_EQ(alerts_->asked.size(), 3u);
    EXPECT_EQ(alerts_->asked[2].messageText, "金鑰內容空白");
    EXPECT_EQ(manager->selectedRow(), 0);
    // The failed apply keeps Alpha selected and in editing mode instead of following the click.
    EXPECT_EQ(manager->editingMode(), Mode::editing("Alpha"));

    // "捨棄變更": the clicked row is shown.
    alerts_->answers = {kFirstButtonResponse + 1};
    clickRow(*manager, 1);
    EXPECT_EQ(manager->selectedRow(), 1);
    EXPECT_EQ(manager->editingMode(), Mode::editing("Beta"));
    EXPECT_EQ(manager->secretField()->text(), "sk-made-up-beta");
    // Discarding leaves the stored secret untouched.
    EXPECT_EQ(store_->getSecret("Alpha"), "sk-made-up-alpha");
}

TEST_F(CredentialManagerTest, DeletingSelectsTheNeighbourOrStartsANewCredential) {
    for (const char* name : {"Alpha", "Beta", "Gamma"})
        store_->saveSecret(name, "Custom", "sk-made-up");
    auto manager = open("Gamma");
    ASSERT_EQ(manager->selectedRow(), 2);
    // No answer is scripted, so the confirmation proceeds; Gamma was the last row, so the row
    // before it, Beta, is selected.
    manager->clickDelete();
    ASSERT_EQ(alerts_->asked.size(), 1u);
    EXPECT_EQ(alerts_->asked[0].informativeText, "確定要刪除金鑰「Gamma」嗎？");
    EXPECT_EQ(titles(*manager), (QStringList{"Alpha", "Beta"}));
    EXPECT_EQ(manager->selectedRow(), 1);
    EXPECT_EQ(manager->editingMode(), Mode::editing("Beta"));

    alerts_->answers = {kFirstButtonResponse + 1}; // "取消"
    manager->clickDelete();
    EXPECT_EQ(store_->list().size(), 2u);

    // The remaining two deletions empty the store, after which the manager falls back to creating
    // a custom credential with the name field focused.
    manager->clickDelete();
    manager->clickDelete();
    EXPECT_TRUE(store_->list().empty());
    EXPECT_EQ(manager->editingMode().kind, Mode::creating);
    EXPECT_EQ(manager->credentialProviderPopup()->currentText(), "自訂");
    EXPECT_TRUE(manager->focusWidget() == manager->nameField());
}

TEST_F(CredentialManagerTest, AStoreFailureOnDeleteLeavesTheListAsItWas) {
    auto backend = std::make_shared<test::InMemorySecretStore>();
    // store_ is replaced before open, so the manager works on a store whose backend fails each
    // removal as unavailable.
    store_ = std::make_shared<CredentialStore>(KeychainSecretStore(backend, "org.quillora.test.failing"),
                                               dir_ / "failing.json");
    store_->saveSecret("Alpha", "Custom", "sk-made-up");
    backend->failOperation(test::InMemorySecretStore::Operation::remove,
                           {SecretStoreStatus::unavailable, "Secret Service is not available"});
    auto manager = open();
    manager->clickDelete();
    // The confirmation is asked first and the failure second; the rows and the selection are left
    // as they were.
    ASSERT_EQ(alerts_->asked.size(), 2u);
    EXPECT_EQ(alerts_->asked[1].messageText, "刪除金鑰失敗");
    EXPECT_EQ(titles(*manager), (QStringList{"Alpha"}));
    EXPECT_EQ(manager->selectedRow(), 0);
}

TEST_F(CredentialManagerTest, ListOrderAndOpening) {
    for (const char* name : {"zeta", "GEMINI_API_KEY", "Alpha", "OPENAI_API_KEY"})
        store_->saveSecret(name, "Custom", "sk-made-up");
    auto manager = open(" openai_api_key ");
    // Built-ins come first in a fixed order, OpenAI ahead of Gemini though Gemini was saved first,
    // then the custom names.
    EXPECT_EQ(titles(*manager), (QStringList{"OpenAI", "Gemini", "Alpha", "zeta"}));
    EXPECT_EQ(manager->selectedRow(), 0);
    // The focus name is kept trimmed but in the case it was given, and as a built-in it puts focus
    // on the secret.
    EXPECT_EQ(manager->defaultSelection(), "openai_api_key");
    EXPECT_TRUE(manager->focusWidget() == manager->secretField());

    // These focus values leave the first row selected.
    for (const char* none : {"EMPTY", "", "   "}) {
        auto first = open(std::string(none));
        EXPECT_EQ(first->selectedRow(), 0) << none;
    }
    // A built-in name that is not stored starts creating with that provider chosen; a custom name
    // that is not stored, Brand New here, starts a custom credential named after it with no
    // validation message.
    auto creating = open("MISTRAL_API_KEY");
    EXPECT_EQ(creating->editingMode().kind, Mode::creating);
    EXPECT_EQ(creating->credentialProviderPopup()->currentText(), "Mistral");
    EXPECT_TRUE(creating->nameRow()->isHidden());
    auto custom = open("Brand New");
    EXPECT_EQ(custom->nameField()->text(), "Brand New");
    EXPECT_EQ(custom->validationMessage(), "");

    // Closing while creating reports no name.
    custom->close();
    ASSERT_TRUE(untilTrue([&] { return !events_.empty() && events_.back() == "closed (none)"; }));
}

TEST_F(CredentialManagerTest, Screenshots) {
    store_->saveSecret("OPENAI_API_KEY", "OpenAI", "sk-made-up-0123456789abcdef");
    store_->saveSecret("Personal", "Custom", "sk-made-up-personal");
    auto manager = open();
    QtXApp::instance().screenshot(*manager, "credential-manager-builtin-masked");
    // Revealing switches the field to QLineEdit::Normal echo; starting a new credential masks it
    // again.
    manager->toggleSecretVisibilityButton()->click();
    EXPECT_TRUE(manager->isSecretVisible());
    EXPECT_EQ(manager->secretField()->echoMode(), QLineEdit::Normal);
    QtXApp::instance().screenshot(*manager, "credential-manager-builtin-revealed");
    manager->clickAdd();
    EXPECT_FALSE(manager->isSecretVisible()); // masked again for a new credential
    // personal clashes with Personal in another case, so the last screenshot shows the name-taken
    // message.
    test::typeInto(manager->nameField(), "personal");
    QtXApp::instance().screenshot(*manager, "credential-manager-creating-invalid");
}

// The list is filled again by each save, rename and delete while the window is open; every title is shown whole
// once the rows have their width, not cut to the width a row had before it was placed.
TEST_F(CredentialManagerTest, RowTitlesStayWholeAfterSavingRenamingAndDeleting) {
    store_->saveSecret("OPENAI_API_KEY", "OpenAI", "sk-made-up-openai");
    store_->saveSecret("GEMINI_API_KEY", "Gemini", "sk-made-up-gemini");
    store_->saveSecret("Work Key", "Custom", "sk-made-up-work");
    auto manager = open("OPENAI_API_KEY");
    // Titles may settle only after the rows are laid out, so each check polls until they match or
    // the limit passed to untilTrue runs out.
    const auto shown = [&](const QStringList& want) {
        return untilTrue([&] { return titles(*manager) == want; }, 5000);
    };
    ASSERT_TRUE(shown({"OpenAI", "Gemini", "Work Key"})) << titles(*manager).join(", ").toStdString();

    test::typeInto(manager->secretField(), "sk-made-up-openai-2");
    manager->applyButton()->click();
    ASSERT_EQ(events_.back(), "saved OPENAI_API_KEY");
    EXPECT_TRUE(shown({"OpenAI", "Gemini", "Work Key"})) << titles(*manager).join(", ").toStdString();

    clickRow(*manager, 2);
    test::typeInto(manager->nameField(), "Office Key");
    manager->applyButton()->click();
    ASSERT_EQ(events_.back(), "saved Office Key");
    EXPECT_TRUE(shown({"OpenAI", "Gemini", "Office Key"})) << titles(*manager).join(", ").toStdString();
    QtXApp::instance().screenshot(*manager, "credential-manager-after-rename");

    clickRow(*manager, 1);
    alerts_->answers = {kFirstButtonResponse}; // "刪除"
    manager->deleteButton()->click();
    EXPECT_TRUE(shown({"OpenAI", "Office Key"})) << titles(*manager).join(", ").toStdString();
}

// The preferences' way in: the key pop-up's commands open the manager, and what it saves comes back.
TEST_F(CredentialManagerTest, ThePreferencesKeyPopupOpensTheManager) {
    store_->saveSecret("OPENAI_API_KEY", "OpenAI", "sk-made-up-openai");
    ModelSettingsServices services;
    services.credentials = store_;
    QWidget preferences;
    auto* controls = new ModelSettingsControls(services, &preferences);
    CredentialManagerOpener opener(controls, &preferences, paths_, store_, alerts_);
    preferences.show();
    // Choosing the openAi preset in the preferences selects its stored credential in the key
    // popup.
    controls->providerPopup()->setCurrentIndex(SetupProviderPreset(SetupProviderPreset::openAi).index());
    emit controls->providerPopup()->activated(controls->providerPopup()->currentIndex());
    ASSERT_EQ(controls->selectedCredentialName(), "OPENAI_API_KEY");

    // This popup command opens the manager in creating mode, reachable through the opener while it
    // is open.
    choose(controls->apiKeyPopup(), "新增金鑰...");
    auto* first = opener.credentialManagerWindowController();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->editingMode().kind, Mode::creating);
    test::typeInto(first->nameField(), "Work Key");
    test::typeInto(first->secretField(), "sk-made-up-work");
    first->applyButton()->click();
    EXPECT_EQ(controls->apiKeyPopup()->currentText(), "Work Key"); // onSaved refills at once
    first->close();
    EXPECT_EQ(controls->apiKeyPopup()->currentText(), "Work Key");
    // The opener drops its pointer only once the close has been handled, so the test waits; the
    // preferences keep the saved key throughout.
    ASSERT_TRUE(untilTrue([&] { return opener.credentialManagerWindowController() == nullptr; }));
    EXPECT_EQ(controls->apiKeyPopup()->currentText(), "Work Key");

    // A manager closed just before a new one opens: its late report leaves the new one alone.
    choose(controls->apiKeyPopup(), "管理金鑰...");
    auto* second = opener.credentialManagerWindowController();
    ASSERT_NE(second, nullptr);
    // The manage command opens on the key currently chosen in the preferences.
    EXPECT_EQ(second->nameField()->text(), "Work Key");
    second->close();
    choose(controls->apiKeyPopup(), "管理金鑰...");
    auto* third = opener.credentialManagerWindowController();
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third, second);
    // Delivers whatever second's close left posted while third is already open; third must stay
    // the opener's window after that late report, which the pump and the checks below confirm.
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(untilTrue([&] { return !third->isHidden(); }));
    QtXApp::pump(50);
    EXPECT_EQ(opener.credentialManagerWindowController(), third);
    EXPECT_TRUE(third->isVisible());
    third->close();
    ASSERT_TRUE(untilTrue([&] { return opener.credentialManagerWindowController() == nullptr; }));
}

} // namespace
} // namespace quillora
