#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QFileDialog;
class QWidget;

namespace quillora {

// What an open or save panel for a vocabulary workbook shows.
struct WorkbookDialogRequest {
    std::string title;
    std::string message;
    std::string prompt;
    std::string proposedName; // save panels only
};

// The file panels of the workbook exchange; tests answer them with a fixed path or a cancel.
class WorkbookFileDialogs {
public:
    virtual ~WorkbookFileDialogs() = default;
    virtual std::optional<std::filesystem::path> chooseWorkbookToOpen(const WorkbookDialogRequest& request,
                                                                      QWidget* parent) = 0;
    virtual std::optional<std::filesystem::path> chooseWorkbookToSave(const WorkbookDialogRequest& request,
                                                                      QWidget* parent) = 0;
};

enum class WorkbookDialogKind { open, save };

// Qt's file panel for a request: its title, its prompt on the accept button, the "*.xlsx" filter, the proposed
// name of a save panel, and its message shown above the file list (the label "WorkbookDialog.Message").
std::unique_ptr<QFileDialog> makeWorkbookFileDialog(const WorkbookDialogRequest& request, WorkbookDialogKind kind,
                                                    QWidget* parent);

// The panels of makeWorkbookFileDialog, run modally.
class QtWorkbookFileDialogs final : public WorkbookFileDialogs {
public:
    std::optional<std::filesystem::path> chooseWorkbookToOpen(const WorkbookDialogRequest& request,
                                                              QWidget* parent) override;
    std::optional<std::filesystem::path> chooseWorkbookToSave(const WorkbookDialogRequest& request,
                                                              QWidget* parent) override;
};

} // namespace quillora
