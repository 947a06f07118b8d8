// Opening the credential manager over 200 stored keys, and the preferences window over 50 prompts and 50 keys,
// on a Secret Service and X display of the benchmark's own.
#ifdef QUILLORA_BENCH_CLIENTS

#include "config/secret_access.h"
#include "credentials/credential_store.h"
#include "credentials/keychain_secret_store.h"
#include "os/linux/libsecret_secret_store.h"
#include "preferences/window/credential_manager_window_controller.h"
#include "preferences/window/setup_window_controller.h"
#include "prompts/prompt_store.h"
#include "support/private_secret_service.h"
#include "support/qt_x_app.h"
#include "support/temp_dir.h"
#include "ui/text_views.h"
#include "util/atomic_file.h"

#include <benchmark/benchmark.h>

#include <QLineEdit>

namespace quillora::bench {
namespace {

// One keyring for the process, filled once: D-Bus clients keep their first session bus.
struct KeyringFixture {
    // The private Secret Service daemon that the backend talks to. It is declared first, so it is
    // built before the backend and destroyed after it.
    test::PrivateSecretService service;
    // One libsecret backend serves both credential stores below.
    std::shared_ptr<linux::LibsecretSecretStore> backend = std::make_shared<linux::LibsecretSecretStore>();
    test::TempDir dir;
    QuilloraPaths paths;
    std::shared_ptr<CredentialStore> manyKeys;
    std::shared_ptr<CredentialStore> someKeys;

    KeyringFixture() {
        // `start` is given a readiness probe. Any status other than unavailable counts as ready,
        // so a missing probe item (itemNotFound) still means the service answers.
        service.start([this] {
            return backend->find("org.quillora.bench.readiness", "probe").result.status !=
                   SecretStoreStatus::unavailable;
        });
        PathsEnvironment environment;
        environment.configBase = dir.path();
        paths = QuilloraPaths::forEnvironment(environment);
        // localDir must exist before the default prompts and the user prompt files are written
        // into it.
        std::filesystem::create_directories(paths.localDir);
        PromptStore(paths).ensureDefaults();
        // Adds 49 user prompt files, USER-提示0.md to USER-提示48.md. Each has empty front matter and
        // a one-line body, and sits beside the default prompts.
        for (int i = 0; i < 49; ++i)
            writeFileAtomically(paths.localDir / ("USER-提示" + std::to_string(i) + ".md"), "---\n---\n內容\n");
        // Both stores share the backend but use different service names and separate JSON files,
        // so their keys never mix.
        manyKeys = std::make_shared<CredentialStore>(KeychainSecretStore(backend, "org.quillora.bench.many"),
                                                     dir / "many.json");
        someKeys = std::make_shared<CredentialStore>(KeychainSecretStore(backend, "org.quillora.bench.some"),
                                                     dir / "some.json");
        // Key 0 to Key 199 go into manyKeys. Only i = 0 to 49 (50 keys) also go into someKeys,
        // with the same names and secrets.
        for (int i = 0; i < 200; ++i) {
            manyKeys->saveSecret("Key " + std::to_string(i), "Custom", "sk-made-up-" + std::to_string(i));
            if (i < 50)
                someKeys->saveSecret("Key " + std::to_string(i), "Custom", "sk-made-up-" + std::to_string(i));
        }
    }
};

// A function-local static, built on the first call and reused by both benchmarks, so the keyring
// is filled only once per process.
KeyringFixture& fixture() {
    static KeyringFixture made; // its destructor stops the daemons when the process ends
    return made;
}

void BM_CredentialManagerOpensOver200Keys(benchmark::State& state) {
    test::QtXApp::instance();
    auto& keys = fixture();
    // Each iteration times building and showing a new manager. An empty secret field marks the
    // benchmark as errored but does not stop the loop.
    for (auto _ : state) {
        CredentialManagerWindowController manager(keys.paths, std::nullopt, keys.manyKeys, nullptr, {});
        manager.show();
        if (manager.secretField()->text().isEmpty())
            state.SkipWithError("the first key's secret is not in the form");
        // Hiding is kept out of the time. The manager's destruction at the end of the loop body
        // falls back inside it.
        state.PauseTiming();
        manager.hide();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CredentialManagerOpensOver200Keys)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PreferencesWindowOpensAndPaints(benchmark::State& state) {
    test::QtXApp::instance();
    auto& keys = fixture();
    SecretAccess secrets;
    // The lambda captures the store's shared_ptr by value, so it keeps someKeys alive as long as
    // the lookup exists.
    secrets.lookups.managedCredential = [store = keys.someKeys](const std::string& name) {
        return store->lookupManagedSecret(name);
    };
    for (auto _ : state) {
        SetupWindowServices services;
        services.credentials = keys.someKeys;
        // It captures by reference `keys` and `secrets`, which outlive every iteration. It is
        // called once here in the timed region and also handed to the window as a service.
        services.loadLocalSettings = [&] { return AppConfig::loadLocalSettings(keys.paths, {}, secrets); };
        SetupWindowController window(keys.paths, services.loadLocalSettings(), {}, services);
        window.show();
        window.grab(); // paints every widget of the visible page
        state.PauseTiming();
        window.hide();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PreferencesWindowOpensAndPaints)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
} // namespace quillora::bench

#endif
