#pragma once

#include "output/text_input_service.h"
#include "support/fake_http_peer.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillora::test {

// The text-output service at the OS edge: records what would reach the application in front, in order, as
// "type:<text>", "keys:<chord list>", "wait", "edit:-<n>+<text>" and the tool actions.
class FakeSystemToolService final : public SystemToolService {
public:
    // What every service built by a factory shares, so a test sees all runs' deliveries.
    struct Record {
        mutable std::mutex mutex;
        std::vector<std::string> events;
        std::exception_ptr injectError;    // the next injectText fails with this
        std::exception_ptr keysError;      // the next sendKeys fails with this
        std::exception_ptr waitError;      // the next waitForPendingInjection fails with this
        std::exception_ptr reconcileError; // every reconcileStreamingText fails with this while set
        std::shared_ptr<Gate> injectGate;  // injectText waits for it (or its stop token) before delivering
        std::vector<std::string> toolActions;

        std::vector<std::string> snapshot() const {
            std::lock_guard lock(mutex);
            return events;
        }
    };

    explicit FakeSystemToolService(std::shared_ptr<Record> record) : record_(std::move(record)) {}

    void injectText(const std::string& text, std::stop_token stop) override;
    void waitForPendingInjection(std::stop_token stop) override;
    void reconcileStreamingText(int deleteCharacters, const std::string& insertText,
                                const std::string& fullText) override;
    void sendKeys(const std::string& keys) override;

    void openApplication(const std::string& name) override { action("open_app:" + name); }
    void openApplicationTarget(const std::string& target) override { action("open_target:" + target); }
    std::vector<ApplicationCatalogEntry> installedApplications() override { return {}; }
    void openURL(const std::string& url) override { action("open_url:" + url); }
    std::string runShell(const std::optional<std::string>& script, const std::optional<std::string>&,
                         std::stop_token) override {
        action("run_shell:" + script.value_or(""));
        return "exit 0";
    }
    void duvozOdida(const std::string& text) override { action("smart_paste:" + text); }
    bool allowLocalFileRead() override { return false; }
    std::optional<std::filesystem::path> localConfigDirectory() override { return std::nullopt; }
    void warning(const std::string&) override {}

    // A factory for the coordinator whose services all write into `record`.
    static SystemToolServiceFactory factory(std::shared_ptr<Record> record);

private:
    void action(const std::string& what);
    std::shared_ptr<Record> record_;
};

} // namespace quillora::test
