/*
 * Builds a tar archive in memory. Each member call appends a 512-byte header and its content
 * padded to a 512-byte boundary. write then adds the end blocks, gzip-compresses the whole archive
 * in one pass and saves it. Members are written exactly as given, with no checks on names, links
 * or types, in the order the calls are chained.
 */
#pragma once

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace quillora::test {

// Writes a gzip-compressed ustar archive member by member, so a test can hold what no tar tool would write
// ("../x", absolute names, device nodes).
class TarBuilder {
public:
    // ustar type flags: 5 directory, 0 regular file, 2 symbolic link, 3 character device.
    TarBuilder& folder(const std::string& name) { return add(name, '5', "", "", 0755); }
    TarBuilder& file(const std::string& name, const std::string& content, unsigned mode = 0644) {
        return add(name, '0', content, "", mode);
    }
    TarBuilder& symlink(const std::string& name, const std::string& target) { return add(name, '2', "", target, 0777); }
    TarBuilder& characterDevice(const std::string& name) { return add(name, '3', "", "", 0666); }

    void write(const std::filesystem::path& file) const {
        // Two zero blocks end the archive.
        std::string archive = tar_ + std::string(1024, '\0');
        std::string compressed(compressBound(archive.size()) + 64, '\0');
        z_stream stream{};
        // Window bits 15 + 16 ask zlib for a gzip wrapper; the 64 spare bytes leave room for its
        // larger header beyond compressBound.
        if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2 failed");
        stream.next_in = reinterpret_cast<Bytef*>(archive.data());
        stream.avail_in = static_cast<uInt>(archive.size());
        stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
        stream.avail_out = static_cast<uInt>(compressed.size());
        // A single Z_FINISH call must finish the stream; any result other than Z_STREAM_END is
        // treated as failure.
        const int result = deflate(&stream, Z_FINISH);
        deflateEnd(&stream);
        if (result != Z_STREAM_END)
            throw std::runtime_error("deflate failed");
        compressed.resize(stream.total_out);
        std::ofstream(file, std::ios::binary) << compressed;
    }

private:
    TarBuilder& add(const std::string& name, char type, const std::string& content, const std::string& link,
                    unsigned mode) {
        char header[512] = {};
        // Names and link targets past 100 bytes are cut; the prefix field is never used.
        std::memcpy(header, name.data(), std::min<std::size_t>(name.size(), 100));
        std::snprintf(header + 100, 8, "%07o", mode);
        std::snprintf(header + 108, 8, "%07o", 0u);
        std::snprintf(header + 116, 8, "%07o", 0u);
        std::snprintf(header + 124, 12, "%011o", static_cast<unsigned>(content.size()));
        std::snprintf(header + 136, 12, "%011o", 0u);
        header[156] = type;
        std::memcpy(header + 157, link.data(), std::min<std::size_t>(link.size(), 100));
        std::memcpy(header + 257, "ustar", 6);
        std::memcpy(header + 263, "00", 2);
        if (type == '3') {
            std::snprintf(header + 329, 8, "%07o", 1u);
            std::snprintf(header + 337, 8, "%07o", 3u);
        }
        // The checksum is the byte sum with its own field counted as eight blanks. It is written
        // as six octal digits, a NUL and a blank.
        std::memset(header + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char byte : header)
            sum += byte;
        std::snprintf(header + 148, 8, "%06o", sum);
        header[155] = ' ';
        tar_.append(header, 512);
        tar_ += content;
        // Pads to the next block: 1 byte of content gets 511 zeros, while 512 bytes get none.
        tar_.append((512 - content.size() % 512) % 512, '\0');
        return *this;
    }

    std::string tar_;
};

} // namespace quillora::test
