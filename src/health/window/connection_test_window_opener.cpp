#include "health/window/connection_test_window_opener.h"

#include "ui/window_presentation.h"

#include <QWidget>

namespace quillora {

ConnectionTestWindowOpener::ConnectionTestWindowOpener(DependenciesFactory dependencies)
    : dependencies_(std::move(dependencies)) {}

ConnectionTestWindowOpener::~ConnectionTestWindowOpener() {
    delete controller_;
}

void ConnectionTestWindowOpener::open() {
    if (!controller_) {
        controller_ = new ConnectionTestWindowController(dependencies_(), [this] {
            // Deleted once the close has unwound: the panel's own close handler is still on the stack.
            auto* closing = controller_;
            controller_ = nullptr;
            if (closing)
                closing->deleteLater();
        });
    }
    // The presentation shows the panel in front (presentWindowInForeground) and is finished when it closes.
    controller_->setForegroundPresentation(std::make_unique<ForegroundWindowPresentation>(controller_->window()));
    controller_->startHealthCheck();
}

bool ConnectionTestWindowOpener::isVisible() const {
    return controller_ && controller_->window()->isVisible();
}

void ConnectionTestWindowOpener::close() {
    if (controller_)
        controller_->closeWindow();
}

} // namespace quillora
