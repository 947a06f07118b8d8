/*
 * Live tests drive the prompt editor's correction lab on the body page against a fake cloud peer
 * and the test's X display, checking labels, button states, the request body and alerts. The
 * fixture writes local settings that turn clipboard context on, routes prompt-context sources
 * through a desktop tracker and restore coordinator, opens the editor on the body category and
 * looks up the lab's widgets by object name. Most tests hold a chat reply behind a gate, press the
 * lab button, act while the request is pending, then open the gate and wait on the status label.
 */
#include "editor_live_fixture.h"

#include "os/linux/ewmh_window_system.h"
#include "os/linux/xcb_clipboard.h"
#include "output/desktop_prompt_context.h"
#include "support/spawned_process.h"
#include "util/text.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <unistd.h>

namespace quillora {
namespace {

using test::QtXApp;

// The first test searches the request body for this exact text, so finding it shows the clipboard
// reached the prompt context intact.
constexpr const char* kClipboardText = "剪貼簿裡的 Quillora Lab 參考文字";

// The prompt lab on the body page, reading the clipboard of the test's X display as a dictation would: another
// client (xclip) owns the CLIPBOARD selection.
class PromptLabTest : public test::EditorLiveFixture {
protected:
    PromptLabTest() {
        // Written before open() so the setting is already in place when the editor opens; the
        // clipboard check in the first test rests on it.
        writeFileAtomically(paths_.localSettings, R"({"PromptContext": {"IncludeClipboard": true}})");
        auto services = this->services();
        // Swaps in desktop context sources built on this fixture's tracker and restore
        // coordinator, so the lab reads the display's real CLIPBOARD; includeWindow is passed
        // through unchanged.
        services.promptContextSources = [this](bool includeWindow) {
            return desktopPromptContextSources(tracker_, restores_, includeWindow);
        };
        open(test::kOpenAiPrompt, std::move(services));
        editor_->selectCategory(EditorCategory::promptBody);
        input_ = child<QTextEdit>("promptCorrectionTestInputTextView");
        result_ = child<QTextEdit>("promptCorrectionTestResultTextView");
        button_ = child<QPushButton>("promptCorrectionTestButton");
        restore_ = child<QPushButton>("promptRestoreDefaultButton");
        undo_ = child<QPushButton>("promptBodyUndoButton");
        status_ = child<QLabel>("promptLabStatusLabel");
    }

    // xclip takes the CLIPBOARD and serves `text` until the test ends.
    void offerClipboardText(const std::string& text) {
        const auto file = dir_.path() / "clipboard.txt";
        writeFileAtomically(file, text);
        // The text goes through a file rather than stdin, and -t UTF8_STRING offers it under that
        // target only.
        xclip_ = QtXApp::instance().session().startClient(
            {"xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-i", file.string()});
        // Waits until the test's own reader sees the text, so the selection is owned before any
        // lab run asks for it.
        ASSERT_TRUE(test::eventually([&] { return clipboard_.text() == text; }));
    }
    // The page scrolled to its end, where the lab is, then its screenshot.
    void screenshot(const std::string& name) {
        // Walks up from the input to the first scroll area whose content holds it; if there is
        // none, the screenshot is taken unscrolled.
        for (QWidget* parent = input_->parentWidget(); parent; parent = parent->parentWidget())
            if (auto* scroll = qobject_cast<QScrollArea*>(parent); scroll && scroll->widget()->isAncestorOf(input_)) {
                QApplication::processEvents(); // the page's layout first
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                break;
            }
        QtXApp::instance().screenshot(*editor_, name);
    }
    bool statusStartsWith(const char* prefix) {
        // Polls because the status changes only when the reply arrives; a prefix is matched since
        // the elapsed seconds vary.
        return until([&] { return status_->text().startsWith(QString::fromUtf8(prefix)); });
    }

    linux::XcbClipboard clipboard_;
    linux::EwmhWindowSystem windows_;
    // Declared after windows_ and clipboard_, which these two members take, so those are built
    // first.
    ForegroundTargetTracker tracker_{windows_, ::getpid()};
    PendingPasteboardRestoreCoordinator restores_{clipboard_, {}};
    std::unique_ptr<test::SpawnedProcess> xclip_;
    QTextEdit* input_ = nullptr;
    QTextEdit* result_ = nullptr;
    QPushButton* button_ = nullptr;
    QPushButton* restore_ = nullptr;
    QPushButton* undo_ = nullptr;
    QLabel* status_ = nullptr;
};

TEST_F(PromptLabTest, CorrectsTheTestTextUnderTheRealClipboardAndGivesTheButtonsBack) {
    offerClipboardText(kClipboardText);
    input_->setPlainText(QString::fromUtf8("  \n今天天氣很好我們去公園  \n"));
    ASSERT_TRUE(restore_->isEnabled());
    ASSERT_FALSE(undo_->isEnabled());
    screenshot("prompt-editor-lab-idle");

    // The reply has outer and inner line breaks; the result check expects the outer ones gone and
    // the inner ones kept.
    auto gate = holdNextChatReply("\n今天天氣很好，\n\n我們去公園。\n");
    button_->click();
    EXPECT_EQ(button_->text(), QString::fromUtf8("校正中"));
    EXPECT_EQ(status_->text(), QString::fromUtf8("校正中…"));
    for (auto* button : {button_, restore_, undo_})
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    // Waiting for the request ensures the run is in flight, so the presses below meet a busy lab.
    ASSERT_TRUE(cloud_.peer.waitForRequests(1));
    // Neither a second press nor a connection test starts anything while the lab runs.
    button_->click();
    child<QPushButton>("aiTestButton")->click();
    child<QPushButton>("transTestButton")->click();
    screenshot("prompt-editor-lab-running");
    // Empty result views show the connection test buttons sent nothing during the run.
    EXPECT_TRUE(child<QTextEdit>("aiConnectionResultTextView")->toPlainText().isEmpty());
    EXPECT_TRUE(child<QTextEdit>("transConnectionResultTextView")->toPlainText().isEmpty());

    gate->open();
    // The status reads like 校正完成（耗時 1.2 秒）。, so prefix and suffix are checked apart.
    ASSERT_TRUE(statusStartsWith("校正完成（耗時 "));
    EXPECT_TRUE(status_->text().endsWith(QString::fromUtf8(" 秒）。")));
    // The client's text with its inner line breaks.
    EXPECT_EQ(result_->toPlainText(), QString::fromUtf8("今天天氣很好，\n\n我們去公園。"));
    EXPECT_EQ(button_->text(), QString::fromUtf8("測試校正"));
    EXPECT_TRUE(button_->isEnabled());
    EXPECT_TRUE(restore_->isEnabled());
    EXPECT_FALSE(undo_->isEnabled()); // disabled before the run, so after it too
    EXPECT_FALSE(editor_->isTesting());
    screenshot("prompt-editor-lab-result");

    const auto requests = cloud_.peer.requests();
    // Exactly one request means the second lab press and both connection tests added none.
    ASSERT_EQ(requests.size(), 1u);
    const auto& body = requests[0].body;
    EXPECT_NE(body.find(kClipboardText), std::string::npos) << body;
    EXPECT_NE(body.find("請保留專有名詞 Quillora。"), std::string::npos);
    EXPECT_NE(body.find("今天天氣很好我們去公園"), std::string::npos);
    // The input had two trailing spaces after 公園; they must not reach the body.
    EXPECT_EQ(body.find("公園  "), std::string::npos); // the input goes trimmed
    EXPECT_EQ(body.find("\"tools\""), std::string::npos);
    EXPECT_EQ(body.find("image_url"), std::string::npos);
    EXPECT_EQ(requests[0].headers.value("Authorization"),
              std::optional<std::string>(std::string("Bearer ") + test::kEditorKey));
}

TEST_F(PromptLabTest, BlankInputSendsNothing) {
    // The ideographic space counts as blank too, so this whole input is empty after trimming.
    input_->setPlainText(QString::fromUtf8(" \n\t　\n"));
    button_->click();
    // The refusal is set during the click itself, so no waiting is needed.
    EXPECT_EQ(status_->text(), QString::fromUtf8("請先輸入要測試的轉錄文字。"));
    EXPECT_TRUE(status_->isVisible());
    EXPECT_FALSE(editor_->isTesting());
    EXPECT_TRUE(button_->isEnabled());
    EXPECT_TRUE(cloud_.peer.requests().empty());
}

TEST_F(PromptLabTest, APressDuringAConnectionTestDoesNothing) {
    input_->setPlainText(QString::fromUtf8("測試"));
    auto gate = holdNextChatReply("連線測試。");
    child<QPushButton>("aiTestButton")->click();
    ASSERT_TRUE(cloud_.peer.waitForRequests(1));
    button_->click();
    EXPECT_EQ(button_->text(), QString::fromUtf8("測試校正"));
    // An unchanged button label and an empty status show the press started no lab run.
    EXPECT_TRUE(status_->text().isEmpty());
    gate->open();
    ASSERT_TRUE(until([&] { return !editor_->isTesting(); }));
    EXPECT_EQ(cloud_.peer.requests().size(), 1u);
    // The one request was the connection test's; its reply must not land in the lab's result.
    EXPECT_TRUE(result_->toPlainText().isEmpty());
}

TEST_F(PromptLabTest, AFailureIsAnAlertWithoutTheKeyAndKeepsTheLastResult) {
    input_->setPlainText(QString::fromUtf8("第一次"));
    // A first successful run leaves a result that the failing run must keep.
    cloud_.peer.replyOnce(200, test::chatReply("第一次。"));
    button_->click();
    ASSERT_TRUE(statusStartsWith("校正完成（耗時 "));

    // The reply echoes the key and a URL carrying another one: the alert shows neither.
    cloud_.peer.replyOnce(401, std::string(R"({"error":{"message":"Incorrect API key provided: )") + test::kEditorKey +
                                   " (see https://proxy.example/v1?key=AIza-lab-made-up)\"}}");
    // A 401 reply: the run fails and shows an alert.
    button_->click();
    ASSERT_TRUE(statusStartsWith("測試校正失敗（耗時 "));
    EXPECT_TRUE(status_->text().endsWith(QString::fromUtf8(" 秒）")));
    EXPECT_EQ(result_->toPlainText(), QString::fromUtf8("第一次。"));
    const auto alerts = alerts_->shown();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].messageText, "測試校正失敗");
    EXPECT_NE(alerts[0].informativeText.find("Incorrect API key provided"), std::string::npos);
    EXPECT_EQ(alerts[0].informativeText.find(test::kEditorKey), std::string::npos) << alerts[0].informativeText;
    // The key in the URL query becomes a percent-encoded placeholder while the rest of the URL
    // stays readable.
    EXPECT_NE(alerts[0].informativeText.find("https://proxy.example/v1?key=%3Credacted%3E"), std::string::npos)
        << alerts[0].informativeText;
    EXPECT_TRUE(button_->isEnabled());
    EXPECT_FALSE(editor_->isTesting());
}

TEST_F(PromptLabTest, ApplySwitchAndCloseStopTheRunAndItsLateAnswerChangesNothing) {
    input_->setPlainText(QString::fromUtf8("測試"));
    struct Case {
        const char* name;
        std::function<void()> stop;
    };
    // A second prompt file gives the switch case a different path to move to.
    const auto other = paths_.localDir / "USER-other.md";
    writeFileAtomically(other, test::kOpenAiPrompt);
    const Case cases[] = {
        {"apply", [&] { EXPECT_TRUE(editor_->apply()); }},
        {"prompt switch",
         [&] {
             PromptOption option;
             option.displayName = "other";
             option.path = other;
             editor_->switchToPromptOptionIfNeeded(option);
             EXPECT_EQ(editor_->option().path, other);
         }},
        {"close", [&] { editor_->cancel(); }},
    };
    for (const auto& [name, stop] : cases) {
        SCOPED_TRACE(name);
        // Each case reuses one editor; showing it again undoes the previous close case.
        editor_->QWidget::show();
        // Counting earlier requests lets each case wait for its own.
        const auto before = cloud_.peer.requests().size();
        auto gate = holdNextChatReply("太晚了");
        button_->click();
        ASSERT_TRUE(cloud_.peer.waitForRequests(before + 1));
        stop();
        EXPECT_FALSE(editor_->isTesting());
        EXPECT_TRUE(button_->isEnabled());
        EXPECT_EQ(button_->text(), QString::fromUtf8("測試校正"));
        EXPECT_TRUE(restore_->isEnabled());
        gate->open();
        // Twenty event passes give the late reply a chance to arrive; it must set neither the
        // result nor a success status.
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
        EXPECT_TRUE(result_->toPlainText().isEmpty());
        EXPECT_FALSE(status_->text().startsWith(QString::fromUtf8("校正完成")));
    }
}

TEST_F(PromptLabTest, RestoringTheDefaultBodyWaitsForTheRun) {
    input_->setPlainText(QString::fromUtf8("測試"));
    auto gate = holdNextChatReply("好");
    button_->click();
    editor_->restoreDefaultPromptBody();
    // Restoring during a run is refused with this message, and the body keeps its text.
    EXPECT_EQ(status_->text(), QString::fromUtf8("測試校正進行中，請稍候再恢復預設值。"));
    EXPECT_EQ(trimmed(editor_->form().controls().body), "請保留專有名詞 Quillora。");
    gate->open();
    // Once the gate opens, the held run still completes normally.
    ASSERT_TRUE(statusStartsWith("校正完成（耗時 "));
}

} // namespace
} // namespace quillora
