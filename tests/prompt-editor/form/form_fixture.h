/*
 * Gives each prompt editor form test its own configuration folder under a temporary directory,
 * with paths discovered from that folder and the test resources, a credential store over an
 * in-memory secret backend, and a queue that stands in for the main thread. Tests build a form
 * with formFor, which writes the document and populates it, or with makeForm. Work the form posts
 * lands in the queue and runs only when the test calls runQueued or drainUntil. Members replaced
 * before a form is made, such as http_ or speechRuntime_, reach it because services copies them at
 * each call.
 */
#pragma once

#include "ai/clients/http_client.h"
#include "config/quillora_paths.h"
#include "credentials/credential_store.h"
#include "credentials/keychain_secret_store.h"
#include "prompt-editor/form/prompt_editor_form.h"
#include "prompt-editor/form/prompt_editor_keys.h"
#include "prompts/user_prompt_document_serializer.h"
#include "support/eventually.h"
#include "support/in_memory_secret_store.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quillora::test {

using namespace prompt_editor_keys;
using Side = PromptEditorProviderList;

// A configuration folder of its own with the shipped defaults, a credential store on an in-memory secret
// store, and a main-thread queue the test drains.
class FormFixture : public ::testing::Test {
protected:
    FormFixture() {
        PathsEnvironment environment;
        environment.configBase = dir_.path();
        environment.resourceDir = std::filesystem::path(QUILLORA_TEST_RESOURCES);
        paths_ = QuilloraPaths::discover(environment);
        backend_ = std::make_shared<InMemorySecretStore>();
        store_ = std::make_shared<CredentialStore>(KeychainSecretStore(backend_), paths_.localDir / "credentials.json");
        // Captures the shared pointer by value, so the lookup keeps the credential store alive
        // wherever the access object is copied.
        secrets_.lookups.managedCredential = [store = store_](const std::string& name) {
            return store->lookupManagedSecret(name);
        };
    }

    // Local settings written as JSON text (the shipped file supplies the rest).
    void writeLocalSettings(const std::string& json) { writeFileAtomically(paths_.localSettings, json); }

    PromptEditorFormServices services(const std::filesystem::path& promptFile) {
        PromptEditorFormServices services;
        services.paths = paths_;
        services.promptFile = promptFile;
        services.credentialStore = store_;
        services.secrets = secrets_;
        services.speechRuntime = speechRuntime_;
        services.onDeviceLanguageModelAvailable = [] { return false; };
        services.http = http_;
        // Only queues the work; it runs on the test thread at the next runQueued, and the lambda
        // relies on the fixture outliving the form.
        services.post = [this](std::function<void()> work) {
            std::lock_guard lock(queueMutex_);
            queue_.push_back(std::move(work));
        };
        return services;
    }

    std::unique_ptr<PromptEditorForm> makeForm(const std::string& fileName = "USER-test.md") {
        auto form = std::make_unique<PromptEditorForm>(services(paths_.localDir / fileName), hooks_);
        return form;
    }

    // A form showing the document written to `fileName`.
    std::unique_ptr<PromptEditorForm> formFor(const std::string& document,
                                              const std::string& fileName = "USER-test.md") {
        writeFileAtomically(paths_.localDir / fileName, document);
        auto form = makeForm(fileName);
        form->populate();
        return form;
    }

    // Runs what workers handed to the main thread until `done` holds.
    bool drainUntil(const std::function<bool()>& done) {
        // Each poll runs the queued work before asking done, so results posted by workers are
        // seen; it gives up after 30 seconds and returns false.
        return eventually(
            [&] {
                runQueued();
                return done();
            },
            std::chrono::seconds(30));
    }
    void runQueued() {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(queueMutex_);
            // Takes the whole queue under the lock and runs it after releasing the lock, so work
            // that posts more does not deadlock on the non-recursive mutex; newly posted items
            // wait for the next call.
            work.swap(queue_);
        }
        for (auto& item : work)
            item();
    }

    // Saves the secret under the kind "Custom" through the credential store, so it reaches the
    // in-memory backend.
    void storeKey(const std::string& name, const std::string& secret) { store_->saveSecret(name, "Custom", secret); }

    // Every file of the configuration folder with its bytes.
    std::map<std::string, std::string> folderSnapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(paths_.localDir))
            if (entry.is_regular_file())
                files[entry.path().string()] = readFile(entry.path());
        return files;
    }

    TempDir dir_;
    QuilloraPaths paths_;
    std::shared_ptr<InMemorySecretStore> backend_;
    std::shared_ptr<CredentialStore> store_;
    SecretAccess secrets_;
    AppleSpeechAnalyzerRuntime speechRuntime_ = AppleSpeechAnalyzerRuntime::system();
    PromptEditorFormHooks hooks_;
    std::shared_ptr<HttpClient> http_ = std::make_shared<HttpClient>();
    std::mutex queueMutex_;
    std::deque<std::function<void()>> queue_;
};

} // namespace quillora::test
