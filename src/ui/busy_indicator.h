#pragma once

#include <QWidget>

class QTimer;

namespace quillora {

// A small spinning arc for work in progress; hidden and still unless started.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(int diameter = 16, QWidget* parent = nullptr);
    void start();
    void stop();
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* timer_;
    int angle_ = 0;
};

} // namespace quillora
