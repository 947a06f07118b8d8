/*
 * Mutes the default output device while a recording runs and later puts it back. muteForRecording
 * saves the device identifier, its mute state and its per-channel volume levels, mutes the device
 * and hands the saved state to a session. The session's restore runs at most once, either when
 * called or from the destructor. It puts volumes and mute back only when the same device is still
 * the default, is still muted and has the same channel layout.
 */
#include "capture/default_output_mute_controller.h"

#include "credentials/core/quillora_error.h"

namespace quillora {

std::unique_ptr<DefaultOutputMuteSession>
DefaultOutputMuteController::muteForRecording(const BackgroundAudioOptions& options) {
    // Returns no session when the option is off, so callers must accept a null pointer.
    if (!options.muteDefaultOutputDuringRecording) return nullptr;
    auto deviceID = access_->defaultOutputDeviceID();
    // The snapshot is taken before setOutputMute, so originalMute and the levels describe the
    // user's state rather than the muted one.
    const bool originalMute = access_->outputMute(deviceID);
    auto originalVolumes = access_->outputVolumeLevels(deviceID);
    access_->setOutputMute(true, deviceID);
    return std::make_unique<DefaultOutputMuteSessionImpl>(std::move(deviceID), originalMute, access_,
                                                          std::move(originalVolumes));
}

DefaultOutputMuteSessionImpl::DefaultOutputMuteSessionImpl(std::string deviceID, bool originalMute,
                                                           std::shared_ptr<OutputAudioAccess> access,
                                                           std::vector<OutputVolumeLevel> originalVolumes)
    : deviceID_(std::move(deviceID)), originalMute_(originalMute), access_(std::move(access)),
      originalVolumes_(std::move(originalVolumes)) {}

DefaultOutputMuteSessionImpl::~DefaultOutputMuteSessionImpl() {
    try {
        restore();
    } catch (...) {
        // A session dropped without a restore tries once; a refusal or failure leaves the output as it is.
    }
}

void DefaultOutputMuteSessionImpl::restore() {
    {
        std::lock_guard lock(mutex_);
        // The flag is set before any check, so a later call does nothing even when the first call
        // threw. This covers the destructor running after an explicit restore.
        if (restored_) return;
        restored_ = true;
    }
    if (access_->defaultOutputDeviceID() != deviceID_) {
        throw QuilloraError("預設輸出裝置已變更，略過恢復靜音狀態。");
    }
    // A device that is no longer muted was unmuted by someone during the recording; restoring
    // would override that choice.
    if (!access_->outputMute(deviceID_)) throw QuilloraError("預設輸出靜音狀態已由使用者或系統變更，略過恢復。");
    const auto current = access_->outputVolumeLevels(deviceID_);
    // Channels must match position by position, and only channel identities are compared here; the
    // levels themselves may differ.
    const bool sameChannels =
        current.size() == originalVolumes_.size() &&
        std::equal(current.begin(), current.end(), originalVolumes_.begin(),
                   [](const OutputVolumeLevel& a, const OutputVolumeLevel& b) { return a.channel == b.channel; });
    if (!sameChannels) throw QuilloraError("輸出聲道配置已變更，略過恢復電腦聲音。");
    // Levels are written only when they changed, and the saved mute state is set last.
    if (current != originalVolumes_) access_->setVolumeLevels(originalVolumes_, deviceID_);
    access_->setOutputMute(originalMute_, deviceID_);
}

} // namespace quillora
