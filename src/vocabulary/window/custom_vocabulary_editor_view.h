#pragma once

#include "app/alert_presenter.h"
#include "config/app_config.h"
#include "config/quillora_paths.h"
#include "os/desktop_launcher.h"
#include "os/file_revealer.h"
#include "vocabulary/custom_vocabulary_editor_state.h"
#include "vocabulary/custom_vocabulary_excel.h"
#include "vocabulary/window/workbook_file_dialogs.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace quillora {

class DarkActionButton;
class DarkSegmentedControl;
class RuleListModel;
class VocabularyTextView;
class VocabularyTextViewChrome;

// The outside world of the vocabulary page: alerts, the workbook panels, the file manager and the browser.
struct CustomVocabularyEditorServices {
    AlertPresenter& alerts;
    WorkbookFileDialogs& fileDialogs;
    FileRevealer& revealer;
    DesktopLauncher& launcher;
};

// The address of the vocabulary generator that accompanies Quillora.
inline constexpr const char* kCustomVocabularyGeneratorURL = "https://norvalelearn.com/quillora/vocabulary-generator";

// The custom vocabulary page of the preferences window: the replacement-rule file as a draft with a rule list,
// rule editors, a live preview, workbook import and export and a guarded save. The preferences window reads
// its dirty state, validates and saves it; nothing is written while the user edits.
class CustomVocabularyEditorView : public QWidget {
    Q_OBJECT
public:
    CustomVocabularyEditorView(const QuilloraPaths& paths, const AppConfig& config,
                               std::function<void(bool dirty)> onDirtyStateChanged,
                               CustomVocabularyEditorServices services, QWidget* parent = nullptr);
    ~CustomVocabularyEditorView() override;

    bool hasUnsavedChanges() const { return state_.hasUnsavedChanges(); }
    // Throws QuilloraError with the reason the draft cannot be written.
    void validateDraft();
    // Writes a dirty draft when the file is unchanged since it was loaded or saved; true when it wrote.
    bool saveDraftIfNeeded();

    const CustomVocabularyEditorState& state() const { return state_; }

    void revealVocabularyFile();
    void openVocabularyGenerator();
    void importVocabularyExcel();
    void exportVocabularyExcel();
    void addRule();
    void deleteRule();
    void moveRuleUp() { moveRule(-1); }
    void moveRuleDown() { moveRule(+1); }

private:
    void buildInterface();
    QWidget* makeHeader();
    QWidget* makeStageRow();
    QWidget* makeRuleListPanel();
    QWidget* makeDetailPanel();
    QWidget* makePreviewPanel();
    void applyLoadState();

    void updateDirtyState();
    void updateStageUI(bool selectFirstRule);
    void updateSegmentCounts();
    void reloadTable();
    void restoreTableSelection();
    void populateDetail();
    void commitVisibleEditor();
    void reloadRuleListAfterEditorChange();
    void updatePreview();
    void ruleSelectionChanged();
    void editorTextChanged();
    void moveRule(int offset);
    void showMessage(const std::string& message, const std::string& informative);
    void finishImport(CustomVocabularyStage stage, const std::vector<CustomVocabularyExcelRow>& rows,
                      const std::optional<std::string>& failure);
    QString stageName() const;

    CustomVocabularyEditorState state_;
    std::function<void(bool)> onDirtyStateChanged_;
    CustomVocabularyEditorServices services_;
    CustomVocabularyStage selectedStage_ = CustomVocabularyStage::transcription;
    CustomVocabularyRuleKind selectedKind_ = CustomVocabularyRuleKind::literal;
    std::optional<std::string> selectedRuleID_;
    bool isPopulatingControls_ = false;
    bool isReloadingRuleListAfterEditorChange_ = false;

    DarkSegmentedControl* stageControl_ = nullptr;
    DarkSegmentedControl* kindControl_ = nullptr;
    QLabel* stageExplanationLabel_ = nullptr;
    QLabel* draftStatusLabel_ = nullptr;
    QPushButton* filePathButton_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QListView* tableView_ = nullptr;
    RuleListModel* ruleModel_ = nullptr;
    DarkActionButton* addButton_ = nullptr;
    DarkActionButton* deleteButton_ = nullptr;
    DarkActionButton* moveUpButton_ = nullptr;
    DarkActionButton* moveDownButton_ = nullptr;
    DarkActionButton* importExcelButton_ = nullptr;
    DarkActionButton* exportExcelButton_ = nullptr;
    QLabel* emptyDetailLabel_ = nullptr;
    QWidget* literalEditor_ = nullptr;
    QLineEdit* literalReplacementField_ = nullptr;
    VocabularyTextView* literalSourcesTextView_ = nullptr;
    VocabularyTextViewChrome* literalSourcesChrome_ = nullptr;
    QWidget* regexEditor_ = nullptr;
    QLineEdit* regexPatternField_ = nullptr;
    QLineEdit* regexReplacementField_ = nullptr;
    QLineEdit* previewInputField_ = nullptr;
    QLabel* previewStageLabel_ = nullptr;
    QLabel* previewOutputLabel_ = nullptr;

    // Reads and checks the chosen workbook away from the GUI thread. Last: it is stopped and joined before any
    // other member goes.
    std::jthread importWork_;
};

} // namespace quillora
