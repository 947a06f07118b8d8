#pragma once

#include "ai/realtime/realtime_session.h"
#include "app/alert_presenter.h"
#include "app/prompt_editor_window.h"
#include "config/quillora_paths.h"
#include "config/secret_access.h"
#include "output/prompt_context_capture.h"
#include "preferences/window/credential_manager_window_controller.h"
#include "prompt-editor/form/prompt_editor_form.h"
#include "prompt-editor/window/prompt_lab_views.h"
#include "util/environment.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <optional>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSettings;
class QStackedWidget;
class QTextEdit;
class QToolButton;
class QVBoxLayout;

namespace quillora {

class CredentialStore;
class DesktopLauncher;
class FileRevealer;
class HttpClient;
class OpenAiClients;
class DarkActionButton;
class PromptBodyTextView;
class PromptOptimizeWindowController;
class QuilloraLogger;

// The six pages of the editor, in sidebar order.
enum class EditorCategory { transcription, aiCorrection, outputAndHotkeys, tools, promptBody, commonAPI };

struct PromptEditorWindowServices {
    QuilloraPaths paths;
    std::shared_ptr<CredentialStore> credentialStore;
    SecretAccess secrets;
    Environment environment;
    std::shared_ptr<AlertPresenter> alerts;
    std::shared_ptr<QuilloraLogger> logger;
    AppleSpeechAnalyzerRuntime speechRuntime = AppleSpeechAnalyzerRuntime::system();
    std::function<bool()> onDeviceLanguageModelAvailable;
    QSettings* frames = nullptr;            // window frame memory; none: the window opens centred
    std::shared_ptr<FileRevealer> revealer; // none: revealing does nothing
    std::shared_ptr<const HttpClient> http; // the custom providers' model lists; none: none are fetched
    // The name dialog (title, message, default name); none when cancelled. Empty: the editor's own dialog.
    std::function<std::optional<std::string>(const std::string&, const std::string&, const std::string&)> askPromptName;
    std::chrono::milliseconds closeDelayAfterSave{800};
    std::shared_ptr<const OpenAiClients> clients;  // the connection tests; none: the test buttons do nothing
    std::chrono::milliseconds countdownTick{1000}; // one second of the test countdown
    RealtimeSessionFactory realtimeSessions;       // the realtime path of the transcription test
    // Where the prompt lab reads the window in front and the clipboard; none: only the date and the system.
    std::function<PromptContextSources(bool includeWindow)> promptContextSources;
    std::shared_ptr<DesktopLauncher> launcher; // opens the web chats of the optimisation dialog
};

// The prompt editor window: the form's controls laid out on six pages, kept in step with the form after every
// user action, and the file work of saving, applying and closing. GUI thread only.
class PromptEditorWindowController final : public QWidget, public PromptEditorWindow {
    Q_OBJECT
public:
    // Throws when the prompt cannot be read or parsed; the file is left as it is.
    PromptEditorWindowController(PromptEditorWindowServices services, PromptOption option, bool focusAiCorrection,
                                 PromptEditorCallbacks callbacks);
    ~PromptEditorWindowController() override;

    QWidget* window() const override { return const_cast<PromptEditorWindowController*>(this); }
    const PromptOption& option() const override { return option_; }
    void switchToPromptOptionIfNeeded(const PromptOption& option) override;
    void showCategory(PromptAPIKeyOperation operation) override;
    void show() override;
    void openCredentialManagerForMissingKey(const std::string& name, PromptAPIKeyOperation operation) override;
    void showRuntimeConnectionError(const std::string& message, bool focusAiCorrection) override;

    PromptEditorForm& form() { return *form_; }
    EditorCategory selectedCategory() const { return selectedCategory_; }
    void selectCategory(EditorCategory category);
    // The two footer actions; false when an alert reported a failure.
    bool apply();
    bool save();
    void cancel();
    // The key manager opened from the editor, at most one; `target` is the key pop-up it serves.
    void openCredentialManager(std::optional<PromptEditorProviderList> target, bool addNew,
                               const std::optional<std::string>& preferredSelection);
    CredentialManagerWindowController* credentialManager() const { return credentialManager_; }
    // The AI correction test of the draft (button "測試校正連線"): one test at a time, a ten-second countdown.
    void testAiPromptDraft();
    // The transcription test of the draft (button "測試轉錄連線"): the test recording, or the realtime handshake.
    void testTranscriptionDraft();
    bool isTesting() const { return isTesting_; }
    // The prompt lab (button "測試校正"): the draft's correction of the test text under the real prompt context.
    void runPromptCorrectionTest();
    // The body's paste of a whole prompt document: the front matter goes into the controls, the body keeps only
    // the text, and one undo step of the body restores what was there. True when the paste was taken.
    bool importPastedPromptDocumentIfNeeded(const std::string& pasted);
    // The body page's buttons: the system's default body (the replaced body kept for one restore) and that restore.
    void restoreDefaultPromptBody();
    void restorePreviousPromptBody();
    // The body page's "優化提示詞": the optimisation dialog for the body as it is now; a rewrite it gives back
    // replaces the body, the replaced body kept for one restore.
    void optimizePromptBody();
    void applyOptimizedPromptBodyResult(const std::string& result, const std::string& currentBody);
    // The open optimisation dialog, none while it is not shown.
    PromptOptimizeWindowController* optimizeDialog() const;
    // The action menu's commands.
    void revealPromptFile();
    void createPromptFile();
    void copyPromptFile();
    void renamePromptFile();
    void deletePromptFile();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildInterface();
    QWidget* buildSidebar();
    QWidget* buildTranscriptionPage();
    QWidget* buildAiCorrectionPage();
    QWidget* buildOutputPage();
    QWidget* buildToolsPage();
    QWidget* buildBodyPage();
    QWidget* buildCommonPage();
    QWidget* textFieldCell(std::string_view key, const QString& title, const QString& hint, bool combo = false);
    QWidget* checkboxCell(std::string_view key, const QString& title, const QString& hint);
    QWidget* realtimeOptionCell(std::string_view key, const QString& title, const QString& hint);
    // A card of a title (with the blankable marker), the control and its hint.
    QWidget* popupCell(QWidget* control, const QString& title, const QString& hint, bool marker = true);
    QWidget* credentialCell(PromptEditorProviderList side, const QString& title);
    QComboBox* makePopup(const char* name);

    void populate();
    // The prompt chooser's list, read afresh, with the edited prompt selected.
    void populatePromptPopup();
    // The chooser's choice of item `index`: the file that item names, after the unsaved-changes question.
    void promptPopupChanged(int index);
    void sync();
    void renderSelectedCategory();
    bool writeDocument(bool saving);
    void failAlert(const std::string& description);
    void scheduleMissingBuiltinCredentialGuidance(PromptEditorProviderList side);
    // Asks before leaving unsaved work; `proceed` runs only when the user agrees (or nothing is unsaved),
    // `declined` when the user keeps editing.
    void confirmDiscardUnsavedChangesIfNeeded(std::function<void()> proceed, std::function<void()> declined = {});
    // The normalized file name, asked again after a refused one; none when cancelled.
    std::optional<std::filesystem::path> requestPromptFileName(const std::string& title, const std::string& message,
                                                               const std::string& defaultName);
    void switchToPrompt(const std::filesystem::path& file, const std::string& status);
    void registerPromptDocumentImportUndo(const UserPromptDocumentDraft& previous);
    enum class ConnectionTestKind { transcription, aiCorrection };
    std::uint64_t startConnectionTest(ConnectionTestKind kind);
    void finishConnectionTest(std::optional<std::uint64_t> testID);
    void stopRunningTest();
    void showResult(ConnectionTestKind kind, const std::string& text, bool failure);
    // Runs `work` on the test's worker and reports its detail (or failure) while the test is still current.
    void runConnectionTest(ConnectionTestKind kind, std::function<std::string(std::stop_token)> work, AppConfig config);
    void finishPromptLabRun();
    void stopPromptLabRun();
    void focusPromptBodyAtEnd();
    // The rewrite of `body` by the draft's AI correction settings; throws what stops it from being sent.
    std::function<std::string(std::stop_token)> generateOptimizedPromptBody(const std::string& body,
                                                                            const std::string& direction);
    void credentialSavedInManager(std::uint64_t id, const std::string& name);
    void credentialManagerClosed(std::uint64_t id, const std::optional<std::string>& selected,
                                 const std::optional<std::string>& cached);
    void promptReferencesRenamed(const std::string& oldName, const std::string& newName,
                                 const std::vector<std::filesystem::path>& files);
    // A form for `file`; the controls keep their widgets.
    std::unique_ptr<PromptEditorForm> makeForm(const std::filesystem::path& file);
    // A form filled from `file`. Throws the read or parse error; the window is left as it was.
    std::unique_ptr<PromptEditorForm> loadForm(const std::filesystem::path& file);
    // Shows a loaded form as the edited prompt `option`: a running test stops, the widgets follow the form.
    void adoptForm(std::unique_ptr<PromptEditorForm> form, PromptOption option);

    PromptEditorWindowServices services_;
    PromptOption option_;
    PromptEditorCallbacks callbacks_;
    std::unique_ptr<PromptEditorForm> form_;
    EditorCategory selectedCategory_;
    bool allowCloseWithoutConfirmation_ = false;
    bool closed_ = false;
    bool syncing_ = false;
    bool skipBodySync_ = false;          // the body's own undo is changing its text
    std::string lastBodyBeforeOptimize_; // the body a restore of the default replaced
    QPushButton* bodyUndoButton_ = nullptr;
    QPointer<PromptOptimizeWindowController> optimizeDialog_;
    QPushButton* aiTestButton_ = nullptr;
    QPushButton* transTestButton_ = nullptr;
    ConnectionTestKind activeTestKind_ = ConnectionTestKind::aiCorrection;
    bool isTesting_ = false;
    std::uint64_t activeTestID_ = 0; // 0: no test
    std::uint64_t lastTestID_ = 0;
    int secondsLeft_ = 0;
    QTimer* countdown_ = nullptr;
    std::jthread testRun_;
    PromptLabViews lab_;
    std::uint64_t labRunID_ = 0; // 0: no lab run
    std::uint64_t lastLabRunID_ = 0;
    QString labButtonTitle_; // the buttons as the lab run found them
    std::vector<std::pair<QPointer<QPushButton>, bool>> labButtonsEnabled_;
    std::jthread labRun_;

    std::map<std::string, QLineEdit*, std::less<>> textFields_;
    std::map<std::string, QComboBox*, std::less<>> comboFields_; // the model and effort combo boxes
    std::map<std::string, QCheckBox*, std::less<>> checkboxes_;
    std::map<std::string, QLabel*, std::less<>> checkboxHints_;
    std::map<std::string, QComboBox*, std::less<>> realtimePopups_;
    std::map<FormRow, QWidget*> rows_;
    QComboBox* transEnginePopup_ = nullptr;
    QComboBox* appleLanguagePopup_ = nullptr;
    QComboBox* transProviderPopup_ = nullptr;
    QComboBox* transKeyPopup_ = nullptr;
    QComboBox* aiProviderPopup_ = nullptr;
    QComboBox* aiKeyPopup_ = nullptr;
    QComboBox* inputModePopup_ = nullptr;
    QComboBox* conversionPopup_ = nullptr;
    QComboBox* toolFinalOutputPopup_ = nullptr;
    QCheckBox* aiCorrectionSwitch_ = nullptr;
    QWidget* aiCorrectionToggleRow_ = nullptr;
    QWidget* markerLegendRow_ = nullptr;
    struct DirectKeyWidgets {
        QWidget* chrome = nullptr;
        QLineEdit* field = nullptr;
        QToolButton* visibility = nullptr;
        QPushButton* mode = nullptr;
    };
    DirectKeyWidgets transDirect_, aiDirect_;
    PromptBodyTextView* body_ = nullptr;
    QLabel* promptLabStatus_ = nullptr;
    QTextEdit* transResult_ = nullptr;
    QTextEdit* aiResult_ = nullptr;
    QLabel* headerTitle_ = nullptr;
    QLabel* headerDetail_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QComboBox* promptPopup_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    std::map<EditorCategory, QPushButton*> sidebarButtons_;

    struct ManagerTarget {
        std::optional<PromptEditorProviderList> side;
        std::filesystem::path path;
        std::optional<int> provider;
        bool operator==(const ManagerTarget&) const = default;
    };
    QPointer<CredentialManagerWindowController> credentialManager_;
    std::uint64_t credentialManagerID_ = 0; // the current opening; 0 for none
    std::uint64_t lastCredentialManagerID_ = 0;
    std::optional<ManagerTarget> credentialManagerTarget_;
    std::uint64_t guidanceRequest_ = 0;
};

// The factory the runtime passes to the shell.
PromptEditorFactory makePromptEditorFactory(std::function<PromptEditorWindowServices()> services);

} // namespace quillora
