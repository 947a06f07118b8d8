/*
 * Holds the process-wide recursive mutex for settings-file read-modify-write sequences.
 */
#include "config/settings_file_lock.h"

namespace quillora {

std::recursive_mutex& settingsFileMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

} // namespace quillora
