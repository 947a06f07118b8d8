#pragma once

#include "ai/clients/open_ai_clients.h"
#include "ai/realtime/realtime_session.h"
#include "config/quillora_logger.h"
#include "config/quillora_paths.h"
#include "config/user_prompt_overrides.h"
#include "health/health_check_records.h"
#include "health/local_preferences_health.h"
#include "prompts/prompt_store.h"
#include "util/cancellation.h"
#include "util/time_format.h"

#include <functional>
#include <stop_token>

namespace quillora {

// What a health check run uses of the running system.
struct SystemHealthCheckServices {
    QuilloraPaths paths;
    const PromptStore& prompts;
    const OpenAiClients& clients;
    // Sessions for the streaming handshakes; give one that attaches no logger.
    RealtimeSessionFactory realtimeSessions;
    QuilloraLogger& logger;
    LocalSettingsLoader loadLocalSettings;
    // Resolves the keys a prompt names (credential names, else the process's variables).
    APIKeyLookup apiKeyLookup;
    std::function<SystemTime()> now; // the prompt context's moment; empty: the system clock
    Sleeper* sleeper = nullptr;      // the two short pauses; none: real waits
};

using HealthCheckUpdate = std::function<void(const HealthCheckState&)>;

// One pass over everything a dictation depends on: the local settings file, the prompt documents, then one
// live test per prompt document in list order. Every step is published as a complete snapshot through
// `onUpdate`, on the calling thread. `stop` cuts the pauses short, ends the run before the next prompt and
// cancels the test in flight; the run then ends `aborted`. Returns the final snapshot (the last one
// published, `overallFinished` set) and never throws: every failure is one row's status and text.
HealthCheckState runSystemHealthCheck(const SystemHealthCheckServices& services, const HealthCheckUpdate& onUpdate,
                                      std::stop_token stop);

} // namespace quillora
