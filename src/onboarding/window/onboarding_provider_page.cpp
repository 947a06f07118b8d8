// The provider page of the first-run assistant's window; its controls live in OnboardingProviderControls.
#include "account/window/student_account_entry_button.h"
#include "onboarding/window/onboarding_controls.h"
#include "onboarding/window/onboarding_provider_controls.h"
#include "onboarding/window/onboarding_window.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace quillora {

// The controls object is created once per window and owned by it through its QObject parent. Later
// renders reuse it, so the user's choices survive moving back and forth between pages. Its
// callbacks re-render the page, lower the window for the key manager, and restore the window
// afterwards.
void OnboardingWindow::renderProviderSettings() {
    title_->setText("連接 AI 服務");
    subtitle_->setText(
        "選擇供應商並貼上 API 金鑰。預設的 Groq 已選好建議的轉錄與整理模型，需要自訂端點時再展開進階設定。");
    if (!provider_) {
        OnboardingProviderControls::Services services;
        services.paths = services_.flow.paths;
        services.loadLocalSettings = services_.flow.loadLocalSettings;
        services.credentials = services_.credentials;
        services.alerts = services_.alerts;
        services.render = [this] { render(); };
        services.lowerWindow = [this] { lowerForSettings(); };
        services.bringBackWindow = [this] {
            restoreWindowLevel();
            // The window is raised and activated only if it is still on screen; a closed assistant
            // stays closed when the key manager goes away.
            if (isVisible()) {
                raise();
                activateWindow();
            }
        };
        provider_ = new OnboardingProviderControls(std::move(services), this);
    }
    provider_->buildIfNeeded();
    provider_->refreshOnDeviceItem();

    auto* signIn = new StudentAccountEntryButton("學員登入", [this] {
        // The account setup happens outside this window, so the window is lowered to let it come
        // to the front.
        flow_.requestStudentAccountSetup();
        lowerForSettings();
    });
    signIn->setStyleSheet(QString("QPushButton { color: %1; background: %2; border-radius: 14px; padding: 5px 14px;"
                                  " font-size: 13px; }")
                              .arg(onboarding_theme::accentText().name(), onboarding_theme::accent().name()));
    // The controls were hidden when parked; each one placed on a row shows again with its page.
    const auto controlRow = [this](const QString& title, const QString& detail, QWidget* control, int height,
                                   const char* symbolName = nullptr) {
        control->show();
        return row(title, detail, control, false, height, symbolName);
    };
    // The sign-in and provider rows are always shown; the key, switch and field rows depend on the
    // selected preset and the switch.
    std::vector<QWidget*> rows{
        row("諾維教育訓練學員", "登入後自動設定提供者與金鑰", signIn, false, 60, "person-circle"),
        controlRow("AI 服務供應商", "", provider_->providerPopup(), 60, "cloud"),
    };
    if (provider_->showsKeyAndAdvancedRows()) {
        rows.push_back(controlRow("API 金鑰", "", provider_->apiKeyPopup(), 60, "key"));
        rows.push_back(
            controlRow("進階設定", "自訂 API Base 與模型", provider_->advancedSettingsToggle(), 60, "sliders"));
    }
    if (provider_->showsFieldRows()) {
        rows.push_back(controlRow("API Base", "", provider_->apiBaseField(), 52));
        rows.push_back(controlRow("轉錄模型", "", provider_->transcriptionModelField(), 52));
        rows.push_back(controlRow("整理模型", "", provider_->aiPromptModelField(), 52));
    }
    content_->addWidget(card(rows));
    // The store warning does not replace a message the flow already holds, such as the result of a
    // failed save.
    if (provider_->secretStoreUnavailable() && !flow_.inlineMessage())
        flow_.setInlineMessage("無法讀取系統金鑰圈 (Secret Service)，已儲存的 API 金鑰暫時無法選用。",
                               InlineMessageTone::warning);
    setButtons("儲存並繼續", Action::saveProvider, "稍後再說", Action::close);
}

} // namespace quillora
