#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

namespace quillora {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwFileError(const std::string& what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

void writeAll(int fd, std::string_view bytes, const fs::path& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            throwFileError("cannot write file", path, error);
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string temporarySuffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix = ".tmp-";
    for (int i = 0; i < 10; ++i) suffix.push_back(kAlphabet[rng() % (sizeof(kAlphabet) - 1)]);
    return suffix;
}

} // namespace

void writeFileAtomically(const fs::path& path, std::string_view bytes, fs::perms mode) {
    const fs::path temporary = path.parent_path() / ("." + path.filename().string() + temporarySuffix());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) throwFileError("cannot create file", path, errno);
    writeAll(fd, bytes, path);
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        throwFileError("cannot flush file", path, error);
    }
    ::close(fd);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throwFileError("cannot replace file", path, error);
    }
}

void writeFileInPlace(const fs::path& path, std::string_view bytes, fs::perms mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) throwFileError("cannot open file", path, errno);
    writeAll(fd, bytes, path);
    ::close(fd);
}

std::string readFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwFileError("cannot open file", path, errno);
    std::string out;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            throwFileError("cannot read file", path, error);
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

void createOwnerOnlyDirectories(const fs::path& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return;
    createOwnerOnlyDirectories(folder.parent_path());
    if (::mkdir(folder.c_str(), static_cast<mode_t>(kOwnerOnlyFolder)) != 0 && errno != EEXIST) {
        throwFileError("cannot create folder", folder, errno);
    }
    if (!fs::is_directory(folder, ec)) throwFileError("cannot create folder", folder, ENOTDIR);
}

} // namespace quillora
