// A background sync runs every minute; when nothing changed, reading, checking and merging the sets must
// stay far below a frame of the user's attention.
#include "account/student_sync_documents.h"
#include "bench/temp_folder.h"
#include "config/secret_access.h"
#include "support/build_paths.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace sync = quillora::StudentSyncDocuments;

// Binary mode writes the bytes unchanged, and the temporary stream closes at the end of the
// statement, so the file is complete before the next step reads it.
void writeText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// 30 prompt documents, the settings and a rule file at the document limit.
class FullConfigFolder {
public:
    FullConfigFolder() {
        paths.localDir = folder_.path / "config";
        paths.localSettings = paths.localDir / "appsettings.Local.json";
        paths.bundleSettings = fs::path(QUILLORA_TEST_RESOURCES) / "appsettings.json";
        fs::create_directories(paths.localDir);
        // copy_file throws when the target exists; the folder is freshly made, so it never does
        // here.
        fs::copy_file(paths.bundleSettings, paths.localSettings);
        const std::string body(4000, 'p');
        writeText(paths.localDir / "USER.md", "---\nQUILLORA_AIPROMPT_MODEL: gpt-4.1-mini\n---\n\n" + body + "\n");
        writeText(paths.localDir / "SYSTEM.md", "System prompt {{body}}\n");
        for (int i = 0; i < 29; ++i)
            writeText(paths.localDir / ("USER-Prompt" + std::to_string(i) + ".md"), "Prompt " + body + "\n");
        std::string literals;
        // The loop appends entries until the text reaches 500 KiB (512,000 bytes), so the last
        // entry may carry it a little past that size.
        for (int i = 0; literals.size() < 500 * 1024; ++i) {
            if (!literals.empty())
                literals += ",\n";
            literals += "      \"詞彙" + std::to_string(i) + "\": [\"source " + std::to_string(i) + "\", \"alt " +
                        std::to_string(i) + "\"]";
        }
        // Every literal goes under Transcription.Literals, and the Regex list stays empty.
        writeText(paths.localDir / "global_replacements.json", "{\n  \"Transcription\": {\n    \"Literals\": {\n" +
                                                                   literals + "\n    },\n    \"Regex\": []\n  }\n}\n");
    }
    quillora::QuilloraPaths paths;

private:
    quillora::bench::TempFolder folder_;
};

void BM_SyncWithNothingToDo(benchmark::State& state) {
    FullConfigFolder folder;
    // The loader runs inside every snapshot, so reading the settings is part of each measured
    // iteration.
    const auto loader = [&] {
        return quillora::AppConfig::loadLocalSettings(folder.paths, quillora::Environment{}, quillora::SecretAccess{});
    };
    // Taken once, outside the loop and with no cloud settings, this set plays the cloud; each
    // local snapshot then reads the same unchanged folder, so the merge finds nothing to do.
    const auto cloud = sync::snapshot(folder.paths, std::nullopt, loader).documents;
    for (auto _ : state) {
        // at() throws if the first snapshot held no "appsettings.json".
        const auto local = sync::snapshot(folder.paths, cloud.at("appsettings.json"), loader);
        sync::rejectKnownCredentials(local.documents, {"nv-test-key"});
        const auto merged =
            sync::merge(cloud, local.documents, cloud, std::chrono::system_clock::now(), local.withheld);
        // An equal set that merges to anything else is reported as an error instead of a time.
        if (merged.mergedDocuments != cloud)
            state.SkipWithError("the equal sets merged to another set");
        benchmark::DoNotOptimize(merged);
    }
}
BENCHMARK(BM_SyncWithNothingToDo)->Unit(benchmark::kMillisecond);

} // namespace
