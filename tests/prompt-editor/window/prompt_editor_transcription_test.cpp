/*
 * Exercises the editor's transcription connection test against fake peers, on top of the live
 * editor fixture. The fixture's cloud peer answers HTTP requests, and a WebSocketPeer plays a
 * realtime provider over a plain or a TLS socket. openOn opens a document, moves to the
 * transcription page and looks up the button, the result view and the status label by object name.
 * Each test then clicks the button and checks the texts shown, the log file and what the peers
 * received.
 */
#include "editor_live_fixture.h"

#include "support/websocket_peer.h"

#include <QLabel>

namespace quillora {
namespace {

using test::PeerConnection;
using test::WebSocketPeer;

// The transcription test of the editor on the transcription page.
class PromptEditorTranscriptionTest : public test::EditorLiveFixture {
protected:
    // sessions defaults to empty, and it replaces whatever realtime session factory the fixture's
    // services carry, so a test that passes none runs with an empty factory.
    void openOn(const std::string& document, RealtimeSessionFactory sessions = {}) {
        auto services = this->services();
        services.realtimeSessions = std::move(sessions);
        open(document, std::move(services));
        editor_->selectCategory(EditorCategory::transcription);
        // The widgets are looked up after the page is selected, by the object names the editor
        // gives them.
        button_ = child<QPushButton>("transTestButton");
        view_ = child<QTextEdit>("transConnectionResultTextView");
        status_ = child<QLabel>("statusLabel");
    }

    // Borrowed pointers into the current editor's widget tree; they are only read after openOn has
    // set them.
    QPushButton* button_ = nullptr;
    QTextEdit* view_ = nullptr;
    QLabel* status_ = nullptr;
};

TEST_F(PromptEditorTranscriptionTest, AServerErrorPointsToTheLogWithoutTheEchoedKey) {
    openOn(test::kOpenAiPrompt);
    // Every retry meets the same error, whose body repeats the key it was sent.
    cloud_.peer.otherwise(
        test::FakeReply(503, std::string(R"({"error":{"message":"overloaded for )") + test::kEditorKey + "\"}}"));
    button_->click();
    // Only the start and end of the text are checked, because the elapsed seconds in between vary
    // from run to run.
    ASSERT_TRUE(startsWith(view_, "轉錄測試失敗（耗時 "));
    EXPECT_TRUE(view_->toPlainText().endsWith(QString::fromUtf8(" 秒）\n\nHTTP 503；詳細錯誤請查看 Log 檔案。")))
        << view_->toPlainText().toStdString();
    EXPECT_TRUE(status_->text().startsWith(QString::fromUtf8("轉錄測試失敗（")));
    EXPECT_TRUE(status_->text().endsWith(QString::fromUtf8(" 秒）")));
    EXPECT_EQ(button_->text(), QString::fromUtf8("測試轉錄連線"));
    EXPECT_TRUE(button_->isEnabled());
    // The server echoed the key in its error body, yet the key must reach neither the log file nor
    // any line in the cloud peer's own log.
    const std::string log = readFile(paths_.logFile);
    EXPECT_NE(log.find("Prompt editor transcription connection test failed. HTTP 503"), std::string::npos) << log;
    EXPECT_EQ(log.find(test::kEditorKey), std::string::npos);
    for (const auto& line : cloud_.log.lines())
        EXPECT_EQ(line.find(test::kEditorKey), std::string::npos) << line;
}

// One row per realtime style: the peer plays the provider's setup, and the editor names the style it reached.
TEST_F(PromptEditorTranscriptionTest, TheRealtimePathCompletesTheHandshakeAndNamesTheStyle) {
    // One row per realtime style; target empty means the socket's handshake path is not checked.
    struct Case {
        std::string name;
        std::string host; // sockets for it go to the TLS peer; empty: a plain endpoint on 127.0.0.1
        std::function<std::string(int port)> document;
        std::function<void(PeerConnection&)> script;
        std::string target; // where the socket was opened
        std::string want;
    };
    // The first row points its document at the local peer's port and names no key (EMPTY). The
    // second row uses the provider's real host, whose sockets are redirected to the TLS peer.
    const Case cases[] = {
        {"OpenAI-compatible", "",
         [](int port) {
             return "---\nQUILLORA_TRANSCRIPTION_API_BASE: http://127.0.0.1:" + std::to_string(port) +
                    "/v1\nQUILLORA_TRANSCRIPTION_API_KEY_ENV: EMPTY\nQUILLORA_TRANSCRIPTION_MODEL: my-model\n"
                    "QUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true\n---\n";
         },
         [](PeerConnection& c) {
             EXPECT_TRUE(c.receiveTextContaining("session.update"));
             c.send(R"({"type":"transcription_session.updated"})");
             c.waitForClientClose();
         },
         "/v1/realtime?intent=transcription",
         "已連線至自訂 OpenAI 相容 Realtime WebSocket (/realtime?intent=transcription) 並確認伺服器接受 "
         "transcription session 設定。"},
        {"Meta", "api.llama.com",
         [](int) {
             return std::string("---\nQUILLORA_TRANSCRIPTION_API_BASE: https://api.llama.com/v1\n"
                                "QUILLORA_TRANSCRIPTION_API_KEY_ENV: MODEL_API_KEY\n"
                                "QUILLORA_TRANSCRIPTION_MODEL: muse-voice-transcribe-1.0\n"
                                "QUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true\n---\n");
         },
         [](PeerConnection& c) {
             (void)c.receive();
             c.send(R"({"sessionId":"s-1"})");
             c.waitForClientClose();
         },
         "", "已連線至 Meta Muse Voice Realtime WebSocket 並完成 authorization handshake。"},
    };
    // Stores the key that the second row's document names, under the same name it uses.
    store_->saveSecret("MODEL_API_KEY", "Meta AI", "meta-key-1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh peer, and its script serves the one connection that is expected.
        WebSocketPeer sockets(c.host.empty() ? WebSocketPeer::Transport::plain : WebSocketPeer::Transport::tls);
        sockets.then(c.script);
        openOn(c.document(sockets.port()),
               cloud_.realtimeSessions(c.host.empty() ? std::vector<std::string>{}
                                                      : std::vector<std::string>{sockets.connectTo(c.host, 443)}));
        button_->click();
        ASSERT_TRUE(startsWith(view_, "轉錄測試成功（耗時 ")) << view_->toPlainText().toStdString();
        EXPECT_TRUE(view_->toPlainText().endsWith(QString::fromStdString(" 秒）\n\n" + c.want)))
            << view_->toPlainText().toStdString();
        EXPECT_TRUE(status_->text().startsWith(QString::fromUtf8("轉錄測試成功（")));
        EXPECT_TRUE(status_->text().endsWith(QString::fromUtf8(" 秒）。")));
        EXPECT_EQ(button_->text(), QString::fromUtf8("測試轉錄連線"));
        // The script's outcome is read only after the peer is idle, and an empty failure text
        // means each step of the script held.
        EXPECT_TRUE(sockets.waitUntilIdle());
        EXPECT_EQ(sockets.scriptFailure(), "");
        ASSERT_EQ(sockets.connectionCount(), 1u);
        if (!c.target.empty()) {
            // The first handshake's path must be the realtime endpoint under the document's base.
            EXPECT_EQ(sockets.handshakes()[0].first, c.target);
        }
        // The realtime path sends nothing to the HTTP peer.
        EXPECT_TRUE(cloud_.peer.requests().empty()); // no recording was uploaded
        editor_.reset();                             // before its peer goes
    }
}

} // namespace
} // namespace quillora
