#pragma once

#include <QWidget>

namespace quillora {

// The translucent rounded surface behind the history window's two columns (panel) and its cards (card).
class HistorySurfaceView : public QWidget {
    Q_OBJECT
public:
    enum class Kind { panel, card };
    explicit HistorySurfaceView(Kind kind, QWidget* parent = nullptr);
    Kind kind() const { return kind_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind kind_;
};

// The window's small symbols (folder, trash, arrow.clockwise, doc.on.doc, hand.thumbsup.fill,
// hand.thumbsdown.fill, text.bubble.fill, play.fill, pause.fill), drawn in `tint` at `size` pixels.
QIcon historySymbol(const QString& name, const QColor& tint, int size = 16);

} // namespace quillora
