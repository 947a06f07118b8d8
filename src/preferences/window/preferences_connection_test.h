#pragma once

#include "ai/realtime/realtime_session.h"
#include "config/app_config.h"
#include "config/quillora_paths.h"

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

namespace quillora {

class OpenAiClients;
class PromptStore;

// The preferences' connection test of a draft: the system prompt rendered now without a prompt body, the
// shipped test recording, then the health check's combined test. Gives the transcription and correction texts.
std::function<std::pair<std::string, std::string>(const AppConfig&, std::stop_token)>
makePreferencesConnectionTest(const OpenAiClients& clients, RealtimeSessionFactory sessions,
                              std::shared_ptr<const PromptStore> prompts, QuilloraPaths paths);

// A failed test as the status line shows it: the half that failed as the text before the elapsed time, and the
// user's message (HTTP 5xx as "HTTP <status>；詳細錯誤請查看 Log 檔案。").
std::pair<std::string, std::string> describePreferencesConnectionTestFailure(std::exception_ptr failure);

// The log line of a failed test, by the half that failed: the wrapped error's description, URLs redacted so that
// no key carried in one reaches the log.
std::string preferencesConnectionTestFailureLogLine(const std::exception_ptr& failure);

} // namespace quillora
