/*
 * Draws a frameless panel that never takes activation and reports on a held paste. show() puts it
 * in a waiting state with a turning spinner; finish() switches it to an end message and hides it
 * after a short delay. The panel and its labels are built on first use and then kept. A generation
 * counter ties each hide timer to the call that started it, so an older timer never hides a newer
 * state. presentation() hands the coordinator a callback that queues show or finish onto the GUI
 * thread.
 */
#include "output/panel/clipboard_paste_hud.h"

#include "util/text.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWidget>

namespace quillora {

// A small arc that turns while the panel waits.
class BusySpinner final : public QWidget {
public:
    // Every 80 ms the arc moves 30 degrees, so one full turn takes 12 ticks, or 960 ms.
    explicit BusySpinner(QWidget* parent) : QWidget(parent) {
        timer_.setInterval(80);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 30) % 360;
            update();
        });
        // The spinner starts hidden, and only start() makes it visible.
        hide();
    }
    void start() {
        timer_.start();
        QWidget::show();
    }
    void stop() {
        timer_.stop();
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(235, 235, 245), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt arc angles are in sixteenths of a degree and count counter-clockwise, so the negated
        // angle turns the arc clockwise. The 270 degree sweep leaves a quarter-circle gap.
        painter.drawArc(rect().adjusted(2, 2, -2, -2), -angle_ * 16, 270 * 16);
    }

private:
    QTimer timer_;
    int angle_ = 0;
};

namespace {

// A picture symbol: a framed landscape, drawn so it needs no icon theme.
QPixmap pictureSymbol() {
    // Drawn at 68 px with a device pixel ratio of 2, so it covers 34 logical pixels, the size of
    // the label it goes into.
    QPixmap pixmap(68, 68);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent(10, 132, 255);
    painter.setPen(QPen(accent, 4));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(6, 12, 56, 44), 8, 8);
    painter.setBrush(accent);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(24, 28), 5, 5);
    QPainterPath hills;
    hills.moveTo(10, 52);
    hills.lineTo(28, 36);
    hills.lineTo(38, 44);
    hills.lineTo(48, 32);
    hills.lineTo(58, 52);
    hills.closeSubpath();
    painter.drawPath(hills);
    pixmap.setDevicePixelRatio(2.0);
    return pixmap;
}

} // namespace

ClipboardPasteHUD::ClipboardPasteHUD(std::function<std::optional<QRect>()> foregroundScreen)
    : foregroundScreen_(std::move(foregroundScreen)) {}

ClipboardPasteHUD::~ClipboardPasteHUD() {
    // The panel has no parent, so nothing else deletes it. The QPointer is null if the panel was
    // already destroyed, and deleting null does nothing.
    delete panel_.data();
}

QWidget* ClipboardPasteHUD::makePanel() {
    // The panel is built once and later calls reuse the same widgets, so title_, detail_ and
    // spinner_ stay valid for as long as panel_ does.
    if (panel_)
        return panel_;
    auto* panel = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput);
    panel->setWindowTitle(QStringLiteral("Quillora 圖片貼上"));
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setAttribute(Qt::WA_TranslucentBackground);
    panel->setFocusPolicy(Qt::NoFocus);
    panel->setFixedSize(340, 100);

    auto* background = new QFrame(panel);
    background->setGeometry(0, 0, 340, 100);
    background->setStyleSheet(
        QStringLiteral("QFrame { background-color: rgba(30, 30, 34, 235); border: 1px solid rgba(255, 255, 255, 40); "
                       "border-radius: 18px; }"));

    auto* image = new QLabel(panel);
    // y = 100 - 32 - 34 = 34, which puts the icon's bottom edge 32 px above the panel's bottom.
    image->setGeometry(22, 100 - 32 - 34, 34, 34);
    image->setPixmap(pictureSymbol());
    image->setScaledContents(true);
    image->setAccessibleName(QStringLiteral("圖片貼上"));

    // Positions follow the panel's bottom-left layout: y counts from the top here.
    title_ = new QLabel(panel);
    title_->setGeometry(74, 100 - 53 - 23, 240, 23);
    title_->setTextFormat(Qt::PlainText);
    QFont titleFont = title_->font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    title_->setStyleSheet(QStringLiteral("color: rgb(245, 245, 247); background: transparent;"));

    detail_ = new QLabel(panel);
    detail_->setGeometry(94, 100 - 25 - 20, 220, 20);
    detail_->setTextFormat(Qt::PlainText);
    QFont detailFont = detail_->font();
    detailFont.setPixelSize(12);
    detail_->setFont(detailFont);
    detail_->setStyleSheet(QStringLiteral("color: rgba(235, 235, 245, 153); background: transparent;"));

    spinner_ = new BusySpinner(panel);
    spinner_->setGeometry(74, 100 - 27 - 14, 14, 14);
    panel_ = panel;
    return panel;
}

void ClipboardPasteHUD::show(bool isImage) {
    // Bumping the generation turns any hide timer left by an earlier finish() into a no-op, so
    // that timer cannot hide this new show.
    ++generation_;
    auto* panel = makePanel();
    title_->setText(isImage ? QStringLiteral("正在貼上圖片…") : QStringLiteral("正在準備貼上…"));
    detail_->setText(QStringLiteral("正在還原剪貼簿，請稍候"));
    spinner_->start();
    // The panel is centred on the front application's screen when one is reported; otherwise it
    // stays where it was last shown.
    if (foregroundScreen_)
        if (const auto screen = foregroundScreen_()) {
            QRect frame = panel->frameGeometry();
            frame.moveCenter(screen->center());
            panel->move(frame.topLeft());
        }
    panel->show();
    panel->raise();
}

void ClipboardPasteHUD::finish(const std::optional<std::string>& message) {
    // Ignored when no panel is showing, so an end message that arrives without an earlier show
    // displays nothing.
    if (!panel_ || !panel_->isVisible())
        return;
    const auto generation = ++generation_;
    spinner_->stop();
    const std::string text = message.value_or("已結束貼上");
    const auto qtext = QString::fromStdString(text);
    // A message under 15 graphemes becomes the title on its own; a longer one goes to the detail
    // line under a generic paused title.
    if (graphemeCount(text) < 15) {
        title_->setText(qtext);
        detail_->clear();
    } else {
        title_->setText(QStringLiteral("貼上已暫停"));
        detail_->setText(qtext);
    }
    // Messages containing the cancel or paste-again wording stay for 1500 ms; all others stay for
    // 500 ms.
    const bool lingers = contains(text, "取消") || contains(text, "再次貼上");
    // With panel_ as the context object, Qt drops the timer if the panel is destroyed first. The
    // generation check skips the hide if show or finish has run since.
    QTimer::singleShot(lingers ? 1500 : 500, panel_, [this, generation] {
        if (generation_ == generation && panel_)
            panel_->hide();
    });
}

bool ClipboardPasteHUD::isVisible() const {
    return panel_ && panel_->isVisible();
}
QString ClipboardPasteHUD::title() const {
    return title_ ? title_->text() : QString();
}
QString ClipboardPasteHUD::detail() const {
    return detail_ ? detail_->text() : QString();
}
QWidget* ClipboardPasteHUD::panel() const {
    return panel_;
}

PendingPasteboardRestoreCoordinator::Presentation ClipboardPasteHUD::presentation() {
    // The returned callback captures this, so the HUD has to outlive every call it queues.
    return [this](const std::optional<QueuedClipboardPaste>& queued, const std::optional<std::string>& message) {
        // Callers may be on the key observer's or the restore's thread; the panel lives on the GUI thread.
        QMetaObject::invokeMethod(
            qApp,
            [this, queued, message] {
                // A queued paste means the waiting state. No paste means the end state, with the
                // given message or the default one.
                if (queued)
                    show(queued->isImage);
                else
                    finish(message);
            },
            Qt::QueuedConnection);
    };
}

} // namespace quillora
