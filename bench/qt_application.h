#pragma once

// The one QApplication of a benchmark run, shared by every window benchmark: whichever needs it first makes it.
#include "support/x_session.h"

#include <QApplication>

namespace quillora::bench {

// Offscreen unless QT_QPA_PLATFORM says otherwise.
inline QApplication& application() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *existing;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "quillora_bench";
    static char* argv[] = {name, nullptr};
    return *new QApplication(argc, argv);
}

// On a private Xvfb with a window manager, for a benchmark that measures real painting; offscreen when another
// benchmark made the application first. Needs the test support library.
inline QApplication& applicationOnXvfb() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *existing;
    // Kept to the end, as the application is; its server is told to end when the benchmark process does.
    static auto* session = new test::XSession(test::XSession::WindowManager::Openbox);
    (void)session;
    qputenv("QT_QPA_PLATFORM", "xcb");
    return application();
}

} // namespace quillora::bench
