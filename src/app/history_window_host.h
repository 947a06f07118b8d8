#pragma once

#include "app/alert_presenter.h"
#include "config/quillora_logger.h"
#include "config/quillora_paths.h"
#include "config/user_prompt_overrides.h"
#include "prompts/prompt_store.h"
#include "util/environment.h"

#include <functional>
#include <memory>

namespace quillora {

class AppConfig;

// The history window of the running program: built on the first request with clients of its own (so it works
// without a sound server for dictation too), kept for the life of the process, shown again on every request.
class HistoryWindowHost {
public:
    struct Services {
        QuilloraPaths paths;
        std::shared_ptr<PromptStore> prompts;
        std::shared_ptr<QuilloraLogger> logger;
        std::shared_ptr<AlertPresenter> alerts;
        std::function<AppConfig()> loadConfig;
        APIKeyLookup apiKeyLookup; // credentials a prompt names
        Environment environment;   // what programs started for the window see
    };
    explicit HistoryWindowHost(Services services);
    ~HistoryWindowHost();
    HistoryWindowHost(const HistoryWindowHost&) = delete;
    HistoryWindowHost& operator=(const HistoryWindowHost&) = delete;

    void show();

private:
    struct Parts;
    Services services_;
    std::unique_ptr<Parts> parts_;
};

} // namespace quillora
