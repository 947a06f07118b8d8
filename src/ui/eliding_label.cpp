/*
 * Keeps QLabel's text as the whole text but paints it itself. line() optionally folds white space,
 * shownText() elides that line to the current contents width, and paintEvent draws only that
 * result. isElided compares the shown line with the stored text, which decides whether the event
 * handler shows the whole, escaped text as a tooltip. Size hints report the full line width but a
 * zero minimum width, so layouts may squeeze the label.
 */
#include "ui/eliding_label.h"

#include <QHelpEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QToolTip>

namespace quillora {

ElidingLabel::ElidingLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setText(text);
}

void ElidingLabel::setElideMode(Qt::TextElideMode mode) {
    mode_ = mode;
    update();
}

void ElidingLabel::setFoldsLineBreaks(bool fold) {
    foldsLineBreaks_ = fold;
    updateGeometry();
    update();
}

QString ElidingLabel::line() const {
    if (!foldsLineBreaks_)
        return text();
    static const QRegularExpression whitespace("\\s+");
    // For example, "a\n  b " becomes "a b".
    return QString(text()).replace(whitespace, " ").trimmed();
}

QString ElidingLabel::shownText() const {
    return fontMetrics().elidedText(line(), mode_, contentsRect().width());
}

bool ElidingLabel::isElided() const {
    // Compares against text(), not line(). With folding on, a text with line breaks counts as
    // elided even when it fits, so its breaks can be seen in the tooltip.
    return shownText() != text();
}

QSize ElidingLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(line()) + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize ElidingLabel::minimumSizeHint() const {
    // A zero minimum width lets layouts shrink the label below its text, while the height stays
    // one line.
    return {0, sizeHint().height()};
}

bool ElidingLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && isElided()) {
        auto* help = static_cast<QHelpEvent*>(event);
        // Escaped, so a device name, a path or a message is never read as markup; its line breaks are kept.
        QToolTip::showText(help->globalPos(), "<p style='white-space:pre-wrap'>" + text().toHtmlEscaped() + "</p>",
                           this);
        return true;
    }
    // Reached only when the whole text is shown. Returning true without QLabel's handling shows no
    // tooltip, and this applies only when no explicit tooltip was set.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        // The whole text shows now: a tooltip left from when it was cut goes.
        QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

void ElidingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.setFont(font());
    const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
    painter.drawText(contentsRect(), int(horizontal) | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

StatusLineLabel::StatusLineLabel(QWidget* parent) : ElidingLabel({}, parent) {
    setFoldsLineBreaks(true);
    // Ignored lets the layout give any width regardless of the size hint, and Fixed keeps the
    // height at one line.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

} // namespace quillora
