/*
 * Starts and runs the program. runQuillora takes the single-instance lock or forwards this
 * launch's arguments to the running instance, checks for an X11 display, creates the Qt
 * application and calls makeRuntime, then runs the event loop and cleans up. makeRuntime builds
 * the log, prompts, secrets and settings, then either a recording pipeline (when audio input and
 * output both exist) or a standby coordinator. It then wires windows, HUD, hotkeys and updates
 * into a StatusApp through closures. Those closures reach the StatusApp through a shared pointer
 * slot that is filled only once it exists, so each checks it for null first.
 */
#include "app/quillora_application.h"

#include "app/onboarding_window_host.h"
#include "app/permission_panel_host.h"
#include "app/session_permissions.h"
#include "permissions/permission_flow_localizer.h"

#include "ai/ondevice/on_device_client_hooks.h"

#include "ai/clients/curl_http2_uploader.h"
#include "ai/clients/http_client.h"
#include "ai/clients/open_ai_clients.h"
#include "ai/clients/request_executor.h"
#include "ai/realtime/realtime_session.h"
#include "ai/tools/installed_applications_catalog.h"
#include "app/app_updates.h"
#include "app/buffered_instance_channel.h"
#include "app/core/app_version.h"
#include "app/core/build_identity.h"
#include "app/history_window_host.h"
#include "app/hotkeys/hotkey_key_observation.h"
#include "app/hud/audio_level_binding.h"
#include "app/hud/history_feedback_store.h"
#include "app/hud/hud_controller.h"
#include "app/instance_forwarding.h"
#include "app/local_settings_install.h"
#include "app/preferences_window_host.h"
#include "app/qt_alert_presenter.h"
#include "app/quillora_url_action.h"
#include "app/termination_signals.h"
#include "app/tray/app_menu_title.h"
#include "app/tray/permission_guidance.h"
#include "app/tray/permission_guidance.h"
#include "app/tray/runtime_windows.h"
#include "capture/default_output_mute_controller.h"
#include "capture/microphone_capture_service.h"
#include "capture/pulse_output_audio_access.h"
#include "config/prompt_context_snapshot.h"
#include "config/recording_archive.h"
#include "credentials/core/quillora_error.h"
#include "credentials/credential_store.h"
#include "credentials/credential_store.h"
#include "credentials/default_secret_access.h"
#include "health/connection_test_error.h"
#include "health/connection_test_wav.h"
#include "health/connection_tests.h"
#include "health/missing_required_settings.h"
#include "health/window/connection_test_window_opener.h"
#include "history/realtime_replay.h"
#include "onboarding/onboarding_connection_test.h"
#include "os/linux/compositing_manager.h"
#include "os/linux/ewmh_window_system.h"
#include "os/linux/file_instance_lock.h"
#include "os/linux/freedesktop_file_revealer.h"
#include "os/linux/freedesktop_file_revealer.h"
#include "os/linux/freedesktop_notifier.h"
#include "os/linux/libsecret_secret_store.h"
#include "os/linux/process_inspection.h"
#include "os/linux/pulse_audio.h"
#include "os/linux/synthetic_key_ledger.h"
#include "os/linux/unix_socket_instance_channel.h"
#include "os/linux/x11_key_codes.h"
#include "os/linux/xcb_clipboard.h"
#include "os/linux/xcb_connection.h"
#include "os/linux/xdg_autostart_login_item.h"
#include "os/linux/xdg_desktop_launcher.h"
#include "os/linux/xdg_scheme_handler.h"
#include "os/linux/xinput_key_observer.h"
#include "os/linux/xtest_key_poster.h"
#include "output/desktop_prompt_context.h"
#include "output/desktop_text_input_service.h"
#include "output/foreground_target_tracker.h"
#include "output/pasteboard_restore.h"
#include "pipeline/recording_state_coordinator.h"
#include "preferences/window/preferences_connection_test.h"
#include "prompt-editor/window/prompt_editor_window_controller.h"
#include "ui/dark_application_style.h"
#include "ui/frame_settings_file.h"
#include "util/cancellation.h"
#include "util/monotonic_clock.h"
#include "util/text.h"

#include <QSettings>
#include <QApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>
#include <unistd.h>
#include <utility>

namespace quillora {
namespace {

// The lock file and the socket both live in the local settings folder; the lock decides which
// launch runs, and the socket carries later launches' messages to it.
constexpr const char* kLockFileName = ".quillora-instance.lock";
constexpr const char* kSocketFileName = ".quillora-instance.sock";
// How long a relaunch keeps retrying the lock while the process it replaces is still exiting.
constexpr auto kReplacedProcessWait = std::chrono::seconds(10);

// Returns the first process id found after kReplacesProcessOption, e.g. the option followed by
// 4211 gives 4211. An argument whose tail stol rejects is skipped and the search goes on; with no
// usable match the result is empty.
std::optional<pid_t> replacedProcess(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments) {
        // rfind starting at position 0 can only match at the start, so this is a prefix test.
        if (argument.rfind(kReplacesProcessOption, 0) != 0) continue;
        try {
            return static_cast<pid_t>(std::stol(argument.substr(kReplacesProcessOption.size())));
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

// The running instance may still be starting (between taking the lock and listening): a few tries, not one.
bool sendToRunningInstance(InstanceMessageChannel& mailbox, const std::string& message) {
    // Each failed send waits 100 ms, so roughly thirty tries fit before the 3-second deadline
    // gives up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!mailbox.send(message)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Takes the lock; a relaunch waits while the process it replaces is still ending.
std::unique_ptr<InstanceLock> takeInstanceLock(const QuilloraPaths& paths, std::optional<pid_t> replaced) {
    // The deadline only matters for a relaunch; a first launch returns after one try.
    const auto deadline = std::chrono::steady_clock::now() + kReplacedProcessWait;
    for (;;) {
        try {
            auto lock = linux::acquireFileInstanceLock(paths.localDir / kLockFileName);
            // A lock is returned at once. With no lock, a plain launch (no replaced process)
            // returns null straight away so the caller forwards its message, while a relaunch
            // retries every 100 ms until the lock frees or 10 seconds pass.
            if (lock || !replaced || std::chrono::steady_clock::now() >= deadline) return lock;
        } catch (const InstanceLockError& error) {
            // The failing stage picks one of the two prefixes; either way the error leaves as a
            // QuilloraError with the lock's own message appended.
            throw QuilloraError(std::string(error.stage == InstanceLockStage::open
                                                ? "Unable to open Quillora single-instance lock: "
                                                : "Unable to acquire Quillora single-instance lock: ") +
                                error.what());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The question is asked at once; the scan of the application folders and the write run on a worker thread, so a
// slow disk never holds up the start. The runtime joins the thread when it ends.
std::jthread refreshInstalledApplicationCatalog(const PromptStore& prompts, const QuilloraPaths& paths,
                                                const std::shared_ptr<QuilloraLogger>& logger,
                                                const Environment& environment) {
    // Used by both failure paths, so a failed check and a failed scan log the same line with the
    // catalog path.
    const auto failed = [logger, catalog = paths.installedApplicationsCatalog](const std::string& error) {
        logger->error("Unable to refresh installed application catalog. path=" + catalog.string() +
                      ", error=" + error);
    };
    try {
        // With no prompt enabling open_app there is nothing to refresh; the empty jthread returned
        // holds no thread and joins to nothing.
        if (!prompts.anyPromptEnablesOpenApplication()) {
            logger->info("Installed application catalog refresh skipped; open_app is not enabled by any USER prompt.");
            return {};
        }
        // The worker captures its own copies of the logger, environment and path, so it depends on
        // none of this function's arguments after it returns; the returned jthread joins it when
        // destroyed.
        return std::jthread([logger, failed, environment, catalog = paths.installedApplicationsCatalog] {
            try {
                // One clock gives both the scan time and the clock the scan uses.
                const SystemClock clock;
                const auto entries = scanInstalledApplications(clock.now(), defaultInstalledApplicationRoots(environment),
                                                               applicationScanContext(environment), clock);
                writeInstalledApplicationCatalog(catalog, entries);
                logger->info("Installed application catalog refreshed. path=" + catalog.string() +
                             ", count=" + std::to_string(entries.size()));
            } catch (const std::exception& error) {
                // A scan or write error stays on the worker thread: it is logged and the thread
                // ends.
                failed(error.what());
            }
        });
    } catch (const std::exception& error) {
        // Catches errors from the prompt check or from starting the thread; the start goes on
        // without a refresh.
        failed(error.what());
        return {};
    }
}

} // namespace

X11SessionCheck::X11SessionCheck() = default;
X11SessionCheck::~X11SessionCheck() = default;
X11SessionCheck::X11SessionCheck(X11SessionCheck&&) noexcept = default;
X11SessionCheck& X11SessionCheck::operator=(X11SessionCheck&&) noexcept = default;

// Checks the display session first and opens an XCB connection only when it is available; a
// failing connect is reported as noDisplay with the error text appended. On success problem stays
// empty and connection holds the open connection.
X11SessionCheck checkX11Session() {
    X11SessionCheck check;
    const auto session = linux::detectDisplaySession();
    if (session != SessionAvailability::available) {
        check.problem = describe(session);
        return check;
    }
    try {
        check.connection = std::make_unique<linux::XcbConnection>();
    } catch (const std::exception& error) {
        check.problem = describe(SessionAvailability::noDisplay) + " (" + error.what() + ")";
    }
    return check;
}

// Delivery into the window in front: the X11 clipboard, synthetic keys, the window list and the restore of the
// user's clipboard after a smart paste. Throws QuilloraError when there is no X11 display.
struct DesktopDelivery {
    // Shared with the session's key observer, so it can pass over the keys the poster sends.
    std::shared_ptr<linux::SyntheticKeyLedger> ledger;
    // Members are built in declaration order, so ledger is already set from the constructor
    // argument when poster and observer are given it.
    linux::XcbClipboard clipboard;
    linux::XTestKeyPoster poster{ledger};
    linux::EwmhWindowSystem windows;
    // Built after windows, which it is given, together with this process's id.
    ForegroundTargetTracker tracker{windows, ::getpid()};
    linux::XdgDesktopLauncher launcher{linux::XdgDesktopLauncher::Options{processEnvironment()}};
    // The hotkeys' key watch; it also holds the user's paste keys back while a clipboard restore is pending.
    std::shared_ptr<linux::XInputKeyObserver> observer = std::make_shared<linux::XInputKeyObserver>(ledger);
    // Made in the constructor body, once every member exists, because its hooks reach the
    // observer, windows and poster.
    std::unique_ptr<PendingPasteboardRestoreCoordinator> restores;

    explicit DesktopDelivery(std::shared_ptr<linux::SyntheticKeyLedger> sharedLedger)
        : ledger(std::move(sharedLedger)) {
        PendingPasteboardRestoreCoordinator::Hooks hooks;
        // Grabs or releases every user paste chord on the key observer as asked; the lambda holds
        // its own shared_ptr to the observer.
        hooks.pasteGrab = [keys = observer](bool grab) {
            for (const auto& chord : userPasteChords())
                grab ? keys->grab(chord) : keys->release(chord);
        };
        // Reports the active window's process and window id, or an empty target when no window is
        // active. The hooks capture this; DesktopDelivery is created on the heap by makeRuntime.
        hooks.currentTarget = [this] {
            const auto active = windows.activeWindow();
            return active ? ClipboardPasteTarget{active->processId, active->id} : ClipboardPasteTarget{};
        };
        // A queued paste is replayed by posting the same chord through the poster.
        hooks.replay = [this](const QueuedClipboardPaste& paste) { poster.postChord(paste.chord); };
        restores = std::make_unique<PendingPasteboardRestoreCoordinator>(clipboard, hooks);
        // Observation starts last, once the restore coordinator exists.
        tracker.startObserving();
    }
    // Stops the tracker's observation before the members are destroyed.
    ~DesktopDelivery() { tracker.stopObserving(); }
};

// Owns the recording side. Members are destroyed in reverse order, so the coordinator goes first
// and the HTTP client last, after what was built on it: requests is given http, curl, sleeper and
// clock, and clients is given requests and http.
struct RecordingPipeline {
    HttpClient http;
    CurlHttp2Uploader curl;
    RealSleeper sleeper;
    SteadyMonotonicClock clock;
    std::unique_ptr<RequestExecutor> requests;
    std::unique_ptr<OpenAiClients> clients;
    std::unique_ptr<MicrophoneCaptureService> capture;
    std::unique_ptr<DefaultOutputMuteController> mute;
    std::unique_ptr<RecordingArchiveService> archive;
    std::unique_ptr<DesktopDelivery> delivery; // none without an X11 display
    // A copy of the factory given to the coordinator, kept so the hotkeys get the same one.
    std::function<std::unique_ptr<SystemToolService>(const InputOptions&)> inputFactory;
    std::unique_ptr<RecordingStateCoordinator> coordinator;
};

QuilloraRuntime::QuilloraRuntime() = default;
QuilloraRuntime::~QuilloraRuntime() {
    // A health check run still going is stopped and joined while the clients it uses exist.
    connectionTest.reset();
    // Shut down while the pipeline's clients, on which its connection test was built, still exist.
    if (onboarding) onboarding->shutDown();
    // The pipeline goes first: its coordinator joins its tasks, whose callbacks post to the application object,
    // so that object must still be there; what they posted dies with it.
    pipeline.reset();
    app.reset();
}
QuilloraRuntime::QuilloraRuntime(QuilloraRuntime&&) noexcept = default;
QuilloraRuntime& QuilloraRuntime::operator=(QuilloraRuntime&&) noexcept = default;

// The start-up text says recording is not possible for now; the hotkey text adds how to start the
// sound server and asks for another press of the hotkey. Both say Quillora stays running.
AlertSpec noSoundServerAlert(SoundServerCheck when) {
    if (when == SoundServerCheck::atStart)
        return {"Quillora 找不到音訊伺服器",
                "Quillora 無法連線到音訊伺服器（PulseAudio 或 PipeWire），無法讀取音訊輸入裝置，因此目前無法錄音。\n\n"
                "請啟動音訊伺服器並接上麥克風後再試一次。Quillora 會繼續常駐，不需要重新啟動。",
                {"OK"}};
    return {"Quillora 找不到音訊伺服器",
            "Quillora 無法連線到音訊伺服器（PulseAudio 或 PipeWire），因此無法開始錄音。\n\n"
            "請啟動音訊伺服器（例如執行 systemctl --user start pipewire-pulse）並接上麥克風，再按一次錄音快捷鍵。"
            "Quillora 會繼續常駐，不需要重新啟動。",
            {"OK"}};
}

// Without a device source nothing is checked and nothing is shown.
void warnIfNoAudioInputDevice(AudioInputDeviceSource* devices, AlertPresenter& alerts) {
    if (!devices) return;
    warnIfNoMicrophone(microphoneAccessOf(devices->devices()), alerts);
}

// No sound server gets a non-blocking show and returns; an available microphone says nothing; any
// other answer uses ask, which holds the caller until the user closes it.
void warnIfNoMicrophone(MicrophoneAccess access, AlertPresenter& alerts) {
    if (access == MicrophoneAccess::noSoundServer) {
        // An unreadable list means no sound server answered; the microphone is not the thing to look for. Said
        // without holding up the start: a server started after the login is found at the first recording.
        alerts.show(noSoundServerAlert(SoundServerCheck::atStart), {});
        return;
    }
    if (access == MicrophoneAccess::available) return;
    alerts.ask({"Quillora 找不到麥克風",
                "Quillora 找不到任何可用的音訊輸入裝置，因此目前無法錄音。\n\n"
                "請接上或啟用麥克風後再試一次。Quillora 會繼續常駐，不需要重新啟動。",
                {"OK"}});
}

namespace {

// The file manager reveal of the health check panel, with the desktop launcher it falls back to.
class DesktopFileRevealer final : public FileRevealer {
public:
    // launcher_ is declared before revealer_, so it is built first and can be handed to the
    // revealer.
    explicit DesktopFileRevealer(const Environment& variables)
        : launcher_(linux::XdgDesktopLauncher::Options{variables}), revealer_(launcher_) {}
    void reveal(const std::filesystem::path& item) override { revealer_.reveal(item); }

private:
    linux::XdgDesktopLauncher launcher_;
    linux::FreedesktopFileRevealer revealer_;
};

// The health check panel's runs: the saved settings, the prompt store and the pipeline's clients; realtime
// handshakes log nothing of their own.
std::shared_ptr<ConnectionTestWindowOpener> makeConnectionTestOpener(const QuilloraPaths& paths,
                                                                     const QuilloraRuntime& runtime,
                                                                     const SecretAccess& secrets,
                                                                     const Environment& variables) {
    // One revealer, shared by every set of panel dependencies the opener makes.
    const auto revealer = std::make_shared<DesktopFileRevealer>(variables);
    // Holds references into runtime (prompts, logger and the pipeline's clients), so this is only
    // called when runtime.pipeline exists; one shared copy serves every panel opened.
    auto services = std::make_shared<SystemHealthCheckServices>(SystemHealthCheckServices{
        .paths = paths,
        .prompts = *runtime.prompts,
        .clients = *runtime.pipeline->clients,
        .realtimeSessions = makeRealtimeSessionFactory(),
        .logger = *runtime.logger,
        .loadLocalSettings = [paths, variables,
                              secrets] { return AppConfig::loadLocalSettings(paths, variables, secrets); },
        .apiKeyLookup = [secrets](const std::string& name) -> std::optional<std::string> {
            // The key name is resolved against the process environment read at each lookup and the
            // secret lookups; only the value is returned.
            const auto resolved = resolveAPIKeySecret(name, processEnvironment(), secrets.lookups);
            return resolved ? std::optional<std::string>(resolved->value) : std::nullopt;
        },
        .now = {},
        .sleeper = nullptr,
    });
    // Each opening gets a fresh Dependencies set; the captured shared pointers keep services and
    // revealer alive as long as the opener.
    return std::make_shared<ConnectionTestWindowOpener>([paths, services, revealer] {
        return ConnectionTestWindowController::Dependencies{
            paths,
            [services](const HealthCheckUpdate& onUpdate, std::stop_token stop) {
                // The run reports through onUpdate and is given the panel's stop token.
                return runSystemHealthCheck(*services, onUpdate, stop);
            },
            revealer,
            [](const std::filesystem::path& folder) {
                // Opens the folder with the desktop's default handler through Qt; the result is
                // not checked.
                QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
            }};
    });
}

} // namespace

// Each call builds its own launcher from the captured environment and hands it the caller's stop
// token.
std::function<void(const std::filesystem::path&, std::stop_token)> desktopFolderOpener(Environment variables) {
    return [variables = std::move(variables)](const std::filesystem::path& folder, std::stop_token stop) {
        linux::XdgDesktopLauncher({variables, std::nullopt, std::move(stop)}).openFile(folder);
    };
}

// Builds the runtime in dependency order: permissions and localizer, the log, files on disk,
// prompts, secrets and settings, the pipeline, then the StatusApp services, and the StatusApp
// itself last. The runtime is returned by move; parts that others borrow are behind pointers, so
// their addresses stay the same.
QuilloraRuntime makeRuntime(const QuilloraPaths& paths, RuntimeEnvironment environment) {
    registerSessionPermissionProviders(environment.audioInput, environment.variables);
    PermissionFlowLocalizer::setResourceFolders({environment.resourceDir});
    auto& alerts = *environment.alerts;
    // The log opens before any start-up question, so a start that waits on one is on record.
    QuilloraRuntime runtime;
    runtime.logger = std::make_shared<QuilloraLogger>(paths, currentAppVersion());
    auto& logger = *runtime.logger;
    logger.info("Application starting. configDirectory=" + paths.localDir.string() +
                ", logPath=" + paths.logFile.string());

    const std::string version = currentAppVersion();
    // The install question comes before the template and asset files below are written.
    promptForLocalSettingsInstallBehaviorIfNeeded(paths, version, alerts);
    paths.ensureLocalSettingsTemplate();
    paths.ensureDefaultOutputConversionAssets();
    try {
        // A filesystem error here is only logged, so the start goes on.
        writeInstalledVersionMarker(paths, version);
    } catch (const std::filesystem::filesystem_error& error) {
        // The user's FIFO or dangling link there stays; the question comes again at the next start.
        logger.warn(std::string("Install version marker not written: ") + error.what());
    }
    paths.ensureEnvironmentTemplate();

    // Defaults must exist before the catalog decision, which asks whether any prompt enables
    // open_app.
    runtime.prompts = std::make_shared<PromptStore>(paths, runtime.logger);
    runtime.prompts->ensureDefaults();
    runtime.catalogRefresh =
        refreshInstalledApplicationCatalog(*runtime.prompts, paths, runtime.logger, environment.variables);

    const SecretAccess secrets = makeDefaultSecretAccess(environment.secretStore, runtime.logger);
    // Loaded once for the initial audio input choice; the closures below load the settings again
    // on each call.
    const AppConfig config = AppConfig::load(paths, environment.variables, secrets);

    // One ledger for the whole runtime, given both to the delivery's poster and key observer.
    runtime.keyLedger = std::make_shared<linux::SyntheticKeyLedger>();
    runtime.audioInputSelection = std::make_shared<AudioInputDeviceSelectionStore>(trimmed(config.input.audioInputDeviceID));
    // Without either audio side there is no pipeline: the runtime gets a standby coordinator, and
    // each later step that needs pipeline parts checks runtime.pipeline first.
    if (environment.audioInput && environment.audioOutput) {
        // Heap-allocated so the members borrowed below keep their addresses when the pipeline
        // moves into runtime.
        auto pipeline = std::make_unique<RecordingPipeline>();
        // Built after the pipeline object exists because it is given its http, curl, sleeper and
        // clock members.
        pipeline->requests =
            std::make_unique<RequestExecutor>(pipeline->http, pipeline->curl, pipeline->sleeper, pipeline->clock);
        // This system's on-device runtimes report speech and the language model as unsupported.
        OpenAiClientsOptions clientOptions;
        const auto onDeviceSpeech = std::make_shared<AppleSpeechAnalyzerTranscriber>();
        clientOptions.appleTranscriber = onDeviceTranscriberFor(onDeviceSpeech);
        clientOptions.onDeviceCorrection = onDevicePromptCorrectionFor();
        // Realtime-only speech models transcribe a finished recording by replaying it over a realtime session.
        clientOptions.realtimeReplay = RealtimeReplay({makeRealtimeSessionFactory(runtime.logger), nullptr}).batchTranscriber();
        pipeline->clients =
            std::make_unique<OpenAiClients>(*pipeline->requests, pipeline->http, logger, std::move(clientOptions));
        auto selection = runtime.audioInputSelection;
        // The capture gets the preferred device through a lambda over the shared selection store,
        // not a copied ID.
        pipeline->capture = std::make_unique<MicrophoneCaptureService>(
            *environment.audioInput, [selection] { return selection->preferredDeviceID(); }, &logger);
        pipeline->mute = std::make_unique<DefaultOutputMuteController>(
            std::make_shared<PulseOutputAudioAccess>(*environment.audioOutput));
        pipeline->archive = std::make_unique<RecordingArchiveService>(paths.recordingsDir);
        // A session where DesktopDelivery throws still gets a pipeline; delivery stays null and
        // each user of it checks.
        try {
            pipeline->delivery = std::make_unique<DesktopDelivery>(runtime.keyLedger);
        } catch (const std::exception& error) {
            logger.warn(std::string("Text delivery is not available in this session. error=") + error.what());
        }
        // Captures the raw delivery pointer, valid while the pipeline lives; with no delivery each
        // attempt to make an input service throws.
        const auto inputFactory = [delivery = pipeline->delivery.get(), &logger,
                                   paths](const InputOptions& options) -> std::unique_ptr<SystemToolService> {
            if (!delivery) throw QuilloraError("Text delivery needs an X11 display; none is available.");
            DesktopTextInputDependencies dependencies;
            dependencies.clipboard = &delivery->clipboard;
            dependencies.poster = &delivery->poster;
            dependencies.tracker = &delivery->tracker;
            dependencies.restores = delivery->restores.get();
            dependencies.launcher = &delivery->launcher;
            dependencies.logger = &logger;
            dependencies.localDir = paths.localDir;
            // A function-local static, so one clock serves every input service this factory makes
            // and outlives each of them.
            static const SystemClock catalogClock;
            dependencies.installedApplications = installedApplicationsSource(
                paths.installedApplicationsCatalog, [] { return processEnvironment(); }, logger, catalogClock);
            return std::make_unique<DesktopTextInputService>(options.mode, std::move(dependencies));
        };
        pipeline->inputFactory = inputFactory;
        RecordingStateCoordinator::Dependencies dependencies{
            .audio = *pipeline->capture,
            .defaultOutputMute = *pipeline->mute,
            .clients = *pipeline->clients,
            .configLoader = [paths, variables = environment.variables,
                             secrets] { return AppConfig::load(paths, variables, secrets); },
            .archive = *pipeline->archive,
            .prompts = *runtime.prompts,
            .inputFactory = inputFactory,
            .logger = logger,
            .apiKeyLookup = [secrets](const std::string& name) -> std::optional<std::string> {
                // Same lookup as the health check's: the process environment, then the secret
                // lookups, value only.
                const auto resolved = resolveAPIKeySecret(name, processEnvironment(), secrets.lookups);
                return resolved ? std::optional<std::string>(resolved->value) : std::nullopt;
            },
            .realtimeSessionFactory = makeRealtimeSessionFactory(runtime.logger),
            // The window the text goes to, as the text input sees it, so the run's lines name one target.
            .foregroundTarget = [delivery = pipeline->delivery.get()]() -> ForegroundTargetSnapshot {
                // Without delivery there is no window to name, so the snapshot is empty.
                if (!delivery) return {};
                // The target and its hold come from one call; the hold is moved into the snapshot
                // rather than dropped here.
                auto [target, hold] = delivery->tracker.captureAndHoldTarget();
                return {target.json(), target.processName, target.bundleIdentifier, target.processIdentifier,
                        target.windowTitle, std::move(hold)};
            },
            .clock = nullptr,
            .onDeviceSpeech = onDeviceSpeech,
            .monotonicClock = nullptr,
            .sleeper = nullptr,
        };
        // The runtime's coordinator is a port over the pipeline's own coordinator; the pipeline is
        // moved into runtime only after that, and as a unique_ptr it keeps the coordinator at the
        // same address.
        pipeline->coordinator = std::make_unique<RecordingStateCoordinator>(std::move(dependencies));
        runtime.coordinator = std::make_shared<PipelineCoordinatorPort>(*pipeline->coordinator);
        runtime.pipeline = std::move(pipeline);
    } else {
        // Without audio, recording requests go to a standby coordinator instead.
        runtime.coordinator = std::make_shared<StandbyRecordingCoordinator>();
    }

    StatusAppServices services;
    services.paths = paths;
    services.permissions = std::make_shared<RegistrySessionPermissions>();
    // The host is made once and captured, so every panel request goes to the same host.
    services.showPermissionPanel = [host = std::make_shared<PermissionPanelHost>(
                                        environment.variables, environment.resourceDir / "quillora.desktop")](
                                       PermissionGuidanceKind kind) { return host->show(kind); };
    services.logger = runtime.logger;
    services.prompts = runtime.prompts;
    services.coordinator = runtime.coordinator;
    services.audioInputSelection = runtime.audioInputSelection;
    services.audioDevices = environment.audioDevices;
    services.alerts = environment.alerts;
    services.loginItem = environment.loginItem;
    services.notifier = environment.notifier;
    services.instanceChannel = environment.instanceChannel;
    services.secretStore = environment.secretStore;
    // Each call reads the settings from disk again, so changes saved after the start are seen.
    services.loadConfig = [paths, variables = environment.variables, secrets] {
        return AppConfig::load(paths, variables, secrets);
    };
    services.loadLocalSettings = [paths, variables = environment.variables, secrets] {
        return AppConfig::loadLocalSettings(paths, variables, secrets);
    };
    auto windows = std::make_shared<RuntimeWindows>();
    // One history window for the life of the process, built on its first opening.
    auto history = std::make_shared<HistoryWindowHost>(HistoryWindowHost::Services{
        paths, runtime.prompts, runtime.logger, environment.alerts, services.loadConfig,
        [secrets](const std::string& name) -> std::optional<std::string> {
            const auto resolved = resolveAPIKeySecret(name, processEnvironment(), secrets.lookups);
            return resolved ? std::optional<std::string>(resolved->value) : std::nullopt;
        },
        environment.variables});
    // The history window host is made here but builds its window only when first shown.
    windows->setHistoryWindow([history] { history->show(); });
    // The runtime's own connection test window is made only when no window service was passed in
    // and the pipeline exists, since the opener borrows the pipeline's clients.
    if (!environment.windows && runtime.pipeline) {
        runtime.connectionTest = makeConnectionTestOpener(paths, runtime, secrets, environment.variables);
        windows->setConnectionTest(runtime.connectionTest);
    }
    // A window service passed in takes the place of the one built here.
    services.windows = environment.windows ? environment.windows : windows;
    // Only what a plain dictation needs: the transcription service and its key.
    services.missingSetup = [load = services.loadConfig] {
        auto missing = missingRequiredSettings(load());
        std::erase_if(missing, [](const std::string& item) { return !startsWith(item, "Transcription "); });
        return missing;
    };
    services.credentialResolves = [secrets](const std::string& name) {
        return resolveAPIKeySecret(name, processEnvironment(), secrets.lookups).has_value();
    };
    // The prompt editor, built for each opening; window frames share the history window's memory file.
    const auto warn = [logger = runtime.logger](const std::string& message) {
        if (logger)
            logger->warn(message);
    };
    // Opened once and captured by the factory; editors get only the raw pointer, so the settings
    // live as long as the factory holds this shared_ptr.
    std::shared_ptr<QSettings> editorFrames = openFrameSettings(paths.localDir / "windows.ini", warn);
    // Clients and delivery are taken as raw pointers, null without a pipeline or without delivery;
    // one HTTP client serves every editor opened.
    services.makePromptEditor = makePromptEditorFactory([paths, secrets, variables = environment.variables,
                                                         alerts = environment.alerts, logger = runtime.logger,
                                                         secretStore = environment.secretStore, editorFrames,
                                                         http = std::make_shared<HttpClient>(),
                                                         clients = runtime.pipeline ? runtime.pipeline->clients.get()
                                                                                    : nullptr,
                                                         delivery = runtime.pipeline ? runtime.pipeline->delivery.get()
                                                                                     : nullptr] {
        PromptEditorWindowServices editor;
        editor.paths = paths;
        // Each editor opening gets its own credential store over the same secret store.
        editor.credentialStore = std::make_shared<CredentialStore>(secretStore, logger);
        editor.secrets = secrets;
        editor.environment = variables;
        editor.alerts = alerts;
        editor.logger = logger;
        // A raw pointer into the QSettings the factory keeps alive.
        editor.frames = editorFrames.get();
        editor.revealer = std::make_shared<DesktopFileRevealer>(variables);
        editor.http = http;
        // The runtime's clients live as long as the process; the editor only borrows them.
        if (clients)
            editor.clients = std::shared_ptr<const OpenAiClients>(clients, [](const OpenAiClients*) {});
        editor.realtimeSessions = makeRealtimeSessionFactory(); // a test logs nothing
        if (delivery) // the prompt lab reads the desktop as a dictation does
            editor.promptContextSources = [delivery](bool includeWindow) {
                // Reads the tracker and the pending clipboard restore, with or without the window
                // as asked.
                return desktopPromptContextSources(delivery->tracker, *delivery->restores, includeWindow);
            };
        // Each editor gets its own desktop launcher.
        editor.launcher = std::make_shared<linux::XdgDesktopLauncher>(linux::XdgDesktopLauncher::Options{variables});
        return editor;
    });
    services.openFolder = desktopFolderOpener(environment.variables);
    // Any exception from the launcher becomes false instead of leaving this call.
    services.openInBrowser = [launcher = std::make_shared<linux::XdgDesktopLauncher>(
                                  linux::XdgDesktopLauncher::Options{environment.variables})](const std::string& url) {
        try {
            launcher->openURL(url);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    // One handler, built with the stable program path, claims any scheme asked for.
    services.claimURLScheme = [handler = linux::XdgSchemeHandler(
                                   {stableProgramPath(environment.executable), environment.variables})](
                                  const std::string& scheme) { return handler.claim(scheme); };
    // Starts a detached copy of the executable with kReplacesProcessOption followed by this
    // process's id, e.g. the option then 4211. The new copy parses that id back and waits up to 10
    // seconds for this process to let go of the lock. Failure to start throws.
    services.startReplacementInstance = [executable = environment.executable] {
        const QStringList arguments{QString::fromStdString(std::string(kReplacesProcessOption) +
                                                           std::to_string(::getpid()))};
        if (!QProcess::startDetached(QString::fromStdString(executable.string()), arguments))
            throw std::runtime_error("unable to start " + executable.string());
    };
    // Clipboard recovery needs delivery; without it these services stay empty.
    if (runtime.pipeline && runtime.pipeline->delivery) {
        auto* restores = runtime.pipeline->delivery->restores.get();
        // Drops any queued paste first, then flushes the pending restore with the reason
        // flushedBeforeRead.
        services.flushPendingClipboardRestore = [restores] {
            restores->cancelQueuedPaste();
            restores->flushPending("flushedBeforeRead");
        };
        services.hasRecoverableClipboard = [restores] { return restores->recoverySnapshot().has_value(); };
        services.recoverClipboard = [restores] { restores->recoverClipboard(); };
    }
    // The HUD rates runs in the history's run folders and keeps its position beside the settings.
    auto hud = std::make_shared<HudController>(
        std::make_shared<HistoryFeedbackStore>(HistoryService(paths.recordingsDir)), paths.localDir / "hud.ini", warn);
    // Goes through runtime.coordinator, which is either the pipeline's port or the standby
    // coordinator.
    hud->onRequestQuietRealtimeStop = [coordinator = runtime.coordinator] { coordinator->requestQuietRealtimeStop(); };
    hud->setCompositingProbe([] { return linux::compositingManagerRunning(); });
    // Made before both the preferences window and the hotkeys, which share it.
    runtime.hotkeyCapture = std::make_shared<HotkeyCaptureMonitors>();
    services.hud = hud;
    // The hotkeys watch the keys of the display text is delivered to; the observer shares the poster's ledger so
    // our own keys never trigger them.
    auto shell = std::make_shared<StatusApp*>(nullptr);
    // The preferences window, built afresh on each opening while none is on screen.
    {
        PreferencesWindowHost::Services preferences;
        preferences.paths = paths;
        preferences.alerts = environment.alerts;
        preferences.credentials = std::make_shared<CredentialStore>(environment.secretStore, runtime.logger);
        preferences.loadLocalSettings = services.loadLocalSettings;
        preferences.resolveSecret = [secrets](const std::string& name) {
            const auto resolved = resolveAPIKeySecret(name, processEnvironment(), secrets.lookups);
            // An unresolved name gives an empty string here, where the other users get an empty
            // optional.
            return resolved ? resolved->value : std::string();
        };
        preferences.audioDevices = [devices = environment.audioDevices] {
            // A null source and an unreadable device list both give an empty list.
            return devices ? devices->devices().value_or(std::vector<AudioInputDevice>{}) : std::vector<AudioInputDevice>{};
        };
        // The shell slot stays null until the StatusApp is built at the end of makeRuntime; a call
        // before then does nothing.
        preferences.onSave = [shell] {
            if (*shell) (*shell)->studentAccountSettingsChanged();
        };
        preferences.openStudentAccount = [shell] {
            if (*shell) (*shell)->openStudentAccountWindow();
        };
        auto launcher = std::make_shared<linux::XdgDesktopLauncher>(linux::XdgDesktopLauncher::Options{environment.variables});
        preferences.launcher = launcher;
        preferences.revealer = std::make_shared<DesktopFileRevealer>(environment.variables);
        if (runtime.pipeline) {
            preferences.connectionTest = makePreferencesConnectionTest(
                *runtime.pipeline->clients, makeRealtimeSessionFactory(), runtime.prompts, paths);
            preferences.describeConnectionTestFailure = describePreferencesConnectionTestFailure;
        }
        // Without delivery, accessibility and input monitoring keep their PermissionStates
        // defaults. The microphone counts as authorized only when input is available with at least
        // one source, and a throw from the sound server makes it unknown.
        preferences.probePermissions = [audio = environment.audioInput,
                                        delivery = runtime.pipeline ? runtime.pipeline->delivery.get() : nullptr] {
            PermissionStates states;
            if (delivery) {
                states.accessibility = delivery->poster.availability() == SessionAvailability::available;
                states.inputMonitoring = delivery->observer->availability() == SessionAvailability::available;
            }
            try {
                if (audio && audio->availability().available && !audio->sources().empty())
                    states.microphone = MicrophonePermission::authorized;
            } catch (const std::exception&) {
                states.microphone = MicrophonePermission::unknown;
            }
            return states;
        };
        preferences.showPermissionGuidance = [alerts = environment.alerts](PermissionKind kind) {
            const auto texts = permissionGuidanceTexts(kind == PermissionKind::accessibility
                                                           ? PermissionGuidanceKind::accessibility
                                                           : PermissionGuidanceKind::inputMonitoring);
            alerts->show({std::string(texts.alertTitle), std::string(texts.guidance), {"OK"}});
        };
        preferences.revealApplication = [revealer = preferences.revealer, executable = environment.executable] {
            revealer->reveal(executable);
        };
        preferences.macKeyCodeForScanCode = [](std::uint32_t scanCode) -> std::optional<std::int64_t> {
            // A scan code above 255 cannot be an X11 keycode, which fits in a byte, so it has no
            // mapping; otherwise macKeyCodeForX11Keycode decides.
            if (scanCode > 255) return std::nullopt;
            if (const auto code = linux::macKeyCodeForX11Keycode(static_cast<std::uint8_t>(scanCode))) return *code;
            return std::nullopt;
        };
        // While a field records, the hotkeys hold still and let their grabs go, so their own keys reach the field.
        preferences.onHotkeyCaptureChanged = [capture = runtime.hotkeyCapture](int field, bool capturing) {
            // With no capture monitors, the field's state change is ignored.
            if (!capture) return;
            // Field 0 is the recording hotkey, 1 the long recording hotkey, and any other value
            // the result paste hotkey.
            const HotkeyCaptureTarget target = field == 0   ? HotkeyCaptureTarget::recordingHotkey
                                               : field == 1 ? HotkeyCaptureTarget::longRecordingHotkey
                                                            : HotkeyCaptureTarget::resultPasteHotkey;
            if (capturing)
                capture->install(target);
            else
                capture->remove(target);
        };
        auto host = std::make_shared<PreferencesWindowHost>(std::move(preferences));
        // Four entries: show, visibility, an audio input status refresh and a prompt popup
        // refresh; the last two act only on a visible window.
        windows->setPreferencesWindow({[host] { return host->show(); }, [host] { return host->isVisible(); },
                                       [host] {
                                           if (host->isVisible())
                                               host->window()->refreshAudioInputStatus();
                                       },
                                       [host] {
                                           // The choice shown stays; a new or renamed prompt appears.
                                           if (!host->isVisible())
                                               return;
                                           auto* window = host->window();
                                           // Rebuilt with the current choice passed back in, so
                                           // the selection survives the refresh.
                                           window->populateDefaultUserPromptPopup(window->selectedDefaultUserPrompt());
                                       }});
    }
    {
        // The first-run assistant, built on its first opening.
        OnboardingWindowHost::Services onboarding;
        onboarding.paths = paths;
        onboarding.logger = runtime.logger;
        onboarding.loadConfig = services.loadConfig;
        onboarding.loadLocalSettings = services.loadLocalSettings;
        onboarding.loginItem = environment.loginItem;
        onboarding.variables = environment.variables;
        // The program's own desktop entry and icons come from the resources folder.
        onboarding.ownDesktopEntry = environment.resourceDir / "quillora.desktop";
        onboarding.iconFolder = environment.resourceDir / "icons";
        onboarding.revealApplication = [revealer = std::make_shared<DesktopFileRevealer>(environment.variables),
                                        program = environment.executable] { revealer->reveal(program); };
        onboarding.onSave = [shell] {
            if (*shell) (*shell)->studentAccountSettingsChanged();
        };
        onboarding.credentials = std::make_shared<CredentialStore>(environment.secretStore, runtime.logger);
        onboarding.alerts = environment.alerts;
        onboarding.resolveKey = [secrets](const std::string& name) -> std::optional<std::string> {
            const auto resolved = resolveAPIKeySecret(name, processEnvironment(), secrets.lookups);
            return resolved ? std::optional<std::string>(resolved->value) : std::nullopt;
        };
        onboarding.onPermissionsReady = [shell] {
            if (*shell) (*shell)->onboardingPermissionsReady();
        };
        onboarding.onComplete = [shell] {
            if (*shell) (*shell)->onboardingCompleted();
        };
        onboarding.onRequestRelaunch = [shell] {
            if (*shell) (*shell)->relaunchForOnboarding();
        };
        if (runtime.pipeline) {
            onboarding.runConnectionTest = makeOnboardingConnectionTest(
                *runtime.pipeline->clients, makeRealtimeSessionFactory(), runtime.prompts, paths, services.loadConfig);
        }
        // Shut down by the runtime's destructor before the pipeline goes.
        auto host = std::make_shared<OnboardingWindowHost>(std::move(onboarding));
        runtime.onboarding = host;
        // The host is made now but builds its window only on first opening; every entry forwards
        // to the same host.
        windows->setOnboardingWindow({[host](const std::string& step) { return host->show(step); },
                                      [host] { return host->dueStep(); }, [host] { return host->accountView(); },
                                      [host] { host->studentAccountSettingsDidChange(); }});
    }
    // Stays null when hotkeys cannot be set up; the start-up microphone check and the capture
    // interruption wiring then take their other paths.
    HotkeyKeyObservation* hotkeyObservation = nullptr;
    // Hotkeys need delivery's key observer and poster, so a session without delivery has none.
    if (runtime.pipeline && runtime.pipeline->delivery) {
        try {
            auto* delivery = runtime.pipeline->delivery.get();
            RuntimeHotkeyHost::Services hotkeys;
            hotkeys.coordinator = runtime.coordinator;
            hotkeys.prompts = runtime.prompts;
            hotkeys.logger = runtime.logger;
            hotkeys.loadConfig = services.loadConfig;
            hotkeys.credentialResolves = services.credentialResolves;
            hotkeys.hideHud = [hud] { hud->hide(); };
            // Holds the HUD weakly, so this hook never keeps it alive; the screen comes from the
            // window list and the resolved target application.
            hotkeys.noteRecordingScreen = [hud = std::weak_ptr<HudController>(hud),
                                           delivery = runtime.pipeline->delivery.get()] {
                if (const auto controller = hud.lock())
                    controller->setRecordingScreen(
                        foregroundHUDScreen(delivery->windows, delivery->tracker.resolveTargetApplication()));
            };
            hotkeys.updatePromptLabel = [hud = std::weak_ptr<HudController>(hud)](const std::string& name) {
                if (const auto controller = hud.lock()) controller->updatePromptLabel(name);
            };
            hotkeys.rebuildMenu = [shell] {
                if (*shell) (*shell)->rebuildMenu();
            };
            // The hotkeys keep the prompt to return to; the shell's editor hand-off takes it over, so closing the
            // editor without the key rolls a prompt chosen by key back too.
            auto keysHost = std::make_shared<RuntimeHotkeyHost*>(nullptr);
            // keysHost is filled only once the observation below exists, so a request before then
            // goes on with no rollback.
            hotkeys.presentKeySetup = [shell, keysHost](const std::string& name, PromptAPIKeyOperation operation) {
                if (!*shell) return;
                std::optional<PromptOption> rollback;
                if (*keysHost) rollback = (*keysHost)->takePendingRollbackPromptOption();
                (*shell)->presentMissingPromptKeySetup(name, operation, rollback);
            };
            // In the selected prompt's editor, as a failed run's error; an editor that cannot open leaves an alert.
            hotkeys.showConnectionError = [shell, alerts = environment.alerts](const std::string& text,
                                                                               bool focusAiCorrection) {
                if (!*shell)
                    return;
                // When the editor cannot show the error, a plain alert carries it instead.
                if (!(*shell)->showErrorInPromptEditor(text, focusAiCorrection))
                    alerts->show({"Quillora error", text, {"OK"}}, {});
            };
            hotkeys.notifyPromptSelection = [shell](const std::string& name, const std::string& label) {
                if (*shell) (*shell)->postPromptSelectionNotification(name, label);
            };
            hotkeys.applyFeedbackKey = [hud](HistoryRating rating) { return hud->applyFeedbackKey(rating); };
            hotkeys.hudUserInput = [hud](const InputEvent& event) {
                using Type = InputEvent::Type;
                // keyDown and flagsChanged map to their own inputs; every other event type counts
                // as a mouse down.
                const auto input = event.type == Type::keyDown        ? HudController::UserInput::keyDown
                                   : event.type == Type::flagsChanged ? HudController::UserInput::modifiersChanged
                                                                      : HudController::UserInput::mouseDown;
                std::optional<QPoint> location;
                // The optional location pair becomes a QPoint; without one the HUD gets no
                // position.
                if (event.location) location = QPoint(event.location->first, event.location->second);
                return hud->hideCompletedForUserInput(input, location);
            };
            hotkeys.capture = runtime.hotkeyCapture;
            hotkeys.restores = delivery->restores.get();
            hotkeys.lastPasteableText = [shell]() -> std::optional<std::string> {
                return *shell ? (*shell)->lastPasteableCorrectionText() : std::nullopt;
            };
            hotkeys.inputFactory = runtime.pipeline->inputFactory;
            hotkeys.poster = &delivery->poster;
            HotkeyEventTap::Options tap;
            // Rating keys are wanted only while the HUD panel exists, is visible and is correcting
            // or completed.
            tap.ratingKeysWanted = [hud] {
                const auto mode = hud->hudMode();
                return hud->panel() && hud->panel()->isVisible() &&
                       (mode == HudMode::correcting || mode == HudMode::completed);
            };
            if (auto devices = environment.audioDevices) {
                // Without a device source, checkMicrophone is left unset.
                hotkeys.checkMicrophone = [devices] { return microphoneAccessOf(devices->devices()); };
            }
            hotkeys.showMicrophoneGuidance = [shell, alerts = environment.alerts](MicrophoneAccess access) {
                // No sound server is not a permission the user could grant: it gets its own words.
                if (access == MicrophoneAccess::noSoundServer) {
                    alerts->show(noSoundServerAlert(SoundServerCheck::atRecordingHotkey), {});
                    return;
                }
                if (*shell)
                    (*shell)->showPermissionGuidance(
                        PermissionGuidanceKind::microphone,
                        std::string(permissionGuidanceTexts(PermissionGuidanceKind::microphone).guidance));
            };
            tap.replay = &delivery->poster;
            // Keys can be posted only while the poster reports its session available.
            tap.keysCanBePosted = [poster = &delivery->poster] {
                return poster->availability() == SessionAvailability::available;
            };
            // The hotkey services and tap options are moved in, so nothing set on them after this
            // line reaches the observation.
            auto observation = std::make_shared<HotkeyKeyObservation>(delivery->observer, std::move(hotkeys),
                                                                      environment.audioOutput, std::move(tap));
            // These services keep raw pointers into the observation; the shared_ptr moved into
            // services.keyObservation below keeps it alive.
            services.playStopTone = [tones = observation.get()] { tones->playStopTone(); };
            services.handleCredentialIssue = [keys = observation.get()](const std::string& message) {
                return keys->host().handleAPIKeyCredentialIssueIfNeeded(message);
            };
            // Rating keys are watched only while the HUD panel is shown.
            observation->lookAtRatingKeysOnlyWhileShown(hud->panel());
            // The raw pointer stays usable for the start-up check and the capture wiring after the
            // shared_ptr moves away.
            hotkeyObservation = observation.get();
            *keysHost = &observation->host();

            services.keyObservation = std::move(observation);
        } catch (const std::exception& error) {
            // A failure here leaves the hotkeys out but lets the start go on, with
            // hotkeyObservation still null.
            logger.warn(std::string("Hotkeys are not available in this session. error=") + error.what());
        }
    }
    services.iconFolder = environment.resourceDir / "icons";
    services.appTitle = appMenuTitle();
    {
        // The file manager reveal of a downloaded package outlives the desktop launcher it falls back to.
        struct OwningRevealer final : FileRevealer {
            // Declared before revealer, so the launcher exists when the revealer is given it; the
            // struct owns the launcher, so the reveal never outlives it.
            std::shared_ptr<linux::XdgDesktopLauncher> launcher;
            linux::FreedesktopFileRevealer revealer;
            explicit OwningRevealer(std::shared_ptr<linux::XdgDesktopLauncher> made)
                : launcher(std::move(made)), revealer(*launcher) {}
            void reveal(const std::filesystem::path& item) override { revealer.reveal(item); }
        };
        AppUpdateEnvironment updates;
        updates.paths = paths;
        updates.logger = runtime.logger;
        updates.variables = environment.variables;
        updates.resourceDir = environment.resourceDir;
        updates.executable = environment.executable;
        updates.alerts = environment.alerts;
        updates.revealer = std::make_shared<OwningRevealer>(
            std::make_shared<linux::XdgDesktopLauncher>(linux::XdgDesktopLauncher::Options{environment.variables}));
        updates.loadConfig = services.loadConfig;
        updates.loadLocalSettings = services.loadLocalSettings;
        updates.noteTerminationReason = [shell](const std::string& reason) {
            if (*shell) (*shell)->noteTerminationReason(reason);
        };
        // runtime.updates owns the flow; the two services below keep raw pointers to it.
        runtime.updates = makeAppUpdateCheckFlow(std::move(updates));
        services.startUpdateCheck = [flow = runtime.updates.get()](bool manual) { flow->startUpdateCheck(manual); };
        services.cancelUpdateTasks = [flow = runtime.updates.get()] { flow->cancelTasks(); };
        // Old versions are pruned at each start.
        pruneOldVersionsIfManaged(environment.executable, *runtime.logger);
    }
    // Whether any microphone is there (the start's warning) is the hotkeys' first answer, asked in the background
    // since they were installed; the rest of the start, which asks the sound server again, waits for it, so a
    // server slow to answer holds neither the icon nor a press of the hotkey.
    services.afterStatusItem = [devices = environment.audioDevices, alerts = environment.alerts,
                                hotkeyObservation](std::function<void()> proceed) {
        // Without hotkeys or a device source the warning runs here, without waiting, and the start
        // proceeds at once.
        if (!hotkeyObservation || !devices) {
            warnIfNoAudioInputDevice(devices.get(), *alerts);
            return proceed();
        }
        // Otherwise the start waits for the hotkeys' background microphone answer and proceeds
        // from its callback.
        hotkeyObservation->host().askMicrophone([alerts, proceed](MicrophoneAccess access) {
            warnIfNoMicrophone(access, *alerts);
            proceed();
        });
    };
    // StatusApp takes the services by move; the shell slot is filled right after, so every closure
    // that checks it starts acting from here.
    runtime.app = std::make_unique<StatusApp>(std::move(services));
    *shell = runtime.app.get();
    // The capture ends before the application object (runtime destruction order), so queued levels die with it.
    if (runtime.pipeline) bindAudioLevels(*runtime.pipeline->capture, runtime.app.get(), hud);
    // With hotkeys, interruptions go to the observation rather than straight to the coordinator.
    if (hotkeyObservation) {
        // Through the hotkeys, so the still-held hotkey's release is swallowed too. The capture ends before the
        // application object and its hotkeys (runtime destruction order).
        runtime.pipeline->capture->onCaptureInterrupted = [hotkeyObservation](const std::string& message) {
            // Called from the capture's own thread; the observation decides where the work runs.
            hotkeyObservation->captureInterrupted(message);
        };
    } else if (runtime.pipeline) {
        // The capture reports an interruption on its own event thread; the coordinator's entry reaches back into
        // the capture and raises the shell's callbacks, so it runs on the GUI thread. A call still queued when
        // the application object goes is dropped with it (the pipeline ends first, with no event loop between).
        auto* coordinator = runtime.pipeline->coordinator.get();
        // Captures raw pointers to the app and coordinator, both owned by the runtime.
        runtime.pipeline->capture->onCaptureInterrupted = [app = runtime.app.get(),
                                                           coordinator](const std::string& message) {
            // A queued connection posts the call to the thread of app, the GUI thread.
            QMetaObject::invokeMethod(
                app, [coordinator, message] { coordinator->interruptRecording(message); }, Qt::QueuedConnection);
        };
    }
    return runtime;
}

namespace {

// The most the exit waits for a clipboard manager; the timeout warning states it as 2000 ms.
constexpr auto kClipboardHandOverLimit = std::chrono::seconds(2);

// The clipboard Quillora holds (the user's, put back after a paste) would end with the process: a clipboard
// manager, where one runs, keeps it.
void handClipboardToManager(QuilloraRuntime& runtime) {
    // Nothing to hand over without delivery; the logger is needed because every outcome but
    // notOwning is logged.
    if (!runtime.pipeline || !runtime.pipeline->delivery || !runtime.logger) return;
    using HandOver = linux::XcbClipboard::HandOver;
    auto& logger = *runtime.logger;
    // Blocks for up to the limit; notOwning means Quillora holds no clipboard, so nothing is
    // logged.
    switch (runtime.pipeline->delivery->clipboard.handOverToClipboardManager(kClipboardHandOverLimit)) {
    case HandOver::notOwning: return;
    case HandOver::saved: logger.info("Clipboard handed to the clipboard manager."); return;
    case HandOver::noManager:
        logger.warn("No clipboard manager is running; the clipboard Quillora holds is lost when it exits.");
        return;
    case HandOver::refused: logger.warn("The clipboard manager did not keep the clipboard."); return;
    case HandOver::timedOut:
        logger.warn("The clipboard manager did not take the clipboard within " +
                    std::to_string(std::chrono::milliseconds(kClipboardHandOverLimit).count()) + " ms.");
        return;
    }
}

} // namespace

// Returns the exit code: 0 after a normal run, a signal during the start or a forwarded launch; 1
// when the start fails, the running instance cannot be reached or there is no X11 session.
int runQuillora(int argc, char** argv) {
    // The program name in argv[0] is left out.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    PathsEnvironment pathsEnvironment;
    QuilloraPaths paths;
    std::unique_ptr<InstanceLock> lock;
    try {
        // First of all: the keys in our environment and memory stay ours.
        linux::denyProcessInspection();
        pathsEnvironment = processPathsEnvironment();
        paths = QuilloraPaths::discover(pathsEnvironment);
        // A lock error that throws ends the start here with 1; a null lock means another instance
        // holds it.
        lock = takeInstanceLock(paths, replacedProcess(arguments));
    } catch (const std::exception& error) {
        std::cerr << "Quillora failed to start: " << error.what() << '\n';
        return 1;
    }

    // Made in both cases: a second launch sends through it, the first listens on it.
    auto mailbox = std::make_shared<linux::UnixSocketInstanceChannel>(paths.localDir / kSocketFileName);
    if (!lock) {
        // A logger of its own, since this launch never builds a runtime.
        QuilloraLogger logger(paths, currentAppVersion());
        logger.info("Another Quillora instance is already running; exiting this launch.");
        // The message is built from this launch's arguments; once delivered within about 3 seconds
        // the launch exits with 0.
        if (sendToRunningInstance(*mailbox, forwardedLaunchMessage(arguments))) return 0;
        logger.warn("The running Quillora instance could not be reached; its URL actions were not forwarded.");
        std::cerr << "Quillora is already running, but it could not be reached: this launch's request was not "
                     "delivered. Quit Quillora (or end its process) and start it again.\n";
        return 1;
    }
    // Listening from here on: a later launch that arrives during the start-up questions is held until the
    // runtime takes it.
    auto channel = std::make_shared<BufferedInstanceChannel>(mailbox);
    try {
        channel->listenEarly();
    } catch (const std::exception&) {
        // The runtime tries again when it starts, and logs what fails.
    }

    // Held until the application has its own connection (a fresh server would otherwise reset in between).
    auto session = checkX11Session();
    // Without a usable display the start ends before Qt is created.
    if (const auto& problem = session.problem) {
        std::cerr << "Quillora needs an X11 session: " << *problem
                  << ". Start it from an X11 desktop session (DISPLAY must name a reachable X server).\n";
        return 1;
    }

    // From here on a termination signal waits for the runtime and ends it with the cleanup.
    TerminationSignals::install();
    QApplication application(argc, argv);
    QApplication::setApplicationName("Quillora");
    QApplication::setDesktopFileName("quillora");
    // Quillora lives in the status area, so closing its last window must not quit it.
    QApplication::setQuitOnLastWindowClosed(false);
    session.connection.reset();
    applyDarkApplicationStyle(application);

    TerminationSignals terminationSignals; // outlives the runtime, so a late signal cannot cut its teardown
    QuilloraRuntime runtime;
    try {
        RuntimeEnvironment environment;
        environment.variables = processEnvironment();
        environment.configBase = pathsEnvironment.configBase;
        // Falls back to the source tree's resources folder; the problem is logged once the runtime
        // has a logger.
        environment.resourceDir = pathsEnvironment.resourceDir.value_or(std::filesystem::path(kSourceResourcesFolder));
        // The running executable's path, read from /proc.
        environment.executable = std::filesystem::read_symlink("/proc/self/exe");
        environment.alerts = std::make_shared<QtAlertPresenter>();
        environment.secretStore = std::make_shared<linux::LibsecretSecretStore>();
        // One sound server object serves as device source, audio input and audio output.
        auto soundServer = std::make_shared<PulseAudio>();
        environment.audioDevices = std::make_shared<SoundServerDeviceSource>(soundServer);
        environment.audioInput = soundServer;
        environment.audioOutput = soundServer;
        environment.instanceChannel = channel;
        environment.notifier = std::make_shared<linux::FreedesktopNotifier>();
        environment.loginItem = std::make_shared<linux::XdgAutostartLoginItem>(
            linux::autostartFolder(pathsEnvironment.configBase), stableProgramPath(environment.executable),
            linux::XdgAutostartLoginItem::Icon{environment.resourceDir / "icons" / "quillora.svg",
                                               linux::userScalableIconFolder(environment.variables)});
        runtime = makeRuntime(paths, std::move(environment));
    } catch (const std::exception& error) {
        std::cerr << "Quillora failed to start: " << error.what() << '\n';
        return 1;
    }
    // Logged only now, since the runtime's logger did not exist when the paths were found.
    if (!pathsEnvironment.resourceDir) runtime.logger->warn(pathsEnvironment.resourceDirProblem);

    StatusApp& app = *runtime.app;
    bool signalNoted = false;
    // std::exchange lets only the first signal note a termination reason; later ones change
    // nothing.
    const auto noteSignal = [&app, &signalNoted](int number) {
        if (!std::exchange(signalNoted, true))
            app.noteTerminationReason("signal " + TerminationSignals::signalName(number));
    };
    // A signal that arrived during the start: clean up and exit without entering the event loop.
    if (TerminationSignals::received()) {
        noteSignal(TerminationSignals::receivedSignal());
        app.performTerminationCleanup();
        handClipboardToManager(runtime);
        return 0;
    }
    // Each later signal is routed through noteSignal on the StatusApp.
    QObject::connect(&terminationSignals, &TerminationSignals::arrived, &app, noteSignal);
    // Cleanup is tied to aboutToQuit and is called once more after the loop returns.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &app, [&app] { app.performTerminationCleanup(); });
    app.startRuntime();

    // Only arguments isForwardableURL accepts are opened; with none, openURLs is not called.
    std::vector<std::string> urls;
    for (const auto& argument : arguments)
        if (isForwardableURL(argument)) urls.push_back(argument);
    if (!urls.empty()) app.openURLs(urls);

    // A signal from before the event loop is still in the pipe and ends the loop at once; one that a question
    // during the start consumed is only in the flag.
    if (!TerminationSignals::received())
        application.exec();
    else
        noteSignal(TerminationSignals::receivedSignal());
    // Cleanup, then the clipboard hand-over, both while the runtime still exists, since the
    // hand-over uses its delivery and logger.
    app.performTerminationCleanup();
    handClipboardToManager(runtime);
    return 0;
}

} // namespace quillora
