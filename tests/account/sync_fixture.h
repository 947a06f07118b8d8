#pragma once

#include "account/student_sync_documents.h"
#include "config/app_config_json.h"
#include "config/secret_access.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <string>

namespace quillora::test {

// A configuration folder of its own with a resource folder beside it, and the settings loader the runtime
// would hand over (the user's file decoded over the defaults).
class SyncFolder {
public:
    SyncFolder() {
        paths.localDir = temp / "config";
        paths.localSettings = paths.localDir / "appsettings.Local.json";
        paths.bundleSettings = temp / "resources" / "appsettings.json";
        std::filesystem::create_directories(paths.localDir);
    }

    std::filesystem::path write(const std::string& name, const std::string& text) const {
        return temp.write("config/" + name, text);
    }
    std::string read(const std::string& name) const { return temp.read("config/" + name); }

    StudentSyncDocuments::LocalSettingsLoader loader() const {
        return [paths = paths] { return AppConfig::loadLocalSettings(paths, Environment{}, SecretAccess{}); };
    }

    TempDir temp;
    QuilloraPaths paths;
};

// A prompt document whose AI-correction key is a name typed into one computer.
inline std::string promptNamingKey(const std::string& apiBase, const std::string& keyName,
                                   const std::string& body = "Fix the text.") {
    std::string text = "---\n";
    if (!apiBase.empty())
        text += "QUILLORA_AIPROMPT_API_BASE: " + apiBase + "\n";
    if (!keyName.empty())
        text += "QUILLORA_AIPROMPT_API_KEY_ENV: " + keyName + "\n";
    return text + "---\n\n" + body + "\n";
}

} // namespace quillora::test
