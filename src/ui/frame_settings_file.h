#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QSettings;

namespace quillora {

// Far above any file of window frames or HUD positions, which hold a few hundred bytes.
inline constexpr std::size_t kMaxFrameSettingsBytes = 256 * 1024;

// Opens an INI file of window frames or positions. Qt is given the file only when it is absent or a regular file
// (a link to one included) that the owner may write, of at most kMaxFrameSettingsBytes, that Qt reads without a
// format error. Anything else (a FIFO, a device, a link to no file, a huge or broken file) is judged without
// blocking and left as it is: the settings then keep this run's frames in memory only, and `warn` hears why.
std::unique_ptr<QSettings> openFrameSettings(const std::filesystem::path& file,
                                             const std::function<void(const std::string&)>& warn = {});

} // namespace quillora
