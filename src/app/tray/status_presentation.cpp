/*
 * Derives the tray icon kind and tooltip from the recording state and any reported issue, sorts
 * error messages by keyword, and composes the notice for missing settings. The functions keep no
 * state. The classifiers match English keywords case-insensitively, and the other keywords as
 * exact bytes of the message.
 */
#include "app/tray/status_presentation.h"

#include <algorithm>
#include <cctype>

namespace quillora {
namespace {

std::string lowercaseASCII(std::string_view text) {
    std::string lowered(text);
    // The lambda takes unsigned char because std::tolower must not receive negative values, which
    // bytes of UTF-8 text would be as plain char.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    return lowered;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

} // namespace

StatusPresentation statusPresentation(RecordingState state, const std::optional<std::string>& permissionIssue,
                                      const std::optional<std::string>& operationIssue) {
    // An issue message overrides the recording state entirely, even while recording.
    if (permissionIssue) return {StatusIconKind::error, "Quillora\n" + *permissionIssue};
    if (operationIssue) return {StatusIconKind::error, "Quillora\n" + *operationIssue};
    switch (state) {
    case RecordingState::idle: return {StatusIconKind::idle, "Quillora"};
    case RecordingState::recording: return {StatusIconKind::recording, "Quillora\n錄音中"};
    case RecordingState::transcribing: return {StatusIconKind::transcribing, "Quillora\n轉錄中"};
    case RecordingState::error: break;
    }
    // The error state with neither issue set, and any state the switch does not return for, gets
    // the generic message.
    return {StatusIconKind::error, "Quillora\n" + std::string(kUnspecifiedErrorMessage)};
}

bool isPromptCorrectionFailureMessage(std::string_view message) {
    const std::string lowered = lowercaseASCII(message);
    if (contains(lowered, "prompt correction") || contains(lowered, "ai prompt")) return true;
    // These terms are searched in the original message, because their uppercase "AI" would never
    // match the lowered copy.
    for (std::string_view word : {"AI校正", "AI 校正", "AI 提示", "校正"})
        if (contains(message, word)) return true;
    return false;
}

bool isTranscriptionFailureMessage(std::string_view message) {
    const std::string lowered = lowercaseASCII(message);
    return contains(lowered, "transcription") || contains(lowered, "transcribe") || contains(message, "轉錄");
}

MissingSetupNotice missingSetupNotice(const std::vector<std::string>& missing, const std::filesystem::path& settings) {
    std::string list;
    // Items are joined by the enumeration comma, with nothing before the first: {"A", "B"} gives
    // "A、B".
    for (const auto& item : missing) list += (list.empty() ? "" : "、") + item;
    return {"Quillora 還不能聽寫：尚未設定 " + list + "。\n請依 README「A first real dictation」一節，用 secret-tool 存入 API 金鑰，"
            "並在 " + settings.string() + " 填入服務位址（ApiBase）與金鑰名稱（CredentialName）。設定後即可聽寫，不需要重新啟動。",
            "尚未設定：" + list + "（請參閱 README「A first real dictation」）"};
}

} // namespace quillora
