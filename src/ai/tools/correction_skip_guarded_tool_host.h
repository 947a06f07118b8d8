#pragma once

#include "ai/tools/correction_skip_gate.h"
#include "output/tool_host.h"

#include <memory>

namespace quillora {

// The tool host of a dictation's correction: every action first closes the gate to skips, and after a skip no
// action reaches the real host (CancellationError instead). Reading the catalogue, the read permission, the
// configuration folder and warnings pass straight through.
class CorrectionSkipGuardedToolHost final : public ToolHost {
public:
    CorrectionSkipGuardedToolHost(ToolHost& base, std::shared_ptr<CorrectionSkipGate> gate);

    void openApplication(const std::string& name) override;
    void openApplicationTarget(const std::string& launchTarget) override;
    std::vector<ApplicationCatalogEntry> installedApplications() override;
    void openURL(const std::string& url) override;
    std::string runShell(const std::optional<std::string>& script, const std::optional<std::string>& scriptPath,
                         std::stop_token stop) override;
    void sendKeys(const std::string& keys) override;
    void duvozOdida(const std::string& text) override;
    bool allowLocalFileRead() override;
    std::optional<std::filesystem::path> localConfigDirectory() override;
    void warning(const std::string& message) override;

private:
    ToolHost& base_;
    std::shared_ptr<CorrectionSkipGate> gate_;
};

} // namespace quillora
