#pragma once

#include <QString>

class QAbstractButton;
class QAbstractItemView;
class QCheckBox;
class QComboBox;
class QRadioButton;
class QWidget;

namespace quillora {

// Checkboxes and radio buttons whose titles use the dark palette: primary text enabled, tertiary disabled.
QCheckBox* makeDarkCheckbox(const QString& title, QWidget* parent = nullptr);
QRadioButton* makeDarkRadioButton(const QString& title, QWidget* parent = nullptr);
// Makes a table or list transparent so the dark surface behind shows through.
void configureDarkTable(QAbstractItemView* view);
// A pop-up or combo box in the dark palette: a rounded row-coloured field and a dark list; disabled items dimmed.
void styleDarkPopup(QComboBox* combo);

} // namespace quillora
