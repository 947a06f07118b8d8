/*
 * Starts one private Secret Service per test program on first use and gives every caller the same
 * libsecret-backed store. The first call creates the shared state and starts the service. The
 * service counts as ready once a probe lookup stops reporting unavailable. A start failure is kept
 * as text and rethrown on each later call. A global test environment deletes the state at the end
 * of the run, and after that calls throw instead of restarting.
 */
#include "os/linux/libsecret_secret_store.h"
#include "preferences/window/preferences_test_support.h"
#include "support/private_secret_service.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quillora::test {
namespace {

struct SharedService {
    PrivateSecretService service;
    std::shared_ptr<linux::LibsecretSecretStore> store = std::make_shared<linux::LibsecretSecretStore>();
    std::string failure;
};

SharedService*& shared() {
    static SharedService* instance = nullptr;
    return instance;
}

// Stops the daemons when the program's tests are done, also after a failure.
class StopSecretService : public ::testing::Environment {
public:
    void TearDown() override {
        delete shared();
        shared() = nullptr;
    }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new StopSecretService);

} // namespace

std::shared_ptr<SecretStore> sharedSecretService() {
    // Set before starting, so a start that failed is never tried again.
    static bool started = false;
    if (!started) {
        started = true;
        shared() = new SharedService;
        try {
            shared()->service.start([] {
                return shared()->store->find("org.quillora.test.readiness", "probe").result.status !=
                       SecretStoreStatus::unavailable;
            });
        } catch (const std::exception& error) {
            shared()->failure = error.what();
        }
    }
    if (!shared())
        throw std::runtime_error("the private Secret Service has been stopped");
    if (!shared()->failure.empty())
        throw std::runtime_error(shared()->failure);
    return shared()->store;
}

} // namespace quillora::test
