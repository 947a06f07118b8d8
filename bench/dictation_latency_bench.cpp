// A dictation with the built program, timed as its user feels it: from the release of right Alt to the text in
// the window (typing mode: to its first character; the per-character pace comes after). The transcription fake
// answers 300 ms after it has the request, and those 300 ms are taken off: what is left is the program's own
// share (stopping the capture, encoding and sending the audio, reading the answer, the text pipeline and the
// delivery, plus the X server and the window showing the text). Each mode runs 20 dictations on one desktop and
// reports p50 and p95; a trace of the median dictation from the log's time stamps shows where the time goes.
#include "e2e/desktop_settings.h"
#include "e2e/quillora_desktop.h"
#include "support/eventually.h"
#include "support/x_text_window.h"

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using namespace quillora::test;
using Clock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr auto kServiceDelay = std::chrono::milliseconds(300);
constexpr int kDictations = 20;
const std::string kPhrase = "hello world";
constexpr const char* kIdle = "INFO Recording state changed. current=idle";

// Right Alt through XTest from this process on the desktop's display, so the release's moment is known to the
// microsecond (a spawned xdotool would add its own start-up to the measure).
class RightAlt {
public:
    explicit RightAlt(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot connect to " + display);
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* mapping = xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr);
        if (mapping == nullptr) throw std::runtime_error("no keyboard mapping");
        const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
        // The key whose first symbol is Alt_R, as xdotool picks it.
        for (int key = 0; key < count && keycode_ == 0; ++key)
            if (symbols[key * mapping->keysyms_per_keycode] == 0xffea)
                keycode_ = static_cast<xcb_keycode_t>(setup->min_keycode + key);
        std::free(mapping);
        if (keycode_ == 0) throw std::runtime_error("no key for Alt_R");
    }
    ~RightAlt() { xcb_disconnect(connection_); }
    RightAlt(const RightAlt&) = delete;
    RightAlt& operator=(const RightAlt&) = delete;

    void press() { send(XCB_KEY_PRESS); }
    void release() { send(XCB_KEY_RELEASE); }

private:
    // Returns once the server has the event (a round trip after it).
    void send(std::uint8_t type) {
        xcb_test_fake_input(connection_, type, keycode_, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    xcb_connection_t* connection_;
    xcb_keycode_t keycode_ = 0;
};

struct LogLine {
    WallClock::time_point at;
    std::string text; // "[LEVEL] message"
};

// The program's log with its time stamps ("2026-01-02T03:04:05.678Z [INFO] message").
std::vector<LogLine> readLog(const QuilloraDesktop& desktop) {
    std::vector<LogLine> lines;
    std::ifstream in(desktop.configFolder() / "logs" / "quillora.log");
    std::string line;
    while (std::getline(in, line)) {
        std::tm parts{};
        int milliseconds = 0;
        if (std::sscanf(line.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                        &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &milliseconds) != 7)
            continue;
        parts.tm_year -= 1900;
        parts.tm_mon -= 1;
        const auto at = WallClock::from_time_t(timegm(&parts)) + std::chrono::milliseconds(milliseconds);
        const auto space = line.find(' ');
        lines.push_back({at, line.substr(space + 1)});
    }
    return lines;
}

std::string shortened(const std::string& text, std::size_t limit = 150) {
    return text.size() <= limit ? text : text.substr(0, limit) + "…";
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

struct Dictation {
    WallClock::time_point releasedAt;
    WallClock::time_point arrivedAt;
    double share = 0; // ms
    Clock::time_point steadyReleasedAt, steadyArrivedAt; // the same, on the clock a profiler's samples carry
    double cpu = 0;   // ms the program's threads ran in the wait
    std::map<std::string, double> cpuByThread; // ms by thread name ("main" for the interface thread)
    long faults = 0;  // page faults the program took in the wait
};

// What the program's threads have run so far, by thread (/proc/<pid>/task/<tid>/schedstat, in ns): a load on the
// machine stretches the wait, not this.
std::map<std::string, long long> threadRunTimes(pid_t pid) {
    std::map<std::string, long long> times;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        long long ran = 0;
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (task.path().filename().string() == std::to_string(pid)) name = "main";
        if (in >> ran) times[task.path().filename().string() + ":" + name] = ran;
    }
    return times;
}

// Minor and major page faults of the whole process, ended threads included (/proc/<pid>/stat).
long pageFaults(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long minor = 0, major = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 10) minor = std::stol(field);
        if (index == 12) {
            major = std::stol(field);
            break;
        }
    }
    return minor + major;
}

// The run time of the threads in `after` beyond `before` (a thread new since then counts in full), in ms.
double ranBetween(const std::map<std::string, long long>& before, const std::map<std::string, long long>& after) {
    long long ran = 0;
    for (const auto& [thread, time] : after) {
        const auto was = before.find(thread);
        ran += time - (was == before.end() ? 0 : was->second);
    }
    return static_cast<double>(ran) / 1e6;
}

// The log lines of one dictation from the release to the text's arrival, each with its time after the release.
void printTrace(const QuilloraDesktop& desktop, const Dictation& dictation, const char* mode) {
    std::fprintf(stderr, "\n%s: trace of the median dictation (ms after the release of right Alt; the log has ms "
                         "stamps)\n", mode);
    const auto after = [&](WallClock::time_point at) { return Milliseconds(at - dictation.releasedAt).count(); };
    for (const auto& line : readLog(desktop)) {
        // The log's stamps are cut to the millisecond: a line of the release's own millisecond counts.
        if (line.at + std::chrono::milliseconds(1) < dictation.releasedAt) continue;
        if (line.at > dictation.arrivedAt + std::chrono::milliseconds(1)) break;
        std::fprintf(stderr, "  %+7.0f  %s\n", after(line.at), shortened(line.text).c_str());
    }
    std::fprintf(stderr, "  %+7.1f  (the text is in the window; the service's %lld ms are in here)\n",
                 after(dictation.arrivedAt), static_cast<long long>(kServiceDelay.count()));
}

void DictationLatency(benchmark::State& state, const std::string& inputMode, bool firstCharacter) {
    try {
        QuilloraDesktop desktop;
        FakeReply reply(200, R"({"text":")" + kPhrase + R"("})");
        reply.delay = kServiceDelay;
        desktop.transcription().otherwise(reply);
        desktop.environment().push_back("QUILLORA_TRANSCRIPTION_API_KEY=sk-bench");
        // Another build, measured the same way (an older commit's, side by side).
        if (const char* other = std::getenv("QUILLORA_BENCH_PROGRAM"); other && *other)
            desktop.setProgram(other);
        desktop.start();
        // Transcription only: the language model's turn is not the program's share.
        mergeLocalSettings(desktop, {{"AiPrompt", {{"Enabled", false}}}, {"Input", {{"Mode", inputMode}}}});
        XTextWindow target(desktop.x(), "Quillora Latency Target");
        RightAlt alt(desktop.x().display());
        const auto pid = desktop.program().pid();
        const auto speech = desktop.pulse().speech(kPhrase);

        std::vector<Dictation> dictations;
        for (auto _ : state) {
            const auto before = target.text();
            const auto runs = desktop.countLog(kIdle);
            alt.press();
            try {
                desktop.pulse().feed(speech, true);
            } catch (const std::exception& error) {
                alt.release();
                state.SkipWithError((std::string(error.what()) + "\n" + desktop.diagnostics()).c_str());
                return;
            }
            Dictation dictation;
            const auto ranBefore = threadRunTimes(pid);
            const auto faultsBefore = pageFaults(pid);
            dictation.releasedAt = WallClock::now();
            const auto released = Clock::now();
            dictation.steadyReleasedAt = released;
            alt.release();
            const auto arrived = [&] {
                const auto text = target.text();
                return firstCharacter ? text.size() > before.size() : text.size() >= before.size() + kPhrase.size();
            };
            while (!arrived()) {
                if (Clock::now() - released > std::chrono::seconds(15)) {
                    state.SkipWithError(("no text arrived; the window holds \"" + target.text() + "\"\n" +
                                         desktop.diagnostics())
                                            .c_str());
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            const auto at = Clock::now();
            dictation.steadyArrivedAt = at;
            dictation.arrivedAt = WallClock::now();
            dictation.share = Milliseconds(at - released - kServiceDelay).count();
            const auto ranAfter = threadRunTimes(pid);
            dictation.cpu = ranBetween(ranBefore, ranAfter);
            for (const auto& [thread, time] : ranAfter) {
                const auto was = ranBefore.find(thread);
                dictation.cpuByThread[thread.substr(thread.find(':') + 1)] +=
                    static_cast<double>(time - (was == ranBefore.end() ? 0 : was->second)) / 1e6;
            }
            dictation.faults = pageFaults(pid) - faultsBefore;
            state.SetIterationTime(dictation.share / 1000.0);
            dictations.push_back(dictation);
            // The next dictation starts once this run is over (typed out, clipboard back): a press during the
            // run would cancel it.
            const bool over = eventually([&] { return desktop.countLog(kIdle) > runs; }, std::chrono::seconds(15)) &&
                              target.waitForText(before + kPhrase, std::chrono::seconds(5)) == before + kPhrase;
            if (!over) {
                state.SkipWithError(("the dictation did not end with its text; the window holds \"" + target.text() +
                                     "\"\n" + desktop.diagnostics())
                                        .c_str());
                return;
            }
        }
        std::vector<double> shares;
        for (const auto& dictation : dictations) shares.push_back(dictation.share);
        state.counters["p50_ms"] = percentile(shares, 0.50);
        state.counters["p95_ms"] = percentile(shares, 0.95);
        state.counters["max_ms"] = *std::max_element(shares.begin(), shares.end());
        std::vector<double> cpu, faults;
        for (const auto& dictation : dictations) {
            cpu.push_back(dictation.cpu);
            faults.push_back(static_cast<double>(dictation.faults));
        }
        state.counters["cpu_p50_ms"] = percentile(cpu, 0.50);
        state.counters["faults_p50"] = percentile(faults, 0.50);
        auto sorted = dictations;
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.share < b.share; });
        printTrace(desktop, sorted[sorted.size() / 2], inputMode.c_str());
        // Every dictation's window (wall and steady clock, run time by thread name) and the log, for a per-phase
        // comparison of two builds.
        if (const char* keep = std::getenv("QUILLORA_BENCH_KEEP_LOG"); keep && *keep) {
            std::ofstream out(std::string(keep) + "." + inputMode + ".windows");
            for (const auto& d : dictations) {
                out << std::chrono::duration_cast<std::chrono::microseconds>(d.releasedAt.time_since_epoch()).count()
                    << ' '
                    << std::chrono::duration_cast<std::chrono::microseconds>(d.arrivedAt.time_since_epoch()).count()
                    << ' ' << d.share << ' ' << d.cpu << ' ' << d.faults << ' '
                    << std::chrono::duration_cast<std::chrono::microseconds>(d.steadyReleasedAt.time_since_epoch()).count()
                    << ' '
                    << std::chrono::duration_cast<std::chrono::microseconds>(d.steadyArrivedAt.time_since_epoch()).count();
                for (const auto& [name, ms] : d.cpuByThread) {
                    std::string safe = name;
                    std::replace(safe.begin(), safe.end(), ' ', '_');
                    out << ' ' << safe << '=' << ms;
                }
                out << '\n';
            }
            std::filesystem::copy_file(desktop.configFolder() / "logs" / "quillora.log",
                                       std::string(keep) + "." + inputMode + ".log",
                                       std::filesystem::copy_options::overwrite_existing);
        }
        desktop.terminate();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

// The desktop's shared Secret Service outlives the benchmarks' desktops; it goes when the program ends.
struct SecretServiceStop {
    ~SecretServiceStop() { QuilloraDesktop::stopSecretService(); }
} secretServiceStop;

BENCHMARK_CAPTURE(DictationLatency, SmartPaste, std::string("DuvozOdida"), false)
    ->Iterations(kDictations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DictationLatency, TypingFirstCharacter, std::string("SimulatedKeyboard"), true)
    ->Iterations(kDictations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
