#pragma once

#include <QString>

class QTextDocument;
class QWidget;

namespace quillora {

// Names for steps of a text document's undo stack (such as "匯入完整 USER.md"), so the 編輯 menu can say what its
// undo and redo would take back or do again. The latest step is named right after it was made, given the document's
// undo count from before it (Qt counts an edit block by its commands). A name goes with its step: a later step put in
// its place (typing after an undo) drops it.
void nameLatestUndoStep(QTextDocument* document, const QString& name, int undoStepsBefore);
// The name of the step the next undo (redo) of the document takes back (does again); empty for an unnamed step or
// when there is none.
QString undoStepName(const QTextDocument* document);
QString redoStepName(const QTextDocument* document);

// What the 編輯 menu's undo and redo items act on: the focused text widget's undo state.
struct FocusedUndoState {
    bool known = false; // false: the widget is not a text widget, so the items stay as they are
    bool canUndo = false;
    bool canRedo = false;
    QString undoName;
    QString redoName;
};
FocusedUndoState focusedUndoState(const QWidget* focused);

} // namespace quillora
