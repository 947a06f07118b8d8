#pragma once

#include <filesystem>
#include <optional>
#include <string>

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

// QFileDialog with the "*.xlsx" filter.
class QtWorkbookFileDialogs final : public WorkbookFileDialogs {
public:
    std::optional<std::filesystem::path> chooseWorkbookToOpen(const WorkbookDialogRequest& request,
                                                              QWidget* parent) override;
    std::optional<std::filesystem::path> chooseWorkbookToSave(const WorkbookDialogRequest& request,
                                                              QWidget* parent) override;
};

} // namespace quillora
