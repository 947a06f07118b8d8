/*
 * Draws one row of the health check window from a status and an optional error or warning, and
 * maps presentation tones to colours. The texts and tones come from healthCheckSymbol and
 * healthCheckRowMessage; this file only lays them out and paints them. The row is a fixed-height
 * horizontal strip of symbol, name and message labels, where the message label is a private
 * subclass that cuts its text at the tail instead of widening the row. Tool tips are built by
 * plainTextToolTip so that long or multi-line errors show in full when the row is hovered.
 */
#include "health/window/health_check_row_view.h"

#include "ui/dark_theme.h"

#include <QHBoxLayout>
#include <QPainter>

namespace quillora {

namespace {

// Passes the length explicitly because a string_view need not end in a null byte.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

QFont sizedFont(const QWidget* widget, int pointSize, QFont::Weight weight) {
    // Starts from the theme's Traditional Chinese font derived from the widget's own font, then
    // overrides only the size and weight.
    QFont font = dark_theme::traditionalChineseFont(widget->font());
    font.setPointSize(pointSize);
    font.setWeight(weight);
    return font;
}

void setTextColor(QWidget* widget, const QColor& color) {
    // Works on a copy of the palette: only WindowText changes, and it is the role both QLabel and
    // the eliding label below paint their text with.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// One line cut at the tail with "…" when the row is too narrow; it gives up width before the title does.
class ElidingLabel final : public QLabel {
public:
    ElidingLabel() {
        setTextFormat(Qt::PlainText);
        // The Ignored horizontal policy, together with the zero-width minimumSizeHint, lets the
        // layout shrink this label to nothing, so the title beside it keeps its width.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    // Paints the text itself rather than through QLabel, so the elided form is what is drawn while
    // text() still holds the whole message.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        const auto rect = contentsRect();
        // For example, a message wider than the contents rect is drawn with its tail replaced by
        // "…", up to the rect's width.
        painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, rect.width()));
    }
};

} // namespace

// Success, warning and failure have fixed RGB colours; the others come from the dark theme.
QColor healthCheckToneColor(HealthCheckTone tone) {
    switch (tone) {
    case HealthCheckTone::secondary:
        return dark_theme::secondaryText();
    case HealthCheckTone::tertiary:
        return dark_theme::tertiaryText();
    case HealthCheckTone::accent:
        return dark_theme::accent();
    case HealthCheckTone::success:
        return QColor::fromRgbF(0.1f, 0.8f, 0.3f);
    case HealthCheckTone::warning:
        return QColor::fromRgbF(1.0f, 0.7f, 0.15f);
    case HealthCheckTone::failure:
        return QColor::fromRgbF(1.0f, 0.3f, 0.3f);
    }
    // Reached by any tone not listed in the switch, including a value outside the enumerators.
    return dark_theme::primaryText();
}

QString plainTextToolTip(const std::string& text) {
    // The escaping keeps "<" or "&" in an error from being read as markup, and pre-wrap keeps its
    // line breaks, which rich text would otherwise fold into spaces.
    return "<p style='white-space:pre-wrap'>" + qs(text).toHtmlEscaped() + "</p>";
}

HealthCheckRowView::HealthCheckRowView(bool isSubItem, QWidget* parent)
    : QWidget(parent), isSubItem_(isSubItem), symbolLabel_(new QLabel(this)), nameLabel_(new QLabel(this)),
      messageLabel_(new ElidingLabel) {
    setObjectName("healthCheckRow");
    symbolLabel_->setObjectName("symbol");
    nameLabel_->setObjectName("name");
    messageLabel_->setObjectName("message");
    // Plain text throughout, so a title or error that looks like HTML is shown literally.
    for (auto* label : {symbolLabel_, nameLabel_, messageLabel_})
        label->setTextFormat(Qt::PlainText);

    symbolLabel_->setFont(sizedFont(this, 13, QFont::Bold));
    symbolLabel_->setFixedWidth(20);
    symbolLabel_->setAlignment(Qt::AlignCenter);
    nameLabel_->setFont(sizedFont(this, 13, isSubItem ? QFont::Normal : QFont::Bold));
    setTextColor(nameLabel_, dark_theme::primaryText());
    nameLabel_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    messageLabel_->setFont(sizedFont(this, 12, QFont::Normal));

    auto* layout = new QHBoxLayout(this);
    // A sub-item's extra 20 px of left margin equals the symbol column's width.
    layout->setContentsMargins(isSubItem ? 28 : 8, 0, 8, 0);
    layout->setSpacing(0);
    layout->addWidget(symbolLabel_);
    layout->addSpacing(4);
    layout->addWidget(nameLabel_);
    layout->addSpacing(12);
    // Only the message stretches; with the name's Fixed policy, a narrow row shortens the message
    // first.
    layout->addWidget(messageLabel_, 1);
    setFixedHeight(28);
}

void HealthCheckRowView::update(const std::string& title, HealthCheckStatus status,
                                const std::optional<std::string>& error, const std::optional<std::string>& warning) {
    const auto symbol = healthCheckSymbol(status);
    symbolLabel_->setText(qs(symbol.symbol));
    setTextColor(symbolLabel_, healthCheckToneColor(symbol.tone));
    nameLabel_->setText(isSubItem_ ? "└─ " + qs(title) : qs(title));

    const auto message = healthCheckRowMessage(error, warning);
    messageLabel_->setText(qs(message.shown));
    if (message.tone)
        setTextColor(messageLabel_, healthCheckToneColor(*message.tone));
    // An empty QString clears any tool tip left over from an earlier update.
    const QString toolTip = message.toolTip ? plainTextToolTip(*message.toolTip) : QString();
    messageLabel_->setToolTip(toolTip);
    // Set on the row as well, so hovering the symbol or the name shows the same text.
    setToolTip(toolTip);
}

} // namespace quillora
