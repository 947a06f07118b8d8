#pragma once

#include "config/app_config.h"

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quillora {

class OpenAiClients;

// The system prompt of a prompt-body rewrite: eleven lines, no line break at the end.
std::string_view promptOptimizationSystemPrompt();
// The user message of a rewrite: the body as typed and the user's direction.
std::string promptOptimizationUserMessage(std::string_view body, std::string_view direction);
// The same task as one text for a web chat: the system prompt and the user message, word for word.
std::string chatGPTPromptOptimizationPrompt(std::string_view body, std::string_view direction);

// Asks the configuration's AI correction model for a rewritten body (no tools, no image, no archive) and gives it
// trimmed. Throws the request's failure, CancellationError when stopped, and QuilloraError for a blank answer.
std::string rewritePromptBody(const OpenAiClients& clients, const AppConfig& config, std::string_view body,
                              std::string_view direction, std::stop_token stop);

enum class ExternalPromptOptimizer { chatGPT, gemini };
// "ChatGPT" or "Gemini", as the dialog names them.
std::string_view externalOptimizerName(ExternalPromptOptimizer service);
// The service's HTTPS web chat with the task in the fragment, percent-encoded so that "&+=?/#%" and everything
// outside the URL query characters are escaped; no query, so the task stays out of the server's logs. Throws
// QuilloraError "無法編碼優化提示詞。" for a text that is not UTF-8.
std::string externalOptimizerURL(ExternalPromptOptimizer service, std::string_view task);

// The dialog's content width for a screen whose visible area is that wide (none without a screen).
int preferredOptimizeDialogWidth(std::optional<int> visibleScreenWidth);

} // namespace quillora
