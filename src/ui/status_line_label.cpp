/*
 * Draws the label's text itself as one elided line, and shows the full text as a tooltip only when
 * the drawn line differs from it. shownLine feeds both paintEvent and isShortened, so the two
 * always agree on what is on screen.
 */
#include "ui/status_line_label.h"

#include <QHelpEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QToolTip>

namespace quillora {

namespace {

QString oneLine(const QString& text) {
    // The pattern is static, so it is compiled once. Newlines and tabs count as white space, so
    // "a\n\n b" becomes "a b".
    static const QRegularExpression whitespace("\\s+");
    return QString(text).replace(whitespace, " ").trimmed();
}

} // namespace

StatusLineLabel::StatusLineLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // The Ignored policy lets the layout make the label narrower than its text; the elision
    // absorbs the difference.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QString StatusLineLabel::shownLine() const {
    return fontMetrics().elidedText(oneLine(text()), Qt::ElideRight, contentsRect().width());
}

bool StatusLineLabel::isShortened() const {
    // Folded white space also counts, so "a  b" is reported as shortened even when it fits.
    return shownLine() != text();
}

QSize StatusLineLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(oneLine(text())) + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize StatusLineLabel::minimumSizeHint() const {
    // The minimum width is zero, so a narrow window is never forced to grow to fit the line.
    return {0, sizeHint().height()};
}

bool StatusLineLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // The whole text, as written: escaped, so a message is never read as markup, with its line breaks.
        if (isShortened())
            QToolTip::showText(help->globalPos(), "<p style='white-space:pre-wrap'>" + text().toHtmlEscaped() + "</p>",
                               this);
        else
            QToolTip::hideText();
        // Returning true keeps QLabel from showing its own tooltip.
        return true;
    }
    return QLabel::event(event);
}

void StatusLineLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.setFont(font());
    // QLabel's own painting is skipped entirely; only the folded, elided line is drawn.
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownLine());
}

} // namespace quillora
