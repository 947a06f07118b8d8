#pragma once

#include "permissions/permission_panel_texts.h"
#include "permissions/window/permission_flow_controller.h"

#include <QPushButton>

#include <memory>
#include <optional>

namespace quillora {

// A ready-made button for one permission: shows its state (checked again when shown and whenever the application
// becomes active) and on a press starts the guidance of a controller it owns, the panel flying in from the pointer.
class PermissionFlowButton final : public QPushButton {
    Q_OBJECT
public:
    PermissionFlowButton(std::optional<QString> title, PermissionFlowPane pane,
                         std::vector<std::filesystem::path> suggestedAppURLs, PermissionFlowConfiguration configuration,
                         WindowSystem& windows, SettingsNavigator& navigator, QWidget* parent = nullptr);

    const PermissionFlowButtonState& buttonState() const { return state_; }
    PermissionFlowController& controller() { return *controller_; }
    void refreshAuthorizationStatus();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void press();

    std::optional<QString> title_;
    PermissionFlowPane pane_;
    std::vector<std::filesystem::path> suggestedAppURLs_;
    std::unique_ptr<PermissionFlowController> controller_;
    PermissionFlowButtonState state_ = PermissionFlowButtonState::make(PermissionAuthorizationState::checking);
};

} // namespace quillora
