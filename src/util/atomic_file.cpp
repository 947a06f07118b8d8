#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <system_error>

namespace quillora {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwFileError(const std::string& what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Writes everything or throws; the caller owns the descriptor and closes it.
void writeAll(int fd, std::string_view bytes, const fs::path& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwFileError("cannot write file", path, errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

// Closes the descriptor once, whatever way the scope ends.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports the error: a full disk on a network file system may only show here.
    int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// Where a write to `path` lands: the end of its chain of symbolic links, so a linked file stays linked. Only an
// existing regular file is replaced: a link that points nowhere would create a file wherever it names, and a FIFO
// or device (a link to /dev/zero) must never become a regular file.
fs::path writeTarget(const fs::path& path) {
    fs::path current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            const int error = errno;
            if (error != ENOENT)
                throwFileError("cannot read file", path, error);
            if (hop > 0)
                throwFileError("link points to no file", path, ENOENT);
            return current; // a new file
        }
        if (S_ISREG(info.st_mode))
            return current;
        if (!S_ISLNK(info.st_mode))
            throwFileError("not a regular file", path, EINVAL);
        std::error_code error;
        const fs::path target = fs::read_symlink(current, error);
        if (error)
            throwFileError("cannot read link", path, error.value());
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    throwFileError("cannot follow link", path, ELOOP);
}

std::string temporarySuffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix = ".tmp-";
    for (int i = 0; i < 10; ++i)
        suffix.push_back(kAlphabet[rng() % (sizeof(kAlphabet) - 1)]);
    return suffix;
}

} // namespace

void writeFileAtomically(const fs::path& path, std::string_view bytes, fs::perms mode) {
    const fs::path target = writeTarget(path);
    const fs::path temporary = target.parent_path() / ("." + target.filename().string() + temporarySuffix());
    FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (file.get() < 0)
        throwFileError("cannot create file", path, errno);
    // A failed write (a full disk) must not leave the temporary file behind.
    try {
        writeAll(file.get(), bytes, path);
        if (::fsync(file.get()) != 0)
            throwFileError("cannot flush file", path, errno);
        if (file.close() != 0)
            throwFileError("cannot write file", path, errno);
        if (::rename(temporary.c_str(), target.c_str()) != 0)
            throwFileError("cannot replace file", path, errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

void writeFileInPlace(const fs::path& path, std::string_view bytes, fs::perms mode) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (file.get() < 0)
        throwFileError("cannot open file", path, errno);
    writeAll(file.get(), bytes, path);
    if (file.close() != 0)
        throwFileError("cannot write file", path, errno);
}

std::string readFile(const fs::path& path, std::size_t maxBytes) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer for ever; the type check below then refuses it.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0)
        throwFileError("cannot open file", path, errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        throwFileError("cannot read file", path, errno);
    // Devices, FIFOs and sockets never end or block: only regular files are read.
    if (!S_ISREG(info.st_mode))
        throwFileError("not a regular file", path, EINVAL);
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes)
        throwFileError("file is too large", path, EFBIG);
    std::string out;
    out.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwFileError("cannot read file", path, errno);
        }
        if (n == 0)
            break;
        // The file may grow while it is read.
        if (out.size() + static_cast<std::size_t>(n) > maxBytes)
            throwFileError("file is too large", path, EFBIG);
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::string readFileHead(const fs::path& path, std::size_t maxBytes, FinalLink finalLink) {
    const int linkFlag = finalLink == FinalLink::refuse ? O_NOFOLLOW : 0;
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | linkFlag));
    if (file.get() < 0)
        throwFileError("cannot open file", path, errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        throwFileError("cannot read file", path, errno);
    if (!S_ISREG(info.st_mode))
        throwFileError("not a regular file", path, EINVAL);
    std::string out;
    out.reserve(std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), maxBytes));
    char buffer[65536];
    while (out.size() < maxBytes) {
        const std::size_t wanted = std::min(sizeof buffer, maxBytes - out.size());
        const ssize_t n = ::read(file.get(), buffer, wanted);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwFileError("cannot read file", path, errno);
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

bool isReadOnlyFile(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0;
}

void createOwnerOnlyDirectories(const fs::path& folder) {
    if (folder.empty())
        return;
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return;
    createOwnerOnlyDirectories(folder.parent_path());
    if (::mkdir(folder.c_str(), static_cast<mode_t>(kOwnerOnlyFolder)) != 0 && errno != EEXIST) {
        throwFileError("cannot create folder", folder, errno);
    }
    if (!fs::is_directory(folder, ec))
        throwFileError("cannot create folder", folder, ENOTDIR);
}

} // namespace quillora
