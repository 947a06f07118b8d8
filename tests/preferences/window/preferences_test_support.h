#pragma once

#include "ai/ondevice/apple_speech_analyzer_runtime.h"
#include "support/fake_http_peer.h"
#include "support/qt_x_app.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillora::test {

// Runs the GUI thread's events until the condition holds; false after `limitMs` so a failing test never hangs.
template <typename Predicate> bool untilTrue(Predicate predicate, int limitMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > limitMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Types text into a field as key presses, the way a user would (textEdited fires for each).
inline void typeInto(QLineEdit* field, const QString& text, bool replace = true) {
    field->setFocus();
    if (replace)
        field->selectAll();
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(field, &press);
    }
}

// Selects everything and presses Backspace.
inline void eraseAll(QLineEdit* field) {
    field->setFocus();
    field->selectAll();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(field, &press);
}

inline void pressReturn(QWidget* widget) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

// An on-device speech analyzer whose locale list, model states and installation the test drives. The list and
// the installation can be held until the test opens their gates.
class FakeSpeechAnalyzer : public std::enable_shared_from_this<FakeSpeechAnalyzer> {
public:
    std::vector<std::string> locales{"en-US", "ja_JP", "zh_TW"};
    std::shared_ptr<Gate> listGate;                // none: answers at once
    std::vector<double> progressBeforeGate{0.125}; // reported, then the install waits on installGate
    std::vector<double> progressAfterGate{0.5, 1.0};
    std::shared_ptr<Gate> installGate;

    void setStatus(const std::string& locale, AppleSpeechAnalyzerAssetStatus status) {
        std::lock_guard lock(mutex_);
        statuses_[locale] = status;
    }
    int installs() const {
        std::lock_guard lock(mutex_);
        return installs_;
    }

    AppleSpeechAnalyzerRuntime runtime() {
        auto self = shared_from_this();
        AppleSpeechAnalyzerRuntime runtime;
        runtime.operatingSystemSupported = runtime.hardwareAvailable = true;
        runtime.currentLocaleIdentifier = [] { return std::string("en_US"); };
        runtime.supportedLocaleIdentifiers = [self] {
            if (self->listGate)
                self->listGate->wait();
            return self->locales;
        };
        runtime.resolveLocaleIdentifier = [self](const std::string& requested) -> std::optional<std::string> {
            const auto normal = [](std::string text) {
                for (auto& ch : text)
                    ch = ch == '-' ? '_' : static_cast<char>(std::tolower(ch));
                return text;
            };
            for (const auto& locale : self->locales)
                if (normal(locale) == normal(requested))
                    return locale;
            return std::nullopt;
        };
        runtime.assetStatus = [self](const std::string& locale) {
            std::lock_guard lock(self->mutex_);
            const auto found = self->statuses_.find(locale);
            return found == self->statuses_.end() ? AppleSpeechAnalyzerAssetStatus::installed : found->second;
        };
        runtime.installAssets = [self](const std::string& locale, const std::function<void(double)>& progress,
                                       std::stop_token) {
            {
                std::lock_guard lock(self->mutex_);
                ++self->installs_;
            }
            for (double fraction : self->progressBeforeGate)
                progress(fraction);
            if (self->installGate)
                self->installGate->wait();
            for (double fraction : self->progressAfterGate)
                progress(fraction);
            self->setStatus(locale, AppleSpeechAnalyzerAssetStatus::installed);
        };
        runtime.analyzeAudioFile = [](const std::filesystem::path&, const std::string&, std::stop_token) {
            return std::string();
        };
        return runtime;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, AppleSpeechAnalyzerAssetStatus> statuses_;
    int installs_ = 0;
};

} // namespace quillora::test

#include "os/secret_store.h"
#include "ui/alert_presenter.h"

#include <deque>

namespace quillora::test {

// Answers alerts from a script (first button when the script is empty) and records each one.
class ScriptedAlerts final : public AlertPresenter {
public:
    std::deque<int> answers;
    std::vector<AlertSpec> asked;
    int ask(const AlertSpec& alert) override {
        asked.push_back(alert);
        if (answers.empty())
            return kFirstButtonResponse;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void show(const AlertSpec& alert, std::function<void(int)> onResponse) override {
        const int answer = ask(alert);
        if (onResponse)
            onResponse(answer);
    }
};

// The private Secret Service of this test program, started on first use and stopped when the program ends.
// One for the whole program: D-Bus clients keep their first session connection for the life of the process.
// Throws std::runtime_error with the reason when it cannot start.
std::shared_ptr<SecretStore> sharedSecretService();

} // namespace quillora::test
