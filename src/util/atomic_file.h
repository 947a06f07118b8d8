#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillora {

// Owner-only modes for everything written in the configuration folder.
inline constexpr std::filesystem::perms kOwnerOnlyFile =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
inline constexpr std::filesystem::perms kOwnerOnlyFolder = std::filesystem::perms::owner_all;

// Writes `bytes` to a temporary file in the same folder, flushes it to disk and renames it over `path`,
// so readers see either the old or the new content. A symbolic link is written through when its final target is
// an existing regular file: the new content replaces that target and the link stays. A link that points to no
// file, and anything that is no regular file (a FIFO, a device, a folder, or a link to one), is refused and left
// as it is. On failure the temporary file is removed and the old content stays. Throws
// std::filesystem::filesystem_error naming the path.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::filesystem::perms mode = kOwnerOnlyFile);

// Replaces the file's content in place (archive files, best-effort writes). Throws like writeFileAtomically.
void writeFileInPlace(const std::filesystem::path& path, std::string_view bytes,
                      std::filesystem::perms mode = kOwnerOnlyFile);

// Far above any settings, prompt, rule or reply file; keeps a huge or growing file from exhausting memory.
inline constexpr std::size_t kMaxReadFileBytes = 64 * 1024 * 1024;

// Reads the whole of a regular file (through links). A FIFO, device, socket or folder is refused without
// blocking, and so is a file larger than `maxBytes`. Throws std::filesystem::filesystem_error naming the path.
std::string readFile(const std::filesystem::path& path, std::size_t maxBytes = kMaxReadFileBytes);

// Whether a symbolic link at the last component of the path is followed or refused (ELOOP).
enum class FinalLink { follow, refuse };

// At most the first `maxBytes` bytes of a regular file, however large it is, so a caller that reads one byte
// past its limit can refuse an oversized file without holding it whole. FIFOs, devices, sockets and folders
// are refused without blocking. Throws std::filesystem::filesystem_error naming the path.
std::string readFileHead(const std::filesystem::path& path, std::size_t maxBytes,
                         FinalLink finalLink = FinalLink::follow);

// Whether the file (through links) is a regular file its owner may not write: the owner's choice, which a repair
// respects by keeping its result in memory.
bool isReadOnlyFile(const std::filesystem::path& path);

// Creates the folder and its missing parents with owner-only mode; an existing folder is left as it is.
void createOwnerOnlyDirectories(const std::filesystem::path& folder);

} // namespace quillora
