#pragma once

#include "credentials/core/credential_metadata.h"
#include "preferences/model/setup_provider_preset.h"

#include <optional>
#include <string>
#include <vector>

class QComboBox;

namespace quillora {

// The key pop-up of the preferences and of the first-run assistant: the stored credentials the selected provider
// allows, a separator, then "不設定", "新增金鑰..." and "管理金鑰...".
enum class ApiKeyPopupCommand { none, add, manage };

// Refills `popup` with the credentials of `stored` that `preset` allows (its built-in name; none for the on-device
// and custom presets) and selects the one whose trimmed name equals `selectedName` ignoring case, else "不設定".
// Answers the name to remember as the last valid credential: the trimmed name when it was selected, else none.
std::optional<std::string> populateAPIKeyPopup(QComboBox& popup, const std::vector<CredentialMetadata>& stored,
                                               std::optional<SetupProviderPreset> preset,
                                               const std::optional<std::string>& selectedName);
// The trimmed title of the selected credential; empty for "不設定", "新增金鑰...", "管理金鑰..." or nothing.
std::string selectedCredentialName(const QComboBox& popup);
ApiKeyPopupCommand apiKeyPopupCommand(const QComboBox& popup);

// What the credential manager's opener needs of a window that shows the key pop-up.
class ApiKeyPopupOwner {
public:
    virtual ~ApiKeyPopupOwner() = default;
    virtual QComboBox* apiKeyPopup() const = 0;
    virtual std::optional<SetupProviderPreset> selectedPreset() const = 0;
    virtual void populateAPIKeyPopup(const std::optional<std::string>& selectedName) = 0;
    virtual std::string selectedCredentialName() const = 0;
    virtual const std::optional<std::string>& lastValidCredentialName() const = 0;
    virtual void setLastValidCredentialName(std::optional<std::string> name) = 0;
};

} // namespace quillora
