/*
 * Creates a plain-text QLabel owned by parent. It uses the shared Traditional Chinese font
 * preference, the given pixel size and weight, and the colour set through the WindowText palette
 * role.
 */
#include "ui/prompt-editor/editor_label.h"

#include "ui/shared/dark_theme.h"

#include <QLabel>

namespace quillora::prompt_editor_ui {

QLabel* label(const QString& text, int size, QFont::Weight weight, const QColor& colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    // Plain text keeps any angle brackets in the text from being read as rich-text markup.
    l->setTextFormat(Qt::PlainText);
    QFont font = dark_theme::traditionalChineseFont(l->font());
    font.setPixelSize(size);
    font.setWeight(weight);
    l->setFont(font);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
    return l;
}

} // namespace quillora::prompt_editor_ui
