#include "os/linux/file_instance_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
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
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0) {
        const int error = errno;
        throw InstanceLockError(InstanceLockStage::open, error, std::strerror(error));
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(descriptor);
        if (error == EWOULDBLOCK) return nullptr;
        throw InstanceLockError(InstanceLockStage::acquire, error, std::strerror(error));
    }
    auto lock = std::make_unique<FileInstanceLock>(descriptor);
    // The content is for people looking at the folder; a failed write leaves the lock held.
    if (::ftruncate(descriptor, 0) == 0) {
        const std::string text = std::to_string(::getpid()) + "\n";
        [[maybe_unused]] const auto written = ::pwrite(descriptor, text.data(), text.size(), 0);
    }
    return lock;
}

} // namespace quillora::linux
