#pragma once

#include <QApplication>

#include <chrono>

namespace quillora::test {

// Waits on the GUI thread, running its events, until the predicate holds or the limit passes.
template <typename Predicate>
bool qtUntil(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate())
            return true;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return predicate();
}

} // namespace quillora::test
