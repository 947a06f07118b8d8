#pragma once

class QLabel;
class QPushButton;
class QTextEdit;
class QWidget;

namespace quillora {

// The prompt lab of the body page: a test transcript and its corrected result side by side, the run button with
// its note above them and a status line below.
struct PromptLabViews {
    QWidget* content = nullptr; // goes into the lab's card
    QTextEdit* input = nullptr;
    QTextEdit* result = nullptr;
    QPushButton* button = nullptr;
    QLabel* status = nullptr; // hidden while blank
};

PromptLabViews buildPromptLabViews();

} // namespace quillora
