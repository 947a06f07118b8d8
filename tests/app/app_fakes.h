#pragma once

#include "app/alert_presenter.h"
#include "app/app_windows.h"
#include "app/audio_device_source.h"
#include "capture/audio_input_device_selection_store.h"
#include "app/hud/recording_hud.h"
#include "app/recording_coordinator_port.h"

#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillora::test {

// Answers alerts with a fixed response and remembers them.
class ScriptedAlertPresenter final : public AlertPresenter {
public:
    int answer = kFirstButtonResponse + 1;
    std::vector<AlertSpec> asked;
    std::vector<AlertSpec> shown;
    int ask(const AlertSpec& alert) override {
        asked.push_back(alert);
        return answer;
    }
    void show(const AlertSpec& alert, std::function<void(int)> onResponse) override {
        shown.push_back(alert);
        if (onResponse) onResponse(answer);
    }
};

// Records which windows were asked for.
class RecordingWindows final : public AppWindows {
public:
    std::vector<std::string> opened;
    bool showPreferences() override {
        opened.push_back("preferences");
        return true;
    }
    void showHistory() override { opened.push_back("history"); }
    void openConnectionTest() override { opened.push_back("connection test"); }
    std::string due;
    std::function<void()> onShowOnboarding;
    bool showOnboarding(const std::string& step) override {
        if (onShowOnboarding)
            onShowOnboarding();
        opened.push_back("onboarding " + step);
        return false;
    }
    std::string dueOnboardingStep() override { return due; }

    bool preferencesVisible = false;
    bool connectionTestVisible = false;
    OnboardingAccountView onboarding;
    int onboardingAccountChanges = 0;
    bool isPreferencesVisible() const override { return preferencesVisible; }
    bool isConnectionTestVisible() const override { return connectionTestVisible; }
    OnboardingAccountView onboardingForAccount() const override { return onboarding; }
    void studentAccountSettingsDidChange() override { ++onboardingAccountChanges; }
    int promptEditorSaves = 0;
    void promptEditorDidSave() override { ++promptEditorSaves; }
};

// Records the HUD calls as text.
class RecordingHudLog final : public RecordingHud {
public:
    std::vector<std::string> calls;
    Mode current = Mode::none;
    Mode mode() const override { return current; }
    void show(const std::string& name) override { note("show " + name, Mode::recording); }
    void showTranscribing() override { note("transcribing", Mode::transcribing); }
    void showCompleted(std::int64_t ms) override { note("completed " + std::to_string(ms), Mode::completed); }
    void showNotice(const std::string& text, std::int64_t ms) override {
        note("notice " + text + " " + std::to_string(ms), Mode::notice);
    }
    void showTranscription(const std::string& text) override { calls.push_back("transcription " + text); }
    void showLocalAssistPreview(const std::string& text, LocalAssistPreviewKind kind) override {
        calls.push_back(std::string(kind.kind == LocalAssistPreviewKind::Kind::corrected ? "local corrected "
                                                                                          : "local transcript ") +
                        text);
    }
    void updateRealtimeTranscription(const std::string& text) override { calls.push_back("live " + text); }
    void showCorrectedText(const HUDCompletionContext& context) override {
        note("corrected " + context.outputText, Mode::completed);
    }
    void setRatingDisabled(bool disabled) override { calls.push_back(disabled ? "rating off" : "rating on"); }
    void setConnectionDegraded(bool degraded) override { calls.push_back(degraded ? "degraded" : "not degraded"); }
    void hide() override { note("hide", Mode::none); }

private:
    void note(std::string call, Mode mode) {
        calls.push_back(std::move(call));
        current = mode;
    }
};

// A coordinator whose callbacks the test raises, from any thread, as the pipeline would.
class ScriptedCoordinator final : public RecordingCoordinatorPort {
public:
    Callbacks callbacks;
    RecordingState current = RecordingState::idle;
    int cancelled = 0;
    std::function<void()> onCancel; // told of each cancel, for tests of what happens in which order
    std::vector<std::string> terminationReasons;
    RecordingState state() const override { return current; }
    bool cancelForTermination(const std::string& reason) override {
        terminationReasons.push_back(reason);
        return cancelActiveOperation();
    }
    bool cancelActiveOperation() override {
        ++cancelled;
        if (onCancel) onCancel();
        const bool active = current != RecordingState::idle;
        current = RecordingState::idle;
        return active;
    }
    void transition(RecordingState state, std::optional<std::string> message) override {
        current = state;
        // Passed as a copy: GCC 12 takes the move of an empty optional for a read of an uninitialised string.
        if (callbacks.onStateChanged)
            callbacks.onStateChanged(state, message);
    }
    void requestQuietRealtimeStop() override {}
    void setCallbacks(Callbacks value) override { callbacks = std::move(value); }
    bool tryStartRecording() override {
        if (current == RecordingState::recording) return false;
        transition(RecordingState::recording, std::nullopt);
        return true;
    }
    bool tryStopRecording() override {
        if (current != RecordingState::recording) return false;
        transition(RecordingState::transcribing, std::nullopt);
        return true;
    }
    bool cancelRecording() override { return cancelActiveOperation(); }
    bool skipActiveCorrection() override { return false; }
    void beginDefaultOutputMuteIfRecording() override { ++muteRequests; }
    void interruptRecording(const std::string& message) override {
        if (current == RecordingState::recording) transition(RecordingState::error, message);
    }
    int muteRequests = 0;
};

class FakeAudioDevices final : public AudioInputDeviceSource {
public:
    std::optional<std::vector<AudioInputDevice>> list = std::vector<AudioInputDevice>{{"mic", "Mic", true}};
    std::function<void(std::string)> observer;
    int observeCalls = 0;
    std::optional<std::vector<AudioInputDevice>> devices() override { return list; }
    void observe(std::function<void(std::string)> onChange) override {
        ++observeCalls;
        observer = std::move(onChange);
    }
    void stopObserving() override { observer = nullptr; }
};


} // namespace quillora::test
