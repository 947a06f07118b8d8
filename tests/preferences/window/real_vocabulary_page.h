#pragma once

#include "preferences/window/setup_window_controller.h"
#include "support/fake_desktop_launcher.h"
#include "support/fake_file_revealer.h"
#include "ui/alert_presenter.h"
#include "vocabulary/window/custom_vocabulary_editor_view.h"
#include "vocabulary/window/workbook_file_dialogs.h"

#include <memory>

namespace quillora::test {

// Workbook panels that are always cancelled: the preferences tests never exchange workbooks.
class CancelledWorkbookDialogs final : public WorkbookFileDialogs {
public:
    std::optional<std::filesystem::path> chooseWorkbookToOpen(const WorkbookDialogRequest&, QWidget*) override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> chooseWorkbookToSave(const WorkbookDialogRequest&, QWidget*) override {
        return std::nullopt;
    }
};

// The real vocabulary editor as the preferences window hosts it, with desktop fakes around it.
class RealVocabularyPage final : public PreferencesVocabularyPage {
public:
    RealVocabularyPage(const QuilloraPaths& paths, const AppConfig& config, std::function<void(bool)> onDirty,
                       std::shared_ptr<AlertPresenter> alerts)
        : alerts_(std::move(alerts)),
          view_(new CustomVocabularyEditorView(paths, config, std::move(onDirty),
                                               {*alerts_, dialogs_, revealer_, launcher_})) {}
    QWidget* widget() override { return view_; }
    bool hasUnsavedChanges() override { return view_->hasUnsavedChanges(); }
    void validateDraft() override { view_->validateDraft(); }
    bool saveDraftIfNeeded() override { return view_->saveDraftIfNeeded(); }
    CustomVocabularyEditorView* view() const { return view_; }

private:
    std::shared_ptr<AlertPresenter> alerts_;
    CancelledWorkbookDialogs dialogs_;
    FakeFileRevealer revealer_;
    FakeDesktopLauncher launcher_;
    CustomVocabularyEditorView* view_; // owned by the window once placed
};

// The factory a test gives the window in place of the shell's.
inline std::function<std::unique_ptr<PreferencesVocabularyPage>(std::function<void(bool)>)>
realVocabularyPage(const QuilloraPaths& paths, const AppConfig& config, std::shared_ptr<AlertPresenter> alerts) {
    return [paths, config, alerts](std::function<void(bool)> onDirty) {
        return std::make_unique<RealVocabularyPage>(paths, config, std::move(onDirty), alerts);
    };
}

} // namespace quillora::test
