/*
 * Runs the tray-resident application. It owns the tray icon and its menu, and turns
 * recording-state callbacks from the coordinator into HUD changes and alerts. It also watches
 * key-observation permissions and audio devices, and routes URLs forwarded by later launches. Each
 * callback from the coordinator, the instance channel and the device observer is requeued onto
 * this object's thread, so state changes run on the event loop in the order they were posted.
 * Start-up is split in three: startRuntime installs hooks and the icon, then
 * completeRuntimeInitialization and finishRuntimeInitialization run on later turns of the event
 * loop. performTerminationCleanup stops observers and cancels work, and its flag also stops
 * initialization steps that are still queued.
 */
#include "app/tray/status_app.h"

#include "account/student_account_server.h"
#include "account/window/student_account_entry_button.h"
#include "app/instance_forwarding.h"
#include "app/quillora_url_action.h"
#include "app/tray/main_menu.h"
#include "config/history_records.h"
#include "health/missing_required_settings.h"
#include "prompts/prompt_credential_operations.h"
#include "prompts/user_prompt_document_parser.h"
#include "ui/application_menu.h"
#include "ui/frame_settings_file.h"
#include "ui/window_frames.h"
#include "util/atomic_file.h"
#include "util/json_reading.h"
#include "util/text.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMetaObject>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <exception>

namespace quillora {
namespace {

// Together with the lifetime below, the watch polls twice a second and gives up after a minute, so
// at most about 120 polls run.
constexpr auto kPermissionWatchInterval = std::chrono::milliseconds(500);
constexpr auto kPermissionWatchLifetime = std::chrono::seconds(60);
// Compared by value in clearAudioInputDeviceIssueMessageIfNeeded. A device refresh therefore
// clears only this issue, never an error message set elsewhere.
constexpr const char* kNoMicrophoneMessage = "目前無麥克風可用。";

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::string describe(const std::exception& error) { return error.what(); }

// A prompt document, within the prompts' bound.
std::string readTextOrEmpty(const std::filesystem::path& path) {
    try {
        // Any read failure, including a file over the bound, yields an empty string. Callers then
        // parse that instead of failing.
        return readFile(path, kMaxPromptDocumentBytes);
    } catch (const std::exception&) {
        return {};
    }
}

// The plain-text form of a menu title: "&" would otherwise mark a mnemonic.
QString menuText(const std::string& text) { return qs(text).replace('&', "&&"); }

} // namespace

StatusApp::StatusApp(StatusAppServices services, QObject* parent) : QObject(parent), services_(std::move(services)) {
    // Absent HUD and key-observation services are replaced with default objects, so the rest of
    // the class calls them without checks. Other services, such as windows, coordinator, prompts,
    // alerts and logger, are used without checks and must be supplied.
    if (!services_.hud) services_.hud = std::make_shared<InvisibleRecordingHud>();
    if (!services_.keyObservation) services_.keyObservation = std::make_shared<AbsentKeyObservation>();
}

// The channel and device observer, whose callbacks capture this, are stopped here too, in case
// performTerminationCleanup never ran.
StatusApp::~StatusApp() {
    if (services_.instanceChannel) services_.instanceChannel->stop();
    if (services_.audioDevices) services_.audioDevices->stopObserving();
}

// ---- Start ----

void StatusApp::startRuntime() {
    // A second call returns at once. Otherwise the callbacks, shortcut filter, menu bar and icon
    // would all be installed twice.
    if (didStartRuntime_) return;
    didStartRuntime_ = true;
    // The app lives in the tray, so closing its last window must not end the event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    // Other windows open the account window through their entry buttons.
    QPointer<StatusApp> opener(this);
    // The opener holds a QPointer. A call made after this object is gone then does nothing.
    StudentAccountEntryButton::installOpener([opener] {
        if (opener) opener->openStudentAccountWindow();
    });

    RecordingCoordinatorPort::Callbacks callbacks;
    // Each callback captures the raw this pointer and posts its work with a queued invocation on
    // this object. Qt drops such calls if the object is destroyed first, and state changes reach
    // apply in the order they were posted.
    callbacks.onStateChanged = [this](RecordingState state, std::optional<std::string> message) {
        QMetaObject::invokeMethod(this, [this, state, message] { apply(state, message); }, Qt::QueuedConnection);
    };
    callbacks.onRealtimeConnectionDegraded = [this](bool degraded) {
        QMetaObject::invokeMethod(
            this,
            [this, degraded] {
                // The degraded marker shows only while the HUD is recording. A report that arrives
                // after recording ended clears the marker instead.
                const bool recording = services_.hud->mode() == RecordingHud::Mode::recording;
                services_.hud->setConnectionDegraded(recording && degraded);
            },
            Qt::QueuedConnection);
    };
    // The notice is stored, not shown. apply shows it at the next idle state and clears it on
    // every state change.
    callbacks.onEmptyTranscription = [this](EmptyTranscriptionReason reason) {
        QMetaObject::invokeMethod(
            this, [this, reason] { pendingEmptyTranscriptionNotice_ = emptyTranscriptionNotice(reason); },
            Qt::QueuedConnection);
    };
    callbacks.onTranscriptionCompleted = [this](std::string text, bool live) {
        QMetaObject::invokeMethod(
            this,
            [this, text, live] {
                // Live text updates the running realtime view, while final text replaces the HUD
                // content with the transcription.
                if (live) services_.hud->updateRealtimeTranscription(text);
                else services_.hud->showTranscription(text);
            },
            Qt::QueuedConnection);
    };
    callbacks.onCorrectionCompleted = [this](HUDCompletionContext context) {
        QMetaObject::invokeMethod(
            this,
            [this, context] {
                // A completed correction drops the missing-setup line from the tooltip.
                if (setupNotice_) {
                    setupNotice_.reset();
                    updateStatusPresentation();
                }
                // Only non-blank output replaces the last pasteable text. A whitespace-only result
                // keeps the previous text.
                if (!trimmed(context.outputText).empty()) lastPasteableCorrectionText_ = context.outputText;
                if (context.dismissesHUD) {
                    services_.hud->hide();
                } else {
                    services_.hud->setRatingDisabled(context.ratingDisabled);
                    services_.hud->showCorrectedText(context);
                }
            },
            Qt::QueuedConnection);
    };
    callbacks.onLocalAssistPreview = [this](const std::string& text, LocalAssistPreviewKind kind) {
        QMetaObject::invokeMethod(
            this, [this, text, kind] { services_.hud->showLocalAssistPreview(text, kind); }, Qt::QueuedConnection);
    };
    // The callbacks are set before the instance channel and the hotkeys start, so the first state
    // change already finds its handlers.
    services_.coordinator->setCallbacks(std::move(callbacks));

    if (services_.instanceChannel) {
        try {
            // A failure to listen is logged and start-up continues. URLs forwarded by later
            // launches then never reach this instance.
            services_.instanceChannel->listen([this](std::string message) {
                QMetaObject::invokeMethod(this, [this, message] { handleInstanceMessage(message); },
                                          Qt::QueuedConnection);
            });
        } catch (const std::exception& error) {
            services_.logger->error("Unable to receive URL actions from later launches. error=" + describe(error));
        }
    }

    // The menu bar and the shortcut filter look up windows at the moment of each call, so a
    // history host installed later is still used.
    installApplicationMenu({[this] { services_.windows->showHistory(); }, [] { QCoreApplication::quit(); }}, this);
    // The filter is parented to this object, so it is deleted with the app. Installed on qApp, it
    // sees key presses for every widget.
    qApp->installEventFilter(new MainMenuShortcuts([this] { services_.windows->showHistory(); }, this));
    // Making the account reads its session from the secret store (a round trip to the session bus), and its
    // first synchronisation runs in the background anyway: both wait until the tray icon is up.
    QMetaObject::invokeMethod(this, [this] { studentAccount().start(); }, Qt::QueuedConnection);

    // The hotkeys are live before the icon shows (installing them is a few requests to the X server); a missing
    // permission's guidance waits for the assistant's decision below.
    installEventTapIfPermitted(false);
    installRuntimeStatusItem();
    // Everything else waits until the icon is up: the assistant, the sound server's answers, the settings and the
    // key store. One turn of the event loop hands the icon to the tray host first.
    QMetaObject::invokeMethod(
        this, [this] { completeRuntimeInitialization(); }, Qt::QueuedConnection);
}

void StatusApp::completeRuntimeInitialization() {
    // cleanupDone_ keeps initialization that was queued before quitting from running on an app
    // that is shutting down.
    if (runtimeInitializationStarted_ || cleanupDone_)
        return;
    runtimeInitializationStarted_ = true;

    // The history scan reads every run's entry; a result that arrives before it ran is newer and stays.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!lastPasteableCorrectionText_) restoreLastPasteableCorrectionTextFromHistory();
        },
        Qt::QueuedConnection);
    // Without an afterStatusItem hook, initialization finishes right away. Otherwise the hook
    // decides when, and the QPointer makes a late call do nothing if the app is already gone.
    if (!services_.afterStatusItem)
        return finishRuntimeInitialization();
    services_.afterStatusItem([app = QPointer<StatusApp>(this)] {
        if (app)
            app->finishRuntimeInitialization();
    });
}

void StatusApp::finishRuntimeInitialization() {
    if (runtimeInitializationCompleted_ || cleanupDone_)
        return;
    runtimeInitializationCompleted_ = true;
    // If the assistant opens, it takes over three things skipped below: permission guidance, the
    // prompt credential assistant and the missing-setup notice.
    bool onboardingOpened = false;
    try {
        // An empty step means no onboarding is due, so showOnboarding is not called.
        const std::string step = services_.windows->dueOnboardingStep();
        if (!step.empty()) onboardingOpened = services_.windows->showOnboarding(step);
    } catch (const std::exception& error) {
        // An onboarding failure is logged, and start-up continues as if no assistant had opened.
        services_.logger->error(std::string("Failed to evaluate onboarding requirements. ") + error.what());
    }
    // Installed before the icon when permitted; otherwise the guidance, unless the assistant took over.
    if (!services_.keyObservation->isInstalled())
        installEventTapIfPermitted(!onboardingOpened);
    if (!onboardingOpened)
        openPromptCredentialAssistantIfNeeded();
    installAudioDeviceObservers();
    // Runs once at start-up with the source "startup", so a missing microphone already shows in
    // the icon before any device change is reported.
    refreshAudioInputSelection("startup");
    if (!onboardingOpened)
        noteMissingSetup();
    // The argument false marks this as the start-up check; the menu's update command passes true.
    if (services_.startUpdateCheck)
        services_.startUpdateCheck(false);
}

void StatusApp::installRuntimeStatusItem() {
    // The icon and its activation handler are created only once. Later calls only refresh the icon
    // image, rebuild the menu and show it again.
    if (!trayIcon_) {
        trayIcon_ = new QSystemTrayIcon(this);
        connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // A left click opens the menu too, as a status item does.
            if (reason == QSystemTrayIcon::Trigger && statusMenu_) statusMenu_->popup(QCursor::pos());
        });
    }
    updateStatusPresentation();
    rebuildMenu();
    trayIcon_->show();
    // The signal and the log line follow only when the icon reports itself visible after show.
    if (trayIcon_->isVisible()) {
        services_.logger->info("Status item installed.");
        emit trayIconShown();
    }
}

// ---- State changes ----

StatusApp::EffectiveSettings StatusApp::loadEffectiveSettings() const {
    // Three results are built. plain is the config as loaded, prompt holds the selected prompt's
    // overrides, and effective is the config with those overrides applied. Each step catches its
    // own failure. A broken prompt still leaves effective equal to plain, while a broken config
    // leaves both plain and effective empty.
    EffectiveSettings settings;
    try {
        settings.plain = services_.loadConfig();
    } catch (const std::exception&) {
    }
    try {
        services_.prompts->ensureDefaults();
        const auto loaded = parseUserPromptDocument(readTextOrEmpty(services_.prompts->selectedPromptPath()));
        settings.prompt = loaded.overrides;
    } catch (const std::exception&) {
    }
    if (settings.plain) {
        settings.effective = settings.plain;
        if (settings.prompt) {
            try {
                AppConfig config = *settings.plain;
                // The resolver returns an empty string for every name, so applying the overrides
                // never touches the secret store.
                settings.prompt->apply(config, [this](const std::string& name) -> std::optional<std::string> {
                    // Only switches are read from the result; a key is never needed here.
                    (void)name;
                    return std::string();
                });
                settings.effective = std::move(config);
            } catch (const std::exception&) {
            }
        }
    }
    return settings;
}

void StatusApp::apply(RecordingState state, const std::optional<std::string>& message) {
    // previous is read before both fields are overwritten. currentState_ drives the tooltip, and
    // previousState_ is the previous state at the next call.
    const RecordingState previous = previousState_;
    currentState_ = state;
    previousState_ = state;

    // Settings are reloaded from disk on every state change, so an edit takes effect at the next
    // recording without a restart.
    const EffectiveSettings settings = loadEffectiveSettings();
    const std::int64_t previewMs = settings.effective ? settings.effective->outputPreviewDisplayMs : 3000;
    // Example: a preview time of 0 still gives a notice of 3000 ms. showCompleted, however,
    // receives the raw value of 0.
    const std::int64_t noticeMs = previewMs >= 1 ? previewMs : 3000;
    std::optional<std::string> notice;
    // Only an idle state picks up the pending empty-transcription notice. The reset below drops it
    // on every change, so it cannot carry over into a later run.
    if (state == RecordingState::idle) notice = pendingEmptyTranscriptionNotice_;
    pendingEmptyTranscriptionNotice_.reset();

    if (previous == RecordingState::recording) {
        // The stop tone plays on every change out of recording, whether to transcribing, idle or
        // error. It stays silent if either the plain config or the prompt turns it off.
        const bool toneOff = (settings.plain && settings.plain->recordingTone.disabled) ||
                             (settings.prompt && settings.prompt->disableRecordingTone);
        if (!toneOff && services_.playStopTone) services_.playStopTone();
    }
    const bool ratingDisabled = settings.effective && settings.effective->rating.disabled;
    auto& hud = *services_.hud;

    if (previous == RecordingState::recording) {
        if (state == RecordingState::transcribing) {
            // A recording that streams in realtime hides the HUD instead of switching to the
            // transcribing view.
            if (activeRecordingUsesRealtimeStreaming_) {
                hud.hide();
            } else {
                hud.setRatingDisabled(ratingDisabled);
                hud.showTranscribing();
            }
        } else {
            activeRecordingUsesRealtimeStreaming_ = false;
            hud.hide();
        }
    } else if (state == RecordingState::recording) {
        const auto& config = settings.effective;
        // Example: realtime on, AI prompt off and streaming output on gives true. Turning the AI
        // prompt on gives false, whatever the other two settings are.
        activeRecordingUsesRealtimeStreaming_ = config && config->transcription.realtime.enabled &&
                                                !config->aiPrompt.enabled && config->aiPrompt.enableStreamingOutput;
        hud.setRatingDisabled(ratingDisabled);
        std::string promptName = "主提示詞";
        // The last selected option gives the name. With none selected, the HUD keeps the fixed
        // label set above.
        for (const auto& option : services_.prompts->promptOptions())
            if (option.selected) promptName = option.displayName;
        hud.show(promptName);
    } else if (previous == RecordingState::transcribing && state == RecordingState::idle) {
        if (notice) hud.showNotice(*notice, noticeMs);
        else if (activeRecordingUsesRealtimeStreaming_) hud.hide();
        else hud.showCompleted(previewMs);
        activeRecordingUsesRealtimeStreaming_ = false;
    } else if (state == RecordingState::idle) {
        activeRecordingUsesRealtimeStreaming_ = false;
        if (notice) hud.showNotice(*notice, noticeMs);
        else hud.hide();
    } else if (state == RecordingState::error) {
        activeRecordingUsesRealtimeStreaming_ = false;
        hud.hide();
    }

    // Any non-error state clears the operation issue, including a no-microphone issue set by a
    // device refresh.
    if (state != RecordingState::error) {
        operationIssueMessage_.reset();
        updateStatusPresentation();
        rebuildMenu();
        return;
    }

    // An error without text still shows in the icon and tooltip, but it raises no alert.
    operationIssueMessage_ = message ? *message : std::string(kUnspecifiedErrorMessage);
    updateStatusPresentation();
    if (message) {
        // Errors are routed in order. A permission error opens guidance first. If not, the
        // credential handler may claim the message. If it does not, correction and transcription
        // failures go to the prompt editor. Everything else gets a plain alert, and so does a
        // failure to open the editor.
        if (const auto kind = permissionGuidanceKind(*message)) {
            showPermissionGuidance(*kind, *message);
        } else if (services_.handleCredentialIssue && services_.handleCredentialIssue(*message)) {
        } else if (isPromptCorrectionFailureMessage(*message) || isTranscriptionFailureMessage(*message)) {
            if (!showErrorInPromptEditor(*message, isPromptCorrectionFailureMessage(*message)))
                services_.alerts->show({"Quillora error", *message, {"OK"}});
        } else {
            services_.alerts->show({"Quillora error", *message, {"OK"}});
        }
    }
    rebuildMenu();
}

// ---- Tray icon and menu ----

QIcon StatusApp::icon(StatusIconKind kind) {
    // Icons are cached by kind on first use. Each kind keeps the light or dark variant chosen when
    // it was first loaded.
    if (auto found = icons_.find(kind); found != icons_.end()) return found->second;
    const char* name = kind == StatusIconKind::idle        ? "tray-idle"
                       : kind == StatusIconKind::recording ? "tray-recording"
                       : kind == StatusIconKind::transcribing ? "tray-transcribing"
                                                              : "tray-error";
    // Light glyphs on a dark panel, dark glyphs on a light one.
    const bool darkPanel = QApplication::palette().color(QPalette::Window).lightness() < 128;
    const auto file = services_.iconFolder / (std::string(name) + (darkPanel ? "-dark.svg" : ".svg"));
    QIcon loaded(qs(file.string()));
    icons_[kind] = loaded;
    return loaded;
}

void StatusApp::updateStatusPresentation() {
    if (!trayIcon_) return;
    // The tooltip text comes from the state together with the permission and operation issues. The
    // setup note, when present, is added as a second line.
    const auto presentation = statusPresentation(currentState_, permissionIssueMessage_, operationIssueMessage_);
    trayIcon_->setIcon(icon(presentation.icon));
    // Tooltips are rich text when they look like markup; escaping keeps outside text plain.
    const auto tooltip = setupNotice_ ? presentation.tooltip + "\n" + *setupNotice_ : presentation.tooltip;
    // Escaping happens before newlines become <br>. The two-line layout is kept, while text from
    // error messages is never read as markup.
    trayIcon_->setToolTip(qs(tooltip).toHtmlEscaped().replace('\n', "<br>"));
}

std::vector<MenuItemModel> StatusApp::statusMenuModel() const {
    StatusMenuInputs inputs;
    inputs.appTitle = services_.appTitle;
    inputs.permissionIssue = permissionIssueMessage_;
    inputs.operationIssue = operationIssueMessage_;
    inputs.selectedPromptPath = services_.prompts->selectedPromptPath();
    inputs.mainPromptPath = services_.paths.userPrompt;
    inputs.promptOptions = services_.prompts->promptOptions();
    // An absent callback counts as false.
    inputs.hasRecoverableClipboard = services_.hasRecoverableClipboard && services_.hasRecoverableClipboard();
    inputs.loginItemEnabled = services_.loginItem && services_.loginItem->isEnabled();
    return buildStatusMenu(inputs);
}

void StatusApp::rebuildMenu() {
    if (!trayIcon_) return;
    // Each rebuild makes a new menu. The icon is pointed at it before statusMenu_ takes it over,
    // so the old menu is deleted only after it is no longer the icon's menu.
    auto menu = std::make_unique<QMenu>();
    // The menu fills itself again just before each opening. Enabled states and check marks
    // therefore match the moment it opens, not the last rebuild.
    connect(menu.get(), &QMenu::aboutToShow, this, [this, raw = menu.get()] { populateStatusMenu(raw); });
    populateStatusMenu(menu.get());
    trayIcon_->setContextMenu(menu.get());
    statusMenu_ = std::move(menu);
}

void StatusApp::populateStatusMenu(QMenu* menu) {
    // Clearing first keeps repeated openings from stacking duplicate entries.
    menu->clear();
    // fill is a std::function so the lambda can call itself for nested submenus.
    const std::function<void(QMenu*, const std::vector<MenuItemModel>&)> fill =
        [&](QMenu* target, const std::vector<MenuItemModel>& items) {
            for (const auto& item : items) {
                if (item.separator) {
                    target->addSeparator();
                    continue;
                }
                if (item.submenu) {
                    QMenu* sub = target->addMenu(menuText(item.title));
                    sub->setEnabled(item.enabled);
                    fill(sub, *item.submenu);
                    continue;
                }
                QAction* action = target->addAction(menuText(item.title));
                action->setEnabled(item.enabled);
                // Only prompt choices and the login-item toggle show a check mark.
                if (item.command == MenuCommand::selectPrompt || item.command == MenuCommand::toggleLoginItem) {
                    action->setCheckable(true);
                    action->setChecked(item.checked);
                }
                // Example: a key of "H" becomes the Ctrl+H shortcut shown beside the item.
                if (!item.key.empty()) action->setShortcut(QKeySequence(qs("Ctrl+" + item.key)));
                if (item.command != MenuCommand::none) {
                    // The command and path are copied into the connection, because the model
                    // vector that holds the item is gone once fill returns.
                    const auto command = item.command;
                    const auto path = item.promptPath;
                    connect(action, &QAction::triggered, this, [this, command, path] {
                        // After the menu has closed, so a window it opens is not covered by it.
                        QMetaObject::invokeMethod(this, [this, command, path] { runMenuCommand(command, path); },
                                                  Qt::QueuedConnection);
                    });
                }
            }
        };
    fill(menu, statusMenuModel());
}

void StatusApp::runMenuCommand(MenuCommand command, const std::filesystem::path& promptPath) {
    auto& windows = *services_.windows;
    switch (command) {
    case MenuCommand::none: break;
    case MenuCommand::openAccessibilityGuidance:
    case MenuCommand::openInputMonitoringGuidance:
    case MenuCommand::openMicrophoneGuidance: {
        const auto kind = command == MenuCommand::openAccessibilityGuidance ? PermissionGuidanceKind::accessibility
                          : command == MenuCommand::openInputMonitoringGuidance
                              ? PermissionGuidanceKind::inputMonitoring
                              : PermissionGuidanceKind::microphone;
        // The watch starts before any panel or alert appears. A permission granted while it is
        // open is then picked up within half a second.
        startPermissionWatch();
        // A permission panel that opens replaces the text alert.
        if (services_.showPermissionPanel && services_.showPermissionPanel(kind)) break;
        const auto texts = permissionGuidanceTexts(kind);
        services_.alerts->show({std::string(texts.alertTitle), std::string(texts.guidance), {"OK"}});
        break;
    }
    case MenuCommand::openSelectedPromptEditor: openSelectedPromptEditorFocused(false, true); break;
    case MenuCommand::selectPrompt: selectPrompt(promptPath); break;
    case MenuCommand::openHistory: windows.showHistory(); break;
    case MenuCommand::recoverClipboard:
        try {
            if (services_.recoverClipboard) services_.recoverClipboard();
        } catch (const std::exception& error) {
            services_.logger->error("Clipboard recovery failed. error=" + describe(error));
            services_.alerts->show({"剪貼簿尚未還原", describe(error), {"OK"}});
        }
        // The menu is rebuilt whether recovery succeeded or not, so the recover item matches the
        // clipboard's current state.
        rebuildMenu();
        break;
    case MenuCommand::openStudentAccount: openStudentAccountWindow(); break;
    case MenuCommand::openPreferences: windows.showPreferences(); break;
    case MenuCommand::toggleLoginItem: toggleLoginItem(); break;
    case MenuCommand::testConnection: windows.openConnectionTest(); break;
    case MenuCommand::openConfigFolder: openConfigFolder(); break;
    case MenuCommand::openOnboarding: windows.showOnboarding(""); break;
    case MenuCommand::checkForUpdates:
        if (services_.startUpdateCheck) services_.startUpdateCheck(true);
        break;
    case MenuCommand::restart: relaunch("menu bar 重新啟動"); break;
    case MenuCommand::quit: quit(); break;
    }
}

void StatusApp::selectPrompt(const std::filesystem::path& path) {
    // The previous selection is captured before the switch, so the credential assistant can roll
    // back to it if the new prompt lacks a key.
    const auto previous = selectedPromptOption();
    for (const auto& option : services_.prompts->promptOptions()) {
        // A path that matches no option does nothing at all.
        if (option.path != path) continue;
        try {
            services_.prompts->selectPrompt(option);
            services_.logger->info("User prompt selected. source=menu, name=" + option.displayName +
                                   ", path=" + option.path.string());
        } catch (const std::exception& error) {
            // A failed switch becomes an error state, which apply then shows through its alert
            // routing.
            services_.coordinator->transition(RecordingState::error, describe(error));
            return;
        }
        openPromptCredentialAssistantIfNeeded(previous);
        rebuildMenu();
        return;
    }
}

// ---- System actions ----

void StatusApp::toggleLoginItem() {
    if (!services_.loginItem) return;
    try {
        // On failure the menu is not rebuilt, so the check mark keeps its old state.
        services_.loginItem->setEnabled(!services_.loginItem->isEnabled());
        rebuildMenu();
    } catch (const std::exception& error) {
        services_.alerts->show({"Quillora 登入時啟動", describe(error), {"OK"}});
    }
}

// Said once a start, in a notification and in the tooltip: a first start without a service or key otherwise shows
// nothing but the icon.
void StatusApp::noteMissingSetup() {
    // Without a setup checker, nothing is checked.
    if (!services_.missingSetup) return;
    std::vector<std::string> missing;
    try {
        missing = services_.missingSetup();
    } catch (const std::exception& error) {
        services_.logger->warn("Setup check skipped; the settings cannot be read. error=" + describe(error));
        return;
    }
    // A complete setup sets no note and sends no notification.
    if (missing.empty()) return;
    const auto notice = missingSetupNotice(missing, services_.paths.localSettings);
    std::string list;
    // Example: missing items {"A", "B"} are logged as missing=A, B.
    for (const auto& item : missing) list += (list.empty() ? "" : ", ") + item;
    services_.logger->warn("Setup is incomplete. missing=" + list);
    // The note stays in the tooltip until a correction completes.
    setupNotice_ = notice.tooltip;
    updateStatusPresentation();
    if (!services_.notifier) return;
    try {
        services_.notifier->notify({"Quillora 尚未設定", notice.notification, "quillora-setup-missing"});
    } catch (const std::exception& error) {
        services_.logger->warn("Setup notification failed. error=" + describe(error));
    }
}

void StatusApp::openConfigFolder() {
    if (!services_.openFolder) return;
    const auto folder = services_.paths.localDir;
    // The folder opens on a jthread, so a slow file-manager start does not block the event loop.
    // Assigning a new jthread first joins the previous one. Destroying this object joins the last
    // one.
    folderOpening_ = std::jthread([this, open = services_.openFolder, folder] {
        try {
            open(folder);
        } catch (const std::exception& error) {
            const std::string text = "Quillora 無法打開設定資料夾，請在檔案管理員中自行開啟：\n" + folder.string() +
                                     "\n\n" + describe(error);
            // A failure comes back to the main thread through a queued call, and only there is the
            // alert shown.
            QMetaObject::invokeMethod(
                this, [this, text] { services_.alerts->show({"無法打開設定資料夾", text, {"OK"}}); },
                Qt::QueuedConnection);
        }
    });
}

void StatusApp::relaunch(const std::string& reason) {
    try {
        // A missing launcher counts as a failure. The app then stays running and shows the error,
        // instead of quitting with nothing to replace it.
        if (!services_.startReplacementInstance) throw std::runtime_error("no program to start");
        services_.startReplacementInstance();
    } catch (const std::exception& error) {
        const std::string message = "重新啟動 Quillora 失敗：" + describe(error);
        services_.logger->error(message);
        services_.coordinator->transition(RecordingState::error, message);
        return;
    }
    // The reason is noted only after the replacement has started.
    noteTerminationReason(reason);
    QCoreApplication::quit();
}

void StatusApp::quit() {
    noteTerminationReason("menu bar 結束");
    QCoreApplication::quit();
}

void StatusApp::noteTerminationReason(const std::string& reason) {
    // Stored for performTerminationCleanup, which logs the reason and passes it to the
    // coordinator's cancel.
    terminationReason_ = reason;
    services_.logger->info("Application termination requested. reason=" + reason);
}

void StatusApp::performTerminationCleanup() {
    // Runs at most once. The same flag also stops later initialization steps.
    if (cleanupDone_) return;
    cleanupDone_ = true;
    services_.logger->info("Application shutdown cleanup starting. reason=" + terminationReason_);
    // The clipboard restore runs first, while the other services are still active. A failure is
    // only logged, so the rest of the shutdown still runs.
    if (services_.flushPendingClipboardRestore) {
        try {
            services_.flushPendingClipboardRestore();
        } catch (const std::exception& error) {
            services_.logger->warn("Pending clipboard restore failed at shutdown. error=" + describe(error));
        }
    }
    if (services_.instanceChannel) services_.instanceChannel->stop();
    stopPermissionWatch();
    if (services_.audioDevices) services_.audioDevices->stopObserving();
    audioDeviceObserversInstalled_ = false;
    services_.keyObservation->uninstall();
    services_.coordinator->cancelForTermination(terminationReason_);
    if (studentAccount_) studentAccount_->cancelOperation();
    if (services_.cancelUpdateTasks) services_.cancelUpdateTasks();
    services_.logger->info("Application shutdown cleanup completed. reason=" + terminationReason_);
}

// ---- URL actions ----

void StatusApp::openAction(int raw) {
    // An integer outside the enumerators matches no case and does nothing.
    switch (static_cast<QuilloraURLAction>(raw)) {
    case QuilloraURLAction::editPrompt: openSelectedPromptEditorFocused(false, true); break;
    case QuilloraURLAction::history: services_.windows->showHistory(); break;
    case QuilloraURLAction::preference: services_.windows->showPreferences(); break;
    }
}

void StatusApp::openURLs(const std::vector<std::string>& urls) {
    for (const auto& url : urls) {
        // A sign-in callback is the account's, whatever it looks like otherwise.
        if (const auto outcome = studentAccount().handleLoginCallback(url)) {
            services_.logger->info(std::string("Student login callback received. outcome=") + outcomeName(*outcome));
            QWidget* window = studentAccount().presentationWindow();
            // The account window is brought forward only if it is already visible.
            if (window && window->isVisible()) presentWindowInForeground(window, true);
            continue;
        }
        if (const auto action = quilloraURLAction(url)) {
            services_.logger->info("URL action received. url=" + loggableURL(url) + ", action=" +
                                   std::string(rawValue(*action)));
            openAction(static_cast<int>(*action));
        } else {
            services_.logger->warn("Unsupported Quillora URL ignored. url=" + loggableURL(url));
        }
    }
}

void StatusApp::handleInstanceMessage(const std::string& message) {
    // A message that carries no accepted URL is logged and dropped.
    const auto urls = acceptedForwardedURLs(message);
    if (urls.empty()) {
        services_.logger->warn("Message from another launch ignored: it carried no Quillora URL.");
        return;
    }
    openURLs(urls);
}

// ---- Permissions ----

void StatusApp::installEventTapIfPermitted(bool showGuidance) {
    // Success clears the permission issue, ends any running watch and refreshes the icon and menu.
    if (services_.keyObservation->installIfPermitted()) {
        permissionIssueMessage_.reset();
        stopPermissionWatch();
        updateStatusPresentation();
        rebuildMenu();
        return;
    }
    // If guidance was not asked for, or no permission checker exists, the failure stays silent.
    if (!showGuidance || !services_.permissions) return;
    // Accessibility is checked first. When both permissions are missing, only its guidance shows
    // this time.
    if (!services_.permissions->accessibilityGranted()) {
        showPermissionGuidance(PermissionGuidanceKind::accessibility,
                               std::string(permissionGuidanceTexts(PermissionGuidanceKind::accessibility).guidance));
    } else if (!services_.permissions->inputMonitoringGranted()) {
        showPermissionGuidance(PermissionGuidanceKind::inputMonitoring,
                               std::string(permissionGuidanceTexts(PermissionGuidanceKind::inputMonitoring).guidance));
    }
}

void StatusApp::showPermissionGuidance(PermissionGuidanceKind kind, const std::string& message) {
    permissionIssueMessage_ = message;
    updateStatusPresentation();
    rebuildMenu();
    // If the assistant opens at the step named after the kind, it takes over, and neither the
    // alert nor the watch starts.
    if (services_.windows->showOnboarding(std::string(permissionGuidanceKindName(kind)))) return;
    startPermissionWatch();
    const auto texts = permissionGuidanceTexts(kind);
    services_.alerts->show({std::string(texts.alertTitle), message, {std::string(texts.openButton), "稍後再說"}},
                           [this](int response) {
                               // Only the first button triggers an immediate check. The watch
                               // keeps polling whatever the answer.
                               if (response == kFirstButtonResponse) pollPermissions();
                           });
}

// Retries the install without guidance.
void StatusApp::onboardingPermissionsReady() { installEventTapIfPermitted(false); }

void StatusApp::onboardingCompleted() {
    // The issue is cleared before the retry. If a permission is still missing, the guidance sets
    // the issue again.
    permissionIssueMessage_.reset();
    installEventTapIfPermitted(true);
    updateStatusPresentation();
    rebuildMenu();
}

void StatusApp::relaunchForOnboarding() { relaunch("首次設定精靈重新啟動以套用權限"); }

void StatusApp::startPermissionWatch() {
    // At most one watch runs. A second start keeps the first start time, so the 60-second limit
    // counts from the first start.
    if (permissionWatchTimer_) return;
    permissionWatchStartedAt_ = std::chrono::steady_clock::now();
    // The timer is parented to this object. stopPermissionWatch deletes it later instead of at
    // once, because it can be called from within this timer's own timeout.
    permissionWatchTimer_ = new QTimer(this);
    permissionWatchTimer_->setInterval(kPermissionWatchInterval);
    connect(permissionWatchTimer_, &QTimer::timeout, this, [this] { pollPermissions(); });
    permissionWatchTimer_->start();
}

void StatusApp::stopPermissionWatch() {
    if (permissionWatchTimer_) {
        permissionWatchTimer_->stop();
        permissionWatchTimer_->deleteLater();
        permissionWatchTimer_ = nullptr;
    }
    permissionWatchStartedAt_.reset();
}

bool StatusApp::isPermissionWatchRunning() const { return permissionWatchTimer_ != nullptr; }

void StatusApp::pollPermissions() {
    // Example: for a watch started at t=0, the poll at 60.5 s sees more than 60 s have passed and
    // stops without checking.
    if (permissionWatchStartedAt_ &&
        std::chrono::steady_clock::now() - *permissionWatchStartedAt_ > kPermissionWatchLifetime) {
        stopPermissionWatch();
        return;
    }
    if (!services_.permissions) return;
    // The install is retried only when both permissions report as granted.
    if (!services_.permissions->accessibilityGranted() || !services_.permissions->inputMonitoringGranted()) return;
    installEventTapIfPermitted(true);
}

// ---- Audio devices ----

void StatusApp::installAudioDeviceObservers() {
    if (!services_.audioDevices) return;
    // Stopping first keeps repeated installs from registering two observers.
    services_.audioDevices->stopObserving();
    services_.audioDevices->observe([this](std::string source) {
        QMetaObject::invokeMethod(this, [this, source] { refreshAudioInputSelection(source); }, Qt::QueuedConnection);
    });
    audioDeviceObserversInstalled_ = true;
}

void StatusApp::refreshAudioInputSelection(const std::string& source) {
    if (!services_.audioDevices || !services_.audioInputSelection) return;
    const auto devices = services_.audioDevices->devices();
    // An unreadable device list changes nothing: the selection and any issue stay as they were.
    if (!devices) {
        services_.logger->info("Audio input devices refreshed. source=" + source +
                               ", result=unavailable (the audio device list cannot be read)");
        return;
    }
    const auto result = services_.audioInputSelection->refreshForAvailableDevices(*devices);
    // Windows are told about every readable list, even when the result is unchanged.
    services_.windows->audioInputDevicesDidChange();
    services_.logger->info("Audio input devices refreshed. source=" + source + ", result=" + result.description() +
                           ", devices=" + audioInputDevicesLogSummary(*devices));
    using Kind = AudioInputDeviceRefreshResult::Kind;
    switch (result.kind) {
    case Kind::unchanged: clearAudioInputDeviceIssueMessageIfNeeded(); break;
    case Kind::fellBackToSystemDefault:
        clearAudioInputDeviceIssueMessageIfNeeded();
        services_.logger->info("Preferred audio input became unavailable; using system default audio input "
                               "temporarily. preferredDeviceID=" +
                               logSafeAudioDeviceID(result.deviceID));
        break;
    case Kind::restoredPreferredDevice:
        clearAudioInputDeviceIssueMessageIfNeeded();
        services_.logger->info("Preferred audio input became available again; future recordings will use it. "
                               "preferredDeviceID=" +
                               logSafeAudioDeviceID(result.deviceID));
        break;
    case Kind::noAvailableDevices:
        // Set directly, without rebuilding the menu. The next non-error state in apply clears it,
        // as does the next refresh that finds a device.
        operationIssueMessage_ = kNoMicrophoneMessage;
        updateStatusPresentation();
        break;
    }
}

void StatusApp::clearAudioInputDeviceIssueMessageIfNeeded() {
    // Only the exact no-microphone text is cleared; any other issue, such as a recording error,
    // stays.
    if (operationIssueMessage_ != kNoMicrophoneMessage) return;
    operationIssueMessage_.reset();
    updateStatusPresentation();
}

// ---- Prompt credentials and the last result ----

bool StatusApp::openPromptCredentialAssistantIfNeeded(const std::optional<PromptOption>& rollbackTo) {
    // The first name without a resolving key opens key setup and returns false; later names wait
    // for the next check. Returns true only when every named key resolves, and then clears any
    // pending rollback. A read or parse failure is logged and returns false.
    try {
        services_.prompts->ensureDefaults();
        const auto loaded = parseUserPromptDocument(readTextOrEmpty(services_.prompts->selectedPromptPath()));
        for (const auto& name : loaded.overrides.apiKeyCredentialNames()) {
            if (services_.credentialResolves && services_.credentialResolves(name)) continue;
            services_.logger->warn("Selected User prompt names a credential without a key. credential=" + name);
            presentMissingPromptKeySetup(name, promptAPIKeyOperation(name, loaded.overrides), rollbackTo);
            return false;
        }
        pendingRollbackPromptOption_.reset();
        return true;
    } catch (const std::exception& error) {
        services_.logger->error(std::string("Failed to evaluate User prompt API key credential names. ") +
                                error.what());
        return false;
    }
}

// There are three answers. true means every key resolves. false means a key is missing or there is
// no resolver. nullopt means the prompt could not be read. Callers compare the result with false,
// so an unreadable prompt is not treated as missing a key.
std::optional<bool> StatusApp::selectedPromptCredentialsResolve() const {
    try {
        services_.prompts->ensureDefaults();
        const auto loaded = parseUserPromptDocument(readTextOrEmpty(services_.prompts->selectedPromptPath()));
        for (const auto& name : loaded.overrides.apiKeyCredentialNames())
            if (!services_.credentialResolves || !services_.credentialResolves(name)) return false;
        return true;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void StatusApp::presentMissingPromptKeySetup(const std::string& missingName,
                                             std::optional<PromptAPIKeyOperation> operation,
                                             const std::optional<PromptOption>& rollbackTo) {
    // An absent rollbackTo keeps any earlier pending rollback rather than clearing it.
    if (rollbackTo) pendingRollbackPromptOption_ = rollbackTo;
    // Without a known operation, it defaults to transcription. It is then refined from the
    // selected prompt when that prompt can be read.
    if (!operation) {
        operation = PromptAPIKeyOperation::transcription;
        try {
            services_.prompts->ensureDefaults();
            const auto loaded = parseUserPromptDocument(readTextOrEmpty(services_.prompts->selectedPromptPath()));
            operation = promptAPIKeyOperation(missingName, loaded.overrides);
        } catch (const std::exception&) {
        }
    }
    PromptEditorWindow* editor =
        openSelectedPromptEditorFocused(*operation == PromptAPIKeyOperation::aiPrompt, true);
    if (!editor) return;
    editor->showCategory(*operation);
    editor->openCredentialManagerForMissingKey(missingName, *operation);
}

PromptEditorWindow* StatusApp::openSelectedPromptEditorFocused(bool focusAiCorrection, bool showOpeningAlert) {
    // Returns null when there is no editor factory or no selected prompt. Callers such as
    // showErrorInPromptEditor then fall back to another path.
    if (!services_.makePromptEditor)
        return nullptr;
    const auto selected = selectedPromptOption();
    if (!selected) return nullptr;
    // An existing editor is reused. It switches to the selected prompt if it shows another one,
    // and is then shown.
    if (promptEditor_) {
        if (promptEditor_->option().path != selected->path) promptEditor_->switchToPromptOptionIfNeeded(*selected);
        if (focusAiCorrection) promptEditor_->showCategory(PromptAPIKeyOperation::aiPrompt);
        promptEditor_->show();
        return promptEditor_.get();
    }
    PromptEditorCallbacks callbacks;
    QPointer<StatusApp> self(this);
    // Each callback holds a QPointer, so an editor that outlives this app does nothing through
    // them.
    callbacks.onSave = [self] {
        if (!self) return;
        QMetaObject::invokeMethod(
            self,
            [self] {
                if (!self) return;
                self->rebuildMenu();
                self->services_.windows->promptEditorDidSave();
                // The key check runs again after every save, which can reopen key setup for a
                // credential that has just been named.
                self->openPromptCredentialAssistantIfNeeded();
            },
            Qt::QueuedConnection);
    };
    callbacks.onCredentialSaved = [self](const std::string&) {
        if (self) self->handlePromptEditorCredentialSaved();
    };
    callbacks.onClose = [self] {
        if (!self) return;
        // The editor may be inside its own close handling: it is released after that returns.
        if (auto* editor = self->promptEditor_.release()) QMetaObject::invokeMethod(
            self, [editor] { delete editor; }, Qt::QueuedConnection);
        self->handlePromptEditorClosed();
    };
    try {
        promptEditor_ = services_.makePromptEditor(*selected, focusAiCorrection, std::move(callbacks));
        // A factory that returns null is handled like one that throws.
        if (!promptEditor_) throw std::runtime_error("no editor");
    } catch (const std::exception& error) {
        services_.logger->error(std::string("開啟提示詞編輯器失敗。error=") + error.what());
        if (showOpeningAlert) services_.alerts->show({"編輯選取提示詞", error.what(), {"OK"}});
        return nullptr;
    }
    promptEditor_->show();
    return promptEditor_.get();
}

bool StatusApp::showErrorInPromptEditor(const std::string& message, bool focusAiCorrection) {
    PromptEditorWindow* editor = openSelectedPromptEditorFocused(focusAiCorrection, false);
    if (!editor) return false;
    editor->showRuntimeConnectionError(message, focusAiCorrection);
    return true;
}

void StatusApp::handlePromptEditorCredentialSaved() {
    // The comparison is with false, so an unreadable prompt counts as resolved. A key that is
    // still missing only refreshes the menu and keeps the rollback pending.
    if (selectedPromptCredentialsResolve() == false) {
        rebuildMenu();
        return;
    }
    pendingRollbackPromptOption_.reset();
    const auto selected = selectedPromptOption();
    const auto mode = services_.hud->mode();
    // The HUD label changes only while the HUD is hidden or recording, never over a transcription
    // or a result.
    if (selected && (mode == RecordingHud::Mode::none || mode == RecordingHud::Mode::recording))
        services_.hud->updatePromptLabel(selected->displayName);
    rebuildMenu();
}

void StatusApp::handlePromptEditorClosed() {
    // Closing the editor rolls back only if a rollback is pending and a key is still missing. The
    // pending option is cleared in either case.
    if (!pendingRollbackPromptOption_) return;
    const PromptOption target = *pendingRollbackPromptOption_;
    pendingRollbackPromptOption_.reset();
    if (selectedPromptCredentialsResolve() == false)
        restorePromptSelection(target, "missing API key credential editor");
}

std::optional<PromptOption> StatusApp::selectedPromptOption() const {
    for (const auto& option : services_.prompts->promptOptions())
        if (option.selected) return option;
    return std::nullopt;
}

void StatusApp::restorePromptSelection(const std::optional<PromptOption>& option, const std::string& source) {
    std::optional<PromptOption> target = option;
    // Without a target, it falls back to the default option. With no default either, nothing
    // changes.
    if (!target) {
        for (const auto& candidate : services_.prompts->promptOptions())
            if (candidate.isDefault) {
                target = candidate;
                break;
            }
    }
    // If the target is already selected, nothing is written, logged or rebuilt.
    if (!target || services_.prompts->selectedPromptPath() == target->path) return;
    try {
        services_.prompts->selectPrompt(*target);
    } catch (const std::exception& error) {
        services_.logger->error(std::string("還原使用者提示詞失敗。error=") + error.what());
        services_.coordinator->transition(RecordingState::error, describe(error));
        return;
    }
    services_.logger->info("User prompt restored. source=" + source + ", displayName=" + target->displayName +
                           ", path=" + target->path.string());
    rebuildMenu();
    const auto mode = services_.hud->mode();
    if (mode == RecordingHud::Mode::none || mode == RecordingHud::Mode::recording)
        services_.hud->updatePromptLabel(target->displayName);
}

// ---- Student account ----

StudentAccountCoordinator& StatusApp::studentAccount() {
    // Created lazily on first use and kept for the app's lifetime. The menu, URL handling, the
    // queued start and the account window all reach it through this method.
    if (studentAccount_) return *studentAccount_;
    StudentAccountCoordinator::Options options;
    options.paths = services_.paths;
    options.baseURL = StudentAccountServer::resolve(services_.paths, services_.bundleIdentifier);
    options.bundleIdentifier = services_.bundleIdentifier;
    options.secretStore = services_.secretStore;
    // The application's ordinary credential store, in this configuration folder.
    if (services_.secretStore)
        options.credentialStore.emplace(KeychainSecretStore(services_.secretStore),
                                        services_.paths.localDir / "credentials.json", services_.logger);
    options.development = isDevelopmentBuild(services_.bundleIdentifier);
    QPointer<StatusApp> self(this);
    // Each callback holds a QPointer. Once this object is gone, they return false or do nothing.
    options.canApply = [self] { return self && self->studentAccountCanApply(); };
    options.onSettingsChanged = [self] {
        if (self) self->studentAccountSettingsChanged();
    };
    options.onStudentProviderConfigured = [self] {
        if (self) self->studentProviderConfigured();
    };
    options.studentProviderRequested = [self] { return self && self->studentProviderRequested(); };
    options.onProviderWarning = [self](const std::string& text) {
        if (self) self->showStudentProviderWarningNotification(text);
    };
    options.openInBrowser = services_.openInBrowser;
    options.openFolder = services_.openFolder;
    options.claimCallbackScheme = services_.claimURLScheme;
    options.loadLocalSettings = services_.loadLocalSettings;
    // The user's own provider counts as configured when nothing required is missing, or when the
    // configuration cannot be judged.
    options.ownProviderConfigured = [load = services_.loadConfig] {
        // With no loader, the user's provider counts as configured.
        if (!load) return true;
        try {
            return missingRequiredSettings(load()).empty();
        } catch (const std::exception&) {
            return true;
        }
    };
    options.logger = services_.logger;
    studentAccount_ = std::make_unique<StudentAccountCoordinator>(std::move(options));
    return *studentAccount_;
}

// Account changes are applied only when no editing window is open and the recorder is idle, so
// settings never change under an open window or a running recording.
bool StatusApp::studentAccountCanApply() const {
    auto& windows = *services_.windows;
    if (windows.isPreferencesVisible()) return false;
    if (promptEditor_ && promptEditor_->window() && promptEditor_->window()->isVisible()) return false;
    if (windows.isConnectionTestVisible()) return false;
    const auto onboarding = windows.onboardingForAccount();
    // A visible assistant blocks the change only if it does not allow account setup.
    if (onboarding.exists && onboarding.visible && !onboarding.allowsStudentAccountSetup) return false;
    return services_.coordinator->state() == RecordingState::idle;
}

void StatusApp::studentAccountSettingsChanged() {
    std::optional<AppConfig> config;
    try {
        // A failed or absent load leaves config empty, and the audio input is then updated with an
        // empty device ID.
        if (services_.loadLocalSettings) config = services_.loadLocalSettings();
    } catch (const std::exception&) {
    }
    if (services_.audioInputSelection)
        services_.audioInputSelection->update(config ? config->input.audioInputDeviceID : std::string());
    services_.keyObservation->refreshAfterSettingsChange();
    rebuildMenu();
}

void StatusApp::studentProviderConfigured() {
    // Only an existing assistant is told about the change.
    if (services_.windows->onboardingForAccount().exists) services_.windows->studentAccountSettingsDidChange();
}

bool StatusApp::studentProviderRequested() const {
    const auto onboarding = services_.windows->onboardingForAccount();
    return onboarding.exists && onboarding.allowsStudentAccountSetup;
}

void StatusApp::showStudentProviderWarningNotification(const std::string& text) {
    if (!services_.notifier) return;
    try {
        // One fixed key: a new warning replaces the one still shown.
        services_.notifier->notify({"Quillora 學員 AI 服務", text, "quillora-student-provider-warning"});
    } catch (const std::exception& error) {
        services_.logger->error("Student provider warning notification failed. " + describe(error));
    }
}

void StatusApp::openStudentAccountWindow() {
    if (!studentAccountWindow_) {
        StudentAccountWindowController::Options options;
        QPointer<StatusApp> self(this);
        options.openPreferences = [self] {
            if (self) self->services_.windows->showPreferences();
        };
        options.iconFolder = services_.iconFolder;
        // The window frames' file beside the others, judged before Qt reads it.
        studentAccountFrames_ = openFrameSettings(services_.paths.localDir / "windows.ini",
                                                  [logger = services_.logger](const std::string& message) {
                                                      if (logger)
                                                          logger->warn(message);
                                                  });
        options.frames = studentAccountFrames_.get();
        studentAccountWindow_ = std::make_unique<StudentAccountWindowController>(studentAccount(), std::move(options));
    }
    studentAccountWindow_->refresh();
    presentWindowInForeground(studentAccountWindow_->window(), true);
    // Every opening, not only the first, asks for an explicit synchronisation.
    studentAccount().synchronize(StudentSyncTrigger::explicitRequest, {});
}

void StatusApp::restoreLastPasteableCorrectionTextFromHistory() {
    // The newest run of the recordings folder, by its entry's creation time.
    try {
        std::optional<HistoryEntry> newest;
        std::error_code ignored;
        // A missing folder is not an error. The error_code overloads keep these checks from
        // throwing.
        if (!std::filesystem::is_directory(services_.paths.recordingsDir, ignored)) return;
        for (const auto& folder : std::filesystem::directory_iterator(services_.paths.recordingsDir)) {
            const auto file = folder.path() / "history_entry.json";
            if (!std::filesystem::is_regular_file(file, ignored)) continue;
            // One damaged entry must not hide the good ones around it.
            std::optional<HistoryEntry> entry;
            try {
                entry = parseJson(readFile(file)).get<HistoryEntry>();
            } catch (const std::exception& error) {
                services_.logger->warn("Skipped a damaged history entry. path=" + file.string() +
                                       ", error=" + describe(error));
                continue;
            }
            // On equal creation times, the entry seen first is kept. Directory order is
            // unspecified, so which one wins is not fixed.
            if (!newest || entry->createdAt > newest->createdAt) newest = std::move(entry);
        }
        // A blank newest entry leaves the text unset; older entries that are not blank are not
        // consulted.
        if (newest && !trimmed(newest->outputText).empty()) lastPasteableCorrectionText_ = newest->outputText;
    } catch (const std::exception& error) {
        services_.logger->warn("Failed to restore last pasteable correction text from history. error=" +
                               describe(error));
    }
}

void StatusApp::postPromptSelectionNotification(const std::string& name, const std::string& hotkeyLabel) {
    if (!services_.notifier) return;
    try {
        services_.notifier->notify({"Quillora - User Prompt", "已切換為：" + name + "\n快捷鍵：" + hotkeyLabel, ""});
    } catch (const std::exception& error) {
        services_.logger->error("Prompt selection notification failed. " + describe(error));
    }
}

} // namespace quillora
