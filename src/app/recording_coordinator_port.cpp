#include "app/recording_coordinator_port.h"

namespace quillora {

std::string emptyTranscriptionNotice(EmptyTranscriptionReason reason) {
    switch (reason) {
    case EmptyTranscriptionReason::noSpeechDetected: return "未偵測到語音，請確認麥克風收音音量";
    case EmptyTranscriptionReason::blankTranscript: return "轉錄結果為空白，未輸出任何文字";
    case EmptyTranscriptionReason::replacementsProducedEmptyText: return "取代規則將轉錄結果清空，未輸出任何文字";
    }
    return {};
}

RecordingState StandbyRecordingCoordinator::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

bool StandbyRecordingCoordinator::cancelActiveOperation() {
    if (state() == RecordingState::idle) return false;
    transition(RecordingState::idle, std::nullopt);
    return true;
}

void StandbyRecordingCoordinator::transition(RecordingState state, std::optional<std::string> message) {
    std::function<void(RecordingState, std::optional<std::string>)> notify;
    {
        std::lock_guard guard(lock_);
        state_ = state;
        notify = callbacks_.onStateChanged;
    }
    if (notify) notify(state, std::move(message));
}

void StandbyRecordingCoordinator::setCallbacks(Callbacks callbacks) {
    std::lock_guard guard(lock_);
    callbacks_ = std::move(callbacks);
}

} // namespace quillora
