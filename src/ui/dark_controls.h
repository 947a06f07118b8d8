#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QAbstractButton;
class QAbstractItemView;
class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;
class QWidget;

namespace quillora {

// Checkboxes and radio buttons whose titles use the dark palette: primary text enabled, tertiary disabled.
QCheckBox* makeDarkCheckbox(const QString& title, QWidget* parent = nullptr);
QRadioButton* makeDarkRadioButton(const QString& title, QWidget* parent = nullptr);
// A label that shows its text as plain text (never markup), in the Traditional Chinese font at that pixel size.
QLabel* makePlainLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& colour);
// Makes a table or list transparent so the dark surface behind shows through.
void configureDarkTable(QAbstractItemView* view);
// A pop-up or combo box in the dark palette: a rounded row-coloured field and a dark list; disabled items dimmed.
// The application style sheet gives every pop-up (and every `DarkPullDownButton`) this look; a window outside it
// asks for it here.
void styleDarkPopup(QComboBox* combo);
QString darkPopupStyleSheet();

} // namespace quillora
