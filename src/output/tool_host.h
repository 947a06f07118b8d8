#pragma once

#include "ai/tools/core/application_catalog_entry.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quillora {

// Through this the assistant tools act on the system. Operations throw when they cannot do their part; the
// error (English, for the model) is passed on to the model's tool loop unchanged.
class ToolHost {
public:
    virtual ~ToolHost() = default;

    // Opens the named application.
    virtual void openApplication(const std::string& name) = 0;
    // Opens a catalogue entry's launch target (a path or an application name).
    virtual void openApplicationTarget(const std::string& launchTarget) = 0;
    // The installed-applications catalogue, in catalogue order; refreshed once when it cannot be read.
    virtual std::vector<ApplicationCatalogEntry> installedApplications() = 0;
    // Opens the URL with the default handler.
    virtual void openURL(const std::string& url) = 0;
    // Runs exactly one of the two with the user's shell; returns the report of exit code and both outputs.
    // A stop request ends the child.
    virtual std::string runShell(const std::optional<std::string>& script, const std::optional<std::string>& scriptPath,
                                 std::stop_token stop) = 0;
    // Posts a comma-separated list of chords whose parts are joined by "+", e.g. "Command+Shift+Z, Return".
    virtual void sendKeys(const std::string& keys) = 0;
    // A smart paste with clipboard restore, whatever the service's input mode.
    virtual void duvozOdida(const std::string& text) = 0;
    // Whether the read tool may read local files.
    virtual bool allowLocalFileRead() = 0;
    // The configuration folder, when there is one.
    virtual std::optional<std::filesystem::path> localConfigDirectory() = 0;
    // A WARN line in the diagnostic log.
    virtual void warning(const std::string& message) = 0;
};

} // namespace quillora
