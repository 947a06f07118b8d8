/*
 * Downloads an update package into a per-version folder under the updates directory and checks its
 * SHA-256 while streaming. downloadUpdate validates the URL and the digest, derives the folder and
 * file names with sanitizedFileName, then streams either a local file (copyLocalFile) or the HTTP
 * body into a PartialFile while feeding a Sha256Hasher. Only after the digest matches does
 * PartialFile fsync, close and rename the data onto the final name. On any exception before that,
 * its destructor deletes the partial file.
 */
#include "update/update_download.h"

#include "ai/clients/http_client.h"
#include "credentials/core/quillora_error.h"
#include "update/update_http.h"
#include "util/atomic_file.h"
#include "util/cancellation.h"
#include "util/sha256.h"
#include "util/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace quillora {

namespace {

namespace fs = std::filesystem;

constexpr const char* kMissingFileName = "Update download URL does not include a file name.";

// Rejects names that, appended to a path, would point at the folder itself or at its parent.
bool namesAFile(std::string_view name) {
    return !name.empty() && name != "." && name != "..";
}

// The last segment of the URL's path, percent-decoded, a trailing "/" ignored.
std::string lastPathComponent(const Url& url) {
    // Example: the path "/pkg/quillora%201.deb/" loses its trailing "/", giving
    // "quillora%201.deb", which decodes to "quillora 1.deb"; sanitisation later turns the space
    // into "-". A path with no "/" is used whole.
    std::string path = url.percentEncodedPath();
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    auto slash = path.rfind('/');
    return percentDecode(slash == std::string::npos ? path : path.substr(slash + 1));
}

// The ".download" file, created afresh and owner-only; removed again unless the package is kept.
class PartialFile {
public:
    // Any stale file at the path is removed first. Opening with O_EXCL and O_NOFOLLOW then fails,
    // instead of writing through, if a file or symlink appears there in between.
    explicit PartialFile(fs::path path) : path_(std::move(path)) {
        std::error_code ignored;
        fs::remove(path_, ignored);
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            throw fs::filesystem_error("cannot create the download file", path_,
                                       std::error_code(errno, std::generic_category()));
        }
    }
    // After a hash mismatch, a transfer error or a cancellation, kept_ is still false, so the
    // partial file is deleted.
    ~PartialFile() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!kept_) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            // write may accept fewer bytes than asked; the loop continues with the rest and
            // retries after EINTR.
            ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                fail("cannot write the download file");
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    // Flushed to disk and closed, then renamed over the destination.
    void moveTo(const fs::path& destination) {
        // The data is flushed before the rename, so the final name does not point at data still
        // waiting in the page cache.
        if (::fsync(fd_) != 0)
            fail("cannot flush the download file");
        if (::close(fd_) != 0) {
            // Cleared even when close fails, so the destructor does not close the descriptor a
            // second time.
            fd_ = -1;
            fail("cannot close the download file");
        }
        fd_ = -1;
        // rename throws on failure, which leaves kept_ false, so the destructor removes the
        // partial file.
        fs::rename(path_, destination);
        kept_ = true;
    }

private:
    [[noreturn]] void fail(const char* what) {
        throw fs::filesystem_error(what, path_, std::error_code(errno, std::generic_category()));
    }

    fs::path path_;
    int fd_ = -1;
    bool kept_ = false;
};

void copyLocalFile(const fs::path& source, PartialFile& into, Sha256Hasher& hasher, const std::stop_token& stop) {
    // O_NONBLOCK stops open from blocking on a FIFO or a device; fstat then rejects either as not
    // a regular file.
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw fs::filesystem_error("cannot open", source, std::error_code(errno, std::generic_category()));
    // Closes the descriptor on every exit, including a throw.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        throw fs::filesystem_error("not a regular file", source, std::make_error_code(std::errc::invalid_argument));
    }
    // The copy works in 64 KiB chunks, and the stop token is checked before each read, so
    // cancellation ends a large copy between chunks.
    std::array<char, 1 << 16> buffer{};
    while (true) {
        throwIfStopped(stop);
        ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw fs::filesystem_error("cannot read", source, std::error_code(errno, std::generic_category()));
        if (count == 0)
            return;
        std::string_view piece(buffer.data(), static_cast<std::size_t>(count));
        hasher.update(piece);
        into.write(piece);
    }
}

} // namespace

std::string sanitizedFileName(std::string_view text) {
    std::string result;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_';
        result.push_back(kept ? static_cast<char>(byte) : '-');
        // One "-" per scalar: skip the continuation bytes of a multi-byte UTF-8 sequence.
        std::size_t length = 1;
        // The lead byte sets the sequence length, and only continuation bytes (10xxxxxx) up to
        // that length are skipped, so a truncated sequence consumes fewer bytes. Example: "v1.2 β"
        // becomes "v1.2--" (the space and the two-byte β each give one "-"), and stripping the
        // ends yields "v1.2".
        if (byte >= 0xF0)
            length = 4;
        else if (byte >= 0xE0)
            length = 3;
        else if (byte >= 0xC0)
            length = 2;
        std::size_t next = i + 1;
        while (next < text.size() && next < i + length && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
            ++next;
        i = next;
    }
    // Empty input, or input made only of "-", returns empty; callers test the result with
    // namesAFile.
    const auto first = result.find_first_not_of('-');
    if (first == std::string::npos)
        return {};
    return result.substr(first, result.find_last_not_of('-') - first + 1);
}

std::string sha256Hex(std::string_view bytes) {
    return sha256HexOf(bytes);
}

fs::path downloadUpdate(const AvailableUpdate& update, const fs::path& updatesDir, const HttpClient& client,
                        std::stop_token stop) {
    // Both checks run before any directory or file is created.
    const Url source = validatedManifestURL(update.downloadURL, "update download URL");
    validateSHA256(update.sha256);
    createOwnerOnlyDirectories(updatesDir);
    // A version that sanitises to nothing, "." or ".." would make the updates folder (or its parent) the
    // version folder.
    const std::string versionFolderName = sanitizedFileName(update.version);
    if (!namesAFile(versionFolderName))
        throw QuilloraError("Update version does not make a folder name.");
    const fs::path versionFolder = updatesDir / versionFolderName;
    createOwnerOnlyDirectories(versionFolder);

    // The file name comes from the URL path, not from the manifest, and is sanitised the same way
    // as the version.
    const std::string fileName = sanitizedFileName(lastPathComponent(source));
    if (!namesAFile(fileName))
        throw QuilloraError(kMissingFileName);
    const fs::path destination = versionFolder / fileName;

    Sha256Hasher hasher;
    // The partial file is created beside the destination, so the final rename stays within one
    // folder.
    PartialFile partial(versionFolder / (fileName + ".download"));
    if (isFileURL(source)) {
        copyLocalFile(filePathOf(source), partial, hasher, stop);
    } else {
        HttpRequest request;
        request.url = trimmed(update.downloadURL);
        HttpTransferControl control;
        // Each body chunk is hashed and written as it arrives, so the package is never held whole
        // in memory.
        control.onBody = [&](std::string_view piece) {
            hasher.update(piece);
            partial.write(piece);
        };
        control.maxBodyBytes = kMaxUpdateDocumentBytes;
        control.followRedirect = isHTTPSRedirectTarget;
        control.maxRedirects = kMaxUpdateRedirects;
        HttpResponse response = client.send(request, stop, control);
        // The status is checked only after the body has been written; a rejected response throws,
        // and PartialFile's destructor deletes what was stored.
        validateHTTPResponse(response, "update package");
    }
    const std::string digest = hasher.finishHex();
    // An exact string comparison with the manifest's value, done before the file reaches its final
    // name.
    if (digest != update.sha256) {
        throw QuilloraError("Update package SHA-256 mismatch: expected " + update.sha256 + ", got " + digest);
    }
    partial.moveTo(destination);
    return destination;
}

} // namespace quillora
