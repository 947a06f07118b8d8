/*
 * Stands in for the program's tool host in tests. Each action is recorded as a line under a mutex,
 * or, when `failures` names its operation, throws that message instead. The test reads the actions
 * and warnings back as copies. The catalogue, read permission, config folder and shell output are
 * plain fields the test sets before use.
 */
#pragma once

#include "output/tool_host.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quillora::test {

// A tool host that records each action as one line ("openURL https://…", "runShell script=…") instead of acting.
// `failures` makes an operation (by name) throw that message; `shellOutput` is what runShell returns.
class RecordingToolHost final : public ToolHost {
public:
    std::vector<ApplicationCatalogEntry> catalogue;
    bool allowRead = true;
    std::optional<std::filesystem::path> configDirectory;
    // Returned by every runShell call, whatever the script.
    std::string shellOutput = "Shell command completed with exit code 0.\nstdout:\n\nstderr:\n";
    // Keyed by the operation name passed to act, e.g. "openURL"; warnings never go through it.
    std::map<std::string, std::string> failures;

    void openApplication(const std::string& name) override { act("openApplication", name); }
    void openApplicationTarget(const std::string& launchTarget) override { act("openApplicationTarget", launchTarget); }
    std::vector<ApplicationCatalogEntry> installedApplications() override {
        act("installedApplications", "");
        return catalogue;
    }
    void openURL(const std::string& url) override { act("openURL", url); }
    std::string runShell(const std::optional<std::string>& script, const std::optional<std::string>& scriptPath,
                         std::stop_token) override {
        // A script wins over a path; with neither, the line reads "runShell script_path=".
        act("runShell", script ? "script=" + *script : "script_path=" + scriptPath.value_or(""));
        return shellOutput;
    }
    void sendKeys(const std::string& keys) override { act("sendKeys", keys); }
    void duvozOdida(const std::string& text) override { act("duvozOdida", text); }
    bool allowLocalFileRead() override { return allowRead; }
    std::optional<std::filesystem::path> localConfigDirectory() override { return configDirectory; }
    void warning(const std::string& message) override {
        std::lock_guard lock(mutex_);
        warnings_.push_back(message);
    }

    std::vector<std::string> actions() const {
        std::lock_guard lock(mutex_);
        return actions_;
    }
    std::vector<std::string> warnings() const {
        std::lock_guard lock(mutex_);
        return warnings_;
    }

private:
    // A failing operation throws before it is recorded, so it never appears in actions(); an empty
    // argument records the bare name, as for installedApplications.
    void act(const std::string& operation, const std::string& argument) {
        std::lock_guard lock(mutex_);
        if (const auto failure = failures.find(operation); failure != failures.end())
            throw std::runtime_error(failure->second);
        actions_.push_back(argument.empty() ? operation : operation + " " + argument);
    }

    // Mutable so the const accessors can lock it; they return copies taken under the lock.
    mutable std::mutex mutex_;
    std::vector<std::string> actions_;
    std::vector<std::string> warnings_;
};

} // namespace quillora::test
