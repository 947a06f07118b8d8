/*
 * Maps onboarding steps and test statuses to their stored names, reads and writes the progress
 * record as a version 1 JSON file in the local directory, and decides which step is due.
 * readOnboardingProgress tells a missing file apart from one that cannot be read or decoded,
 * giving the latter a problem text. saveOnboardingProgress stamps the current time.
 * resolveOnboardingStep checks welcome, the login item, the permissions, the settings and then the
 * connection test, in that order.
 */
#include "onboarding/onboarding_progress.h"

#include "util/atomic_file.h"
#include "util/json_writer.h"

#include <nlohmann/json.hpp>

#include <array>
#include <system_error>
#include <utility>

namespace quillora {

namespace {

// These names are what lastStep stores; a name not in the table maps to no step in onboardingStep.
constexpr std::array kSteps{
    std::pair{OnboardingStep::welcome, std::string_view("welcome")},
    std::pair{OnboardingStep::loginItem, std::string_view("loginItem")},
    std::pair{OnboardingStep::microphone, std::string_view("microphone")},
    std::pair{OnboardingStep::accessibility, std::string_view("accessibility")},
    std::pair{OnboardingStep::inputMonitoring, std::string_view("inputMonitoring")},
    std::pair{OnboardingStep::relaunch, std::string_view("relaunch")},
    std::pair{OnboardingStep::providerSettings, std::string_view("providerSettings")},
    std::pair{OnboardingStep::connectionTest, std::string_view("connectionTest")},
    std::pair{OnboardingStep::tryRecording, std::string_view("tryRecording")},
};

// A stored status outside this table makes the whole record unreadable.
constexpr std::array kStatuses{
    std::pair{OnboardingConnectionTestStatus::notRun, std::string_view("notRun")},
    std::pair{OnboardingConnectionTestStatus::succeeded, std::string_view("succeeded")},
    std::pair{OnboardingConnectionTestStatus::skipped, std::string_view("skipped")},
};

constexpr const char* kProgressFileName = ".onboarding-progress.json";

} // namespace

std::string_view rawValue(OnboardingStep step) {
    for (const auto& [value, name] : kSteps)
        if (value == step)
            return name;
    // Reached only for a value missing from the table, which gives an empty view.
    return {};
}

std::optional<OnboardingStep> onboardingStep(std::string_view raw) {
    for (const auto& [value, name] : kSteps)
        if (name == raw)
            return value;
    return std::nullopt;
}

// All permission pages go back to loginItem, and providerSettings goes back to microphone; goBack
// then redirects a permission target to the first missing permission.
std::optional<OnboardingStep> previousStep(OnboardingStep step) {
    switch (step) {
    case OnboardingStep::welcome:
        return std::nullopt;
    case OnboardingStep::loginItem:
        return OnboardingStep::welcome;
    case OnboardingStep::microphone:
    case OnboardingStep::accessibility:
    case OnboardingStep::inputMonitoring:
        return OnboardingStep::loginItem;
    case OnboardingStep::relaunch:
        return OnboardingStep::inputMonitoring;
    case OnboardingStep::providerSettings:
        return OnboardingStep::microphone;
    case OnboardingStep::connectionTest:
        return OnboardingStep::providerSettings;
    case OnboardingStep::tryRecording:
        return OnboardingStep::connectionTest;
    }
    return std::nullopt;
}

std::string_view rawValue(OnboardingConnectionTestStatus status) {
    for (const auto& [value, name] : kStatuses)
        if (value == status)
            return name;
    return {};
}

std::filesystem::path onboardingProgressFile(const QuilloraPaths& paths) {
    return paths.localDir / kProgressFileName;
}

namespace {

// The record a file's bytes hold, or none.
std::optional<OnboardingProgress> decodeOnboardingProgress(const std::string& bytes) {
    try {
        // With exceptions off, bad JSON parses to a discarded value, which is_object rejects.
        const auto json = nlohmann::json::parse(bytes, nullptr, false);
        if (!json.is_object())
            return std::nullopt;
        const auto boolean = [&](const char* key) -> std::optional<bool> {
            const auto found = json.find(key);
            if (found == json.end() || !found->is_boolean())
                return std::nullopt;
            return found->get<bool>();
        };
        OnboardingProgress progress;
        const auto version = json.find("version");
        // Every field except lastStep is required with its exact JSON type, and any missing or
        // mistyped field rejects the whole record. The version's value itself is checked last.
        if (version == json.end() || !version->is_number_integer())
            return std::nullopt;
        progress.version = version->get<std::int64_t>();
        const auto welcome = boolean("welcomeSeen");
        const auto loginItem = boolean("loginItemHandled");
        if (!welcome || !loginItem)
            return std::nullopt;
        progress.welcomeSeen = *welcome;
        progress.loginItemHandled = *loginItem;
        const auto status = json.find("connectionTestStatus");
        if (status == json.end() || !status->is_string())
            return std::nullopt;
        bool known = false;
        // The loop continues after a match, but the names are distinct, so at most one entry sets
        // the status.
        for (const auto& [value, name] : kStatuses)
            if (name == status->get<std::string>())
                progress.connectionTestStatus = value, known = true;
        if (!known)
            return std::nullopt;
        const auto updatedAt = json.find("updatedAt");
        if (updatedAt == json.end() || !updatedAt->is_string())
            return std::nullopt;
        const auto text = updatedAt->get<std::string>();
        const auto time = parseIso8601(text);
        // Only the written form: UTC, whole seconds.
        if (!time || formatIso8601Utc(*time) != text)
            return std::nullopt;
        progress.updatedAt = *time;
        // lastStep may be absent or null; it is kept as a string without checking that it names a
        // step.
        if (const auto lastStep = json.find("lastStep"); lastStep != json.end() && !lastStep->is_null()) {
            if (!lastStep->is_string())
                return std::nullopt;
            progress.lastStep = lastStep->get<std::string>();
        }
        if (progress.version != 1)
            return std::nullopt;
        return progress;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string readProblem(const std::filesystem::filesystem_error& error) {
    const auto code = error.code();
    // These three error codes get fixed texts for the log; any other gives the system's message.
    if (code == std::errc::invalid_argument)
        return "not a regular file";
    if (code == std::errc::file_too_large)
        return "larger than " + std::to_string(kMaxOnboardingProgressBytes) + " bytes";
    if (code == std::errc::no_such_file_or_directory)
        return "link points to no file";
    return code.message();
}

} // namespace

OnboardingProgressLoad readOnboardingProgress(const QuilloraPaths& paths) {
    const auto file = onboardingProgressFile(paths);
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link is not taken as missing and goes
    // on to readFile. Only an absent path gives neither progress nor a problem.
    if (std::filesystem::symlink_status(file, error).type() == std::filesystem::file_type::not_found)
        return {};
    std::string bytes;
    try {
        bytes = readFile(file, kMaxOnboardingProgressBytes);
    } catch (const std::filesystem::filesystem_error& failure) {
        return {std::nullopt, readProblem(failure)};
    }
    auto progress = decodeOnboardingProgress(bytes);
    if (!progress)
        return {std::nullopt, "not a version 1 progress record"};
    return {std::move(progress), std::nullopt};
}

std::optional<OnboardingProgress> loadOnboardingProgress(const QuilloraPaths& paths) {
    // Drops the problem, so a missing file and a broken file both read as no progress.
    return readOnboardingProgress(paths).progress;
}

void saveOnboardingProgress(const QuilloraPaths& paths, const OnboardingProgress& progress, SystemTime now) {
    // version is always written as 1, the only value decoding accepts, and updatedAt comes from
    // `now`, not from the record.
    nlohmann::json json{
        {"version", 1},
        {"welcomeSeen", progress.welcomeSeen},
        {"loginItemHandled", progress.loginItemHandled},
        {"connectionTestStatus", std::string(rawValue(progress.connectionTestStatus))},
        {"updatedAt", formatIso8601Utc(now)},
    };
    // An empty lastStep is omitted rather than written as null; decoding accepts both forms.
    if (progress.lastStep)
        json["lastStep"] = *progress.lastStep;
    writeFileAtomically(onboardingProgressFile(paths), toJsonText(json));
}

void clearOnboardingProgress(const QuilloraPaths& paths) {
    std::error_code error;
    // Removal errors, including an absent file, are ignored.
    std::filesystem::remove(onboardingProgressFile(paths), error);
}

std::optional<OnboardingStep> resolveOnboardingStep(const std::optional<OnboardingProgress>& resuming,
                                                    bool hasCompletedOnboarding,
                                                    const OnboardingPermissionStatus& permissions,
                                                    const std::vector<std::string>& missingRequiredSettings) {
    // Welcome and the login item are asked only before completion; a repair run after completion
    // starts at the permissions.
    if (!hasCompletedOnboarding) {
        if (!resuming || !resuming->welcomeSeen)
            return OnboardingStep::welcome;
        if (!resuming->loginItemHandled)
            return OnboardingStep::loginItem;
    }
    if (!permissions.microphoneAuthorized)
        return OnboardingStep::microphone;
    if (!permissions.accessibilityTrusted)
        return OnboardingStep::accessibility;
    if (!permissions.inputMonitoringGranted)
        return OnboardingStep::inputMonitoring;
    if (!missingRequiredSettings.empty())
        return OnboardingStep::providerSettings;
    // After completion, nothing more is due once permissions and settings are in place, whatever
    // the test status.
    if (hasCompletedOnboarding)
        return std::nullopt;
    // For example, not completed, welcome and login item handled, all granted, nothing missing:
    // status skipped gives tryRecording, and notRun gives connectionTest.
    if (resuming && (resuming->connectionTestStatus == OnboardingConnectionTestStatus::succeeded ||
                     resuming->connectionTestStatus == OnboardingConnectionTestStatus::skipped))
        return OnboardingStep::tryRecording;
    return OnboardingStep::connectionTest;
}

} // namespace quillora
