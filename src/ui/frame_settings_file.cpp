#include "ui/frame_settings_file.h"

#include "util/atomic_file.h"

#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace quillora {

namespace fs = std::filesystem;

namespace {

// Why the file cannot be handed to Qt, or nothing. QSettings opens a FIFO blocking, reads a file of any size
// and replaces a link's target whatever it is, so those are found here first.
std::string problemOf(const fs::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 && errno == ENOENT)
        return {}; // written on the first save
    try {
        (void)readFile(file, kMaxFrameSettingsBytes);
    } catch (const fs::filesystem_error& error) {
        const auto code = error.code();
        if (code == std::errc::no_such_file_or_directory)
            return "link points to no file";
        if (code == std::errc::invalid_argument)
            return "not a regular file";
        if (code == std::errc::file_too_large)
            return "larger than " + std::to_string(kMaxFrameSettingsBytes) + " bytes";
        return code.message();
    }
    if (isReadOnlyFile(file))
        return "read-only";
    return {};
}

// Deletes the scratch folder of an in-memory settings object after the object's last flush.
class ScratchFolder final : public QObject {
public:
    explicit ScratchFolder(QObject* parent) : QObject(parent) {}
    QTemporaryDir folder;
};

bool readNothing(QIODevice&, QSettings::SettingsMap&) {
    return true;
}
bool writeNothing(QIODevice&, const QSettings::SettingsMap&) {
    return false;
}

// Settings that live in memory only: a format that never commits a write, in an owner-only folder of its own
// that goes with the object, so neither Qt's lock file nor its temporary file lands near the user's file.
std::unique_ptr<QSettings> memoryOnlySettings() {
    static const QSettings::Format format = QSettings::registerFormat("memory", readNothing, writeNothing);
    auto scratch = std::make_unique<ScratchFolder>(nullptr);
    auto settings = std::make_unique<QSettings>(scratch->folder.filePath("frames.memory"), format);
    scratch.release()->setParent(settings.get());
    return settings;
}

} // namespace

std::unique_ptr<QSettings> openFrameSettings(const fs::path& file,
                                             const std::function<void(const std::string&)>& warn) {
    std::string problem = problemOf(file);
    if (problem.empty()) {
        auto settings = std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat);
        if (settings->status() == QSettings::NoError)
            return settings;
        problem = "not an INI file";
    }
    if (warn)
        warn("Window positions are kept in memory only; " + file.string() + " is left as it is (" + problem + ").");
    return memoryOnlySettings();
}

} // namespace quillora
