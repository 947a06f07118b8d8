#pragma once

#include <mutex>

namespace quillora {

// One lock for every read-modify-write of the user's settings file in this process: loads that migrate or
// repair, and saves, so a write-back never overwrites a save made in between. Recursive because a load
// holds it across the migration and the repair, which take it too when called alone.
std::recursive_mutex& settingsFileMutex();

} // namespace quillora
