/*
 * Exercises the text views, panels and eliding label as live widgets under QtXApp, with one pure
 * geometry helper and the glow layout tested without any window. Widget tests show a window or set
 * focus and then pump events, so that layout, focus and paint have settled before any state is
 * read. Table-driven tests loop over their cases with SCOPED_TRACE, so a failure names its row.
 * Several tests grab pixels or read fonts, so their numbers depend on the running style and
 * display only through values computed at run time.
 */
#include "support/qt_x_app.h"
#include "ui/dark_theme.h"
#include "ui/eliding_label.h"
#include "ui/panels.h"
#include "ui/text_views.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextCursor>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

namespace quillora {
namespace {

using test::QtXApp;

// The expected values follow one rule: round the text height up, clamp it to the bounds height,
// and place it at top + floor((bounds − height) / 2). For example, 30 and 16.2 give a height of 17
// and a y of floor(6.5) = 6, while 31 and 17 give floor(7) = 7.
TEST(CenteredTextRect, CentresTextInTallFieldsAndFillsShortOnes) {
    struct Case {
        double boundsHeight, textHeight, expectY, expectHeight;
    };
    const Case cases[] = {
        {30, 17, 6, 17},   // floor(6.5)
        {30, 16.2, 6, 17}, // text height rounded up first
        {17, 17, 0, 17},   // no taller than its text: full height
        {12, 17, 0, 12},   // text taller than the field: clipped to the field
        {31, 17, 7, 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.boundsHeight);
        const QRectF bounds(0, 10, 200, c.boundsHeight);
        // The horizontal extent comes from the first rectangle, inset by 2 on each side, which
        // gives x 2 and width 196; only the vertical comes from the second.
        const QRectF r = centeredTextRect(bounds.adjusted(2, 0, -2, 0), bounds, c.textHeight);
        EXPECT_DOUBLE_EQ(r.y(), 10 + c.expectY);
        EXPECT_DOUBLE_EQ(r.height(), c.expectHeight);
        EXPECT_DOUBLE_EQ(r.x(), 2);
        EXPECT_DOUBLE_EQ(r.width(), 196);
    }
}

TEST(VerticallyCenteredLabel, EditingShortcutsReachTheFocusedField) {
    QtXApp::instance();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new VerticallyCenteredLabel;
    field->setFixedHeight(30);
    layout->addWidget(field);
    window.show();
    window.activateWindow();
    field->setFocus();
    // Activation and focus arrive asynchronously under X, so events are pumped before focus is
    // asserted.
    QtXApp::pump(100);
    ASSERT_EQ(QApplication::focusWidget(), field);

    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool handled;
        QString textAfter;
    };
    // Both paste chords are handled; Ctrl+Z and a plain key return false, so they are left to the
    // field's own handling.
    const Case cases[] = {
        {"ctrl+v pastes", Qt::Key_V, Qt::ControlModifier, true, "已複製abc"},
        {"ctrl+shift+v pastes too", Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, true, "已複製abc"},
        {"ctrl+z is left to the field", Qt::Key_Z, Qt::ControlModifier, false, ""},
        {"plain v is typing", Qt::Key_V, Qt::NoModifier, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from an empty field and a known clipboard, so the text afterwards comes
        // only from that row's key.
        field->clear();
        QApplication::clipboard()->setText("已複製abc");
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
        // The helper is called directly, not through the event queue, so an unhandled key changes
        // nothing and the text stays empty.
        EXPECT_EQ(performEditingShortcut(field, press), c.handled);
        EXPECT_EQ(field->text(), c.textAfter);
    }

    field->setText("全部選取");
    QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    // These keys go through normal delivery, so select-all and then cut move the whole text to the
    // clipboard.
    QApplication::sendEvent(field, &selectAll);
    EXPECT_EQ(field->selectedText(), "全部選取");
    QKeyEvent cut(QEvent::KeyPress, Qt::Key_X, Qt::ControlModifier);
    QApplication::sendEvent(field, &cut);
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(QApplication::clipboard()->text(), "全部選取");

    // The text is drawn and edited in the field's vertical middle.
    const QRectF r = field->textRect();
    // Recomputes the centring rule from the field's own font: line height rounded up and clamped
    // to the fixed 30-pixel height, then the floor of half the remainder.
    const double h = std::min<double>(std::ceil(field->fontMetrics().height()), 30);
    EXPECT_DOUBLE_EQ(r.y(), std::floor((30 - h) / 2));
    EXPECT_DOUBLE_EQ(r.height(), h);
}

TEST(VerticallyCenteredSecureLabel, StaysSecretAndSingleLineWhenTheFrameChanges) {
    QtXApp::instance();
    VerticallyCenteredSecureLabel field;
    field.setText("sk-secret");
    // The echo mode is set to Normal before each frame change, so each check shows that the frame
    // change puts Password back.
    field.setEchoMode(QLineEdit::Normal);
    field.setBezeled(true);
    EXPECT_EQ(field.echoMode(), QLineEdit::Password);
    EXPECT_TRUE(field.hasFrame());
    field.setEchoMode(QLineEdit::Normal);
    field.setBordered(false);
    EXPECT_EQ(field.echoMode(), QLineEdit::Password);
    EXPECT_FALSE(field.hasFrame());
    EXPECT_EQ(field.text(), "sk-secret");
}

TEST(PromptBodyTextView, PastedTextMayBeTakenOverByTheWindow) {
    QtXApp::instance();
    PromptBodyTextView view;
    QStringList offered;
    bool takeOver = true;
    // Returning true takes the paste over and leaves the view empty; false lets the ordinary paste
    // go ahead after the callback has seen the text.
    view.handlePastedText = [&](const QString& text) {
        offered << text;
        return takeOver;
    };

    QApplication::clipboard()->setText("匯入的提示詞");
    view.paste();
    EXPECT_EQ(view.toPlainText(), "");
    EXPECT_EQ(offered, QStringList{"匯入的提示詞"});

    takeOver = false;
    view.paste();
    EXPECT_EQ(view.toPlainText(), "匯入的提示詞");
    EXPECT_EQ(offered.size(), 2);

    // An image alone never reaches the callback.
    auto* image = new QMimeData;
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(Qt::red);
    image->setImageData(pixel);
    QApplication::clipboard()->setMimeData(image);
    view.paste();
    EXPECT_EQ(offered.size(), 2);

    // Without a callback the paste is the ordinary one.
    PromptBodyTextView plain;
    // A plain-text paste keeps markup as literal characters.
    QApplication::clipboard()->setText("<b>不是標記</b>");
    plain.paste();
    EXPECT_EQ(plain.toPlainText(), "<b>不是標記</b>");
}

TEST(PlaceholderTextView, HintShowsOnlyWhileEmpty) {
    QtXApp::instance();
    PlaceholderTextView view;
    // With no hint string set, an empty view still shows nothing.
    EXPECT_FALSE(view.showsPlaceholder()) << "no hint set";
    view.placeholderString = "輸入備註…";
    EXPECT_TRUE(view.showsPlaceholder());
    view.setPlainText("a");
    EXPECT_FALSE(view.showsPlaceholder());
    view.textCursor().deletePreviousChar();
    QTextCursor cursor(view.document());
    // A cursor at the document end removes the single character, and the hint must come back once
    // the text is empty again.
    cursor.movePosition(QTextCursor::End);
    cursor.deletePreviousChar();
    EXPECT_EQ(view.toPlainText(), "");
    EXPECT_TRUE(view.showsPlaceholder());
    const double margin = view.document()->documentMargin();
    // The hint sits at the document margin, moved a further 5 pixels to the right.
    EXPECT_EQ(view.placeholderOrigin(), QPointF(margin + 5, margin));
    EXPECT_NEAR(PlaceholderTextView::placeholderColor().redF(), 0.56, 0.003);
    EXPECT_NEAR(PlaceholderTextView::placeholderColor().alphaF(), 1.0, 0.003);
}

TEST(ClickableLabel, ClickRunsTheCallbackAndNothingElse) {
    QtXApp::instance();
    // The text format is forced to plain, so the anchor markup shows as characters and no link can
    // be activated.
    ClickableLabel label("<a href='x'>開啟記錄資料夾</a>");
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
    const QPointF at(3, 3);
    QMouseEvent press(QEvent::MouseButtonPress, at, label.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // Without a callback, a press neither calls anything nor starts a selection.
    QApplication::sendEvent(&label, &press); // no callback: nothing happens
    EXPECT_FALSE(label.hasSelectedText());
    int clicks = 0;
    label.onClick = [&] { ++clicks; };
    QMouseEvent again(QEvent::MouseButtonPress, at, label.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&label, &again);
    EXPECT_EQ(clicks, 1);
}

// A label laid out narrower than its text shows a whole-glyph line with "…" where the mode says, and the whole text
// (never read as markup) as its tooltip; a text that fits is shown as it is, with no tooltip of its own.
TEST(ElidingLabel, ShortensWithAnEllipsisAndTooltipsTheWholeText) {
    QtXApp::instance();
    // The markup inside the path lets the tooltip check catch the text being read as rich text.
    const QString path = "/home/一位名字很長的使用者/.config/quillora/<b>設定</b>/appsettings.json";
    struct Case {
        const char* name;
        QString text;
        Qt::TextElideMode mode;
        bool shortened;
        QString head, tail; // what the line shown starts and ends with
    };
    // Each row gets a 380-pixel row with a 132-pixel button, and the label gets the rest through
    // its stretch of 1.
    for (const auto& c : {
             Case{"fits", "USB 麥克風", Qt::ElideMiddle, false, "USB 麥克風", "USB 麥克風"},
             Case{"middle", path, Qt::ElideMiddle, true, "/home/", "settings.json"},
             Case{"end", path, Qt::ElideRight, true, "/home/", "…"},
             Case{"device",
                  "Blue Microphones Yeti Stereo Microphone 類比立體聲 alsa_input.usb-Blue_Microphones_Yeti-00",
                  Qt::ElideMiddle, true, "Blue", "Yeti-00"},
         }) {
        SCOPED_TRACE(c.name);
        QWidget row;
        auto* layout = new QHBoxLayout(&row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* label = new ElidingLabel(c.text);
        label->setElideMode(c.mode);
        auto* button = new QPushButton("選擇麥克風");
        button->setFixedWidth(132);
        layout->addWidget(label, 1);
        layout->addWidget(button);
        row.setFixedWidth(380);
        row.show();
        QtXApp::pump(30);
        // The button beside it keeps its place inside the row.
        EXPECT_LE(button->geometry().right(), row.width() - 1);
        // text() always holds the whole text, while shownText() holds what is drawn.
        EXPECT_EQ(label->text(), c.text);
        const QString shown = label->shownText();
        // The drawn line must fit inside the label's contents width, measured with the label's own
        // font.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
        EXPECT_EQ(label->isElided(), c.shortened);
        // U+2026 appears exactly when the label reports that it shortened the text.
        EXPECT_EQ(shown.contains(QChar(0x2026)), c.shortened) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(c.head)) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(c.tail)) << shown.toStdString();

        QToolTip::hideText();
        // A tooltip event at a point inside the label asks it for its tooltip the way hovering
        // would.
        QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), label->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(label, &help);
        if (c.shortened) {
            // The tooltip must hold the HTML-escaped whole text, so the tags appear only in
            // escaped form and never as markup.
            EXPECT_NE(QToolTip::text().indexOf(c.text.toHtmlEscaped()), -1) << QToolTip::text().toStdString();
            EXPECT_EQ(QToolTip::text().indexOf("<b>"), -1) << "the text was read as markup";
        } else {
            EXPECT_TRUE(QToolTip::text().isEmpty()) << QToolTip::text().toStdString();
        }
        QToolTip::hideText();
    }
}

TEST(SetMultilineText, OneColourAndFontOrNothing) {
    QtXApp::instance();
    QTextEdit view;
    QFont font = view.font();
    font.setPointSize(17);
    const QColor colour = dark_theme::secondaryText();
    // The second line looks like markup so that the check can confirm it is kept as plain text.
    setMultilineText("第一行\n<i>第二行</i>", &view, colour, font);
    EXPECT_EQ(view.toPlainText(), "第一行\n<i>第二行</i>");
    QTextCursor cursor(view.document());
    // Positions on the first line and two points on the second, one of them inside the tag
    // characters, all carry the same colour and point size.
    for (int position : {1, 5, 9}) {
        cursor.setPosition(position);
        EXPECT_EQ(cursor.charFormat().foreground().color(), colour) << position;
        EXPECT_EQ(cursor.charFormat().font().pointSize(), 17) << position;
    }
    // An empty string leaves an empty document.
    setMultilineText("", &view, colour, font);
    EXPECT_TRUE(view.document()->isEmpty());
}

TEST(GradientBackgroundView, GlowRectanglesFollowTheWindowSize) {
    const auto first = GradientBackgroundView::firstGlow(QSizeF(600, 400));
    const auto second = GradientBackgroundView::secondGlow(QSizeF(600, 400));
    EXPECT_EQ(first.rect, QRectF(-120, 208, 432, 232));
    EXPECT_EQ(first.angleDegrees, -38);
    EXPECT_EQ(second.rect, QRectF(252, -80, 420, 184));
    EXPECT_EQ(second.angleDegrees, 28);
    EXPECT_NEAR(first.from.alphaF(), 0.88, 0.003);
    EXPECT_EQ(first.to.alpha(), 0);
    EXPECT_NEAR(second.from.alphaF(), 0.30, 0.003);
    EXPECT_EQ(second.to.alpha(), 0);
    // In widget coordinates the first glow sits towards the top, the second along the bottom.
    EXPECT_EQ(GradientBackgroundView::toWidgetRect(first.rect, 400), QRectF(-120, -40, 432, 232));
    EXPECT_EQ(GradientBackgroundView::toWidgetRect(second.rect, 400), QRectF(252, 296, 420, 184));
}

TEST(PreferencesTextFieldChromeView, BorderFollowsFocusAndValidity) {
    QtXApp::instance();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new QLineEdit;
    auto* second = new QLineEdit;
    auto* outside = new QLineEdit;
    const QColor invalid = QColor::fromRgbF(0.95f, 0.35f, 0.30f, 1);
    // The frame watches two fields, and the extra frame with no fields shows the idle look
    // whatever happens.
    auto* chrome = new PreferencesTextFieldChromeView({first, second}, invalid);
    auto* empty = new PreferencesTextFieldChromeView({}, invalid);
    for (QWidget* w : {static_cast<QWidget*>(first), static_cast<QWidget*>(second), static_cast<QWidget*>(outside),
                       static_cast<QWidget*>(chrome), static_cast<QWidget*>(empty)})
        layout->addWidget(w);
    window.show();
    window.activateWindow();
    // Focus starts on a field outside the frame, so the first state checked is idle.
    outside->setFocus();
    QtXApp::pump(100);
    ASSERT_TRUE(outside->hasFocus());

    // Each state is defined by border width and colour, while the background alpha stays 0.34 in
    // every state.
    const auto expect = [&](const char* step, double width, const QColor& colour) {
        SCOPED_TRACE(step);
        EXPECT_EQ(chrome->appearance().borderWidth, width);
        EXPECT_EQ(chrome->appearance().borderColor, colour);
        EXPECT_NEAR(chrome->appearance().background.alphaF(), 0.34, 0.003);
    };
    expect("idle", 1, dark_theme::subtleBorder());
    first->setFocus(Qt::TabFocusReason);
    QtXApp::pump(30);
    ASSERT_TRUE(first->hasFocus());
    expect("editing", 2, dark_theme::accent());
    second->setFocus(Qt::TabFocusReason);
    QtXApp::pump(30);
    expect("focus moved between its fields", 2, dark_theme::accent());
    chrome->setValid(false);
    // Invalid takes a 1.5 width and the invalid colour whether or not a field has focus.
    expect("invalid while typing", 1.5, invalid);
    chrome->setValid(true);
    expect("valid again while typing", 2, dark_theme::accent());
    outside->setFocus(Qt::TabFocusReason);
    QtXApp::pump(30);
    expect("focus left", 1, dark_theme::subtleBorder());
    chrome->setValid(false);
    expect("invalid idle", 1.5, invalid);

    EXPECT_EQ(empty->appearance().borderWidth, 1);
    EXPECT_EQ(empty->appearance().borderColor, dark_theme::subtleBorder());
}

// A field inside the frame draws no box of its own under the application's style sheet: across the frame's inside,
// along its middle row and its middle column, every pixel has the frame's one fill.
TEST(PreferencesTextFieldChromeView, TheFrameIsTheFieldsOnlyBox) {
    QtXApp::instance();
    struct Case {
        const char* kind;
        QLineEdit* field;
    };
    // Each kind of field is placed in its own frame, so a box drawn by any of them would show.
    for (const auto& [kind, field] : {Case{"plain", new QLineEdit}, Case{"centred", new VerticallyCenteredLabel},
                                      Case{"secret", new VerticallyCenteredSecureLabel}}) {
        SCOPED_TRACE(kind);
        QWidget window;
        // The window is filled with the theme background, so the grabbed image has a known ground
        // around the frame.
        window.setAutoFillBackground(true);
        QPalette ground = window.palette();
        ground.setColor(QPalette::Window, dark_theme::windowBackground());
        window.setPalette(ground);
        auto* outer = new QVBoxLayout(&window);
        auto* chrome = new PreferencesTextFieldChromeView({field}, Qt::red);
        chrome->setFixedSize(252, 32);
        auto* inside = new QHBoxLayout(chrome);
        inside->setContentsMargins(10, 0, 10, 0);
        // The fields are empty, so any pixel that differs inside the frame comes from a box or
        // border and not from text.
        inside->addWidget(field, 0, Qt::AlignVCenter);
        outer->addWidget(chrome);
        window.show();
        QtXApp::pump(50);
        const QImage image = window.grab(chrome->geometry()).toImage();
        ASSERT_EQ(image.size(), QSize(252, 32));
        // The reference fill comes from 4 pixels inside the left edge on the middle row, left of
        // where the field begins at x 10.
        const QRgb fill = image.pixel(4, 16);
        int largest = 0;
        const auto compare = [&](int x, int y) {
            const QRgb p = image.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(fill)), std::abs(qGreen(p) - qGreen(fill)),
                                std::abs(qBlue(p) - qBlue(fill))});
        };
        // The middle row crosses the whole field and the column at x 126 runs down the frame's
        // middle, both 4 pixels in from the edges.
        for (int x = 4; x < image.width() - 4; ++x)
            compare(x, 16);
        for (int y = 4; y < image.height() - 4; ++y)
            compare(126, y);
        // Every channel may differ from the reference fill by at most 2.
        EXPECT_LE(largest, 2) << "a second box inside the frame";
    }
}

TEST(CriticalDialogPanel, TakesFocusWhateverItsFlags) {
    QtXApp::instance();
    for (Qt::WindowFlags flags :
         {Qt::WindowFlags(Qt::Dialog), Qt::Tool | Qt::FramelessWindowHint, Qt::Dialog | Qt::WindowDoesNotAcceptFocus}) {
        CriticalDialogPanel panel(nullptr, flags);
        EXPECT_TRUE(panel.canBecomeKey());
        EXPECT_TRUE(panel.canBecomeMain());
        EXPECT_FALSE(panel.windowFlags() & Qt::WindowDoesNotAcceptFocus);
        // Setting the flags later must also strip the no-focus flag.
        panel.setWindowFlags(Qt::Tool | Qt::WindowDoesNotAcceptFocus);
        EXPECT_FALSE(panel.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    }
}

} // namespace
} // namespace quillora
