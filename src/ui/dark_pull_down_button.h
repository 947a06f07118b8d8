#pragma once

#include <QPushButton>

namespace quillora {

// A pull-down button: its own title on the kit's pop-up field (rounded, the arrow inside at the right), opening a
// menu of commands (`menu()`, empty at first). Its look is the pop-up one of the application style sheet
// (`darkPopupStyleSheet`), so it matches the windows' pop-up buttons.
class DarkPullDownButton : public QPushButton {
    Q_OBJECT
public:
    // The room between the field's border and its title, and between the title and the border across the arrow.
    static constexpr int kLeadingPadding = 10;
    static constexpr int kTrailingPadding = 30;

    explicit DarkPullDownButton(const QString& title, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quillora
