/*
 * Keeps one instance of the program per lock file by holding an exclusive flock on an open
 * descriptor. The lock lasts as long as the returned FileInstanceLock, whose destructor unlocks
 * and closes the descriptor.
 */
#include "os/linux/file_instance_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillora::linux {
namespace {

class FileInstanceLock final : public InstanceLock {
public:
    explicit FileInstanceLock(int descriptor) : descriptor_(descriptor) {}
    ~FileInstanceLock() override {
        ::flock(descriptor_, LOCK_UN);
        ::close(descriptor_);
    }

private:
    int descriptor_;
};

} // namespace

std::unique_ptr<InstanceLock> acquireFileInstanceLock(const std::filesystem::path& path) {
    // The file is truncated and written: through a link planted there, that would empty any file of the user.
    const int descriptor =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, S_IRUSR | S_IWUSR);
    if (descriptor < 0) {
        const int error = errno;
        if (error == ELOOP)
            throw InstanceLockError(InstanceLockStage::open, error,
                                    path.string() + " is a symbolic link; remove it and start Quillora again");
        throw InstanceLockError(InstanceLockStage::open, error, std::strerror(error));
    }
    // Rejects directories, FIFOs and other non-regular files before anything is locked or
    // truncated.
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        throw InstanceLockError(InstanceLockStage::open, EINVAL,
                                path.string() + " is not a regular file; remove it and start Quillora again");
    }
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(descriptor);
        if (error == EWOULDBLOCK)
            return nullptr;
        throw InstanceLockError(InstanceLockStage::acquire, error, std::strerror(error));
    }
    // The descriptor is wrapped before the writes, so from here it is released only when the lock
    // object is destroyed.
    auto lock = std::make_unique<FileInstanceLock>(descriptor);
    // The content is for people looking at the folder; a failed write leaves the lock held.
    if (::ftruncate(descriptor, 0) == 0) {
        const std::string text = std::to_string(::getpid()) + "\n";
        [[maybe_unused]] const auto written = ::pwrite(descriptor, text.data(), text.size(), 0);
    }
    return lock;
}

} // namespace quillora::linux
