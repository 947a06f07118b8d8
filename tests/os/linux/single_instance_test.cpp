/*
 * Tests the two single-instance parts against real files and sockets in a temporary folder. The
 * lock tests acquire, hold, release and reacquire one lock file: a held lock answers a second
 * acquire with nullptr, not an error, and an open failure throws InstanceLockError with its stage.
 * The channel tests start a receiver with listen() before any sender, send from one or more
 * senders, and poll the handler's collected messages under a mutex. The only messages the receiver
 * may deliver are whole ones of at most kMaxMessageBytes from the same user, and stop() removes
 * the socket file.
 */
#include "os/linux/file_instance_lock.h"
#include "os/linux/unix_socket_instance_channel.h"

#include "support/temp_dir.h"
#include "util/atomic_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Declared so posix_spawnp can hand the child this process's own environment.
extern char** environ;

namespace quillora {
namespace {

namespace fs = std::filesystem;

TEST(FileInstanceLock, OneHolderAtATimeAndStaleFilesAreReused) {
    test::TempDir temp;
    const auto path = temp / ".quillora-instance.lock";
    // A stale pid and text stand where the lock goes, as a crashed instance would leave them;
    // acquiring must still succeed and replace the contents with only this process's pid and a
    // newline.
    writeFileAtomically(path, "99999\nleft by a crashed instance\n");

    auto first = linux::acquireFileInstanceLock(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(readFile(path), std::to_string(::getpid()) + "\n");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, kOwnerOnlyFile);

    // While first lives, a second acquire in the same process gets nullptr; after the reset the
    // lock can be taken again.
    EXPECT_EQ(linux::acquireFileInstanceLock(path), nullptr); // held: the second launch's answer
    first.reset();
    EXPECT_TRUE(linux::acquireFileInstanceLock(path));
}

TEST(FileInstanceLock, ChildProcessesDoNotKeepTheLock) {
    test::TempDir temp;
    const auto path = temp / "lock";
    auto lock = linux::acquireFileInstanceLock(path);
    ASSERT_TRUE(lock);
    pid_t child = -1;
    char sleepName[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleepName, seconds, nullptr};
    // The child is spawned while the lock is held, so any descriptor it inherited would be open in
    // it.
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    // posix_spawn returns once the child runs its program: whatever it inherited is open now. An unlock alone
    // would not show an inherited descriptor, since it releases the lock for every holder of the open file.
    std::vector<fs::path> inherited;
    // Each /proc fd entry is a link to what the descriptor has open; entries whose link cannot be
    // read set error and are skipped.
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd")) {
        std::error_code error;
        const auto target = fs::read_symlink(entry.path(), error);
        if (!error && target == path)
            inherited.push_back(entry.path());
    }
    // gtest builds the message only on failure, so front() is only reached when inherited holds at
    // least one entry.
    EXPECT_TRUE(inherited.empty()) << "the child holds the lock file open as " << inherited.front();
    lock.reset();
    // The child is still alive here, so a successful acquire shows it does not share the lock.
    EXPECT_TRUE(linux::acquireFileInstanceLock(path)) << "the child inherited the lock";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(FileInstanceLock, UnopenableFileIsAnOpenError) {
    test::TempDir temp;
    try {
        // The parent folder does not exist, so the open fails, and what() carries the system's
        // error text.
        linux::acquireFileInstanceLock(temp / "missing-folder" / "lock");
        FAIL() << "no error";
    } catch (const InstanceLockError& error) {
        EXPECT_EQ(error.stage, InstanceLockStage::open);
        EXPECT_STREQ(error.what(), "No such file or directory");
    }
}

// A link planted where the lock goes must not let the lock empty the file it points to.
TEST(FileInstanceLock, RefusesALinkAndLeavesItsTargetAlone) {
    test::TempDir temp;
    const auto precious = temp.write("precious.txt", "the user's file");
    const auto path = temp / ".quillora-instance.lock";
    // The lock path is a link to another file in the folder.
    fs::create_symlink(precious, path);
    try {
        linux::acquireFileInstanceLock(path);
        FAIL() << "no error";
    } catch (const InstanceLockError& error) {
        EXPECT_EQ(error.stage, InstanceLockStage::open);
        EXPECT_EQ(std::string(error.what()), path.string() + " is a symbolic link; remove it and start Quillora again");
    }
    // The target's contents are unchanged, so the refused open did not truncate through the link.
    EXPECT_EQ(readFile(precious), "the user's file");
    fs::remove(path);
    // A directory at the lock path is refused as well; only the exception type is checked here.
    fs::create_directory(path);
    EXPECT_THROW(linux::acquireFileInstanceLock(path), InstanceLockError);
}

// Collects what the receiver hands to its handler; handler() appends under mutex_ and received()
// copies under the same lock, so the test thread can read while messages arrive.
class InstanceChannelTest : public ::testing::Test {
protected:
    std::vector<std::string> received() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // Polls every 5 ms for up to 3 s, then checks once more so a message that lands at the
    // deadline still counts.
    bool waitFor(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (received().size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return received().size() >= count;
    }
    InstanceMessageChannel::MessageHandler handler() {
        return [this](std::string message) {
            std::lock_guard lock(mutex_);
            messages_.push_back(std::move(message));
        };
    }

    test::TempDir temp_;
    // Initialised from temp_, which works because temp_ is declared, and so constructed, first.
    fs::path socket_ = temp_ / "instance.sock";
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

TEST_F(InstanceChannelTest, DeliversWholeMessagesToTheRunningInstance) {
    linux::UnixSocketInstanceChannel sender(socket_);
    // With no receiver yet, send reports false instead of throwing.
    EXPECT_FALSE(sender.send("quillora://history\n")); // nobody listens yet

    // A regular file where the socket goes; listen must take the path anyway, and the owner-only
    // check that follows is on the new socket.
    writeFileAtomically(socket_, "stale"); // left by an instance that died
    linux::UnixSocketInstanceChannel receiver(socket_);
    receiver.listen(handler());
    EXPECT_EQ(fs::status(socket_).permissions() & fs::perms::all, kOwnerOnlyFile);

    // Exactly kMaxMessageBytes, the largest allowed size, must still arrive whole and in order
    // after the first message.
    const std::string large(InstanceMessageChannel::kMaxMessageBytes, 'x');
    EXPECT_TRUE(sender.send("quillora://login?code=1&state=2\n"));
    EXPECT_TRUE(sender.send(large));
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(received()[0], "quillora://login?code=1&state=2\n");
    EXPECT_EQ(received()[1], large);

    // After stop() the socket file is gone and a send finds nobody.
    receiver.stop();
    EXPECT_FALSE(fs::exists(socket_));
    EXPECT_FALSE(sender.send("quillora://history\n"));
}

TEST_F(InstanceChannelTest, DropsOversizedMessagesAndStrangers) {
    linux::UnixSocketInstanceChannel receiver(socket_);
    receiver.listen(handler());

    // An oversized message written straight to the socket, past the sender's own check.
    {
        // A raw client sends kMaxMessageBytes + 1 bytes, one past the limit, which the sender's
        // own check would have refused.
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copying at most sizeof sun_path - 1 bytes keeps the final byte of the zeroed address as
        // the terminator.
        std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string tooLong(InstanceMessageChannel::kMaxMessageBytes + 1, 'y');
        ::send(descriptor, tooLong.data(), tooLong.size(), MSG_NOSIGNAL);
        ::close(descriptor);
    }

    // Another user, even with the socket opened to everyone, is not heard.
    if (::getuid() == 0) {
        ::chmod(temp_.path().c_str(), 0755);
        ::chmod(socket_.c_str(), 0666);
        // Only root can switch users, so this part runs only as root; the child takes user and
        // group ids 65534 and exits with 2 if it cannot.
        const pid_t child = ::fork();
        if (child == 0) {
            // The group is changed first because after setuid the process could no longer change
            // its group.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(2);
            linux::UnixSocketInstanceChannel stranger(socket_);
            // Whether the write still lands depends on how fast the receiver hangs up; either way it is dropped.
            stranger.send("quillora://history\n");
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not switch user";
    }

    // Only "after" may be received: the oversized message and the other user's message were both
    // dropped.
    linux::UnixSocketInstanceChannel sender(socket_);
    ASSERT_TRUE(sender.send("after"));
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(received(), (std::vector<std::string>{"after"}));
}

TEST_F(InstanceChannelTest, SilentPeerDoesNotBlockOthers) {
    linux::UnixSocketInstanceChannel receiver(socket_);
    receiver.listen(handler());
    // This client connects and sends a few bytes but stays open, so the receiver must serve the
    // next sender without waiting for it to finish.
    const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::send(silent, "partial", 7, MSG_NOSIGNAL); // and never closes within the second allowed

    linux::UnixSocketInstanceChannel sender(socket_);
    ASSERT_TRUE(sender.send("next"));
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(received(), (std::vector<std::string>{"next"}));
    ::close(silent);
}

} // namespace
} // namespace quillora
