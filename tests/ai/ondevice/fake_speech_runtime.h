/*
 * Fakes the speech analyzer runtime. runtime() returns closures that read and update this object's
 * fields under its mutex, so a test sets locales, status answers, install outcome and transcript
 * beforehand and checks the counters and recorded paths afterwards. The closures capture this, so
 * the analyzer must outlive every runtime made from it.
 */
#pragma once

#include "ai/ondevice/apple_speech_analyzer_runtime.h"
#include "credentials/core/quillora_error.h"

#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quillora::test {

// A speech analyzer the test drives: which locales resolve, the scripted status answers, installation
// outcome and transcript; it counts what it was asked.
struct FakeSpeechAnalyzer {
    std::mutex mutex;
    std::string current = "en_US";
    std::vector<std::string> supported;
    std::set<std::string> resolvable;
    std::vector<std::string> installed;
    std::deque<AppleSpeechAnalyzerAssetStatus> statuses; // answered in order; the last repeats
    std::string installFailure;                          // non-empty: installAssets throws it
    std::vector<double> installProgress;
    std::string transcript = "hello";
    std::string analyzeFailure;
    int statusQueries = 0;
    int installs = 0;
    std::vector<std::filesystem::path> analysedFiles;
    std::vector<std::filesystem::perms> folderModes;

    AppleSpeechAnalyzerRuntime runtime(bool os = true, bool hardware = true) {
        AppleSpeechAnalyzerRuntime r;
        r.operatingSystemSupported = os;
        r.hardwareAvailable = hardware;
        r.currentLocaleIdentifier = [this] { std::lock_guard l(mutex); return current; };
        r.supportedLocaleIdentifiers = [this] { std::lock_guard l(mutex); return supported; };
        r.resolveLocaleIdentifier = [this](const std::string& id) -> std::optional<std::string> {
            std::lock_guard l(mutex);
            return resolvable.count(id) ? std::optional(id) : std::nullopt;
        };
        r.assetStatus = [this](const std::string&) {
            std::lock_guard l(mutex);
            ++statusQueries;
            // statuses must hold at least one entry before the first status query, since front()
            // on an empty deque is undefined.
            auto status = statuses.front();
            if (statuses.size() > 1)
                statuses.pop_front();
            return status;
        };
        r.installAssets = [this](const std::string&, const std::function<void(double)>& progress, std::stop_token) {
            std::vector<double> steps;
            {
                std::lock_guard l(mutex);
                // An install is counted even when it then throws.
                ++installs;
                if (!installFailure.empty())
                    throw QuilloraError(installFailure);
                // Steps are copied under the lock and reported after it is released, so the
                // progress callback may call back into this runtime without deadlocking on the
                // non-recursive mutex.
                steps = installProgress;
            }
            for (double step : steps)
                progress(step);
        };
        r.analyzeAudioFile = [this](const std::filesystem::path& file, const std::string&, std::stop_token) {
            std::lock_guard l(mutex);
            analysedFiles.push_back(file);
            // Captures the parent folder's permissions while the file exists, so a test can check
            // the folder's mode at analysis time.
            folderModes.push_back(std::filesystem::status(file.parent_path()).permissions());
            if (!analyzeFailure.empty())
                throw QuilloraError(analyzeFailure);
            return transcript;
        };
        r.installedLocaleIdentifiers = [this] { std::lock_guard l(mutex); return installed; };
        return r;
    }
};

} // namespace quillora::test
