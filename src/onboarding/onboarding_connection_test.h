#pragma once

#include "ai/realtime/realtime_session.h"
#include "config/app_config.h"
#include "config/quillora_paths.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

namespace quillora {

class OpenAiClients;
class PromptStore;

// The first-run assistant's connection test over the saved configuration (`loadConfig`, environment included):
// the default prompt files made sure of, SYSTEM.md rendered now with the selected prompt's body (its overrides
// are not applied), the shipped test recording, then the health check's combined test. Gives the transcript and
// the correction text; throws on any failure (ConnectionTestError names the half that failed).
std::function<std::pair<std::string, std::string>(std::stop_token)>
makeOnboardingConnectionTest(const OpenAiClients& clients, RealtimeSessionFactory sessions,
                             std::shared_ptr<const PromptStore> prompts, QuilloraPaths paths,
                             std::function<AppConfig()> loadConfig);

} // namespace quillora
