#pragma once

#include "health/window/connection_test_window_controller.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

namespace quillora {

// Holds at most one health check panel for the shell: opening reuses the open one or builds a new one,
// brings it to the front and starts a fresh run every time (a run in progress is superseded). A closed
// panel is dropped, so the next opening builds anew. GUI thread only.
class ConnectionTestWindowOpener {
public:
    using DependenciesFactory = std::function<ConnectionTestWindowController::Dependencies()>;
    explicit ConnectionTestWindowOpener(DependenciesFactory dependencies);
    ~ConnectionTestWindowOpener();

    void open();
    bool isVisible() const;
    ConnectionTestWindowController* controller() const { return controller_; }
    // For quitting: closes the panel, which stops its run.
    void close();

private:
    DependenciesFactory dependencies_;
    ConnectionTestWindowController* controller_ = nullptr;
    // Closed panels waiting for their deferred deletion; whatever is left goes with the opener.
    std::vector<QPointer<ConnectionTestWindowController>> closing_;
};

} // namespace quillora
