#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

namespace quillora {

class PermissionFlowController;

// The panel's content: the heading naming the application and the permission, what to do on this desktop (a
// warning when it only works for X11 windows), the application's card, a settings button while the settings
// program is not in front and the pane has one, and the close button. Follows the controller's state.
class PermissionFlowPanelView final : public QWidget {
    Q_OBJECT
public:
    explicit PermissionFlowPanelView(PermissionFlowController& controller, QWidget* parent = nullptr);

    // Reads the controller again: texts in its locale, buttons, card.
    void refresh();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PermissionFlowController& controller_;
    QLabel* heading_ = nullptr;
    QLabel* instruction_ = nullptr;
    QWidget* card_ = nullptr;
    QLabel* cardIcon_ = nullptr;
    QLabel* cardName_ = nullptr;
    QToolButton* settingsButton_ = nullptr;
    QToolButton* closeButton_ = nullptr;
};

} // namespace quillora
