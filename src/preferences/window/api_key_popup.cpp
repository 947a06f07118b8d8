/*
 * Fills a combo box with the credential names a preset allows, each without item data, followed by
 * three command items tagged with data strings. The readers tell them apart by that data: an item
 * with data is a command, one without is a credential name.
 */
#include "preferences/window/api_key_popup.h"

#include "credentials/core/builtin_provider_credential.h"
#include "util/text.h"

#include <QComboBox>

namespace quillora {

namespace {

// Item data of the three command items; credential items carry none.
constexpr const char* kKeyNone = "NONE";
constexpr const char* kKeyAdd = "ADD";
constexpr const char* kKeyManage = "MANAGE";

QString qs(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

std::optional<std::string> populateAPIKeyPopup(QComboBox& popup, const std::vector<CredentialMetadata>& stored,
                                               std::optional<SetupProviderPreset> preset,
                                               const std::optional<std::string>& selectedName) {
    // The built-in name is passed only for presets with a provider credential; the on-device and
    // custom presets pass none.
    popup.clear();
    std::optional<std::string> builtinName;
    if (preset && *preset != SetupProviderPreset::appleFoundation && *preset != SetupProviderPreset::custom)
        builtinName = std::string(preset->defaultCredentialName());
    const auto listed = BuiltinProviderCredential::filterCredentialsForDropdown(stored, builtinName);
    // Credentials carry no item data, so a key named like a command ("ADD") is still a key.
    for (const auto& credential : listed)
        popup.addItem(qs(credential.name));
    // With no credentials listed the command items start the list without a separator.
    if (!listed.empty())
        popup.insertSeparator(popup.count());
    popup.addItem("不設定", kKeyNone);
    popup.addItem("新增金鑰...", kKeyAdd);
    popup.addItem("管理金鑰...", kKeyManage);

    const std::string wanted = trimmed(selectedName.value_or(std::string()));
    if (!wanted.empty()) {
        // Credentials were added first, so list position i is also combo index i.
        for (int i = 0; i < static_cast<int>(listed.size()); ++i) {
            if (equalsIgnoringCase(trimmed(listed[static_cast<std::size_t>(i)].name), wanted)) {
                popup.setCurrentIndex(i);
                return wanted;
            }
        }
    }
    // No match, or nothing asked for, selects the none item and reports no name to remember.
    popup.setCurrentIndex(popup.findData(kKeyNone));
    return std::nullopt;
}

std::string selectedCredentialName(const QComboBox& popup) {
    // A command item has valid data, so it reads as no credential, as does an empty combo (index
    // -1).
    if (popup.currentIndex() < 0 || popup.currentData().isValid())
        return {};
    return trimmed(popup.currentText().toStdString());
}

ApiKeyPopupCommand apiKeyPopupCommand(const QComboBox& popup) {
    const QString data = popup.currentData().toString();
    if (data == kKeyAdd)
        return ApiKeyPopupCommand::add;
    if (data == kKeyManage)
        return ApiKeyPopupCommand::manage;
    return ApiKeyPopupCommand::none;
}

} // namespace quillora
