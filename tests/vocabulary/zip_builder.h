#pragma once

#include "vocabulary/xlsx_zip_archive.h"

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillora::test {

// Raw deflate of the bytes (no zlib header), as a ZIP entry holds them.
inline std::string rawDeflate(const std::string& bytes) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A ZIP archive built field by field, so a test can state every lie a hostile archive tells.
struct RawZipEntry {
    std::string name;
    std::string content;                 // uncompressed
    std::uint16_t method = 8;            // 0 stored, 8 deflated
    std::optional<std::string> stored{}; // the bytes written as data; default: the content, deflated for 8
    std::optional<std::uint32_t> declaredSize{};
    std::optional<std::uint32_t> crc{};
    std::uint16_t flags = 0;
    std::optional<std::size_t> sharesDataOf{}; // index of an earlier entry whose local header this one reuses
};

inline void putLE(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

struct WrittenZipEntry {
    std::uint32_t offset, crc, compressed, size;
};

// From "version needed" to the extra field's length, as both headers carry them.
inline void putShared(std::string& out, const RawZipEntry& entry, const WrittenZipEntry& w) {
    putLE(out, 20, 2);
    putLE(out, entry.flags, 2);
    putLE(out, entry.method, 2);
    putLE(out, 0, 4);
    putLE(out, w.crc, 4);
    putLE(out, w.compressed, 4);
    putLE(out, w.size, 4);
    putLE(out, entry.name.size(), 2);
    putLE(out, 0, 2);
}

inline std::string buildZip(const std::vector<RawZipEntry>& entries, const std::string& comment = "") {
    std::string out;
    using Written = WrittenZipEntry;
    std::vector<Written> written;
    for (const auto& entry : entries) {
        if (entry.sharesDataOf) {
            written.push_back(written[*entry.sharesDataOf]);
            continue;
        }
        const std::string data = entry.stored        ? *entry.stored
                                 : entry.method == 8 ? rawDeflate(entry.content)
                                                     : entry.content;
        const Written w{static_cast<std::uint32_t>(out.size()),
                        entry.crc.value_or(XlsxZipArchive::computeCRC32(entry.content)),
                        static_cast<std::uint32_t>(data.size()),
                        entry.declaredSize.value_or(static_cast<std::uint32_t>(entry.content.size()))};
        putLE(out, 0x04034b50, 4);
        putShared(out, entry, w);
        out += entry.name;
        out += data;
        written.push_back(w);
    }
    const std::size_t directory = out.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        const auto& w = written[i];
        putLE(out, 0x02014b50, 4);
        putLE(out, 20, 2);
        putShared(out, entry, w);
        putLE(out, 0, 2);
        putLE(out, 0, 2);
        putLE(out, 0, 2);
        putLE(out, 0, 4);
        putLE(out, w.offset, 4);
        out += entry.name;
    }
    putLE(out, 0x06054b50, 4);
    putLE(out, 0, 4);
    putLE(out, entries.size(), 2);
    putLE(out, entries.size(), 2);
    putLE(out, out.size() - directory - 12, 4);
    putLE(out, directory, 4);
    putLE(out, comment.size(), 2);
    out += comment;
    return out;
}

} // namespace quillora::test
