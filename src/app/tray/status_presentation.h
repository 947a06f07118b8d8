#pragma once

#include "app/recording_state.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

enum class StatusIconKind { idle, recording, transcribing, error };

struct StatusPresentation {
    StatusIconKind icon = StatusIconKind::idle;
    std::string tooltip;
    bool operator==(const StatusPresentation&) const = default;
};

// The tray icon and tooltip: a permission problem beats an operation problem, which beats the state.
StatusPresentation statusPresentation(RecordingState state, const std::optional<std::string>& permissionIssue,
                                      const std::optional<std::string>& operationIssue);

struct MissingSetupNotice {
    std::string notification;
    std::string tooltip;
};
// What to tell a user whose settings lack `missing` ("Transcription API base", …): what is missing, and the README
// section and the settings file that set it up.
MissingSetupNotice missingSetupNotice(const std::vector<std::string>& missing, const std::filesystem::path& settings);

// Which editor section an error message points at.
bool isPromptCorrectionFailureMessage(std::string_view message);
bool isTranscriptionFailureMessage(std::string_view message);

inline constexpr std::string_view kUnspecifiedErrorMessage = "Quillora 發生未指定錯誤。";

} // namespace quillora
