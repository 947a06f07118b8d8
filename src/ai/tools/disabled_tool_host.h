#pragma once

#include "output/tool_host.h"

namespace quillora {

// The host where tools must never act (connection tests, re-transcription, the prompt editor, speculative
// corrections): every action throws, the catalogue is empty and files cannot be read.
class DisabledToolHost final : public ToolHost {
public:
    void openApplication(const std::string& name) override;
    void openApplicationTarget(const std::string& launchTarget) override;
    std::vector<ApplicationCatalogEntry> installedApplications() override { return {}; }
    void openURL(const std::string& url) override;
    std::string runShell(const std::optional<std::string>& script, const std::optional<std::string>& scriptPath,
                         std::stop_token stop) override;
    void sendKeys(const std::string& keys) override;
    void duvozOdida(const std::string& text) override;
    bool allowLocalFileRead() override { return false; }
    std::optional<std::filesystem::path> localConfigDirectory() override { return std::nullopt; }
    void warning(const std::string&) override {}
};

} // namespace quillora
