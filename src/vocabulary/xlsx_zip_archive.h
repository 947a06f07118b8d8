#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The ZIP container of .xlsx workbooks: a reader of stored and deflated entries from memory, bounded against
// hostile archives, and a writer of stored entries whose bytes are fixed field by field. Failures are
// QuilloraError values with English texts that the workbook reader replaces by one user message.
namespace quillora::XlsxZipArchive {

using Entries = std::map<std::string, std::string>;

// One entry may take the whole budget: Calc writes a run of its own for each font-fallback piece of CJK text,
// so the shared strings of a 5 MB workbook inflate to ten times its size and more.
inline constexpr std::size_t kMaxEntryBytes = 64 * 1024 * 1024;
// All entries together: entries may share one deflate stream, so a small archive could otherwise expand
// into gigabytes within the per-entry cap.
inline constexpr std::size_t kMaxTotalBytes = 64 * 1024 * 1024;

// Every entry by name ("/" separated, no leading or trailing "/"), with its uncompressed bytes. Entries must
// not overlap, must not be encrypted or ZIP64, must have safe names, and must inflate completely to their
// declared size and CRC.
Entries extractEntries(std::string_view data);

// The offset of the end-of-central-directory record, searched backwards over the longest possible comment.
std::optional<std::size_t> findEndOfCentralDirectoryOffset(std::string_view data);

// Raw deflate data, inflated to exactly `expectedSize` bytes (at most `maxBytes`), with the stream's end.
std::string inflateRawDeflate(std::string_view data, std::uint64_t expectedSize, std::size_t maxBytes = kMaxEntryBytes);

std::uint32_t computeCRC32(std::string_view data);

// An archive of stored entries in the given order: no time stamps, no extra fields, no data descriptors.
std::string createStoreArchive(const std::vector<std::pair<std::string, std::string>>& entries);

} // namespace quillora::XlsxZipArchive
