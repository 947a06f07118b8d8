/*
 * Opens the history window, building its whole object graph on the first show and reusing it
 * afterwards. An HTTP stack and a request executor feed the AI clients, which back a
 * retranscription service. The controller receives that service along with playback, file
 * revealing, questions routed through the alert presenter, and remembered window frames.
 */
#include "app/history_window_host.h"

#include "ai/clients/curl_http2_uploader.h"
#include "ai/clients/http_client.h"
#include "ai/clients/open_ai_clients.h"
#include "ai/clients/request_executor.h"
#include "ai/ondevice/on_device_client_hooks.h"
#include "config/app_config.h"
#include "history/history_retranscription.h"
#include "history/window/history_window_controller.h"
#include "os/linux/freedesktop_file_revealer.h"
#include "os/linux/pulse_audio_player.h"
#include "os/linux/xdg_desktop_launcher.h"
#include "ui/frame_settings_file.h"
#include "util/cancellation.h"
#include "util/monotonic_clock.h"

#include <QSettings>

namespace quillora {

// Members hold references to earlier members (the executor to http, curl, sleeper and clock), so
// declaration order matters: destruction runs bottom-up, with the controller first and the
// transport last.
struct HistoryWindowHost::Parts {
    HttpClient http;
    CurlHttp2Uploader curl;
    RealSleeper sleeper;
    SteadyMonotonicClock clock;
    std::unique_ptr<RequestExecutor> requests;
    std::unique_ptr<OpenAiClients> clients;
    std::unique_ptr<linux::XdgDesktopLauncher> launcher;
    std::unique_ptr<QSettings> frames;
    std::unique_ptr<HistoryWindowController> controller;
};

HistoryWindowHost::HistoryWindowHost(Services services) : services_(std::move(services)) {}

HistoryWindowHost::~HistoryWindowHost() = default;

void HistoryWindowHost::show() {
    if (!parts_) {
        // Built in a local pointer and stored only when complete, so a throwing step leaves parts_
        // empty and the next show tries again.
        auto parts = std::make_unique<Parts>();
        parts->requests = std::make_unique<RequestExecutor>(parts->http, parts->curl, parts->sleeper, parts->clock);
        const RealtimeReplay replay({makeRealtimeSessionFactory(services_.logger), nullptr});
        OpenAiClientsOptions options;
        options.realtimeReplay = replay.batchTranscriber();
        options.onDeviceCorrection = onDevicePromptCorrectionFor();
        parts->clients =
            std::make_unique<OpenAiClients>(*parts->requests, parts->http, *services_.logger, std::move(options));
        HistoryRetranscriptionService::Dependencies retranscription;
        retranscription.configLoader = services_.loadConfig;
        retranscription.transcribe =
            HistoryRetranscriptionService::transcribeWith(*parts->clients, replay, *services_.logger);
        retranscription.correct = HistoryRetranscriptionService::correctWith(*parts->clients);
        retranscription.apiKeyLookup = services_.apiKeyLookup;
        parts->launcher =
            std::make_unique<linux::XdgDesktopLauncher>(linux::XdgDesktopLauncher::Options{services_.environment});
        // Window frames are kept in windows.ini under the local folder; its messages reach the log
        // as warnings when there is a logger.
        parts->frames = openFrameSettings(services_.paths.localDir / "windows.ini",
                                          [logger = services_.logger](const std::string& message) {
                                              if (logger)
                                                  logger->warn(message);
                                          });
        HistoryWindowDependencies dependencies;
        dependencies.paths = services_.paths;
        dependencies.prompts = services_.prompts.get();
        dependencies.logger = services_.logger.get();
        dependencies.retranscription = std::make_shared<HistoryRetranscriptionService>(
            *services_.prompts, *services_.logger, std::move(retranscription));
        dependencies.playback = std::make_shared<PulseAudioPlayback>();
        dependencies.revealer = std::make_shared<linux::FreedesktopFileRevealer>(*parts->launcher);
        // Passes the question's title, text and buttons to the alert presenter and returns its
        // answer.
        dependencies.ask = [alerts = services_.alerts](const HistoryQuestion& question) {
            return alerts->ask({question.title, question.text, question.buttons});
        };
        dependencies.frames = parts->frames.get();
        parts->controller = std::make_unique<HistoryWindowController>(std::move(dependencies));
        parts_ = std::move(parts);
    }
    // A later call only asks the existing controller to show.
    parts_->controller->show();
}

} // namespace quillora
