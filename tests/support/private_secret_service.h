#pragma once

#include "support/temp_dir.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

namespace quillora::test {

// A Secret Service of the test's own: a dbus-daemon session bus without service activation and a
// gnome-keyring-daemon on it whose login keyring is created and unlocked with a test password, all under
// a temporary folder, so the user's real keyring is never reached. `start` throws std::runtime_error
// with the reason when either daemon cannot be started; the destructor stops both.
class PrivateSecretService {
public:
    PrivateSecretService() = default;
    ~PrivateSecretService();
    PrivateSecretService(const PrivateSecretService&) = delete;
    PrivateSecretService& operator=(const PrivateSecretService&) = delete;

    // Starts both daemons and points this process's DBUS_SESSION_BUS_ADDRESS at the bus (before any
    // client library opens its session connection). `ready` is asked until it answers true, at most
    // about ten seconds.
    void start(const std::function<bool()>& ready);
    // Ends the keyring daemon while the bus stays, as when the service goes away.
    void stopKeyring();

    const std::string& busAddress() const { return busAddress_; }
    std::filesystem::path keyringFolder() const { return dir_.path() / "data" / "keyrings"; }
    // What the keyring daemon wrote to its standard error, for failure messages.
    std::string keyringLog() const;

private:
    TempDir dir_;
    pid_t busPid_ = -1;
    pid_t keyringPid_ = -1;
    std::string busAddress_;
};

} // namespace quillora::test
