#include "app/termination_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace quillora {
namespace {

int signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t signalReceived = 0;

extern "C" void forwardSignal(int number) {
    const int saved = errno;
    signalReceived = 1;
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void TerminationSignals::install() {
    if (signalPipe[0] >= 0) return;
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
}

bool TerminationSignals::received() { return signalReceived != 0; }

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    install();
    if (signalPipe[0] < 0) return;
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [] {
        char byte;
        while (::read(signalPipe[0], &byte, 1) > 0) {
        }
        // Outside the event loop (a question asked while the runtime is built) this does nothing; the start
        // then sees received() and ends with the cleanup.
        QCoreApplication::quit();
    });
}

TerminationSignals::~TerminationSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
}

} // namespace quillora
