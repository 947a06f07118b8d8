#pragma once

#include "config/quillora_paths.h"
#include "ui/preferences/credential_manager_window_controller.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace quillora {

class AlertPresenter;
class CredentialStore;
class ModelSettingsControls;

// The preferences' way into the credential manager: the key pop-up's "新增金鑰..." and "管理金鑰..." open it,
// and what it saves or selects comes back into the pop-up. At most one manager at a time.
class CredentialManagerOpener : public QObject {
    Q_OBJECT
public:
    CredentialManagerOpener(ModelSettingsControls* controls, QWidget* preferencesWindow, QuilloraPaths paths,
                            std::shared_ptr<const CredentialStore> store, std::shared_ptr<AlertPresenter> alerts);
    ~CredentialManagerOpener() override;

    // The key pop-up's own action.
    void apiKeyPopupChanged();
    void openCredentialManager(bool addNew, const std::optional<std::string>& defaultSelection);
    CredentialManagerWindowController* credentialManagerWindowController() const { return manager_; }

private:
    QPointer<ModelSettingsControls> controls_;
    QPointer<QWidget> preferencesWindow_;
    QuilloraPaths paths_;
    std::shared_ptr<const CredentialStore> store_;
    std::shared_ptr<AlertPresenter> alerts_;
    QPointer<CredentialManagerWindowController> manager_;
};

} // namespace quillora
