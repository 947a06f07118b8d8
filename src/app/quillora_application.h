#pragma once

#include "app/alert_presenter.h"
#include "app/audio_device_source.h"
#include "app/hotkeys/hotkey_capture.h"
#include "capture/audio_input_device_selection_store.h"
#include "app/tray/status_app.h"
#include "update/update_check_flow.h"
#include "config/quillora_logger.h"
#include "config/quillora_paths.h"
#include "os/audio_output.h"
#include "os/secret_store.h"
#include "util/environment.h"

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillora {

namespace linux {
class SyntheticKeyLedger;
class XcbConnection;
} // namespace linux

struct RecordingPipeline; // the capture, clients and coordinator, when a sound server layer is given
class ConnectionTestWindowOpener;

// The long-lived services of one process, owned for its life.
class OnboardingWindowHost;

struct QuilloraRuntime {
    QuilloraRuntime();
    ~QuilloraRuntime();
    QuilloraRuntime(QuilloraRuntime&&) noexcept;
    QuilloraRuntime& operator=(QuilloraRuntime&&) noexcept;

    std::shared_ptr<QuilloraLogger> logger;
    std::shared_ptr<PromptStore> prompts;
    std::shared_ptr<RecordingCoordinatorPort> coordinator;
    std::shared_ptr<AudioInputDeviceSelectionStore> audioInputSelection;
    // The keys this session's poster sent; the key observer of the same X session must be built with it.
    std::shared_ptr<linux::SyntheticKeyLedger> keyLedger;
    std::unique_ptr<RecordingPipeline> pipeline;
    // The settings window's key recording, which the hotkeys give way to.
    std::shared_ptr<HotkeyCaptureMonitors> hotkeyCapture;
    // Before the application object, which calls into it until its own end.
    std::unique_ptr<UpdateCheckFlow> updates;
    std::unique_ptr<StatusApp> app;
    // The health check panel, over the pipeline's clients; none without a pipeline.
    std::shared_ptr<ConnectionTestWindowOpener> connectionTest;
    // The first-run assistant, whose connection test also uses the pipeline's clients.
    std::shared_ptr<OnboardingWindowHost> onboarding;
    // The start-up rescan of the installed applications; last, so it is joined first.
    std::jthread catalogRefresh;
};

// What the construction takes from the system; tests replace the parts that would reach the desktop.
struct RuntimeEnvironment {
    Environment variables;
    std::filesystem::path configBase; // for the autostart folder
    std::filesystem::path resourceDir;
    std::filesystem::path executable;
    std::shared_ptr<AlertPresenter> alerts;
    std::shared_ptr<AudioInputDeviceSource> audioDevices; // none: the device list cannot be read
    // The sound server for capture and the output mute; none leaves the recording pipeline out (tests).
    std::shared_ptr<AudioInput> audioInput;
    std::shared_ptr<AudioOutput> audioOutput;
    std::shared_ptr<SecretStore> secretStore;
    std::shared_ptr<InstanceMessageChannel> instanceChannel;
    std::shared_ptr<DesktopNotifier> notifier;
    std::shared_ptr<LoginItem> loginItem;
    std::shared_ptr<AppWindows> windows;
};

// Builds the runtime in its fixed order; the first error ends it and reaches the caller unchanged. May ask
// two questions on the way (no microphone, keep or overwrite the local settings).
QuilloraRuntime makeRuntime(const QuilloraPaths& paths, RuntimeEnvironment environment);

// Shown when the audio server lists no input device, or when no sound server answers; the start goes on.
void warnIfNoAudioInputDevice(AudioInputDeviceSource* devices, AlertPresenter& alerts);
// The same warning for an answer already had.
void warnIfNoMicrophone(MicrophoneAccess access, AlertPresenter& alerts);

// What the user is told when no sound server answers, at the start or at a press of the recording hotkey: the
// sound server is what is missing, not a permission.
enum class SoundServerCheck { atStart, atRecordingHotkey };
AlertSpec noSoundServerAlert(SoundServerCheck when);

// Whether Qt can open a window here, asked before it would abort over it: the X server DISPLAY names answers.
// The connection comes back open, to be kept until the application has its own: a server whose only client
// leaves resets itself, and a connection made during that reset fails.
struct X11SessionCheck {
    X11SessionCheck();
    ~X11SessionCheck();
    X11SessionCheck(X11SessionCheck&&) noexcept;
    X11SessionCheck& operator=(X11SessionCheck&&) noexcept;

    std::unique_ptr<linux::XcbConnection> connection; // none when there is a problem
    std::optional<std::string> problem;
};
X11SessionCheck checkX11Session();

// The whole start: paths, single-instance lock (a second launch forwards its URLs and ends), runtime, tray,
// event loop. Returns the exit status: 0, or 1 after a failed start.
int runQuillora(int argc, char** argv);

} // namespace quillora
