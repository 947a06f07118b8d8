/*
 * Names the undo steps of a QTextDocument by recording, for each named step, the document's undo
 * count before and after it. Those counts are then looked up to label the next undo or redo. The
 * record lives in a hidden child object of the document, created on first use, so it is freed with
 * the document. focusedUndoState gathers availability and names for whichever editor has focus.
 */
#include "ui/undo_step_names.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextEdit>

#include <vector>

namespace quillora {
namespace {

constexpr const char* kNamesObject = "quilloraUndoStepNames";

struct NamedStep {
    int before = 0; // the undo count with the step undone
    int after = 0;  // and with it done
    QString name;
};

// Kept as a child of its document.
class UndoStepNames final : public QObject {
public:
    // Parenting to the document lets namesOf find the record and ties its lifetime to the
    // document's.
    explicit UndoStepNames(QTextDocument* document) : QObject(document) {
        setObjectName(kNamesObject);
        // A step added at or below a named one's top replaced it (an edit after its undo).
        connect(document, &QTextDocument::undoCommandAdded, this, [this, document] {
            const int count = document->availableUndoSteps();
            // Example: a step is named with before 2 and after 3. After it is undone the count is
            // 2, and a new edit brings the count to 3, so 3 <= 3 drops the stale name. Had the
            // step not been undone, the edit would bring the count to 4 and the name would stay.
            std::erase_if(steps, [count](const NamedStep& step) { return count <= step.after; });
        });
    }
    std::vector<NamedStep> steps;
};

UndoStepNames* namesOf(const QTextDocument* document) {
    // Only direct children are searched, matched by object name, so each document has at most one
    // record.
    return document ? document->findChild<UndoStepNames*>(kNamesObject, Qt::FindDirectChildrenOnly) : nullptr;
}

QString nameWhere(const QTextDocument* document, bool undo) {
    const auto* names = namesOf(document);
    if (!names)
        return {};
    const int count = document->availableUndoSteps();
    for (const auto& step : names->steps)
        if ((undo ? step.after : step.before) == count)
            return step.name;
    return {};
}

} // namespace

void nameLatestUndoStep(QTextDocument* document, const QString& name, int undoStepsBefore) {
    // No name is stored when the document has nothing to undo, such as when the edit added no
    // step.
    if (!document || !document->isUndoAvailable())
        return;
    auto* names = namesOf(document);
    if (!names)
        names = new UndoStepNames(document);
    // undoStepsBefore must be the count read before the edit, and this call must follow the edit
    // so that the after count includes it.
    names->steps.push_back({undoStepsBefore, document->availableUndoSteps(), name});
}

QString undoStepName(const QTextDocument* document) {
    return document && document->isUndoAvailable() ? nameWhere(document, true) : QString();
}

QString redoStepName(const QTextDocument* document) {
    return document && document->isRedoAvailable() ? nameWhere(document, false) : QString();
}

FocusedUndoState focusedUndoState(const QWidget* focused) {
    FocusedUndoState state;
    const QTextDocument* document = nullptr;
    if (const auto* edit = qobject_cast<const QTextEdit*>(focused)) {
        document = edit->document();
        // A read-only editor keeps known false, which leaves both flags false and both names
        // empty.
        state.known = !edit->isReadOnly();
    } else if (const auto* plain = qobject_cast<const QPlainTextEdit*>(focused)) {
        document = plain->document();
        state.known = !plain->isReadOnly();
    } else if (const auto* line = qobject_cast<const QLineEdit*>(focused)) {
        state.known = true;
        state.canUndo = line->isUndoAvailable();
        state.canRedo = line->isRedoAvailable();
        // A line edit has no QTextDocument, so only availability is reported and the names stay
        // empty.
        return state;
    }
    // A widget of none of these types also returns here, with every field at its default.
    if (!state.known || !document)
        return state;
    state.canUndo = document->isUndoAvailable();
    state.canRedo = document->isRedoAvailable();
    state.undoName = undoStepName(document);
    state.redoName = redoStepName(document);
    return state;
}

} // namespace quillora
