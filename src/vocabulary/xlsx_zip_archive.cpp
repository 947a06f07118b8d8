/*
 * Reads and writes the ZIP container of a workbook held in memory. extractEntries finds the end
 * record, then walks the central directory once to check each entry's signature, flags, method,
 * name and bounds, and refuses overlapping byte ranges. Only then does it inflate or copy each
 * entry, under a per-entry and a total byte budget, and check its size and CRC. createStoreArchive
 * writes each entry as a local header, its name and its bytes, then a central directory pointing
 * back at those headers, then the end record. All multi-byte fields go through the little-endian
 * helpers, whose reads fail with QuilloraError rather than run past the buffer.
 */
#include "vocabulary/xlsx_zip_archive.h"

#include "credentials/core/quillora_error.h"
#include "util/text.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>

namespace quillora::XlsxZipArchive {

namespace {

// Record signatures of the ZIP format, compared against the first four bytes of each record.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
// The end record is 22 bytes before its comment, and the comment length is a 16-bit field, so the
// record starts at most 22 + 65535 bytes from the end.
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kMaxCommentSize = 65535;
// Size of the output buffer handed to each inflate call; its contents are appended to the result
// after every call.
constexpr std::size_t kChunkSize = 16384;

// Every failure in this file goes through here, so callers see only QuilloraError.
[[noreturn]] void fail(const std::string& message) {
    throw QuilloraError(message);
}

// Tests `offset > size` first so `size - offset` cannot wrap, which lets an offset taken from a
// header point anywhere. Example: size 10 and offset 9 give 10 - 9 = 1 < 2, so the read fails as
// truncated.
std::uint16_t readUInt16LE(std::string_view data, std::uint64_t offset) {
    if (offset > data.size() || data.size() - offset < 2)
        fail("ZIP archive truncated");
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + offset);
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Same bounds rule as the 16-bit reader; the four bytes are assembled least significant first.
std::uint32_t readUInt32LE(std::string_view data, std::uint64_t offset) {
    if (offset > data.size() || data.size() - offset < 4)
        fail("ZIP archive truncated");
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + offset);
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Writes the low 16 bits, least significant byte first; any higher bits are dropped.
void putUInt16LE(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// Low half, then high half, giving four bytes in little-endian order.
void putUInt32LE(std::string& out, std::uint32_t value) {
    putUInt16LE(out, value & 0xFFFF);
    putUInt16LE(out, value >> 16);
}

// Backslashes as "/", no "/" at either end; names with a NUL or a "." or ".." segment are refused, so no
// entry can stand for a path outside the package.
std::string entryName(std::string_view raw) {
    std::string name = replaceAll(std::string(raw), "\\", "/");
    const auto first = name.find_first_not_of('/');
    // A name that is empty or made only of slashes maps to the empty string rather than failing.
    if (first == std::string::npos)
        return "";
    // Trims slashes at both ends. Example: "//a\b/" becomes "//a/b/", first is 2 and the last
    // non-slash is 4, so the name is "a/b".
    name = name.substr(first, name.find_last_not_of('/') - first + 1);
    if (name.find('\0') != std::string::npos)
        fail("Invalid entry filename in ZIP archive");
    for (const auto& segment : split(name, '/'))
        if (segment == "." || segment == "..")
            fail("Invalid entry filename in ZIP archive");
    return name;
}

// Byte span of one entry in the archive, from its local header to the end of its stored data; used
// only for the overlap check.
struct Range {
    std::uint64_t begin;
    std::uint64_t end;
};

} // namespace

// Walks backwards from the last place a 22-byte record could start, down to the lowest start that
// a maximal comment allows, and returns the first match, so the match nearest the end wins.
// Example: a 70000-byte archive is searched from 69978 down to 4443, and a 100-byte one from 78
// down to 0.
std::optional<std::size_t> findEndOfCentralDirectoryOffset(std::string_view data) {
    if (data.size() < kEndRecordSize)
        return std::nullopt;
    const std::size_t lowest =
        data.size() > kEndRecordSize + kMaxCommentSize ? data.size() - kEndRecordSize - kMaxCommentSize : 0;
    for (std::size_t offset = data.size() - kEndRecordSize;; --offset) {
        if (readUInt32LE(data, offset) == kEndSignature)
            return offset;
        // Breaks before decrementing, so offset 0 never wraps around to the top of size_t.
        if (offset == lowest)
            break;
    }
    return std::nullopt;
}

// Seeds with zlib's initial CRC and continues it piece by piece, so the result equals one pass
// over the whole buffer; empty data returns the seed.
std::uint32_t computeCRC32(std::string_view data) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes lengths as uInt; feed large buffers in pieces.
    while (!data.empty()) {
        const auto piece = static_cast<uInt>(std::min<std::size_t>(data.size(), 1u << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), piece);
        data.remove_prefix(piece);
    }
    return static_cast<std::uint32_t>(crc);
}

// Checks the declared size against the cap before any work, then inflates into a fixed chunk and
// appends it. The cap is tested after every chunk, so a stream that lies about its size still
// stops close to maxBytes. The result is returned only when the stream reaches its end marker and
// yields exactly expectedSize bytes.
std::string inflateRawDeflate(std::string_view data, std::uint64_t expectedSize, std::size_t maxBytes) {
    if (expectedSize > maxBytes)
        fail("Decompressed Excel entry exceeds maximum allowed size");
    // Empty data is accepted only for an empty entry; empty data with a nonzero size goes on to
    // inflate and fails.
    if (data.empty() && expectedSize == 0)
        return {};
    z_stream stream{};
    // Negative window bits select raw deflate without a zlib header, the form in which ZIP entries
    // store data; 15 is the largest window.
    if (inflateInit2(&stream, -15) != Z_OK)
        fail("Failed to initialize deflate stream");
    // Frees the stream's state on every way out, including each fail.
    const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);

    std::string out;
    // Reserving this much relies on the check of expectedSize against maxBytes above.
    out.reserve(static_cast<std::size_t>(expectedSize));
    std::array<unsigned char, kChunkSize> chunk{};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    while (true) {
        stream.next_out = chunk.data();
        stream.avail_out = static_cast<uInt>(chunk.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = chunk.size() - stream.avail_out;
        out.append(reinterpret_cast<const char*>(chunk.data()), produced);
        if (out.size() > maxBytes)
            fail("Decompressed Excel entry exceeds maximum allowed size");
        if (result == Z_STREAM_END)
            break;
        if (result != Z_OK)
            fail("Deflate decompression failed with status " + std::to_string(result));
        // No output and no input left: the stream ended before its final block.
        if (produced == 0 && stream.avail_in == 0)
            fail("Deflate stream is truncated");
    }
    // A stream that ends before or after the header's size fails, even when it inflated without
    // error.
    if (out.size() != expectedSize)
        fail("ZIP entry size does not match its header");
    return out;
}

// Works in two passes. The first reads every central header and its local header without
// decompressing anything, so a bad or overlapping entry anywhere fails before any inflation is
// done. The second inflates or copies the entries in directory order. A later entry with the same
// name replaces an earlier one in the map.
Entries extractEntries(std::string_view data) {
    const auto end = findEndOfCentralDirectoryOffset(data);
    if (!end)
        fail("Invalid ZIP archive: missing EOCD");
    // The total entry count sits at byte 10 of the end record and the directory's start at byte
    // 16; all-ones values mark ZIP64 records.
    const std::uint16_t count = readUInt16LE(data, *end + 10);
    const std::uint32_t directoryOffset = readUInt32LE(data, *end + 16);
    if (count == 0xFFFF || directoryOffset == 0xFFFFFFFF)
        fail("ZIP64 archives are not supported");

    // What the first pass keeps for each entry; stored is a view into data, read again in the
    // second pass.
    struct Header {
        std::string name;
        std::uint16_t method;
        std::uint32_t crc;
        std::uint32_t uncompressedSize;
        std::string_view stored;
    };
    std::vector<Header> headers;
    std::vector<Range> ranges;
    // Each central header is 46 fixed bytes plus its name, extra field and comment, and the next
    // header follows directly; the offset update at the end of the loop applies this.
    std::uint64_t offset = directoryOffset;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (readUInt32LE(data, offset) != kCentralSignature)
            fail("Invalid central directory header signature");
        const std::uint16_t flags = readUInt16LE(data, offset + 8);
        const std::uint16_t method = readUInt16LE(data, offset + 10);
        const std::uint32_t crc = readUInt32LE(data, offset + 16);
        const std::uint32_t compressedSize = readUInt32LE(data, offset + 20);
        const std::uint32_t uncompressedSize = readUInt32LE(data, offset + 24);
        const std::uint16_t nameLength = readUInt16LE(data, offset + 28);
        const std::uint16_t extraLength = readUInt16LE(data, offset + 30);
        const std::uint16_t commentLength = readUInt16LE(data, offset + 32);
        const std::uint32_t localOffset = readUInt32LE(data, offset + 42);
        const std::uint64_t nameStart = offset + 46;
        // The name follows the 46-byte fixed part; the bounds are tested as in the readers, so a
        // large name length cannot wrap.
        if (nameStart > data.size() || data.size() - nameStart < nameLength)
            fail("Invalid entry filename in ZIP archive");
        const std::string_view rawName = data.substr(nameStart, nameLength);
        if (!isValidUtf8(rawName))
            fail("Invalid entry filename in ZIP archive");
        if (compressedSize == 0xFFFFFFFF || uncompressedSize == 0xFFFFFFFF || localOffset == 0xFFFFFFFF)
            fail("ZIP64 archives are not supported");
        // Bit 0 of the general-purpose flags marks an encrypted entry.
        if (flags & 0x1)
            fail("Encrypted ZIP entries are not supported");
        // Only method 0 (stored) and method 8 (deflate) are read.
        if (method != 0 && method != 8)
            fail("Unsupported ZIP compression method: " + std::to_string(method));

        if (readUInt32LE(data, localOffset) != kLocalSignature)
            fail("Invalid local file header signature");
        const std::uint16_t localNameLength = readUInt16LE(data, localOffset + 26);
        const std::uint16_t localExtraLength = readUInt16LE(data, localOffset + 28);
        // The local header carries its own name and extra lengths, which may differ from the
        // central ones, so the data starts after its 30-byte fixed part plus those two. Example: a
        // header at 0 with a 9-byte name and no extra field puts the data at 39. The sum is done
        // in 64 bits, so it cannot wrap.
        const std::uint64_t dataStart = std::uint64_t{localOffset} + 30 + localNameLength + localExtraLength;
        const std::uint64_t dataEnd = dataStart + compressedSize;
        if (dataEnd > data.size())
            fail("ZIP entry data out of bounds");
        // The range starts at the local header, so another entry's data cannot overlap this header
        // either.
        ranges.push_back({localOffset, dataEnd});
        // Names go through entryName here, so a refused name fails during the first pass.
        headers.push_back({entryName(rawName), method, crc, uncompressedSize, data.substr(dataStart, compressedSize)});
        offset = nameStart + nameLength + extraLength + commentLength;
    }

    // Entries that share bytes would let one deflate stream count many times.
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    // After sorting by start, each range must begin at or after the end of the one before it;
    // ranges that only touch are allowed.
    for (std::size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].begin < ranges[i - 1].end)
            fail("Overlapping ZIP entries");

    Entries entries;
    std::size_t total = 0;
    for (const auto& header : headers) {
        std::string value;
        if (header.method == 8) {
            // The declared size is checked against both budgets before inflating. total never
            // exceeds kMaxTotalBytes at this point, so the subtraction cannot wrap. Example: with
            // 60 MiB used, a 5 MiB entry fails because 5 > 64 - 60.
            if (header.uncompressedSize > kMaxEntryBytes)
                fail("Decompressed Excel entry exceeds maximum allowed size");
            if (header.uncompressedSize > kMaxTotalBytes - total)
                fail("Decompressed Excel entries exceed maximum allowed size");
            // Uses the default per-entry cap of the header.
            value = inflateRawDeflate(header.stored, header.uncompressedSize);
        } else {
            // A stored entry's declared size must equal its stored byte count.
            if (header.uncompressedSize != header.stored.size())
                fail("ZIP entry size does not match its header");
            value = std::string(header.stored);
        }
        // The CRC is checked on the bytes actually produced, for both methods.
        if (computeCRC32(value) != header.crc)
            fail("ZIP entry CRC does not match");
        // Stored entries count against the total only here, after copying.
        total += value.size();
        if (total > kMaxTotalBytes)
            fail("Decompressed Excel entries exceed maximum allowed size");
        entries[header.name] = std::move(value);
    }
    return entries;
}

namespace {

// Per-entry data kept between writing the local headers and writing the central directory that
// repeats them. size serves as both the compressed and the uncompressed size, since the entries
// are stored.
struct CentralDirectoryRecord {
    std::string pathData;
    std::uint32_t crc32;
    std::uint32_t size;
    std::uint32_t localHeaderOffset;
};

// The fields a local and a central header share, from "version needed" to the extra field's length: a stored
// entry without flags, time stamps or extra fields.
void putEntryFields(std::string& out, const CentralDirectoryRecord& record) {
    // Writes 26 bytes, seven 16-bit and three 32-bit fields, so a local header's fixed part is 4 +
    // 26 = 30 bytes, which is what extractEntries skips before the name.
    putUInt16LE(out, 20); // version needed to extract: 2.0
    putUInt16LE(out, 0);  // flags
    putUInt16LE(out, 0);  // stored
    putUInt16LE(out, 0);  // time
    putUInt16LE(out, 0);  // date
    putUInt32LE(out, record.crc32);
    putUInt32LE(out, record.size);
    putUInt32LE(out, record.size);
    putUInt16LE(out, static_cast<std::uint32_t>(record.pathData.size()));
    putUInt16LE(out, 0); // extra field length
}

} // namespace

// Each local header goes where out currently ends, and that position is kept as the central
// record's offset. The central directory starts after the last entry's bytes. Pairs with the same
// path are written as separate entries, in the given order.
std::string createStoreArchive(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out;
    std::vector<CentralDirectoryRecord> records;
    for (const auto& [path, bytes] : entries) {
        // Takes the offset before anything is written. Example: a first entry with a 9-byte path
        // and 100 bytes fills 0 to 139, so the second header's offset is 139.
        const CentralDirectoryRecord record{path, computeCRC32(bytes), static_cast<std::uint32_t>(bytes.size()),
                                            static_cast<std::uint32_t>(out.size())};
        putUInt32LE(out, kLocalSignature);
        putEntryFields(out, record);
        out += path;
        out += bytes;
        records.push_back(record);
    }
    const auto directoryOffset = static_cast<std::uint32_t>(out.size());
    for (const auto& record : records) {
        putUInt32LE(out, kCentralSignature);
        putUInt16LE(out, 20); // version made by
        putEntryFields(out, record);
        // Comment length, disk number start and internal attributes, then the 32-bit external
        // attributes, all zero. With them the central fixed part is 4 + 2 + 26 + 6 + 4 + 4 = 46
        // bytes, matching the reader.
        putUInt16LE(out, 0);
        putUInt16LE(out, 0);
        putUInt16LE(out, 0);
        putUInt32LE(out, 0);
        putUInt32LE(out, record.localHeaderOffset);
        out += record.pathData;
    }
    const auto directorySize = static_cast<std::uint32_t>(out.size() - directoryOffset);
    // Zero disk numbers, the entry count on this disk and in total, the directory's size and
    // offset, and an empty comment: the 22-byte record that findEndOfCentralDirectoryOffset
    // searches for.
    putUInt32LE(out, kEndSignature);
    putUInt16LE(out, 0);
    putUInt16LE(out, 0);
    putUInt16LE(out, static_cast<std::uint32_t>(records.size()));
    putUInt16LE(out, static_cast<std::uint32_t>(records.size()));
    putUInt32LE(out, directorySize);
    putUInt32LE(out, directoryOffset);
    putUInt16LE(out, 0);
    return out;
}

} // namespace quillora::XlsxZipArchive
