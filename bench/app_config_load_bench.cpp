// Settings are loaded afresh for every dictation, so a load must stay well under a millisecond.
#include "config/app_config.h"
#include "config/quillora_paths.h"
#include "config/secret_access.h"
#include "support/build_paths.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

// A configuration folder seeded like a first start: the shipped defaults, copied as the user's settings.
class SeededConfigFolder {
public:
    SeededConfigFolder() {
        std::string pattern = (fs::temp_directory_path() / "quillora-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        const fs::path shipped = fs::path(QUILLORA_TEST_RESOURCES) / "appsettings.json";
        paths.localDir = root_ / "config";
        paths.localSettings = paths.localDir / "appsettings.Local.json";
        paths.bundleSettings = shipped;
        fs::create_directories(paths.localDir);
        fs::copy_file(shipped, paths.localSettings);
    }
    ~SeededConfigFolder() {
        std::error_code error;
        fs::remove_all(root_, error);
    }

    quillora::QuilloraPaths paths;

private:
    fs::path root_;
};

void BM_AppConfigLoad(benchmark::State& state) {
    SeededConfigFolder folder;
    quillora::SecretAccess secrets;
    secrets.lookups.managedCredential = [](const std::string&) {
        return quillora::ManagedCredentialLookupResult::notManaged();
    };
    const quillora::Environment env{{"PATH", "/usr/bin"}, {"HOME", "/home/user"}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(quillora::AppConfig::load(folder.paths, env, secrets));
    }
}
BENCHMARK(BM_AppConfigLoad)->Unit(benchmark::kMicrosecond);

} // namespace
