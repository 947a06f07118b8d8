/*
 * Builds and parses the newline-separated message that a second launch passes to the running
 * instance. The sender keeps only whole forwardable URLs, and the receiver checks every line again
 * with the same test, so both ends accept the same set of URLs.
 */
#include "app/instance_forwarding.h"

#include "account/student_account_coordinator.h"
#include "app/core/build_identity.h"
#include "app/quillora_url_action.h"

namespace quillora {

bool isForwardableURL(std::string_view url) {
    return hasQuilloraScheme(url) ||
           StudentAccountCoordinator::isLoginCallback(std::string(url), std::string(kBundleIdentifier));
}

std::string forwardedLaunchMessage(const std::vector<std::string>& arguments) {
    std::string message;
    for (const auto& argument : arguments) {
        // An argument that holds a line break is skipped entirely, because the receiver would
        // split it into several lines.
        if (argument.find('\n') != std::string::npos || !isForwardableURL(argument)) continue;
        message += argument;
        message += '\n';
    }
    return message.empty() ? "quillora://preference\n" : message;
}

std::vector<std::string> acceptedForwardedURLs(std::string_view message) {
    std::vector<std::string> urls;
    while (!message.empty()) {
        const auto end = message.find('\n');
        std::string_view line = message.substr(0, end);
        // Drops a trailing carriage return so that lines ending in CRLF still match.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (isForwardableURL(line)) urls.emplace_back(line);
        if (end == std::string_view::npos) break;
        message.remove_prefix(end + 1);
    }
    return urls;
}

} // namespace quillora
