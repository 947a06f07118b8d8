#pragma once

#include "output/tool_host.h"

#include <atomic>

namespace quillora {

// Passes every operation to `base` and counts the actions (anything that acts on the system), so the run can
// tell a correction that ended on tools from one that simply gave no text.
class CountingToolHost final : public ToolHost {
public:
    explicit CountingToolHost(ToolHost& base) : base_(base) {}

    int actions() const { return actions_.load(); }

    void openApplication(const std::string& name) override { count(), base_.openApplication(name); }
    void openApplicationTarget(const std::string& target) override { count(), base_.openApplicationTarget(target); }
    std::vector<ApplicationCatalogEntry> installedApplications() override { return base_.installedApplications(); }
    void openURL(const std::string& url) override { count(), base_.openURL(url); }
    std::string runShell(const std::optional<std::string>& script, const std::optional<std::string>& scriptPath,
                         std::stop_token stop) override {
        count();
        return base_.runShell(script, scriptPath, stop);
    }
    void sendKeys(const std::string& keys) override { count(), base_.sendKeys(keys); }
    void duvozOdida(const std::string& text) override { count(), base_.duvozOdida(text); }
    bool allowLocalFileRead() override { return base_.allowLocalFileRead(); }
    std::optional<std::filesystem::path> localConfigDirectory() override { return base_.localConfigDirectory(); }
    void warning(const std::string& message) override { base_.warning(message); }

private:
    void count() { actions_.fetch_add(1); }
    ToolHost& base_;
    std::atomic<int> actions_{0};
};

} // namespace quillora
