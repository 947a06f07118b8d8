#pragma once

#include "health/health_check_records.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// What the health check window shows for a state, decided without the window: symbols, which text a row
// shows, the details text, the API row and the status line. The window maps the tones to its palette.

enum class HealthCheckTone { secondary, tertiary, accent, success, warning, failure };

struct HealthCheckSymbol {
    std::string_view symbol; // "○", "●", "✔", "⚠️", "✘"
    HealthCheckTone tone;
};
HealthCheckSymbol healthCheckSymbol(HealthCheckStatus status);

// A row's message: the first line of its error, else of its warning. An error that is only blank still
// shows (nothing, in red) and wins over the warning. The tool tip holds the whole chosen text.
struct HealthCheckRowMessage {
    std::string shown;
    std::optional<std::string> toolTip;
    std::optional<HealthCheckTone> tone; // none: the label keeps the colour it had
    bool operator==(const HealthCheckRowMessage&) const = default;
};
HealthCheckRowMessage healthCheckRowMessage(const std::optional<std::string>& error,
                                            const std::optional<std::string>& warning);

// The first line of a text that is not blank, trimmed of spaces and tabs; "" when there is none.
std::string healthCheckFirstLine(std::string_view text);

// Every error and warning of a state, under a heading per row, for the details pane.
std::string healthCheckDetailsText(const HealthCheckState& state);

// The status of the API row, which sums up the prompts' live tests.
HealthCheckStatus healthCheckApiSectionStatus(const HealthCheckState& state);

struct HealthCheckStatusLine {
    std::string_view text;
    HealthCheckTone tone;
    bool operator==(const HealthCheckStatusLine&) const = default;
};
HealthCheckStatusLine healthCheckStatusLine(const HealthCheckState& state);

inline constexpr std::string_view kHealthCheckRunningText = "⏳ 正在進行系統健檢與設定診斷，請稍候...";
inline constexpr std::string_view kHealthCheckNoFindingsText = "診斷詳情：目前沒有錯誤或警告。";

} // namespace quillora
