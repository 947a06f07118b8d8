// A request given up while its host name is still being looked up: the look-up is the system's, replaced here (at
// the OS edge) by one that holds "slow.invalid" until the test lets it go, as a name server that does not answer.
#include "ai/clients/http_client.h"
#include "util/cancellation.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

namespace {

struct HeldLookup {
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool released = false;
};

HeldLookup& held() {
    static HeldLookup lookup;
    return lookup;
}

} // namespace

// Every look-up of the test program comes here; only the slow name is held, the rest go to the C library.
extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
    using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node && std::strcmp(node, "slow.invalid") == 0) {
        auto& lookup = held();
        std::unique_lock lock(lookup.mutex);
        ++lookup.waiting;
        lookup.changed.notify_all();
        lookup.changed.wait(lock, [&] { return lookup.released; });
        return EAI_AGAIN;
    }
    return real(node, service, hints, result);
}

namespace quillora {
namespace {

// Quitting stops the update check and the account's requests; one whose name server does not answer must not hold
// the program's end until the look-up times out.
TEST(HttpClient, AStoppedRequestDoesNotWaitForItsHostNameLookUp) {
    HttpClient client;
    HttpRequest request;
    request.url = "https://slow.invalid/manifest.json";
    request.timeout = std::chrono::seconds(60);
    std::stop_source stop;
    auto sending = std::async(std::launch::async, [&] { return client.send(request, stop.get_token()); });
    auto& lookup = held();
    {
        std::unique_lock lock(lookup.mutex);
        ASSERT_TRUE(lookup.changed.wait_for(lock, std::chrono::seconds(20), [&] { return lookup.waiting > 0; }));
    }
    stop.request_stop();
    // The look-up is still held: the request must be over without it.
    const bool returned = sending.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    {
        std::lock_guard lock(lookup.mutex);
        lookup.released = true;
        lookup.changed.notify_all();
    }
    ASSERT_TRUE(returned) << "the stopped request waited for the name server";
    EXPECT_THROW(sending.get(), CancellationError);
}

} // namespace
} // namespace quillora
