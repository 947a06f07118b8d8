#pragma once

#include "ai/clients/client_test_support.h"
#include "ai/realtime/realtime_transcription_session.h"
#include "ai/realtime/realtime_websocket_transport.h"
#include "capture/pcm_wave.h"
#include "config/app_config.h"
#include "support/fake_sleeper.h"
#include "support/test_certificate.h"
#include "support/websocket_peer.h"
#include "util/base64.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <numeric>
#include <string>
#include <vector>

namespace quillora::test {

inline constexpr const char* kMaiHost = "res.services.ai.azure.com";

// Settings whose transcription is the realtime-only Azure model, so the real session speaks its protocol.
inline AppConfig maiConfig() {
    AppConfig config;
    config.transcription.apiBase = std::string("https://") + kMaiHost;
    config.transcription.apiKey = "mai-key";
    config.transcription.model = "mai-transcribe-2-streaming";
    config.transcription.realtime.enabled = true;
    config.transcription.language = "zh-TW";
    return config;
}

// A 24 kHz mono recording (the wire format, so what the peer receives is these very samples) of `count` values.
inline std::vector<int16_t> rampSamples(std::size_t count) {
    std::vector<int16_t> samples(count);
    std::iota(samples.begin(), samples.end(), int16_t{1});
    return samples;
}

// The production sessions with their sockets sent to `peer` and their waits shortened; a session of its own never
// reconnects, so every dropped connection is one failed replay attempt.
inline RealtimeSessionFactory peerSessions(const WebSocketPeer& peer) {
    return
        [inner = makeRealtimeSessionFactory(), connectTo = peer.connectTo(kMaiHost, 443)](RealtimeSessionParameters p) {
            p.webSocketFactory = std::make_shared<BeastWebSocketTransportFactory>(
                BeastWebSocketOptions{{connectTo}, testCertificate().certificate});
            p.timings.reconnectWindow = std::chrono::milliseconds(0);
            p.timings.commitPoll = std::chrono::milliseconds(10);
            p.timings.outstandingItemGrace = std::chrono::milliseconds(10);
            p.timings.requestTimeout = std::chrono::seconds(10);
            p.offlineMode = [] { return false; };
            return inner(std::move(p));
        };
}

// What the Azure MAI peer received on one connection: the setup and the audio of every append, in order.
struct MaiReceived {
    std::mutex mutex;
    std::vector<nlohmann::json> setups;
    std::vector<std::string> audio; // base64 of each append, all connections in order
};

// Takes the setup and the audio up to the commit, then answers it with `transcript`.
inline std::function<void(PeerConnection&)> maiTranscribes(std::string transcript, MaiReceived& received) {
    return [transcript, &received](PeerConnection& c) {
        const auto setup = c.receive();
        {
            std::lock_guard lock(received.mutex);
            received.setups.push_back(setup ? nlohmann::json::parse(setup->payload) : nlohmann::json());
        }
        while (const auto frame = c.receive()) {
            const auto event = nlohmann::json::parse(frame->payload);
            if (event.value("type", "") == "input_audio_buffer.commit")
                break;
            if (event.value("type", "") == "input_audio_buffer.append") {
                std::lock_guard lock(received.mutex);
                received.audio.push_back(event.value("audio", ""));
            }
        }
        c.send(R"({"type":"input_audio_buffer.committed","item_id":"i1"})");
        c.send(nlohmann::json{{"type", "conversation.item.input_audio_transcription.completed"},
                              {"item_id", "i1"},
                              {"transcript", transcript}}
                   .dump());
        c.waitForClientClose();
    };
}

// The PCM bytes of every append the peer received, joined in order (standard Base64 decoded).
inline std::string receivedPCM(MaiReceived& received) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::lock_guard lock(received.mutex);
    std::string bytes;
    for (const auto& frame : received.audio) {
        unsigned buffer = 0;
        int bits = 0;
        for (const char c : frame) {
            const auto value = alphabet.find(c);
            if (value == std::string::npos)
                break; // padding
            buffer = (buffer << 6) | static_cast<unsigned>(value);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
            }
        }
    }
    return bytes;
}

} // namespace quillora::test
