#include "app/termination_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace quillora {
namespace {

int signalPipe[2] = {-1, -1};
int watchdogPipe[2] = {-1, -1};
volatile std::sig_atomic_t signalReceived = 0;

std::mutex takenUpMutex;
std::condition_variable takenUpChanged;
std::atomic<bool> takenUp{false};

extern "C" void forwardSignal(int number) {
    const int saved = errno;
    if (signalReceived == 0)
        signalReceived = number;
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    [[maybe_unused]] const auto told = ::write(watchdogPipe[1], &byte, 1);
    errno = saved;
}

void markTakenUp() {
    if (takenUp.exchange(true))
        return;
    std::lock_guard lock(takenUpMutex);
    takenUpChanged.notify_all();
}

std::optional<std::chrono::nanoseconds> cpuTime(clockid_t clock) {
    timespec now{};
    if (::clock_gettime(clock, &now) != 0)
        return std::nullopt;
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The main thread takes a signal up in its event loop, or where the start asks received(). Until it does, it may be
// stuck in a call that never returns (an open or read that waits for ever, restarted after the handler): once it
// has used no processor time for a whole `stillFor`, the program ends by the signal, without the cleanup it can
// no longer run. A main thread that works, however slowly, is left to reach the signal.
void watch(clockid_t mainThreadClock, std::chrono::milliseconds stillFor) {
    char number = 0;
    while (::read(watchdogPipe[0], &number, 1) != 1)
        if (errno != EINTR)
            return;
    auto before = cpuTime(mainThreadClock);
    std::unique_lock lock(takenUpMutex);
    while (!takenUpChanged.wait_for(lock, stillFor, [] { return takenUp.load(); })) {
        const auto now = cpuTime(mainThreadClock);
        if (!now || !before || *now != *before) {
            before = now;
            continue;
        }
        std::signal(number, SIG_DFL);
        std::raise(number);
        std::_Exit(128 + number);
    }
}

} // namespace

void TerminationSignals::install(std::chrono::milliseconds stuckAfter) {
    if (signalPipe[0] >= 0)
        return;
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }
    // The watchdog's end blocks; the handler's end never does.
    if (::pipe2(watchdogPipe, O_CLOEXEC) == 0) {
        ::fcntl(watchdogPipe[1], F_SETFL, O_NONBLOCK);
        clockid_t mainThreadClock{};
        if (::pthread_getcpuclockid(::pthread_self(), &mainThreadClock) == 0)
            std::thread(watch, mainThreadClock, stuckAfter).detach();
    }
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
}

bool TerminationSignals::received() {
    if (signalReceived == 0)
        return false;
    markTakenUp();
    return true;
}

int TerminationSignals::receivedSignal() {
    return signalReceived;
}

std::string TerminationSignals::signalName(int number) {
    switch (number) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return std::to_string(number);
    }
}

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    install();
    if (signalPipe[0] < 0)
        return;
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char byte;
        while (::read(signalPipe[0], &byte, 1) > 0) {
        }
        markTakenUp();
        emit arrived(signalReceived);
        // Outside the event loop (a question asked while the runtime is built) this does nothing; the start
        // then sees received() and ends with the cleanup.
        QCoreApplication::quit();
    });
}

TerminationSignals::~TerminationSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
}

} // namespace quillora
