/*
 * Builds a label through makePlainLabel and attaches it to a parent only when one is given.
 * Without a parent, the caller owns the label.
 */
#include "prompt-editor/window/editor_label.h"

#include "ui/dark_controls.h"

#include <QLabel>

namespace quillora::prompt_editor_ui {

QLabel* label(const QString& text, int size, QFont::Weight weight, const QColor& colour, QWidget* parent) {
    auto* l = makePlainLabel(text, size, weight, colour);
    if (parent)
        l->setParent(parent);
    return l;
}

} // namespace quillora::prompt_editor_ui
