/*
 * Reads a run folder's text and JSON files, treating a missing file as empty, and computes a
 * recording's length from its summary object.
 */
#include "history/history_files.h"

#include "util/atomic_file.h"
#include "util/json_reading.h"
#include "util/text.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace quillora {

namespace fs = std::filesystem;

std::string readOptionalHistoryText(const fs::path& file) {
    // Most runs lack one file or another; asking first keeps a search over thousands of runs free of exceptions.
    if (::access(file.c_str(), F_OK) != 0 && errno == ENOENT)
        return {};
    std::string text;
    try {
        text = readFile(file);
    } catch (const fs::filesystem_error& error) {
        // Covers a file removed between the access check and the read.
        if (error.code() == std::errc::no_such_file_or_directory)
            return {};
        throw;
    }
    if (!isValidUtf8(text))
        throw std::runtime_error("The file " + file.string() + " is not valid UTF-8 text.");
    return text;
}

nlohmann::json readOptionalHistoryJSON(const fs::path& file) {
    const std::string text = readOptionalHistoryText(file);
    if (isBlank(text))
        return nlohmann::json::object();
    auto value = parseJson(text);
    // An array or scalar at the top level is read as an empty object as well.
    return value.is_object() ? value : nlohmann::json::object();
}

std::optional<double> historyRecordingDurationSeconds(const nlohmann::json& summary) {
    const auto number = [&](const char* key) -> std::optional<double> {
        const auto found = summary.find(key);
        if (found == summary.end() || !found->is_number())
            return std::nullopt;
        return found->get<double>();
    };
    const auto rate = number("sampleRate");
    // Written as a negated comparison so that zero, negatives and NaN all give no duration.
    if (!rate || !(*rate > 0))
        return std::nullopt;
    auto count = number("trimmedSampleCount");
    // The resampled count is used only when the trimmed one is absent or not a number.
    if (!count)
        count = number("resampledSampleCount");
    if (!count)
        return std::nullopt;
    // std::round rounds halves away from zero.
    return std::round(*count / *rate * 1000.0) / 1000.0;
}

} // namespace quillora
