/*
 * Paints the window background, card panels and the frame around text fields.
 * GradientBackgroundView fills with a base colour and then composites two glows. Each glow is a
 * linear gradient masked by a radial fade, with its rectangle given bottom-up and flipped into
 * widget coordinates. PreferencesTextFieldChromeView strips its fields' own boxes, follows their
 * focus through an event filter and repaints its frame from valid_ and editing_, with invalid
 * taking precedence. CriticalDialogPanel removes the no-focus flag from any flags set through it
 * and activates itself on each show.
 */
#include "ui/panels.h"

#include "ui/dark_theme.h"

#include <QEvent>
#include <QImage>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cmath>

namespace quillora {

namespace {

QColor rgb(double r, double g, double b, double a) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// Start and end of a gradient across `rect` at `angleDegrees` (counter-clockwise from the x axis, y upwards), so the
// whole rectangle lies between the two end lines; `rect` is in widget coordinates, hence the flipped sine.
std::pair<QPointF, QPointF> gradientLine(const QRectF& rect, double angleDegrees) {
    const double rad = qDegreesToRadians(angleDegrees);
    const QPointF dir(std::cos(rad), -std::sin(rad));
    // half is the rectangle's half-extent projected on dir. For example, at 0° a 200×100 rect at
    // the origin gives dir (1,0) and half 100, so the line runs from (0,50) to (200,50). At 90°,
    // dir is (0,-1) and the line runs from (100,100) up to (100,0).
    const double half = (std::abs(dir.x()) * rect.width() + std::abs(dir.y()) * rect.height()) / 2;
    const QPointF c = rect.center();
    return {c - dir * half, c + dir * half};
}

// A field inside the frame draws nothing of its own: the frame is its one box. Its palette alone cannot say so
// once the application has a style sheet, which fills a frameless field with the palette's base colour anyway;
// the field's own style sheet wins over that.
void clearField(QLineEdit* field) {
    field->setFrame(false);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, dark_theme::primaryText());
    palette.setColor(QPalette::PlaceholderText, dark_theme::tertiaryText());
    field->setPalette(palette);
    field->setStyleSheet("QLineEdit { background: transparent; border: none; }");
}

} // namespace

GradientBackgroundView::GradientBackgroundView(QWidget* parent) : QWidget(parent) {
    // The paint event fills its whole dirty rectangle with the base colour first, so Qt need not
    // clear the area behind it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QColor GradientBackgroundView::baseColor() {
    return rgb(0.05, 0.06, 0.09, 1);
}

BackgroundGlow GradientBackgroundView::firstGlow(QSizeF size) {
    const double w = size.width(), h = size.height();
    // The glow starts 120 px left of the widget. Its bottom-up rectangle can also reach past the
    // top edge.
    return {QRectF(-120, 0.52 * h, 0.72 * w, 0.58 * h), -38, rgb(0.11, 0.14, 0.24, 0.88), rgb(0.06, 0.07, 0.10, 0)};
}

BackgroundGlow GradientBackgroundView::secondGlow(QSizeF size) {
    const double w = size.width(), h = size.height();
    return {QRectF(0.42 * w, -80, 0.70 * w, 0.46 * h), 28, rgb(0.13, 0.23, 0.42, 0.30), rgb(0.05, 0.06, 0.09, 0)};
}

QRectF GradientBackgroundView::toWidgetRect(const QRectF& r, double height) {
    // Flips y. For example, at height 500, firstGlow's rect has y 260 and height 290, so it
    // becomes widget y -50, reaching 50 px above the top.
    return {r.x(), height - r.y() - r.height(), r.width(), r.height()};
}

void GradientBackgroundView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), baseColor());
    painter.setRenderHint(QPainter::Antialiasing);
    for (const auto& glow : {firstGlow(size()), secondGlow(size())}) {
        const QRectF r = toWidgetRect(glow.rect, height());
        const auto [start, end] = gradientLine(r, glow.angleDegrees);
        QLinearGradient gradient(start, end);
        gradient.setColorAt(0, glow.from);
        gradient.setColorAt(1, glow.to);
        // A glow fades out towards every edge of its rectangle, so no edge shows as a lighter patch.
        QImage mask(r.size().toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        mask.fill(Qt::transparent);
        {
            QPainter maskPainter(&mask);
            QLinearGradient moved = gradient;
            // The mask's origin is r.topLeft(), so the gradient's end points are shifted by the
            // same offset.
            moved.setStart(start - r.topLeft());
            moved.setFinalStop(end - r.topLeft());
            maskPainter.fillRect(mask.rect(), moved);
            // DestinationIn scales the gradient already drawn by the fade's alpha: fully kept at
            // the centre, 160/255 at 60% of the radius, and gone at the rim.
            maskPainter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            QRadialGradient fade(QPointF(mask.width() / 2.0, mask.height() / 2.0), 0.5);
            // In ObjectMode the coordinates are fractions of the filled rectangle. A centre of
            // (0.5, 0.5) with radius 0.5 therefore makes an ellipse touching all four mask edges,
            // and setCenter overrides the centre given to the constructor.
            fade.setCoordinateMode(QGradient::ObjectMode);
            fade.setCenter(0.5, 0.5);
            fade.setFocalPoint(0.5, 0.5);
            fade.setColorAt(0, QColor(0, 0, 0, 255));
            fade.setColorAt(0.6, QColor(0, 0, 0, 160));
            fade.setColorAt(1, QColor(0, 0, 0, 0));
            maskPainter.fillRect(mask.rect(), fade);
        }
        painter.drawImage(r.topLeft(), mask);
    }
}

SetupPanelView::SetupPanelView(QWidget* parent) : QWidget(parent) {}

void SetupPanelView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px pen on pixel centres, so the antialiased border is not
    // cut off at the widget edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(dark_theme::subtleBorder(), 1));
    painter.setBrush(dark_theme::panelBackground());
    painter.drawRoundedRect(r, cornerRadius, cornerRadius);
}

PreferencesPageDocumentView::PreferencesPageDocumentView(QWidget* parent) : QWidget(parent) {}

PreferencesTextFieldChromeView::PreferencesTextFieldChromeView(QList<QLineEdit*> textFields, QColor invalidBorderColor,
                                                               QWidget* parent)
    : QWidget(parent), invalidBorderColor_(std::move(invalidBorderColor)) {
    for (QLineEdit* field : textFields) {
        // Null entries are skipped. fields_ holds QPointers, so a field deleted later reads as
        // null when the fields are scanned.
        if (!field)
            continue;
        fields_.append(field);
        clearField(field);
        // Filtering each field's events lets focus changes reach the frame without subclassing
        // QLineEdit.
        field->installEventFilter(this);
    }
    // Sets appearance_ before the first paint, since its border width has no default.
    updateAppearance();
}

void PreferencesTextFieldChromeView::setValid(bool valid) {
    valid_ = valid;
    updateAppearance();
}

void PreferencesTextFieldChromeView::textFieldDidBeginEditing() {
    editing_ = true;
    updateAppearance();
}

void PreferencesTextFieldChromeView::textFieldDidEndEditing() {
    // Focus moving from one of our fields to another keeps the frame in its editing state.
    editing_ = false;
    // Any remaining field that still holds focus keeps the editing state; deleted fields are null
    // and skipped.
    for (const auto& field : fields_)
        if (field && field->hasFocus())
            editing_ = true;
    updateAppearance();
}

bool PreferencesTextFieldChromeView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn)
        textFieldDidBeginEditing();
    else if (event->type() == QEvent::FocusOut)
        textFieldDidEndEditing();
    // Events are only observed, never consumed, so the fields still receive their focus events.
    return QWidget::eventFilter(watched, event);
}

void PreferencesTextFieldChromeView::updateAppearance() {
    // The background is the same in every state; only the border changes. An invalid field shows
    // the 1.5 px invalid colour even while it is focused.
    appearance_.background = QColor::fromRgbF(0, 0, 0, 0.34f);
    if (!valid_) {
        appearance_.borderWidth = 1.5;
        appearance_.borderColor = invalidBorderColor_;
    } else if (editing_) {
        appearance_.borderWidth = 2;
        appearance_.borderColor = dark_theme::accent();
    } else {
        appearance_.borderWidth = 1;
        appearance_.borderColor = dark_theme::subtleBorder();
    }
    update();
}

void PreferencesTextFieldChromeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Insetting by half the pen width keeps the whole stroke inside the widget; the 2 px editing
    // border is inset by 1.
    const double half = appearance_.borderWidth / 2;
    const QRectF r = QRectF(rect()).adjusted(half, half, -half, -half);
    painter.setPen(QPen(appearance_.borderColor, appearance_.borderWidth));
    painter.setBrush(appearance_.background);
    painter.drawRoundedRect(r, cornerRadius, cornerRadius);
}

CriticalDialogPanel::CriticalDialogPanel(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent) {
    setWindowFlags(flags);
}

void CriticalDialogPanel::setWindowFlags(Qt::WindowFlags flags) {
    // The constructor also goes through this method, so the no-focus flag is removed from its
    // flags as well.
    QDialog::setWindowFlags(flags & ~Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating, false);
}

void CriticalDialogPanel::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Activates and raises after the base show, so the dialog comes to the front with keyboard
    // focus.
    activateWindow();
    raise();
}

} // namespace quillora
