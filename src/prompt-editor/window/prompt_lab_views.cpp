/*
 * Builds the prompt lab's widgets and hands back raw pointers to them in a PromptLabViews; every
 * widget hangs under `content` through its layouts, so whoever places `content` in a window owns
 * them all. The run button's object name is what runPromptCorrectionTest looks up with findChild,
 * so that lookup only finds it once `content` sits inside the editor window.
 */
#include "prompt-editor/window/prompt_lab_views.h"

#include "prompt-editor/window/editor_label.h"
#include "ui/dark_action_button.h"
#include "ui/dark_theme.h"
#include "ui/text_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quillora {

using prompt_editor_ui::label;

namespace {

// Makes the test-text view when `editable` is true and the result view otherwise; the result view
// is read-only and drawn in the secondary colour.
QTextEdit* labTextView(const char* name, bool editable) {
    auto* view = new FocusableTextView;
    view->setObjectName(name);
    view->setAcceptRichText(false);
    view->setReadOnly(!editable);
    // Read-only still lets the result be selected and copied.
    view->setTextInteractionFlags(editable ? Qt::TextEditorInteraction
                                           : Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont font = dark_theme::traditionalChineseFont(view->font());
    font.setPixelSize(13);
    view->setFont(font);
    // Both views share this fixed 96-pixel height, so the two columns line up whatever their text
    // length.
    view->setFixedHeight(96);
    QPalette palette = view->palette();
    const QColor text = editable ? dark_theme::primaryText() : dark_theme::secondaryText();
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Highlight, dark_theme::withAlpha(dark_theme::accent(), 0.45));
    // Selected text keeps the view's own colour; only the accent-tinted background marks the
    // selection.
    palette.setColor(QPalette::HighlightedText, text);
    view->setPalette(palette);
    view->document()->setDocumentMargin(8);
    return view;
}

// Stacks a 12-pixel semi-bold title above `view`, with no margins, so the column's edges are the
// view's edges.
QWidget* labelled(const QString& title, QWidget* view) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(label(title, 12, QFont::DemiBold, dark_theme::primaryText()));
    layout->addWidget(view);
    return column;
}

} // namespace

PromptLabViews buildPromptLabViews() {
    PromptLabViews views;
    views.content = new QWidget;
    auto* layout = new QVBoxLayout(views.content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    views.button = new DarkActionButton(QStringLiteral("測試校正"), dark_theme::rowBackground(), std::nullopt,
                                        dark_theme::border(), dark_theme::primaryText(), 30, 12, 12);
    // runPromptCorrectionTest disables and re-enables this button by this name, so the two must
    // stay the same.
    views.button->setObjectName("promptCorrectionTestButton");
    auto* header = new QHBoxLayout;
    header->addWidget(label(QStringLiteral("用目前草稿校正測試文字，不會執行工具。"), 11, QFont::Normal,
                            dark_theme::secondaryText()));
    header->addStretch();
    header->addWidget(views.button);
    layout->addLayout(header);

    views.input = labTextView("promptCorrectionTestInputTextView", true);
    views.result = labTextView("promptCorrectionTestResultTextView", false);
    auto* columns = new QHBoxLayout;
    columns->setSpacing(12);
    // Both columns get stretch 1, so the input and the result always split the width evenly.
    columns->addWidget(labelled(QStringLiteral("測試轉錄文字"), views.input), 1, Qt::AlignTop);
    columns->addWidget(labelled(QStringLiteral("校正結果"), views.result), 1, Qt::AlignTop);
    layout->addLayout(columns);

    views.status = label({}, 11, QFont::Medium, dark_theme::secondaryText());
    views.status->setObjectName("promptLabStatusLabel");
    views.status->setWordWrap(true);
    // Starts hidden because the status text starts blank.
    views.status->hide();
    layout->addWidget(views.status);
    return views;
}

} // namespace quillora
