#pragma once

#include "capture/audio_input_devices.h"
#include "config/app_config.h"
#include "config/quillora_paths.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;

namespace quillora {

class AlertPresenter;

// Fills a pop-up with the system default, the present microphones and, when the requested one is gone, an
// unavailable item; selects the requested one (else the first).
void populateAudioInputDevicePopup(QComboBox* popup, const std::string& selectedDeviceID,
                                   const std::vector<AudioInputDevice>& devices);
std::string selectedAudioInputDeviceID(const QComboBox* popup);

// The microphone chooser of the preferences: it writes only Input.AudioInputDeviceId into the user's local
// settings file, by itself.
class MicrophoneSelectionWindowController : public QWidget {
    Q_OBJECT
public:
    struct Services {
        std::shared_ptr<AlertPresenter> alerts;
        std::function<std::vector<AudioInputDevice>()> devices;
        std::function<AppConfig()> loadLocalSettings; // throws the loader's error
    };

    MicrophoneSelectionWindowController(QuilloraPaths paths, std::string requestedDeviceID, Services services,
                                        std::function<void(const std::string& message)> onSave,
                                        std::function<void()> onClose, QWidget* parent = nullptr);

    void refreshDevices();
    void save();
    void cancel() { close(); }
    QComboBox* devicePopup() const { return devicePopup_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QuilloraPaths paths_;
    Services services_;
    std::function<void(const std::string&)> onSave_;
    std::function<void()> onClose_;
    QComboBox* devicePopup_ = nullptr;
};

} // namespace quillora
