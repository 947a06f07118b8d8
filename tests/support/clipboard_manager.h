#pragma once

#include "support/spawned_process.h"
#include "support/x_session.h"

#include <memory>

namespace quillora::test {

// Starts the tests' own clipboard manager (tests/tools/clipboard_manager.cpp) on the session and waits until it
// owns CLIPBOARD_MANAGER; throws std::runtime_error when it does not come up. It keeps what it saved until stopped.
std::unique_ptr<SpawnedProcess> startClipboardManager(XSession& session);

} // namespace quillora::test
