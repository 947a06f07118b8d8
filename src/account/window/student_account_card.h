#pragma once

#include <QWidget>

namespace quillora {

// The rounded card that groups a section of the account window; the highlighted one leans toward the accent.
class StudentAccountCard : public QWidget {
    Q_OBJECT
public:
    StudentAccountCard(QWidget* content, bool highlighted, int padding, QWidget* parent = nullptr);
    bool highlighted() const { return highlighted_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool highlighted_;
};

} // namespace quillora
