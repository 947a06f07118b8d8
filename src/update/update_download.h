#pragma once

#include "update/update_manifest.h"

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

namespace quillora {

class HttpClient;

// Keeps A-Z, a-z, 0-9, "-", "." and "_", puts "-" for every other Unicode scalar, then strips "-" from both
// ends. May be empty.
std::string sanitizedFileName(std::string_view text);

// 64 lowercase hexadecimal characters.
std::string sha256Hex(std::string_view bytes);

// Fetches the update's package (HTTPS, or a file URL for local testing) into
// updatesDir/<sanitised version>/<sanitised file name>, hashing it as it streams into a ".download" file
// beside it. Only a package whose SHA-256 matches the manifest's reaches the final name; a mismatching or
// broken transfer leaves no file behind. Returns the stored package's path. Throws QuilloraError, the
// transport error, CancellationError or the file error.
std::filesystem::path downloadUpdate(const AvailableUpdate& update, const std::filesystem::path& updatesDir,
                                     const HttpClient& client, std::stop_token stop);

} // namespace quillora
