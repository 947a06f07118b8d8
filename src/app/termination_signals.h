#pragma once

#include <QObject>

class QSocketNotifier;

namespace quillora {

// SIGTERM, SIGINT and SIGHUP end the event loop, so they run the same cleanup as quitting from the menu.
// The handler only writes to a pipe; the quit happens on the main thread.
class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

private:
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace quillora
