#pragma once

#include "config/quillora_paths.h"
#include "preferences/window/credential_manager_window_controller.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace quillora {

class AlertPresenter;
class ApiKeyPopupOwner;
class CredentialStore;
class ModelSettingsControls;

// A window's way into the credential manager from its key pop-up: "新增金鑰..." and "管理金鑰..." open it, and
// what it saves or selects comes back into the pop-up. At most one manager at a time per opener.
class CredentialManagerOpener : public QObject {
    Q_OBJECT
public:
    // The preferences: the pop-up's own changes reach `apiKeyPopupChanged`; a closing manager brings the
    // preferences window back when it is still shown.
    CredentialManagerOpener(ModelSettingsControls* controls, QWidget* preferencesWindow, QuilloraPaths paths,
                            std::shared_ptr<const CredentialStore> store, std::shared_ptr<AlertPresenter> alerts);
    // Any other owner (a QObject too, whose lifetime bounds the opener's use of it); `bringBack` runs after a
    // closing manager refilled the pop-up.
    CredentialManagerOpener(QObject* ownerObject, ApiKeyPopupOwner* owner, std::function<void()> bringBack,
                            QuilloraPaths paths, std::shared_ptr<const CredentialStore> store,
                            std::shared_ptr<AlertPresenter> alerts);
    ~CredentialManagerOpener() override;

    // The key pop-up's own action.
    void apiKeyPopupChanged();
    void openCredentialManager(bool addNew, const std::optional<std::string>& defaultSelection);
    CredentialManagerWindowController* credentialManagerWindowController() const { return manager_; }

private:
    ApiKeyPopupOwner* owner() const { return ownerObject_ ? owner_ : nullptr; }

    QPointer<QObject> ownerObject_;
    ApiKeyPopupOwner* owner_;
    std::function<void()> bringBack_;
    QuilloraPaths paths_;
    std::shared_ptr<const CredentialStore> store_;
    std::shared_ptr<AlertPresenter> alerts_;
    QPointer<CredentialManagerWindowController> manager_;
};

} // namespace quillora
