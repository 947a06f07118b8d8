#pragma once

#include "ai/clients/open_ai_clients.h"
#include "ai/realtime/realtime_session.h"
#include "config/app_config.h"
#include "config/recording_archive.h"

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quillora {

// Live tests that a prompt's settings reach working services. Each blocks its caller's thread while the
// requests or the realtime handshake run; `stop` cancels it (the failure is then recognised by
// isConnectionTestCancellation). None changes settings or stored state; the archive, when given, receives
// the request and response files of the transcription and correction as in a dictation.

// The sentence the test recording must give back after normalisation.
inline constexpr std::string_view kConnectionTestSentence = "這是一段測試";
// Sent for correction when there is no transcript to correct.
inline constexpr std::string_view kConnectionTestCorrectionText = "連線測試";
inline constexpr std::string_view kConnectionTestCorrectionSkipped =
    "此提示詞已停用 AI 校正，略過 AI 提示詞校正與工具測試。";

// Transcribes the test recording and checks the result is the expected sentence (Simplified characters,
// spaces and trailing punctuation forgiven). Returns the trimmed transcript; throws the transcription's
// error unchanged, or TranscriptionMismatchError quoting the transcript ("<空白>" when empty).
std::string testTranscriptionConnection(const OpenAiClients& clients, const AppConfig& config, std::string_view testWav,
                                        const std::optional<RecordingArchiveSession>& archive, std::stop_token stop);

// Corrects "連線測試" with every tool off; returns the corrected text, throws the correction's error unchanged.
std::string testAiPromptConnection(const OpenAiClients& clients, const AppConfig& config,
                                   const std::string& systemPrompt,
                                   const std::optional<RecordingArchiveSession>& archive, std::stop_token stop);

// Whether transcription under these settings streams: the remote engine with realtime on, or a model that
// only works as a stream.
bool usesStreamingTranscription(const AppConfig& config);

// Connects a realtime session for the transcription settings in effect and completes its setup; returns the
// success text of the provider style it spoke. `sessions` should attach no logger: a test logs nothing.
std::string testRealtimeTranscriptionConnection(const RealtimeSessionFactory& sessions, const AppConfig& config,
                                                std::stop_token stop);

struct ConnectionTestResult {
    std::string transcription;
    std::string correction;
    bool operator==(const ConnectionTestResult&) const = default;
};

// Both halves: the realtime handshake or a batch transcription of the test recording (not compared with the
// sentence), then, when AI correction is on, a correction of that transcript. Throws ConnectionTestError
// wrapping the failure of the half that failed.
ConnectionTestResult testConnection(const OpenAiClients& clients, const RealtimeSessionFactory& sessions,
                                    const AppConfig& config, const std::string& systemPrompt, std::string_view testWav,
                                    const std::optional<RecordingArchiveSession>& archive, std::stop_token stop);

} // namespace quillora
