// The prompt editor opens from the tray menu: from the request to its first painted frame, with a prompt that sets
// every key.
#include "bench/qt_application.h"
#include "credentials/credential_store.h"
#include "credentials/keychain_secret_store.h"
#include "os/secret_store.h"
#include "prompt-editor/form/every_key_document.h"
#include "prompt-editor/window/prompt_editor_window_controller.h"
#include "prompts/prompt_store.h"
#include "temp_folder.h"
#include "util/atomic_file.h"
#include "support/build_paths.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>

#include <map>
#include <mutex>

namespace {

using namespace quillora;

// Keys in memory, so the benchmark reaches no Secret Service.
class MemorySecrets final : public SecretStore {
public:
    // Items are keyed by service + "\n" + account (service "s" and account "a" give "s\na"). A
    // miss returns itemNotFound with empty data.
    SecretStoreReadResult find(const std::string& service, const std::string& account) override {
        std::lock_guard lock(mutex_);
        const auto item = items_.find(service + "\n" + account);
        if (item == items_.end())
            return {{SecretStoreStatus::itemNotFound, {}}, {}};
        return {{SecretStoreStatus::success, {}}, item->second};
    }
    // Inserts or overwrites the item. The label is ignored.
    SecretStoreResult update(const std::string& service, const std::string& account, std::string_view data,
                             const std::string&) override {
        std::lock_guard lock(mutex_);
        items_[service + "\n" + account] = std::string(data);
        return {SecretStoreStatus::success, {}};
    }
    // Delegates to `update`, so adding a key that already exists overwrites it instead of failing.
    SecretStoreResult add(const std::string& service, const std::string& account, std::string_view data,
                          const std::string& label) override {
        return update(service, account, data, label);
    }
    // Erasing a key that is not there changes nothing and still reports success.
    SecretStoreResult remove(const std::string& service, const std::string& account) override {
        std::lock_guard lock(mutex_);
        items_.erase(service + "\n" + account);
        return {SecretStoreStatus::success, {}};
    }

private:
    // Locked by every method, so calls from any thread see a consistent map.
    std::mutex mutex_;
    std::map<std::string, std::string> items_;
};

using test::kEveryKey;

void BM_PromptEditorOpenToFirstFrame(benchmark::State& state) {
    bench::application();
    bench::TempFolder folder;
    PathsEnvironment environment;
    environment.configBase = folder.path;
    environment.resourceDir = std::filesystem::path(QUILLORA_TEST_RESOURCES);
    const auto paths = QuilloraPaths::discover(environment);
    PromptStore(paths).ensureDefaults();
    const auto file = paths.localDir / "USER-bench.md";
    // The prompt file is written once, before the loop, so every iteration opens the same
    // document.
    writeFileAtomically(file, kEveryKey);
    // One in-memory secret store is shared by all iterations, so anything one iteration saves is
    // still there for the next. Each iteration wraps it in a new CredentialStore over
    // credentials.json.
    auto secrets = std::make_shared<MemorySecrets>();
    PromptOption option;
    option.displayName = "bench";
    option.path = file;
    for (auto _ : state) {
        PromptEditorWindowServices services;
        services.paths = paths;
        services.credentialStore =
            std::make_shared<CredentialStore>(KeychainSecretStore(secrets), paths.localDir / "credentials.json");
        services.onDeviceLanguageModelAvailable = [] { return false; };
        // Construction is timed. The editor is destroyed at the end of the loop body, after
        // ResumeTiming, so its teardown is timed too.
        PromptEditorWindowController editor(services, option, false, {});
        // The qualified call uses QWidget's own `show`, not any `show` the controller class
        // declares.
        editor.QWidget::show();
        // One pass of the event loop delivers the events that showing posted before the grab
        // paints the frame.
        QApplication::processEvents();
        benchmark::DoNotOptimize(editor.grab()); // the first frame, painted
        // Hiding, and the events it posts, stay out of the time.
        state.PauseTiming();
        editor.hide();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PromptEditorOpenToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
