/*
 * Maps error text to a permission kind, and each kind to its alert texts and stored name. The
 * status app runs a runtime error message through permissionGuidanceKind. On a match, it uses
 * permissionGuidanceTexts to build the alert and permissionGuidanceKindName as the onboarding
 * step. All texts are string literals, so the returned views stay valid for the whole program.
 */
#include "app/tray/permission_guidance.h"

#include <algorithm>
#include <cctype>

namespace quillora {

std::optional<PermissionGuidanceKind> permissionGuidanceKind(std::string_view message) {
    std::string lowered(message);
    // Only ASCII letters are lowered, one byte at a time. The cast to unsigned char keeps bytes
    // above 127 inside tolower's defined range, so multibyte text passes through unchanged.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto has = [&](std::string_view word) { return lowered.find(word) != std::string::npos; };
    // Order matters. A message naming both "input monitoring" and "accessibility" yields
    // inputMonitoring, because it is tested first.
    if (has("input monitoring") || has("listen event")) return PermissionGuidanceKind::inputMonitoring;
    if (has("accessibility") || has("keyboard event tap")) return PermissionGuidanceKind::accessibility;
    if (has("microphone")) return PermissionGuidanceKind::microphone;
    return std::nullopt;
}

// The guidance names what a Linux user can do: an X11 session for keys, a running audio server for the
// microphone; there is no privacy pane to visit.
PermissionGuidanceTexts permissionGuidanceTexts(PermissionGuidanceKind kind) {
    switch (kind) {
    case PermissionGuidanceKind::accessibility:
        return {"請允許 Quillora 使用輔助使用", "重新檢查", "⚠️ 授權輔助使用權限（點擊查看說明）...",
                "Quillora 需要「輔助使用」權限，才能監聽錄音/取消快捷鍵並將文字輸入到目前視窗。\n\n"
                "請在 X11 工作階段中執行 Quillora，並確認 X 伺服器提供 XTEST 擴充功能。\n"
                "Wayland 工作階段目前無法模擬按鍵。"};
    case PermissionGuidanceKind::inputMonitoring:
        return {"請允許 Quillora 使用輸入監控", "重新檢查", "⚠️ 授權輸入監控權限（點擊查看說明）...",
                "Quillora 需要「輸入監控」權限，才能在其他 app 前景時接收全域鍵盤事件。\n\n"
                "請在 X11 工作階段中執行 Quillora，並確認 X 伺服器提供 XInputExtension 2。\n"
                "Wayland 工作階段目前無法監聽全域按鍵。"};
    case PermissionGuidanceKind::microphone:
        return {"請允許 Quillora 使用麥克風", "重新檢查", "⚠️ 授權麥克風權限（點擊查看說明）...",
                "Quillora 需要「麥克風」權限，才能錄音並進行語音轉錄。\n\n"
                "請確認音訊伺服器（PulseAudio 或 PipeWire）正在執行，且已接上並啟用麥克風。"};
    }
    // Reached only for a value outside the three enumerators, such as a cast integer. The result
    // then holds empty views.
    return {};
}

std::string_view permissionGuidanceKindName(PermissionGuidanceKind kind) {
    switch (kind) {
    case PermissionGuidanceKind::accessibility: return "accessibility";
    case PermissionGuidanceKind::inputMonitoring: return "inputMonitoring";
    case PermissionGuidanceKind::microphone: return "microphone";
    }
    // An out-of-range value falls back to the accessibility name, so callers always get a name
    // they can store.
    return "accessibility";
}

} // namespace quillora
