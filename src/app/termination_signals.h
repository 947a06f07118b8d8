#pragma once

#include <QObject>

#include <chrono>
#include <string>

class QSocketNotifier;

namespace quillora {

// SIGTERM, SIGINT and SIGHUP end the event loop, so they run the same cleanup as quitting from the menu.
// The handler only records the signal and writes to a pipe; the quit happens on the main thread.
class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; needs no Qt, so it can run before the runtime is built. A signal that arrives
    // before the event loop runs is kept (see received()) instead of killing the process without its cleanup.
    // Called on the main thread: when a signal arrives and that thread neither takes it up nor uses any processor
    // time for `stuckAfter` (it waits in a call that never returns), the program ends by the signal.
    static void install(std::chrono::milliseconds stuckAfter = std::chrono::seconds(2));
    // Whether one of the signals arrived since install(); asking on the main thread takes the signal up.
    static bool received();
    // The first of them that arrived, 0 before any; its name for the log ("SIGTERM").
    static int receivedSignal();
    static std::string signalName(int number);

    // install(), then delivers the signals to the event loop of the running application.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    // In the event loop, just before it is asked to end.
    void arrived(int number);

private:
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace quillora
