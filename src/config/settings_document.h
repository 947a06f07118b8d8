#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>

namespace quillora {

// A settings file as raw JSON. Nothing when no file exists at `file`; the read error (naming the path) when
// it cannot be read; SettingsFileError naming the path when it is not JSON (an empty file included).
std::optional<nlohmann::json> readSettingsDocument(const std::filesystem::path& file);

// Pretty-printed with sorted keys, written atomically (owner-only), its folder created when missing.
void writeSettingsDocument(const std::filesystem::path& file, const nlohmann::json& document);

} // namespace quillora
