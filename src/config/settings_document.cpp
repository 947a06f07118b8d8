#include "config/settings_document.h"

#include "config/settings_file_error.h"
#include "util/atomic_file.h"
#include "util/json_reading.h"
#include "util/json_writer.h"

#include <string>

namespace quillora {

namespace fs = std::filesystem;

namespace {

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; the rest says where and why.
// A number too large for a double is its out_of_range error, also a parse failure here.
std::string parseProblem(const nlohmann::json::exception& error) {
    std::string text = error.what();
    if (!text.empty() && text.front() == '[') {
        if (const auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

} // namespace

std::optional<nlohmann::json> readSettingsDocument(const fs::path& file) {
    std::error_code error;
    if (fs::status(file, error).type() == fs::file_type::not_found) return std::nullopt;
    const std::string bytes = readFile(file);
    try {
        return parseJson(bytes);
    } catch (const nlohmann::json::exception& e) {
        throw SettingsFileError(file, parseProblem(e));
    }
}

void writeSettingsDocument(const fs::path& file, const nlohmann::json& document) {
    if (file.has_parent_path()) createOwnerOnlyDirectories(file.parent_path());
    writeFileAtomically(file, toJsonText(document, kPrettyJson));
}

} // namespace quillora
