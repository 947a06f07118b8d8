/*
 * Drives the prompt editor's correction and transcription connection tests against a scripted
 * cloud peer, and checks the request that goes out, the result text shown and what the logs keep.
 * Each test builds the fixture through openWithTick, which opens the editor on test::kOpenAiPrompt
 * with a chosen countdown tick and caches the correction button and its result view. A test either
 * queues a reply with cloud_.peer.replyOnce before clicking, or holds one with holdNextChatReply
 * so it can act while the request is pending and then release the answer through the returned
 * gate.
 */
#include "editor_live_fixture.h"

#include <QScrollArea>
#include <QScrollBar>

namespace quillora {
namespace {

using test::QtXApp;
constexpr const char* kKey = test::kEditorKey;

// The AI correction and transcription tests of the editor on the AI correction page.
class PromptEditorAiTest : public test::EditorLiveFixture {
protected:
    // A five-second tick keeps the countdown slow for tests that only wait for a reply; the
    // timeout test reopens the editor with 60 ms.
    PromptEditorAiTest() { openWithTick(std::chrono::seconds(5)); }

    void openWithTick(std::chrono::milliseconds tick) {
        // Takes a value copy of the fixture's services, so the tick change reaches only this
        // editor; open then takes the copy by move.
        auto services = this->services();
        services.countdownTick = tick;
        open(test::kOpenAiPrompt, std::move(services));
        // The widgets are looked up after each open, so the pointers refer to the editor that was
        // just opened.
        button_ = child<QPushButton>("aiTestButton");
        result_ = child<QTextEdit>("aiConnectionResultTextView");
    }
    // Polls through until, because the result text appears only after the reply has been handled
    // asynchronously.
    bool resultStartsWith(const QString& prefix) {
        return until([&] { return result_->toPlainText().startsWith(prefix); });
    }

    QPushButton* button_ = nullptr;
    QTextEdit* result_ = nullptr;
};

TEST_F(PromptEditorAiTest, SendsTheRenderedPromptWithTheDraftsBodyAndNoTools) {
    // Exactly one reply is queued, and the test later asserts that exactly one request reached the
    // peer, so the ignored second click must not send another.
    cloud_.peer.replyOnce(200, test::chatReply("連線測試。"));
    button_->click();
    // The button is disabled as soon as the test starts, which is why the second click below is
    // expected to do nothing.
    EXPECT_FALSE(button_->isEnabled());
    button_->click(); // a second press during the test does nothing
    // The success text holds the elapsed time between a fixed prefix and the model's reply, so
    // only the start and the end are compared.
    ASSERT_TRUE(resultStartsWith(QString::fromUtf8("校正測試成功（耗時 ")));
    EXPECT_TRUE(result_->toPlainText().endsWith(QString::fromUtf8("連線測試。")));
    const auto requests = cloud_.peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("請保留專有名詞 Quillora。"), std::string::npos);
    EXPECT_NE(requests[0].body.find("連線測試"), std::string::npos);
    // Searching the raw body for the quoted field name finds a tools entry at any depth of the
    // JSON.
    EXPECT_EQ(requests[0].body.find("\"tools\""), std::string::npos);
    EXPECT_EQ(requests[0].headers.value("Authorization"), std::optional<std::string>(std::string("Bearer ") + kKey));
    // Once the reply is handled, the button is enabled again and its label is back from the
    // countdown text.
    EXPECT_TRUE(button_->isEnabled());
    EXPECT_EQ(button_->text(), QString::fromUtf8("測試校正連線"));
}

TEST_F(PromptEditorAiTest, AKeyEchoedByTheServiceIsMasked) {
    // A 401 whose error message repeats the full key, the way a service can echo it back.
    cloud_.peer.replyOnce(401, std::string(R"({"error":{"message":"Incorrect API key provided: )") + kKey + "\"}}");
    button_->click();
    ASSERT_TRUE(resultStartsWith(QString::fromUtf8("校正測試失敗（耗時 ")));
    // The whole key must be absent from the shown text, from the editor's log and from every line
    // the cloud log recorded.
    EXPECT_FALSE(result_->toPlainText().contains(kKey));
    const std::string editorLog = readFile(paths_.logFile);
    EXPECT_NE(editorLog.find("Prompt editor AI prompt connection test failed."), std::string::npos);
    EXPECT_EQ(editorLog.find(kKey), std::string::npos);
    for (const auto& line : cloud_.log.lines())
        EXPECT_EQ(line.find(kKey), std::string::npos) << line;
}

TEST_F(PromptEditorAiTest, AnAnswerThatIsNotJsonIsNamedInChineseAndLoggedWithoutItsBytes) {
    auto* transView = child<QTextEdit>("transConnectionResultTextView");
    struct Case {
        const char* test;
        QPushButton* button;
        QTextEdit* view;
        const char* failed;
        const char* logLine;
    };
    // The reply mixes markup, quotes and a stray 0x80 byte, which is not valid UTF-8 on its own,
    // so it is not JSON, and echoing its bytes would show up in the marker check below.
    const std::string garbage = "<html>upstream \"proxy-secret-page\" \x80 went away";
    // Both connection tests share the same checks, run once each with their own button, view,
    // failure prefix and log line.
    for (const auto& c : {Case{"correction", button_, result_, "校正測試失敗（耗時 ",
                               "Prompt editor AI prompt connection test failed. "},
                          Case{"transcription", child<QPushButton>("transTestButton"), transView, "轉錄測試失敗（耗時 ",
                               "Prompt editor transcription connection test failed. "}}) {
        SCOPED_TRACE(c.test);
        cloud_.peer.replyOnce(200, garbage);
        c.button->click();
        ASSERT_TRUE(startsWith(c.view, c.failed));
        const QString shown = c.view->toPlainText();
        EXPECT_TRUE(shown.endsWith(QString::fromUtf8("\n\n服務的回應不是有效的 JSON；詳細錯誤請查看 Log 檔案。")))
            << shown.toStdString();
        // The parser's internal exception text must not reach the view; the user only gets the
        // fixed sentence that points to the log.
        EXPECT_FALSE(shown.contains("json.exception")) << shown.toStdString();
        const std::string log = readFile(paths_.logFile);
        const auto line = log.find(c.logLine);
        ASSERT_NE(line, std::string::npos) << log;
        // The log line continues directly with a fixed 40-character sentence naming the parse
        // failure, and the reply's own bytes, tracked by the marker word below, appear nowhere.
        EXPECT_EQ(log.substr(line + std::string(c.logLine).size(), 40), "The service's answer is not JSON (parse ")
            << log;
        EXPECT_EQ(log.find("proxy-secret-page"), std::string::npos) << log;
        // Only the correction view is scrolled into sight and captured, so there is one screenshot
        // per run.
        if (c.view == result_) {
            // The result stands at the page's end.
            for (auto* area = result_->parentWidget(); area; area = area->parentWidget())
                if (auto* scroll = qobject_cast<QScrollArea*>(area)) {
                    // Scrolls the nearest enclosing scroll area to its bottom, so the result is
                    // visible in the screenshot.
                    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                    break;
                }
            QtXApp::instance().screenshot(*editor_, "prompt-editor-test-not-json");
        }
    }
}

TEST_F(PromptEditorAiTest, NoAnswerCountsDownAndTimesOutAndTheLateAnswerChangesNothing) {
    // Reopens with a 60 ms tick, so the countdown, which starts at 10s, runs out within the
    // polling wait instead of in real seconds.
    openWithTick(std::chrono::milliseconds(60));
    // The reply is held, so no answer can arrive before the countdown ends.
    auto gate = holdNextChatReply("太晚了");
    button_->click();
    EXPECT_EQ(button_->text(), QString::fromUtf8("測試中 10s"));
    QtXApp::instance().screenshot(*editor_, "prompt-editor-ai-test-counting");
    ASSERT_TRUE(resultStartsWith(QString::fromUtf8("校正測試逾時\n\n測試連線在 10 秒內沒有收到回應")));
    QtXApp::instance().screenshot(*editor_, "prompt-editor-ai-test-timeout");
    EXPECT_TRUE(button_->isEnabled());
    // The reply is released only after the timeout; the pumped events deliver it, and the view
    // must still show the timeout.
    gate->open();
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    EXPECT_TRUE(result_->toPlainText().startsWith(QString::fromUtf8("校正測試逾時")));
}

TEST_F(PromptEditorAiTest, ApplyOrSaveDuringATestStopsItAndClearsBothResults) {
    auto* transResult = child<QTextEdit>("transConnectionResultTextView");
    // Runs once for apply and once for save; each must stop a running test and clear the results
    // on both pages.
    for (const std::string action : {"apply", "save"}) {
        SCOPED_TRACE(action);
        // A finished transcription test leaves its result on the other page.
        cloud_.peer.replyOnce(200, R"({"text":"這是一段測試。"})");
        child<QPushButton>("transTestButton")->click();
        ASSERT_TRUE(startsWith(transResult, "轉錄測試成功（耗時 "));
        const auto before = cloud_.peer.requests().size();
        auto gate = holdNextChatReply("太晚了");
        button_->click();
        // Waits until the held request has reached the peer, so the apply or save really happens
        // in the middle of a test.
        ASSERT_TRUE(cloud_.peer.waitForRequests(before + 1));
        EXPECT_TRUE(editor_->isTesting());
        // Both apply and save return true here, and testing must already be over when either
        // returns.
        EXPECT_TRUE(action == "apply" ? editor_->apply() : editor_->save());
        EXPECT_FALSE(editor_->isTesting());
        EXPECT_TRUE(result_->toPlainText().isEmpty());
        EXPECT_TRUE(transResult->toPlainText().isEmpty());
        EXPECT_TRUE(button_->isEnabled());
        // The late reply, released after the clear, must not fill the emptied view again.
        gate->open();
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
        EXPECT_TRUE(result_->toPlainText().isEmpty());
    }
}

TEST_F(PromptEditorAiTest, TheTranscriptionTestSendsTheRecordingAndComparesTheTranscript) {
    auto* button = editor_->findChild<QPushButton*>("transTestButton");
    auto* view = editor_->findChild<QTextEdit*>("transConnectionResultTextView");
    ASSERT_TRUE(button && view);
    struct Case {
        std::string reply;
        QString starts;
    };
    // First the expected transcript, which passes the comparison, then different text, which fails
    // it.
    for (const auto& [reply, starts] : {Case{R"({"text":"這是一段測試。"})", QString::fromUtf8("轉錄測試成功（耗時 ")},
                                        Case{R"({"text":"完全不同"})", QString::fromUtf8("轉錄測試失敗（耗時 ")}}) {
        SCOPED_TRACE(reply);
        const auto before = cloud_.peer.requests().size();
        cloud_.peer.replyOnce(200, reply);
        button->click();
        // Pumps events itself inside test::eventually and allows up to 30 seconds for the
        // transcription result.
        ASSERT_TRUE(test::eventually(
            [&] {
                QApplication::processEvents();
                return view->toPlainText().startsWith(starts);
            },
            std::chrono::seconds(30)))
            << view->toPlainText().toStdString();
        const auto requests = cloud_.peer.requests();
        // Each case adds exactly one request, and it goes to the transcription endpoint.
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().path, "/v1/audio/transcriptions");
        EXPECT_EQ(button->text(), QString::fromUtf8("測試轉錄連線"));
    }
    // After the failing case, the view shows the transcript that was actually received.
    EXPECT_TRUE(view->toPlainText().contains(QString::fromUtf8("完全不同")));
}

} // namespace
} // namespace quillora
