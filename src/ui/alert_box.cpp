#include "ui/alert_box.h"

#include "ui/dark_theme.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace quillora {

namespace {

// Without an icon, Qt still indents the texts by a spacer and the grid's spacing where the icon would stand; the
// texts then start at the box's margin, where the buttons' row starts.
void removeIconIndent(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    for (int index = 0; index < grid->count(); ++index) {
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        if (column == 0 && grid->itemAt(index)->spacerItem()) {
            delete grid->takeAt(index);
            break;
        }
    }
    grid->setHorizontalSpacing(0);
}

} // namespace

QMessageBox* makeAlertBox(const AlertSpec& alert) {
    auto* box = new QMessageBox();
    box->setWindowTitle("Quillora");
    box->setFont(dark_theme::traditionalChineseFont(box->font()));
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(alert.messageText));
    box->setInformativeText(QString::fromStdString(alert.informativeText));
    // The informative label guesses rich text on its own; outside text (server messages) must stay plain.
    if (auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel"))
        informative->setTextFormat(Qt::PlainText);
    const auto buttons = alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
    for (std::size_t index = 0; index < buttons.size(); ++index) {
        auto* button = box->addButton(QString::fromStdString(buttons[index]),
                                      index == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        button->setProperty("quilloraResponse", kFirstButtonResponse + static_cast<int>(index));
        if (index == 0)
            box->setDefaultButton(button);
    }
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    // Message boxes size themselves to the shortest line; a text column this wide keeps a sentence, and a button's
    // name quoted in it, from breaking every few words.
    box->setStyleSheet("QLabel { min-width: 420px; }");
    removeIconIndent(*box);
    return box;
}

int alertBoxResponse(const QMessageBox& box) {
    if (auto* clicked = box.clickedButton())
        return clicked->property("quilloraResponse").toInt();
    return kFirstButtonResponse + 1000; // closed without a button
}

} // namespace quillora
