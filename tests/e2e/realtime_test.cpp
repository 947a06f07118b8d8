// A realtime dictation with the built program: the transcription service is a scripted WebSocket peer on
// 127.0.0.1 that answers the streamed audio with partial transcripts while right Alt is still held, and with the
// final transcript after the commit. The live text must be typed into the window as it comes and end as the
// final transcript, corrected in place, never typed a second time.
#include "desktop_settings.h"

#include "support/eventually.h"
#include "support/file_bytes.h"
#include "support/websocket_peer.h"
#include "support/x_text_window.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>
#include <optional>
#include <sstream>
#include <vector>

namespace quillora::test {
namespace {

void pressKey(QuilloraDesktop& desktop, const char* action, const char* key) {
    auto xdotool = desktop.x().startClient({"xdotool", action, key});
    ASSERT_EQ(xdotool->wait(5000), 0) << "xdotool " << action << " " << key;
}

// What the peer says after the n-th audio frame it received, while the audio still arrives.
struct Partial {
    int afterAppend;
    std::string delta;
};

// An OpenAI-style realtime transcription service: acknowledges the session, sends `partials` as audio frames
// come in, and after the commit the committed item and its completed `transcript`. Records whether the client
// committed before every partial went out.
void serveTranscription(PeerConnection& c, const std::vector<Partial>& partials, const std::string& transcript,
                        std::vector<std::string>& events) {
    const std::string item = R"("item_id":"item_e2e_1")";
    int appends = 0;
    std::size_t next = 0;
    while (auto frame = c.receive(std::chrono::seconds(20))) {
        if (!frame->text)
            continue;
        const auto type = nlohmann::json::parse(frame->payload).value("type", "");
        events.push_back(type);
        if (type == "session.update") {
            c.send(R"({"type":"session.updated"})");
        } else if (type == "input_audio_buffer.append") {
            if (++appends == 1)
                c.send(R"({"type":"input_audio_buffer.speech_started",)" + item + "}");
            while (next < partials.size() && partials[next].afterAppend <= appends) {
                c.send(nlohmann::json{{"type", "conversation.item.input_audio_transcription.delta"},
                                      {"item_id", "item_e2e_1"},
                                      {"delta", partials[next].delta}}
                           .dump());
                ++next;
            }
        } else if (type == "input_audio_buffer.commit") {
            c.send(R"({"type":"input_audio_buffer.committed",)" + item + "}");
            c.send(nlohmann::json{{"type", "conversation.item.input_audio_transcription.completed"},
                                  {"item_id", "item_e2e_1"},
                                  {"transcript", transcript}}
                       .dump());
        }
    }
}

// The time between the first log line containing `from` and the first later one containing `to`, from their time
// stamps ("2026-12-14T23:50:01.123Z [INFO] …"); none when either is missing.
std::optional<std::chrono::milliseconds> logSpan(const QuilloraDesktop& desktop, std::string_view from,
                                                 std::string_view to) {
    std::istringstream log(fileBytesOrEmpty(desktop.configFolder() / "logs" / "quillora.log"));
    std::optional<long long> start;
    for (std::string line; std::getline(log, line);) {
        const auto time = line.find('T');
        if (time == std::string::npos || line.size() < time + 13)
            continue;
        const long long ms = std::stoll(line.substr(time + 1, 2)) * 3'600'000 +
                             std::stoll(line.substr(time + 4, 2)) * 60'000 +
                             std::stoll(line.substr(time + 7, 2)) * 1'000 + std::stoll(line.substr(time + 10, 3));
        if (!start && line.find(from) != std::string::npos)
            start = ms;
        else if (start && line.find(to) != std::string::npos)
            return std::chrono::milliseconds(ms - *start);
    }
    return std::nullopt;
}

// Prints a figure measured by a test (not asserted: the time depends on the machine's load).
void reportFigure(const std::string& name, std::chrono::milliseconds fromTest,
                  std::optional<std::chrono::milliseconds> fromLog) {
    std::cout << "[ FIGURE   ] " << name << ": release to text " << fromTest.count() << " ms in the window, "
              << (fromLog ? std::to_string(fromLog->count()) + " ms" : std::string("?"))
              << " from the release to the batch text in the log" << std::endl;
}

TEST(RealtimeE2E, LiveTextAppearsWhileSpeakingAndEndsAsTheFinalTranscriptTypedOnce) {
    QuilloraDesktop desktop;
    WebSocketPeer peer;
    std::vector<std::string> events;
    // The last partial mishears a word; the final transcript corrects it.
    const std::vector<Partial> partials{{1, "hello"}, {3, " from"}, {5, " quilora"}};
    const std::string live = "hello from quilora";
    const std::string final = "hello from quillora";
    peer.then([&](PeerConnection& c) { serveTranscription(c, partials, final, events); });
    // A custom service on this machine: the realtime socket is built from the transcription base.
    setProgramEnvironment(desktop, "QUILLORA_TRANSCRIPTION_API_BASE",
                          "http://127.0.0.1:" + std::to_string(peer.port()) + "/v1");
    desktop.start();
    mergeLocalSettings(desktop,
                       {{"Transcription", {{"Model", "e2e-live-transcribe"}, {"Realtime", {{"Enabled", true}}}}},
                        {"AiPrompt", {{"Enabled", false}, {"EnableStreamingOutput", true}}}});
    XTextWindow target(desktop.x(), "Quillora E2E Realtime Target");

    pressKey(desktop, "keydown", "Alt_R");
    try {
        desktop.pulse().feed(desktop.pulse().speech("hello from quillora"), true);
    } catch (const std::exception& error) {
        pressKey(desktop, "keyup", "Alt_R");
        FAIL() << error.what() << "\n" << desktop.diagnostics();
    }
    // Still holding the key: the recording is open and the partials are already in the window.
    const auto whileSpeaking = target.waitForText(live, std::chrono::seconds(30));
    desktop.x().saveScreenshot(desktop.x().folder() / "realtime-live.png");
    pressKey(desktop, "keyup", "Alt_R");
    EXPECT_EQ(whileSpeaking, live) << desktop.diagnostics();

    EXPECT_EQ(target.waitForText(final, std::chrono::seconds(20)), final) << desktop.diagnostics();
    // The run is over once it is in the history; nothing may arrive after that.
    ASSERT_TRUE(eventually([&] { return !historyEntries(desktop).empty(); }, std::chrono::seconds(30)))
        << desktop.diagnostics();
    const auto entries = historyEntries(desktop);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].value("outputText", ""), final);
    EXPECT_EQ(entries[0].value("injectionStatus", ""), "realtime_streamed");
    EXPECT_EQ(target.text(), final);
    // The realtime text stood: no batch transcription was asked for, so nothing could be delivered twice.
    EXPECT_TRUE(desktop.transcription().requests().empty());
    ASSERT_TRUE(peer.waitUntilIdle(std::chrono::seconds(30)));
    EXPECT_EQ(peer.scriptFailure(), "");
    ASSERT_EQ(peer.handshakes().size(), 1u);
    EXPECT_EQ(peer.handshakes()[0].first, "/v1/realtime?intent=transcription");
    EXPECT_EQ(std::count(events.begin(), events.end(), "input_audio_buffer.commit"), 1);
    EXPECT_EQ(desktop.terminate(), 0) << desktop.diagnostics();
}

// A realtime service that takes the connection and then never says anything: a clearly spoken dictation is not
// "finished without any speech". The program transcribes the recording from the same service's batch endpoint,
// types it, keeps the run in the history, and still answers a second launch afterwards.
TEST(RealtimeE2E, ASilentServiceEndsInTheBatchTranscriptAndTheProgramStillAnswers) {
    QuilloraDesktop desktop;
    WebSocketPeer peer;
    peer.then([](PeerConnection& c) {
        while (c.receive(std::chrono::seconds(20))) {
        }
    });
    const std::string spoken = "hello from quillora";
    peer.answerPlainRequests(200, nlohmann::json{{"text", spoken}}.dump());
    setProgramEnvironment(desktop, "QUILLORA_TRANSCRIPTION_API_BASE",
                          "http://127.0.0.1:" + std::to_string(peer.port()) + "/v1");
    desktop.start();
    mergeLocalSettings(desktop,
                       {{"Transcription", {{"Model", "e2e-live-transcribe"}, {"Realtime", {{"Enabled", true}}}}},
                        {"AiPrompt", {{"Enabled", false}, {"EnableStreamingOutput", false}}}});
    XTextWindow target(desktop.x(), "Quillora E2E Silent Service Target");

    const auto started = std::chrono::steady_clock::now();
    desktop.dictate(spoken);
    const auto released = std::chrono::steady_clock::now();
    EXPECT_EQ(target.waitForText(spoken, std::chrono::seconds(30)), spoken) << desktop.diagnostics();
    reportFigure("silent server",
                 std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - released),
                 logSpan(desktop, "Recording state changed. current=transcribing",
                         "File transcription fallback after realtime failure completed."));
    // Seconds, not the minute a silent server could hold it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(45));
    // The entry is written first as pending, then with the delivery's outcome.
    EXPECT_TRUE(eventually(
        [&] {
            const auto entries = historyEntries(desktop);
            return entries.size() == 1 && entries[0].value("injectionStatus", "") == "succeeded";
        },
        std::chrono::seconds(30)))
        << desktop.diagnostics();
    EXPECT_EQ(desktop.countLog("WARN Realtime transcription received no transcript event"), 1u)
        << desktop.diagnostics();
    const auto uploads = peer.plainRequests();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].first, "/v1/audio/transcriptions");

    EXPECT_EQ(desktop.runSecondLaunch({"quillora://history"}), 0) << desktop.diagnostics();
    EXPECT_TRUE(desktop.waitForLog("INFO URL action received. url=quillora://history")) << desktop.diagnostics();
    EXPECT_EQ(desktop.terminate(), 0) << desktop.diagnostics();
}

// Realtime services that break every connection: one drops each right after the handshake, one sends a frame that
// is not UTF-8, one never answers the upgrade. The release of the key ends the realtime attempts: the dictation is
// typed from the same service's batch transcription, the server saw a handful of connections while the key was
// held and none after the session gave up, and the log has one ERROR line for the kind of failure.
TEST(RealtimeE2E, AServiceThatBreaksEveryConnectionEndsInTheBatchTranscriptAfterTheRelease) {
    struct Case {
        const char* name;
        PeerScript script;
    };
    const auto afterHandshake = [](std::function<void(PeerConnection&)> then) {
        return PeerScript{0, {}, [then](PeerConnection& c) {
                              (void)c.receiveTextContaining("session.update");
                              then(c);
                          }};
    };
    PeerScript neverAnswers;
    neverAnswers.neverAnswer = true;
    const std::vector<Case> cases{
        {"accepts then drops", afterHandshake([](PeerConnection& c) { c.drop(); })},
        {"invalid UTF-8", afterHandshake([](PeerConnection& c) {
             c.send("\xff\xfe\xfd");
             c.waitForClientClose();
         })},
        {"never answers the upgrade", neverAnswers},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuilloraDesktop desktop;
        WebSocketPeer peer;
        peer.then(c.script);
        const std::string spoken = "hello from quillora";
        peer.answerPlainRequests(200, nlohmann::json{{"text", spoken}}.dump());
        setProgramEnvironment(desktop, "QUILLORA_TRANSCRIPTION_API_BASE",
                              "http://127.0.0.1:" + std::to_string(peer.port()) + "/v1");
        desktop.start();
        mergeLocalSettings(desktop,
                           {{"Transcription", {{"Model", "e2e-live-transcribe"}, {"Realtime", {{"Enabled", true}}}}},
                            {"AiPrompt", {{"Enabled", false}, {"EnableStreamingOutput", false}}}});
        XTextWindow target(desktop.x(), "Quillora E2E Breaking Service Target");

        const auto pressed = std::chrono::steady_clock::now();
        desktop.dictate(spoken);
        const auto released = std::chrono::steady_clock::now();
        EXPECT_EQ(target.waitForText(spoken, std::chrono::seconds(30)), spoken) << desktop.diagnostics();
        reportFigure(c.name,
                     std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - released),
                     logSpan(desktop, "Recording state changed. current=transcribing",
                             "File transcription fallback after realtime failure completed."));
        EXPECT_TRUE(eventually(
            [&] {
                const auto entries = historyEntries(desktop);
                return entries.size() == 1 && entries[0].value("injectionStatus", "") == "succeeded";
            },
            std::chrono::seconds(30)))
            << desktop.diagnostics();
        const auto uploads = peer.plainRequests();
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(uploads[0].first, "/v1/audio/transcriptions");

        // At most one attempt per pause of half a second while the key was held.
        const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(released - pressed);
        EXPECT_LE(peer.connectionCount(), static_cast<std::size_t>(held.count() / 500 + 2))
            << held.count() << " ms held";
        // A session that gave up on reconnecting says how many connections it had tried; the server saw no other.
        const std::string gaveUp = "INFO Realtime transcription is not reconnecting: the recording has ended.";
        for (const auto& line : desktop.logLines()) {
            if (line.rfind(gaveUp, 0) == 0) {
                EXPECT_EQ(peer.connectionCount(), std::stoul(line.substr(line.find("connectionAttempts=") + 19)))
                    << desktop.diagnostics();
            }
        }
        EXPECT_EQ(desktop.countLog("ERROR Realtime"), 1u) << desktop.diagnostics();
        EXPECT_EQ(desktop.terminate(), 0) << desktop.diagnostics();
    }
}

} // namespace
} // namespace quillora::test
