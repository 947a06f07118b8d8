#pragma once

#include <QFont>

class QColor;
class QLabel;
class QString;
class QWidget;

namespace quillora::prompt_editor_ui {

// A plain-text label of the editor in the Traditional Chinese face: pixel size, weight and colour.
QLabel* label(const QString& text, int size, QFont::Weight weight, const QColor& colour, QWidget* parent = nullptr);

} // namespace quillora::prompt_editor_ui
