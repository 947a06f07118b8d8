#pragma once

#include "config/quillora_paths.h"

#include <filesystem>
#include <optional>
#include <string>

namespace quillora {

// The connection-test recording shipped with the resources ("test.wav" beside the default settings); none
// when the program found no resource folder.
std::optional<std::filesystem::path> bundledConnectionTestWav(const QuilloraPaths& paths);

// The recording's location when it exists. Only the shipped resource counts: a file in the folder the
// program was started from is never uploaded. Throws QuilloraError when there is none.
std::filesystem::path connectionTestWavURL(const std::optional<std::filesystem::path>& bundleResourceURL);

// The recording's bytes; throws QuilloraError when it is missing, or the read error.
std::string readConnectionTestWav(const QuilloraPaths& paths);

} // namespace quillora
