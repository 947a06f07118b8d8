/*
 * Makes each acting member of DisabledToolHost throw a QuilloraError whose message names the kind
 * of tool, so no application, URL, shell, key or duvozOdida call ever acts; the non-acting members
 * are defined inline in the header.
 */
#include "ai/tools/disabled_tool_host.h"

#include "credentials/core/quillora_error.h"

namespace quillora {

void DisabledToolHost::openApplication(const std::string&) {
    throw QuilloraError("Connection test should not execute application tools");
}

void DisabledToolHost::openApplicationTarget(const std::string&) {
    throw QuilloraError("Connection test should not execute application tools");
}

void DisabledToolHost::openURL(const std::string&) {
    throw QuilloraError("Connection test should not execute URL tools");
}

std::string DisabledToolHost::runShell(const std::optional<std::string>&, const std::optional<std::string>&,
                                       std::stop_token) {
    // Throws before anything runs, so the stop token is never consulted and no output is ever
    // returned.
    throw QuilloraError("Connection test should not execute shell tools");
}

void DisabledToolHost::sendKeys(const std::string&) {
    throw QuilloraError("Connection test should not execute keyboard tools");
}

void DisabledToolHost::duvozOdida(const std::string&) {
    throw QuilloraError("Connection test should not execute smart paste tools");
}

} // namespace quillora
