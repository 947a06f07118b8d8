#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillora {

// What the updater remembers between checks: the version the user chose to skip.
struct UpdateState {
    std::optional<std::string> skippedVersion;
    std::optional<std::string> lastCheckedVersion;
    std::optional<std::string> lastCheckedAt; // "2026-02-01T09:05:03Z"

    bool operator==(const UpdateState&) const = default;
};

// Pretty-printed with sorted keys, absent fields left out, written atomically and owner-only; the folder is
// made when missing. Throws the file error and leaves the old file as it was.
void saveUpdateState(const UpdateState& state, const std::filesystem::path& file);

// The stored state; throws the file or decoding error.
UpdateState readUpdateState(const std::filesystem::path& file);
// The stored state; a missing, unreadable or undecodable file reads as the empty state.
UpdateState loadUpdateState(const std::filesystem::path& file);

} // namespace quillora
