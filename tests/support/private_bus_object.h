#pragma once

#include "support/temp_dir.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillora::test {

// A session bus of the test's own (a dbus-daemon without service activation) and, optionally, one object on it
// under a well-known name. Calls reach `handler` with the method name and the arguments in GVariant text form
// ("(['file:///a'], '')"); it answers with the reply in the same form, or nothing for an error reply. Every call
// is recorded. The destructor stops the object's thread and the daemon.
class PrivateBusObject {
public:
    struct Call {
        std::string method;
        std::string arguments;
    };
    using Handler = std::function<std::optional<std::string>(const std::string& method, const std::string& arguments)>;

    // A bus with nothing on it.
    PrivateBusObject();
    // `introspection` is the D-Bus XML of the object's one interface.
    PrivateBusObject(const std::string& busName, const std::string& objectPath, const std::string& introspection,
                     Handler handler);
    ~PrivateBusObject();
    PrivateBusObject(const PrivateBusObject&) = delete;
    PrivateBusObject& operator=(const PrivateBusObject&) = delete;

    const std::string& address() const { return address_; }
    std::vector<Call> calls() const;

    struct Server;

private:
    void startDaemon();

    TempDir dir_;
    pid_t daemon_ = -1;
    std::string address_;
    std::unique_ptr<Server> server_;
};

} // namespace quillora::test
