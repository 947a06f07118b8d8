#include "app/hotkeys/hotkey_key_observation.h"

#include <QEvent>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>

namespace quillora {

HotkeyKeyObservation::HotkeyKeyObservation(std::shared_ptr<KeyObserver> observer,
                                           RuntimeHotkeyHost::Services services, std::shared_ptr<AudioOutput> output,
                                           HotkeyEventTap::Options tap)
    : context_(std::make_unique<QObject>()), observer_(std::move(observer)), output_(std::move(output)) {
    const auto post = [this](std::function<void()> task) { this->post(std::move(task)); };
    if (output_) tones_ = std::make_shared<PromptTonePlayer>(*output_);
    services.post = post;
    services.tones = tones_;
    services.resumeAwaitingStart = [this](bool available) {
        controller_->microphoneAnswered(available);
        tap_->refreshGrabs();
    };
    auto logger = services.logger;
    capture_ = services.capture;
    const bool watchHud = static_cast<bool>(tap.ratingKeysWanted);
    host_ = std::make_unique<RuntimeHotkeyHost>(std::move(services));
    controller_ = std::make_unique<HotkeyController>(*host_);
    tap_ = std::make_unique<HotkeyEventTap>(
        *observer_, *controller_, *host_, post,
        [logger](LogLevel level, const std::string& line) { logger->write(level, line); },
        std::move(tap));
    if (capture_) capture_->setOnChange([this] { tap_->refreshGrabs(); });
    if (watchHud) {
        // The HUD changes state on its own (results arrive, timers hide it); its rating keys follow.
        ratingKeysTimer_ = new QTimer(context_.get());
        ratingKeysTimer_->setInterval(100);
        QObject::connect(ratingKeysTimer_, &QTimer::timeout, context_.get(), [this] { tap_->refreshGrabs(); });
        ratingKeysTimer_->start();
    }
}

namespace {

// Starts the look while the widget is shown and stops it, with a last look, when it hides.
class ShownWatch final : public QObject {
public:
    ShownWatch(QTimer* timer, std::function<void()> look, QObject* parent)
        : QObject(parent), timer_(timer), look_(std::move(look)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) timer_->start();
        if (event->type() == QEvent::Hide) {
            timer_->stop();
            look_();
        }
        return false;
    }

private:
    QTimer* timer_;
    std::function<void()> look_;
};

} // namespace

void HotkeyKeyObservation::lookAtRatingKeysOnlyWhileShown(QWidget* widget) {
    if (!ratingKeysTimer_ || !widget) return;
    if (!widget->isVisible()) ratingKeysTimer_->stop();
    widget->installEventFilter(new ShownWatch(ratingKeysTimer_, [this] { tap_->refreshGrabs(); }, context_.get()));
}

HotkeyKeyObservation::~HotkeyKeyObservation() {
    if (capture_) capture_->setOnChange(nullptr);
    // The observer thread first, then the tones, so nothing posts into a context that is going away.
    tap_.reset();
    controller_.reset();
    tones_.reset();
    host_.reset(); // the last hold on the tones: joins their threads, whose ends may still post
    context_.reset();
}

bool HotkeyKeyObservation::installIfPermitted() {
    if (!tap_->installIfPermitted())
        return false;
    host_->askMicrophone();
    return true;
}

void HotkeyKeyObservation::playStopTone() {
    if (tones_) tones_->playStop();
}

void HotkeyKeyObservation::captureInterrupted(const std::string& message) {
    post([this, message] {
        // Only a press that started the recording is held; blocking otherwise would swallow the next press.
        if (host_->coordinatorState() != RecordingState::recording) return;
        controller_->blockCurrentPressUntilRelease();
        host_->interruptRecording(message);
    });
}

void HotkeyKeyObservation::post(std::function<void()> task) {
    QMetaObject::invokeMethod(context_.get(), std::move(task), Qt::QueuedConnection);
}

} // namespace quillora
