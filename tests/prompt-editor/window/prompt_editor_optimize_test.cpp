/*
 * Tests the prompt body's optimization dialog: a rewrite through the chat service, hand-offs to
 * web chats through the desktop launcher, and the failures, cancellations and refusals around
 * them. The fixture writes a shell script named xdg-open into a temporary bin folder, puts that
 * folder first on the launcher's PATH, and reads back the argument count and first argument the
 * script records. Each test opens the dialog with openDialog, which clicks the body page's button
 * and types a direction, and then drives the dialog while cloud_.peer answers or holds the chat
 * request. A successful rewrite closes the dialog and lands in the body with one restore step
 * through undo_.
 */
#include "editor_live_fixture.h"
#include "os/linux/xdg_desktop_launcher.h"
#include "prompt-editor/form/prompt_body_optimization.h"
#include "prompt-editor/window/prompt_optimize_window_controller.h"
#include "support/file_bytes.h"
#include "ui/dark_theme.h"
#include "ui/status_symbols.h"

#include <nlohmann/json.hpp>

#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include <sys/stat.h>

namespace quillora {
namespace {

using test::QtXApp;

constexpr const char* kKey = test::kEditorKey;
// The body keeps its trailing line break, so tests can tell the body as typed from a trimmed one.
constexpr const char* kBody = "請保留專有名詞 Quillora。\n輸出繁體中文。\n";

// Real keys through the X server, as a user types them.
void pressKeys(const std::string& keys) {
    // --clearmodifiers releases any held modifiers before the keys are sent; xdotool must exit
    // with status 0 within the wait.
    auto xdotool = QtXApp::instance().session().startClient({"xdotool", "key", "--clearmodifiers", keys});
    EXPECT_EQ(xdotool->wait(10000), 0) << keys;
}

// The editor's body page; web chats open through the real desktop launcher, whose `xdg-open` is a script that
// records its arguments.
class PromptEditorOptimizeTest : public test::EditorLiveFixture {
protected:
    PromptEditorOptimizeTest() {
        std::filesystem::create_directories(dir_.path() / "bin");
        const auto opener = dir_.path() / "bin" / "xdg-open";
        // The script writes $# and $1 to files next to itself, so a test can see whether the URL
        // arrived as exactly one argument.
        writeFileAtomically(opener, "#!/bin/sh\nprintf '%s' \"$#\" > \"$0.argc\"\nprintf '%s' \"$1\" > \"$0.url\"\n");
        ::chmod(opener.c_str(), 0700);
        recordedURL_ = dir_.path() / "bin" / "xdg-open.url";
        recordedCount_ = dir_.path() / "bin" / "xdg-open.argc";
        auto services = this->services();
        // The launcher's PATH starts at the temporary bin, so the recording script is found before
        // any system xdg-open.
        services.launcher = std::make_shared<linux::XdgDesktopLauncher>(
            linux::XdgDesktopLauncher::Options{{{"PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin"}}});
        open(test::kOpenAiPrompt, std::move(services));
        editor_->selectCategory(EditorCategory::promptBody);
        body_ = child<QTextEdit>("bodyTextView");
        undo_ = child<QPushButton>("promptBodyUndoButton");
        labStatus_ = child<QLabel>("promptLabStatusLabel");
        // The text is set after the widgets are found, so the body starts as kBody with its line
        // break.
        body_->setPlainText(QString::fromUtf8(kBody)); // typed, with its trailing line break
    }

    // Presses "優化提示詞" and gives the dialog it opened, with the direction typed.
    PromptOptimizeWindowController* openDialog(const QString& direction) {
        child<QPushButton>("promptOptimizeButton")->click();
        // optimizeDialog is null when the editor refuses to open a dialog, and openDialog passes
        // that on as nullptr.
        auto* dialog = editor_->optimizeDialog();
        if (!dialog)
            return nullptr;
        dialog->findChild<QTextEdit*>("directionTextView")->setPlainText(direction);
        return dialog;
    }
    static QString status(QWidget* dialog) { return dialog->findChild<QLabel*>("statusLabel")->text(); }
    // The label's WindowText colour separates the error (red), warning (orange) and neutral
    // (secondary text) statuses that the tests compare.
    static QColor statusColour(QWidget* dialog) {
        return dialog->findChild<QLabel*>("statusLabel")->palette().color(QPalette::WindowText);
    }

    std::filesystem::path recordedURL_, recordedCount_;
    QTextEdit* body_ = nullptr;
    QPushButton* undo_ = nullptr;
    QLabel* labStatus_ = nullptr;
};

TEST_F(PromptEditorOptimizeTest, TheRewriteSendsTheFixedPromptsAndIsAppliedWithOneStepRestore) {
    EXPECT_FALSE(undo_->isEnabled());
    // The reply is held, so the optimizing state can be checked first; its leading blank lines and
    // trailing break show that the applied result is trimmed.
    const auto gate = holdNextChatReply("\n\n請保留 Quillora，輸出繁體中文並精簡句子。\n");
    auto* dialog = openDialog(QString::fromUtf8("  請更精簡 \n"));
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isModal());
    // The dialog is application-modal and parented to the editor, so the editor takes no input
    // while it is open.
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(dialog->parentWidget(), editor_.get());     // kept above the editor
    EXPECT_EQ(QApplication::activeModalWidget(), dialog); // the editor takes no input meanwhile
    EXPECT_EQ(status(dialog), QString::fromUtf8("輸入想調整的方向後，可按「開始優化」或「使用 ChatGPT 優化」。"));
    QtXApp::instance().screenshot(*dialog, "prompt-optimize-ready");

    auto* start = dialog->findChild<QPushButton*>("optimizeButton");
    start->click();
    EXPECT_TRUE(dialog->isOptimizing());
    EXPECT_EQ(start->text(), QString::fromUtf8("優化中"));
    // While optimizing, every way to start another request is closed: start, ChatGPT and the menu
    // are disabled and the direction is read-only, leaving only cancel.
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(dialog->findChild<QPushButton*>("chatGPTOptimizeButton")->isEnabled());
    EXPECT_FALSE(dialog->findChild<QToolButton*>("externalOptimizerMenuButton")->isEnabled());
    EXPECT_TRUE(dialog->findChild<QPushButton*>("cancelButton")->isEnabled());
    EXPECT_TRUE(dialog->findChild<QTextEdit*>("directionTextView")->isReadOnly());
    EXPECT_EQ(status(dialog), QString::fromUtf8("正在優化提示詞..."));
    start->click(); // a second press during the rewrite does nothing
    // Waits for the request to reach the peer, so the screenshot shows the request in flight.
    ASSERT_TRUE(cloud_.peer.waitForRequests(1));
    QtXApp::instance().screenshot(*dialog, "prompt-optimize-optimizing");
    gate->open();
    // A successful rewrite closes the dialog, which optimizeDialog reports by returning null.
    ASSERT_TRUE(until([&] { return !editor_->optimizeDialog(); }));

    const auto requests = cloud_.peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.value("Authorization"), std::optional<std::string>(std::string("Bearer ") + kKey));
    // The body is parsed as JSON, so the checks follow its structure rather than text positions.
    const auto sent = nlohmann::json::parse(requests[0].body);
    EXPECT_FALSE(sent.contains("tools"));
    ASSERT_EQ(sent["messages"].size(), 2u) << sent.dump();
    EXPECT_EQ(sent["messages"][0]["role"], "system");
    // The fixed prompt, followed only by the section the correction client adds to every system prompt.
    const auto system = sent["messages"][0]["content"].get<std::string>();
    // The system message must start with the fixed optimization prompt and continue immediately
    // with the client's structured-output heading.
    EXPECT_EQ(system.substr(0, promptOptimizationSystemPrompt().size()), promptOptimizationSystemPrompt());
    const std::string clientSection = "\n\n### Structured Output\n";
    EXPECT_EQ(system.substr(promptOptimizationSystemPrompt().size(), clientSection.size()), clientSection);
    EXPECT_EQ(sent["messages"][1]["role"], "user");
    // The body as typed (its trailing line break kept), the direction trimmed.
    EXPECT_EQ(sent["messages"][1]["content"].get<std::string>(),
              std::string("請依照下列資訊改寫提示詞本文。\n\n【原始提示詞本文】\n") + kBody +
                  "\n\n【使用者優化方向 / 目前問題】\n請更精簡\n\n請只輸出改良後的提示詞本文，不要加入說明。");

    // Applied trimmed, not yet written; one restore brings back the body that was sent, a second has nothing.
    EXPECT_EQ(body_->toPlainText(), QString::fromUtf8("請保留 Quillora，輸出繁體中文並精簡句子。"));
    EXPECT_EQ(labStatus_->text(), QString::fromUtf8("已套用優化後的提示詞。按「套用」或「儲存」才會寫入檔案。"));
    EXPECT_TRUE(undo_->isEnabled());
    // The form records the new body as unsaved.
    EXPECT_EQ(editor_->form().controls().status, "提示詞本文已更新，尚未儲存。");
    // Nothing is written to USER-lab.md until apply or save.
    EXPECT_EQ(test::fileBytesOrEmpty(paths_.localDir / "USER-lab.md").find("精簡句子"), std::string::npos);
    // One restore returns exactly the body that was sent, line break included, and disables undo.
    undo_->click();
    EXPECT_EQ(body_->toPlainText().toStdString(), kBody);
    EXPECT_EQ(labStatus_->text(), QString::fromUtf8("已復原上一版本文。按「套用」或「儲存」才會寫入檔案。"));
    EXPECT_FALSE(undo_->isEnabled());
    // Calling the restore with nothing left keeps the body and only reports that there is nothing
    // to restore.
    editor_->restorePreviousPromptBody();
    EXPECT_EQ(body_->toPlainText().toStdString(), kBody);
    EXPECT_EQ(labStatus_->text(), QString::fromUtf8("沒有可復原的上一版本文。"));
}

TEST_F(PromptEditorOptimizeTest, EscapeCtrlWOrClosingCancelTheRequestAndNothingIsAppliedLater) {
    struct Case {
        std::string keys; // empty: the window's close button
    };
    // Three ways to leave a running rewrite: Escape, Ctrl+W and close(); an empty key string
    // selects close().
    for (const auto& [keys] : {Case{"Escape"}, Case{"ctrl+w"}, Case{""}}) {
        SCOPED_TRACE(keys);
        const auto gate = holdNextChatReply("太晚的改寫");
        const auto before = cloud_.peer.requests().size();
        auto* dialog = openDialog(QString::fromUtf8("請更精簡"));
        ASSERT_TRUE(dialog);
        dialog->findChild<QPushButton*>("optimizeButton")->click();
        // The request must be in flight before cancelling, so the cancel really meets a pending
        // answer.
        ASSERT_TRUE(cloud_.peer.waitForRequests(before + 1));
        if (keys.empty()) {
            dialog->close();
        } else {
            // Real keys go to the active window, so the test first waits for the dialog to become
            // active.
            ASSERT_TRUE(until([&] { return QApplication::activeWindow() == dialog; }));
            pressKeys(keys);
        }
        ASSERT_TRUE(until([&] { return !editor_->optimizeDialog(); }));
        EXPECT_EQ(labStatus_->text(), QString::fromUtf8("已取消優化提示詞。"));
        // The held answer is released only after the cancel; the pumped events below would apply
        // it if the cancel had not taken effect.
        gate->open();
        // The cancelled request's answer is never applied, however long it is waited for.
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
        EXPECT_EQ(body_->toPlainText().toStdString(), kBody);
        EXPECT_FALSE(undo_->isEnabled());
        EXPECT_EQ(labStatus_->text(), QString::fromUtf8("已取消優化提示詞。"));
    }
}

TEST_F(PromptEditorOptimizeTest, FailuresKeepTheDialogReadyWithTheDirection) {
    struct Case {
        int status;
        std::string reply;
        std::string shown; // the status after "優化失敗："
    };
    const std::string echoed = std::string(R"({"error":{"message":"Incorrect API key provided: )") + kKey + "\"}}";
    // First a 200 whose chat content is only whitespace, where the exact message is checked; then
    // a 401 that echoes the key, where only the prefix and the masking are checked.
    for (const auto& [code, reply, shown] :
         {Case{200, test::chatReply("  \n\n "), "AI 回傳了空白的優化結果。請調整優化方向或模型設定後再試一次。"},
          Case{401, echoed, ""}}) {
        SCOPED_TRACE(code);
        cloud_.peer.replyOnce(code, reply);
        auto* dialog = openDialog(QString::fromUtf8("請更精簡"));
        ASSERT_TRUE(dialog);
        dialog->findChild<QPushButton*>("optimizeButton")->click();
        // The dialog stays open on failure, so the wait is on isOptimizing rather than on the
        // dialog closing.
        ASSERT_TRUE(until([&] { return !dialog->isOptimizing(); }));
        const QString text = status(dialog);
        EXPECT_TRUE(text.startsWith(QString::fromUtf8("優化失敗："))) << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1Char('\n'))); // one line above the buttons, never over the editor
        if (!shown.empty()) {
            EXPECT_EQ(text.toStdString(), "優化失敗：" + shown);
        }
        // A key the service echoes is shown masked, never whole, and reaches no log.
        EXPECT_FALSE(text.contains(kKey));
        EXPECT_EQ(test::fileBytesOrEmpty(paths_.logFile).find(kKey), std::string::npos);
        for (const auto& line : cloud_.log.lines())
            EXPECT_EQ(line.find(kKey), std::string::npos) << line;
        // Failures are shown in the system red.
        EXPECT_EQ(statusColour(dialog), systemRed());
        EXPECT_TRUE(dialog->isVisible());
        // The dialog is ready to try again: start is enabled, and the direction is editable and
        // still holds the typed text.
        EXPECT_TRUE(dialog->findChild<QPushButton*>("optimizeButton")->isEnabled());
        EXPECT_FALSE(dialog->findChild<QTextEdit*>("directionTextView")->isReadOnly());
        EXPECT_EQ(dialog->findChild<QTextEdit*>("directionTextView")->toPlainText(), QString::fromUtf8("請更精簡"));
        if (code == 401)
            QtXApp::instance().screenshot(*dialog, "prompt-optimize-failed");
        // Cancelling before the next case leaves the body unchanged.
        dialog->cancel();
        EXPECT_EQ(body_->toPlainText().toStdString(), kBody);
    }
}

TEST_F(PromptEditorOptimizeTest, WebChatsGetTheExactTaskAsOneArgument) {
    struct Case {
        std::string body;
    };
    // Bodies with URL-special characters, full-width punctuation, and line breaks with a percent
    // sign; each must reach the script exactly as externalOptimizerURL builds the URL.
    for (const auto& [body] :
         {Case{"a&b+c=d?e/f#g%h"}, Case{"保留「專有名詞」，輸出繁體中文。"}, Case{"第一行\n\n第二行 100%\n"}}) {
        SCOPED_TRACE(body);
        body_->setPlainText(QString::fromStdString(body));
        // Each body goes to both web chats: ChatGPT through its own button and Gemini through the
        // second item of the dropdown menu.
        for (const auto service : {ExternalPromptOptimizer::chatGPT, ExternalPromptOptimizer::gemini}) {
            // Removes the earlier record, so a launch that does nothing cannot pass on an old
            // file.
            std::filesystem::remove(recordedURL_);
            auto* dialog = openDialog(QString::fromUtf8(" 請找出矛盾 & 修正 "));
            ASSERT_TRUE(dialog);
            if (service == ExternalPromptOptimizer::chatGPT) {
                dialog->findChild<QPushButton*>("chatGPTOptimizeButton")->click();
            } else {
                auto* menu = dialog->findChild<QMenu*>("externalOptimizerMenu");
                ASSERT_EQ(menu->actions().size(), 2);
                EXPECT_EQ(menu->actions()[1]->text(), QString::fromUtf8("使用 Gemini 優化"));
                menu->actions()[1]->trigger();
            }
            const std::string name(externalOptimizerName(service));
            EXPECT_EQ(status(dialog).toStdString(), "已用目前提示詞內容開啟 " + name + "。");
            EXPECT_TRUE(dialog->isVisible()); // a web chat does not end the dialog
            // The script saw exactly one argument, so the URL was not split on its way through the
            // launcher.
            EXPECT_EQ(test::fileBytesOrEmpty(recordedCount_), "1");
            // The expected URL is built from the body and the trimmed direction.
            EXPECT_EQ(test::fileBytesOrEmpty(recordedURL_),
                      externalOptimizerURL(service, chatGPTPromptOptimizationPrompt(body, "請找出矛盾 & 修正")));
            dialog->cancel();
        }
    }
    // Web chats never send a request to the chat service.
    EXPECT_TRUE(cloud_.peer.requests().empty());
}

TEST_F(PromptEditorOptimizeTest, RefusalsAndBlanksAreSaidWhereTheUserLooks) {
    // An address over the kernel's limit for one argument: the desktop cannot open it.
    body_->setPlainText(QString(70000, QChar(0x5B57)));
    auto* dialog = openDialog(QString::fromUtf8("請更精簡"));
    ASSERT_TRUE(dialog);
    // With 70000 characters the encoded URL is far over the limit; the press fails with a red
    // status, and the script never records a URL.
    dialog->findChild<QPushButton*>("chatGPTOptimizeButton")->click();
    EXPECT_EQ(status(dialog).toStdString(), "開啟 ChatGPT 失敗：無法開啟 ChatGPT。");
    EXPECT_EQ(statusColour(dialog), systemRed());
    EXPECT_FALSE(std::filesystem::exists(recordedURL_));

    // A blank direction asks for one, for the rewrite and the web chats alike, and sends nothing.
    dialog->findChild<QTextEdit*>("directionTextView")->setPlainText(" \n ");
    // A whitespace-only direction counts as blank: each button answers with an orange prompt and
    // starts nothing.
    for (const char* button : {"optimizeButton", "chatGPTOptimizeButton"}) {
        SCOPED_TRACE(button);
        dialog->findChild<QPushButton*>(button)->click();
        EXPECT_EQ(status(dialog), QString::fromUtf8("請先輸入想優化的方向或目前遇到的問題。"));
        EXPECT_EQ(statusColour(dialog), systemOrange());
        EXPECT_FALSE(dialog->isOptimizing());
    }
    dialog->cancel();
    EXPECT_TRUE(cloud_.peer.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(recordedURL_));

    // A blank body opens no dialog; neither does a press during a connection test.
    body_->setPlainText(" \n\t");
    // A whitespace-only body makes the button refuse, with the status shown on the body page.
    editor_->findChild<QPushButton*>("promptOptimizeButton")->click();
    EXPECT_FALSE(editor_->optimizeDialog());
    EXPECT_EQ(labStatus_->text(), QString::fromUtf8("請先輸入提示詞內容，再使用「優化提示詞」。"));
    body_->setPlainText(QString::fromUtf8(kBody));
    // The held reply keeps the connection test running while the optimize button is pressed.
    const auto gate = holdNextChatReply("連線測試。");
    editor_->testAiPromptDraft();
    ASSERT_TRUE(editor_->isTesting());
    editor_->findChild<QPushButton*>("promptOptimizeButton")->click();
    EXPECT_FALSE(editor_->optimizeDialog());
    EXPECT_EQ(labStatus_->text(), QString::fromUtf8("測試校正進行中，請稍候再優化提示詞。"));
    gate->open();
    // Waits for the connection test to finish, so the editor is idle when the fixture is torn
    // down.
    ASSERT_TRUE(until([&] { return !editor_->isTesting(); }));
}

TEST_F(PromptEditorOptimizeTest, AKeyThatIsNotThereSendsTheUserToItAndSendsNothing) {
    // Without the stored key the rewrite stops before sending and opens the credential manager.
    store_->deleteSecret("OPENAI_API_KEY");
    auto* dialog = openDialog(QString::fromUtf8("請更精簡"));
    ASSERT_TRUE(dialog);
    dialog->findChild<QPushButton*>("optimizeButton")->click();
    EXPECT_EQ(status(dialog), QString::fromUtf8("已取消優化。"));
    // The status uses the neutral colour rather than red, because the missing key is reported as a
    // cancellation.
    EXPECT_EQ(statusColour(dialog), dark_theme::secondaryText());
    EXPECT_FALSE(dialog->isOptimizing());
    EXPECT_TRUE(editor_->credentialManager()); // opened at the missing key
    dialog->cancel();
    EXPECT_TRUE(cloud_.peer.requests().empty());
}

TEST_F(PromptEditorOptimizeTest, AnUnchangedRewriteOnlySaysSo) {
    // Compared with the body as it was sent: the same text comes back without its trailing line break, so it
    // counts as a change; exactly the same text does not.
    body_->setPlainText(QString::fromUtf8("精簡輸出。"));
    // The reply's content equals the body exactly, so the rewrite only reports that nothing
    // changed and leaves undo disabled.
    cloud_.peer.replyOnce(200, test::chatReply("精簡輸出。"));
    auto* dialog = openDialog(QString::fromUtf8("請更精簡"));
    ASSERT_TRUE(dialog);
    dialog->findChild<QPushButton*>("optimizeButton")->click();
    ASSERT_TRUE(until([&] { return !editor_->optimizeDialog(); }));
    EXPECT_EQ(labStatus_->text(), QString::fromUtf8("優化完成，AI 回傳的內容與目前提示詞相同。"));
    EXPECT_FALSE(undo_->isEnabled());

    // Same reply, but the body now ends with a line break, so the trimmed answer differs from it
    // and is applied.
    body_->setPlainText(QString::fromUtf8("精簡輸出。\n"));
    cloud_.peer.replyOnce(200, test::chatReply("精簡輸出。"));
    dialog = openDialog(QString::fromUtf8("請更精簡"));
    ASSERT_TRUE(dialog);
    dialog->findChild<QPushButton*>("optimizeButton")->click();
    ASSERT_TRUE(until([&] { return !editor_->optimizeDialog(); }));
    EXPECT_EQ(labStatus_->text(), QString::fromUtf8("已套用優化後的提示詞。按「套用」或「儲存」才會寫入檔案。"));
    EXPECT_TRUE(undo_->isEnabled());
    // The restore gives back the body with its line break.
    undo_->click();
    EXPECT_EQ(body_->toPlainText(), QString::fromUtf8("精簡輸出。\n"));
}

} // namespace
} // namespace quillora
