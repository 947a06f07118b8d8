/*
 * Builds and runs Qt's own file panel for opening or saving a vocabulary workbook.
 * makeWorkbookFileDialog sets the mode, title, accept-button prompt and Excel filter from a
 * WorkbookDialogRequest. It then restyles the panel with applyDarkLook, and last moves every item
 * of the panel's grid down one row so the request's message fits on top. QtWorkbookFileDialogs
 * builds a fresh panel for each call and hands it to run, which shows it modally and reduces the
 * outcome to an optional path.
 */
#include "vocabulary/window/workbook_file_dialogs.h"

#include "ui/dark_theme.h"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPalette>

#include <vector>

namespace quillora {

namespace {

// Puts the message above everything else of Qt's own panel; its grid cannot insert a row, so every item moves
// one row down.
void addMessageRow(QFileDialog& dialog, const std::string& message) {
    // qobject_cast gives null unless the layout is a QGridLayout; makeWorkbookFileDialog turns the
    // native panel off before this runs.
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    auto* label = new QLabel(QString::fromStdString(message), &dialog);
    label->setObjectName("WorkbookDialog.Message");
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!grid) {
        // Not Qt's usual panel: the message is at least there to be read.
        dialog.setToolTip(label->text());
        return;
    }
    struct Placed {
        QLayoutItem* item;
        int row, column, rowSpan, columnSpan;
    };
    std::vector<Placed> placed;
    // Index 0 is read and then taken on every pass, because takeAt shifts the remaining items
    // down. An item at row 2, column 1 spanning one row and three columns comes back at row 3,
    // column 1 with the same spans.
    while (grid->count() > 0) {
        Placed entry{};
        grid->getItemPosition(0, &entry.row, &entry.column, &entry.rowSpan, &entry.columnSpan);
        entry.item = grid->takeAt(0);
        placed.push_back(entry);
    }
    // A column span of -1 stretches the message across every column of the grid, whatever their
    // count.
    grid->addWidget(label, 0, 0, 1, -1);
    for (const auto& entry : placed)
        grid->addItem(entry.item, entry.row + 1, entry.column, entry.rowSpan, entry.columnSpan);
}

// The panel in the windows' dark look and language, as far as Qt's own panel lets itself be told.
void applyDarkLook(QFileDialog& dialog) {
    QPalette palette = dialog.palette();
    // All three groups get the colors, so the panel keeps its look when the window loses focus.
    // Only the text roles differ, dimmed in the disabled group.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        palette.setColor(group, QPalette::Window, dark_theme::windowBackground());
        palette.setColor(group, QPalette::Base, dark_theme::rowBackground());
        palette.setColor(group, QPalette::AlternateBase, dark_theme::panelBackground());
        palette.setColor(group, QPalette::Button, dark_theme::cardBackground());
        palette.setColor(group, QPalette::Highlight, dark_theme::accent());
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(group, role, disabled ? dark_theme::tertiaryText() : dark_theme::primaryText());
    }
    dialog.setPalette(palette);
    dialog.setFont(dark_theme::traditionalChineseFont(dialog.font()));
    // The accept button is not relabelled here; its text is the request's prompt, set in
    // makeWorkbookFileDialog before this runs.
    dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("位置："));
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("檔案名稱："));
    dialog.setLabelText(QFileDialog::FileType, QStringLiteral("檔案類型："));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
}

// Cancel, or an accept with no selection, gives no path. Otherwise the first selected file is
// converted through a UTF-8 std::string.
std::optional<std::filesystem::path> run(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

} // namespace

std::unique_ptr<QFileDialog> makeWorkbookFileDialog(const WorkbookDialogRequest& request, WorkbookDialogKind kind,
                                                    QWidget* parent) {
    auto dialog = std::make_unique<QFileDialog>(parent);
    // Qt's own panel, in the application's look, with room for the message; a desktop's native panel has none.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setWindowTitle(QString::fromStdString(request.title));
    if (kind == WorkbookDialogKind::open) {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        // When a typed name has no suffix, the panel appends this one, so "words" comes back as
        // "words.xlsx".
        dialog->setDefaultSuffix(QStringLiteral("xlsx"));
        dialog->selectFile(QString::fromStdString(request.proposedName));
    }
    dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
    dialog->setNameFilter(QStringLiteral("Excel (*.xlsx)"));
    applyDarkLook(*dialog);
    addMessageRow(*dialog, request.message);
    return dialog;
}

std::optional<std::filesystem::path> QtWorkbookFileDialogs::chooseWorkbookToOpen(const WorkbookDialogRequest& request,
                                                                                 QWidget* parent) {
    // The temporary panel lives until the full expression ends, so it is destroyed right after run
    // returns.
    return run(*makeWorkbookFileDialog(request, WorkbookDialogKind::open, parent));
}

std::optional<std::filesystem::path> QtWorkbookFileDialogs::chooseWorkbookToSave(const WorkbookDialogRequest& request,
                                                                                 QWidget* parent) {
    return run(*makeWorkbookFileDialog(request, WorkbookDialogKind::save, parent));
}

} // namespace quillora
