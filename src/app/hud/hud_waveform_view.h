#pragma once

#include <QWidget>

#include <optional>
#include <vector>

namespace quillora {

// The HUD's live level meter: the 36 latest levels drawn as 96 symmetric bars over a faint centre line.
class HudWaveformView : public QWidget {
public:
    static constexpr int kLevelCount = 36;
    static constexpr int kBarCount = 96;

    explicit HudWaveformView(QWidget* parent = nullptr);

    // Drops the oldest level and appends `level` clamped to 0…1.
    void push(double level);
    void reset();
    const std::vector<double>& levels() const { return levels_; }

    // Half height of each bar drawn in a view of `size`, absent where the level is too low for a bar; empty
    // when the view is too small to draw anything.
    static std::vector<std::optional<double>> barHalfHeights(const std::vector<double>& levels, QSizeF size);

    QSize sizeHint() const override { return {156, 30}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<double> levels_;
};

} // namespace quillora
