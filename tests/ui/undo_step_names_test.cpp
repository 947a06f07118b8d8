#include "ui/undo_step_names.h"

#include "support/qt_x_app.h"

#include <gtest/gtest.h>

#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace quillora {
namespace {

// Replaces the whole text in one edit block, as a pasted import does, and names that step.
void replaceAllNamed(QTextEdit& edit, const QString& text, const QString& name) {
    const int before = edit.document()->availableUndoSteps();
    QTextCursor cursor(edit.document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    cursor.endEditBlock();
    nameLatestUndoStep(edit.document(), name, before);
}

// Typing at the start: a step of its own (Qt merges a typed character into an insertion that it continues).
void type(QTextEdit& edit, const QString& text) {
    QTextCursor cursor(edit.document());
    cursor.insertText(text);
}

TEST(UndoStepNames, TheNameFollowsItsStepUntilAnotherTakesItsPlace) {
    test::QtXApp::instance();
    QTextEdit edit;
    edit.setPlainText("舊內容");
    replaceAllNamed(edit, "新內容", "匯入");
    EXPECT_EQ(undoStepName(edit.document()), "匯入");
    EXPECT_EQ(redoStepName(edit.document()), "");

    type(edit, "！"); // a step of its own above the named one
    EXPECT_EQ(undoStepName(edit.document()), "");
    edit.undo();
    EXPECT_EQ(undoStepName(edit.document()), "匯入");
    EXPECT_EQ(redoStepName(edit.document()), "");
    edit.undo();
    EXPECT_EQ(edit.toPlainText(), "舊內容");
    EXPECT_TRUE(edit.document()->isRedoAvailable());
    EXPECT_EQ(undoStepName(edit.document()), "");
    EXPECT_EQ(redoStepName(edit.document()), "匯入");

    // Typing after the undo throws the named step away: nothing is left to redo under its name.
    type(edit, "。");
    EXPECT_EQ(redoStepName(edit.document()), "");
    edit.undo();
    EXPECT_EQ(redoStepName(edit.document()), "");
    EXPECT_EQ(undoStepName(edit.document()), "");

    // A text put in anew starts a history without names.
    replaceAllNamed(edit, "第三版", "匯入");
    edit.setPlainText("重新載入");
    EXPECT_EQ(undoStepName(edit.document()), "");
    EXPECT_EQ(redoStepName(edit.document()), "");
}

} // namespace
} // namespace quillora
