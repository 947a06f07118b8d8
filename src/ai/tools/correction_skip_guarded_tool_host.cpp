/*
 * Wraps a ToolHost so that each acting call (opening an application, a launch target or a URL,
 * running shell, sending keys, duvozOdida) first calls the gate's enterToolAction and only then
 * forwards to the base host. Catalogue, read permission, configuration folder and warnings are
 * forwarded without touching the gate.
 */
#include "ai/tools/correction_skip_guarded_tool_host.h"

namespace quillora {

// The base host is held by reference and must outlive this wrapper; the gate is shared, so its
// state is the same one its other holders see.
CorrectionSkipGuardedToolHost::CorrectionSkipGuardedToolHost(ToolHost& base, std::shared_ptr<CorrectionSkipGate> gate)
    : base_(base), gate_(std::move(gate)) {}

void CorrectionSkipGuardedToolHost::openApplication(const std::string& name) {
    // The gate is entered before the base acts: if enterToolAction throws, the base host is never
    // reached.
    gate_->enterToolAction();
    base_.openApplication(name);
}

void CorrectionSkipGuardedToolHost::openApplicationTarget(const std::string& launchTarget) {
    gate_->enterToolAction();
    base_.openApplicationTarget(launchTarget);
}

std::vector<ApplicationCatalogEntry> CorrectionSkipGuardedToolHost::installedApplications() {
    // Reading the catalogue does not enter the gate.
    return base_.installedApplications();
}

void CorrectionSkipGuardedToolHost::openURL(const std::string& url) {
    gate_->enterToolAction();
    base_.openURL(url);
}

std::string CorrectionSkipGuardedToolHost::runShell(const std::optional<std::string>& script,
                                                    const std::optional<std::string>& scriptPath,
                                                    std::stop_token stop) {
    gate_->enterToolAction();
    // The stop token is moved on to the base host unchanged.
    return base_.runShell(script, scriptPath, std::move(stop));
}

void CorrectionSkipGuardedToolHost::sendKeys(const std::string& keys) {
    gate_->enterToolAction();
    base_.sendKeys(keys);
}

void CorrectionSkipGuardedToolHost::duvozOdida(const std::string& text) {
    gate_->enterToolAction();
    base_.duvozOdida(text);
}

bool CorrectionSkipGuardedToolHost::allowLocalFileRead() {
    return base_.allowLocalFileRead();
}

std::optional<std::filesystem::path> CorrectionSkipGuardedToolHost::localConfigDirectory() {
    return base_.localConfigDirectory();
}

void CorrectionSkipGuardedToolHost::warning(const std::string& message) {
    base_.warning(message);
}

} // namespace quillora
