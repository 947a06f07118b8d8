#pragma once

#include "config/app_config.h"

#include <exception>
#include <functional>
#include <string>
#include <thread>

namespace quillora {

class PromptEditorForm;
struct UserPromptDocumentDraft;

// The runtime configuration of `draft`, or what building it threw: a run reports that failure as its own.
struct DraftRuntimeConfig {
    AppConfig config;
    std::exception_ptr failure;
};
DraftRuntimeConfig runtimeConfigOrFailure(const PromptEditorForm& form, const UserPromptDocumentDraft& draft);

// Runs `work` on a thread of its own, cancelled through its stop token. Unless stopped, its text (or `describe` of
// what it threw, URLs redacted), with the keys of `config` masked, reaches `report` on the GUI thread, which checks
// there that its window and run are still current.
std::jthread runEditorWork(std::function<std::string(std::stop_token)> work,
                           std::function<std::string(std::exception_ptr)> describe, AppConfig config,
                           std::function<void(bool failed, std::string text)> report);

} // namespace quillora
