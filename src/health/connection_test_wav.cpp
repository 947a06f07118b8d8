/*
 * Locates and reads the shipped connection-test recording. bundledConnectionTestWav derives the
 * candidate path beside the default settings, connectionTestWavURL accepts it only if it exists,
 * and readConnectionTestWav chains the two into the file's bytes.
 */
#include "health/connection_test_wav.h"

#include "credentials/core/quillora_error.h"
#include "util/atomic_file.h"

#include <system_error>

namespace quillora {

std::optional<std::filesystem::path> bundledConnectionTestWav(const QuilloraPaths& paths) {
    // Without a resource folder the default settings path is left relative: there is nothing beside it.
    if (!paths.bundleSettings.is_absolute())
        return std::nullopt;
    return paths.bundleSettings.parent_path() / "test.wav";
}

std::filesystem::path connectionTestWavURL(const std::optional<std::filesystem::path>& bundleResourceURL) {
    // An error from exists is collected here and not thrown, so an unreadable path takes the
    // not-found branch.
    std::error_code error;
    if (bundleResourceURL && std::filesystem::exists(*bundleResourceURL, error))
        return *bundleResourceURL;
    throw QuilloraError("Connection test audio file test.wav was not found in the app bundle or repository assets.");
}

std::string readConnectionTestWav(const QuilloraPaths& paths) {
    return readFile(connectionTestWavURL(bundledConnectionTestWav(paths)));
}

} // namespace quillora
