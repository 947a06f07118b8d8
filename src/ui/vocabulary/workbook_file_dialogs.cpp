/*
 * Shows Qt file panels for choosing a vocabulary workbook to open or to save. Each public method
 * sets the panel's mode and then hands the panel to run. Opening asks for an existing file; saving
 * takes any name, proposes one, and adds the "xlsx" suffix. run applies the request's texts and
 * the Excel filter, then turns the outcome into a path or nothing.
 */
#include "ui/vocabulary/workbook_file_dialogs.h"

#include <QDir>
#include <QFileDialog>

namespace quillora {

namespace {

std::optional<std::filesystem::path> run(QFileDialog& dialog, const WorkbookDialogRequest& request) {
    dialog.setWindowTitle(QString::fromStdString(request.title));
    dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
    dialog.setNameFilter(QStringLiteral("Excel (*.xlsx)"));
    // The panel's own title line carries the message; Qt's panel has no separate message field.
    dialog.setToolTip(QString::fromStdString(request.message));
    // A cancelled panel, or one accepted with nothing selected, gives nullopt; otherwise the first
    // selected file is the result.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

} // namespace

std::optional<std::filesystem::path> QtWorkbookFileDialogs::chooseWorkbookToOpen(const WorkbookDialogRequest& request,
                                                                                 QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return run(dialog, request);
}

std::optional<std::filesystem::path> QtWorkbookFileDialogs::chooseWorkbookToSave(const WorkbookDialogRequest& request,
                                                                                 QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // A name typed without an extension gets ".xlsx" added by the panel.
    dialog.setDefaultSuffix(QStringLiteral("xlsx"));
    dialog.selectFile(QString::fromStdString(request.proposedName));
    return run(dialog, request);
}

} // namespace quillora
