#include "ui/alert_box.h"
#include "ui/dark_application_style.h"
#include "ui/dark_controls.h"
#include "ui/dark_pull_down_button.h"
#include "ui/dark_theme.h"

#include "support/qt_until.h"
#include "support/qt_x_app.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextEdit>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

namespace quillora {
namespace {

using test::QtXApp;

bool exposed(QWidget* widget) {
    return test::qtUntil([&] { return widget->windowHandle() && widget->windowHandle()->isExposed(); });
}

int brightness(QRgb pixel) {
    return (qRed(pixel) + qGreen(pixel) + qBlue(pixel)) / 3;
}

// The brightest pixel of a row of the image, between columns `from` and `to` (exclusive).
int brightestInRow(const QImage& image, int y, int from, int to) {
    int brightest = 0;
    for (int x = std::max(from, 0); x < std::min(to, image.width()); ++x)
        brightest = std::max(brightest, brightness(image.pixel(x, y)));
    return brightest;
}

// The share of the image's pixels that are light, as a light default surface would make most of them.
double lightShare(const QImage& image) {
    int light = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            light += brightness(image.pixel(x, y)) > 150 ? 1 : 0;
    return double(light) / double(std::max(1, image.width() * image.height()));
}

// A menu's action texts without their shortcuts, separators left out.
std::vector<QString> titles(const QMenu& menu) {
    std::vector<QString> result;
    for (const QAction* action : menu.actions())
        if (!action->isSeparator())
            result.push_back(action->text().section('\t', 0, 0));
    return result;
}

// The context menus of text fields speak the windows' language, in the dark look.
TEST(DarkApplicationStyle, TextFieldContextMenusAreChineseAndDark) {
    auto& app = QtXApp::instance();
    QLineEdit field("複製這段文字");
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    EXPECT_EQ(titles(*menu),
              (std::vector<QString>{"復原(&U)", "重做(&R)", "剪下(&T)", "複製(&C)", "貼上(&P)", "刪除", "全選"}));
    field.setReadOnly(true);
    std::unique_ptr<QMenu> readOnly(field.createStandardContextMenu());
    EXPECT_EQ(titles(*readOnly), (std::vector<QString>{"複製(&C)", "全選"}));

    QTextEdit text;
    text.setPlainText("一段筆記");
    std::unique_ptr<QMenu> textMenu(text.createStandardContextMenu());
    EXPECT_EQ(titles(*textMenu),
              (std::vector<QString>{"復原(&U)", "重做(&R)", "剪下(&T)", "複製(&C)", "貼上(&P)", "刪除", "全選"}));
    // Anything else of Qt's stays as Qt has it.
    EXPECT_EQ(darkApplicationText("QLineEdit", "Something new"), QString());

    menu->popup(QPoint(40, 40));
    ASSERT_TRUE(exposed(menu.get()));
    app.screenshot(*menu, "kit-context-menu");
    const QImage image = menu->grab().toImage();
    EXPECT_LT(lightShare(image), 0.12) << "the menu is drawn light";
    int brightest = 0;
    for (int y = 0; y < image.height(); ++y)
        brightest = std::max(brightest, brightestInRow(image, y, 0, image.width()));
    EXPECT_GT(brightest, 200) << "its texts are not light";
    menu->hide();
}

// An alert and a question as every window shows them: a dark box, light texts, the first button in the accent.
TEST(DarkApplicationStyle, AlertsAndQuestionsAreDark) {
    auto& app = QtXApp::instance();
    struct Case {
        const char* screenshot;
        AlertSpec alert;
    };
    const Case cases[] = {
        {"kit-alert", {"無法儲存設定", "設定檔不是有效的 JSON：\n第 3 行缺少逗號。", {"好"}}},
        {"kit-question", {"刪除歷史記錄", "確定要刪除此筆歷史記錄與錄音資料夾嗎？", {"刪除", "取消"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screenshot);
        std::unique_ptr<QMessageBox> box(makeAlertBox(c.alert));
        box->show();
        ASSERT_TRUE(exposed(box.get()));
        app.screenshot(*box, c.screenshot);
        const QImage image = box->grab().toImage();
        EXPECT_LT(lightShare(image), 0.1) << "the box is drawn light";
        EXPECT_LT(brightness(image.pixel(2, 2)), 40);
        auto* first = box->buttons().front();
        EXPECT_EQ(first->text().toStdString(), c.alert.buttons.front());
        const QImage button = first->grab().toImage();
        const QRgb centre = button.pixel(6, button.height() / 2);
        EXPECT_GT(qBlue(centre), qRed(centre) + 60) << "the default button is not in the accent colour";
        box->buttons().back()->click();
        EXPECT_EQ(alertBoxResponse(*box), kFirstButtonResponse + int(c.alert.buttons.size()) - 1);
    }
}

// The leftmost column of the image with a bright (text) pixel in rows `top` to `bottom`, or -1.
int leftmostBrightColumn(const QImage& image, int top, int bottom) {
    for (int x = 0; x < image.width(); ++x)
        for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y)
            if (brightness(image.pixel(x, y)) > 120)
                return x;
    return -1;
}

// A box has no icon, so its texts start at its margin, the title's and the message's alike, and its text column is
// wide enough that a button's name quoted in the message stays on one line.
TEST(AlertBox, TextsStartAtTheMarginAndAQuotedButtonNameStaysWhole) {
    auto& app = QtXApp::instance();
    const AlertSpec question{"Quillora 偵測到既有設定",
                             "已偵測到現有的 appsettings.Local.json。\n\n若你想延續目前設定，請選擇「保留現有設定」。\n"
                             "若你想在升級後以新版預設重新開始，請選擇「覆蓋為新版預設」；Quillora 會先備份舊檔到：\n"
                             "/tmp/quillora-test/config/Quillora/appsettings.Local.backup.json",
                             {"保留現有設定", "覆蓋為新版預設"}};
    std::unique_ptr<QMessageBox> box(makeAlertBox(question));
    box->show();
    ASSERT_TRUE(exposed(box.get()));
    app.screenshot(*box, "kit-question-long");
    auto* title = box->findChild<QLabel*>("qt_msgbox_label");
    auto* message = box->findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_TRUE(title && message);
    const QImage image = box->grab().toImage();
    const int margin = box->layout()->contentsMargins().left();
    const int titleLeft = leftmostBrightColumn(image, title->y(), title->geometry().bottom());
    const int messageLeft = leftmostBrightColumn(image, message->y(), message->geometry().bottom());
    EXPECT_GE(titleLeft, margin);
    EXPECT_LE(titleLeft, margin + 3) << "the title is indented";
    EXPECT_NEAR(messageLeft, titleLeft, 2) << "the message does not line up with the title";

    // Laid out as the label lays out its text: the quoted name lies on one line.
    const QString text = message->text();
    const QString name = "「覆蓋為新版預設」";
    const auto paragraphStart = text.lastIndexOf('\n', text.indexOf(name)) + 1;
    const QString paragraph = text.mid(paragraphStart, text.indexOf('\n', paragraphStart) - paragraphStart);
    QTextLayout layout(paragraph, message->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    std::vector<std::pair<int, int>> lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(message->contentsRect().width());
        lines.emplace_back(line.textStart(), line.textStart() + line.textLength());
    }
    layout.endLayout();
    const int nameStart = int(paragraph.indexOf(name));
    const int nameEnd = nameStart + int(name.size());
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const auto& line) { return line.first <= nameStart && nameEnd <= line.second; }))
        << "the button's name breaks across lines at a text width of " << message->contentsRect().width();
    box->buttons().front()->click();
}

// An open pop-up list is dark from its top edge to its bottom edge.
TEST(DarkApplicationStyle, OpenPopUpListsHaveNoLightBars) {
    auto& app = QtXApp::instance();
    QWidget window;
    window.setStyleSheet("background: " + dark_theme::windowBackground().name() + ";");
    auto* layout = new QVBoxLayout(&window);
    auto* combo = new QComboBox;
    combo->addItems({"顯示所有記錄", "隱藏已評分記錄", "僅顯示評分為「好」的記錄", "僅顯示評分為「不好」的記錄"});
    styleDarkPopup(combo);
    layout->addWidget(combo);
    window.resize(320, 80);
    window.show();
    ASSERT_TRUE(exposed(&window));
    combo->showPopup();
    QWidget* popup = combo->view()->window();
    ASSERT_TRUE(exposed(popup));
    app.screenshot(*popup, "kit-popup-list");
    const QImage image = popup->grab().toImage();
    for (int y : {0, 1, 2, 3, image.height() - 4, image.height() - 3, image.height() - 2, image.height() - 1}) {
        SCOPED_TRACE(y);
        // Inside the one-pixel frame, every pixel of the topmost and lowest rows is dark.
        EXPECT_LT(brightestInRow(image, y, 2, image.width() - 2), 90);
    }
    combo->hidePopup();
}

// A pop-up button is one rounded field, the kit's, a window's plain editable one or a pull-down of commands: its two
// side edges look alike (no raised arrow button sticks out of the right one), its corners are round, nothing draws a
// box inside it, and its arrow shows in the middle of its right end.
TEST(DarkApplicationStyle, PopUpButtonsAreOneRoundedFieldWithTheirArrowInside) {
    auto& app = QtXApp::instance();
    const auto channelGap = [](QRgb a, QRgb b) {
        return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
    };
    enum class Kind { kit, editable, pullDown };
    QRgb kitFill = 0;
    for (const auto& [kind, name] : {std::pair{Kind::kit, "kit-popup"}, std::pair{Kind::editable, "kit-popup-editable"},
                                     std::pair{Kind::pullDown, "kit-pull-down"}}) {
        SCOPED_TRACE(name);
        QWidget window;
        window.setObjectName("ground");
        window.setStyleSheet("QWidget#ground { background: " + dark_theme::windowBackground().name() + "; }");
        auto* layout = new QVBoxLayout(&window);
        QWidget* field = nullptr;
        if (kind == Kind::pullDown) {
            // No title, so the field's inside is one colour wherever no arrow is.
            auto* button = new DarkPullDownButton(QString());
            button->menu()->addAction("在檔案管理員顯示");
            field = button;
        } else {
            auto* combo = new QComboBox;
            combo->addItem(QString());
            if (kind == Kind::editable) {
                combo->setEditable(true);
                combo->setMinimumHeight(34);
            } else {
                styleDarkPopup(combo);
            }
            field = combo;
        }
        layout->addWidget(field);
        window.resize(320, 80);
        window.show();
        ASSERT_TRUE(exposed(&window));
        app.screenshot(window, name);
        const QImage image = window.grab(field->geometry()).toImage();
        const QRgb beside = window.grab(field->geometry().translated(-4, 0)).toImage().pixel(0, 0);
        const int right = image.width() - 1, bottom = image.height() - 1;
        for (const QPoint corner : {QPoint(0, 0), QPoint(2, 0), QPoint(0, 2), QPoint(right, bottom),
                                    QPoint(right - 2, bottom), QPoint(right, bottom - 2)})
            EXPECT_LE(channelGap(image.pixel(corner), beside), 8) << "a corner less round than the field's";
        const int w = image.width(), middle = image.height() / 2;
        int edgeGap = 0, insideGap = 0, arrow = 0;
        for (int y = middle - 4; y <= middle + 4; ++y)
            for (int dx = 0; dx < 4; ++dx)
                edgeGap = std::max(edgeGap, channelGap(image.pixel(dx, y), image.pixel(w - 1 - dx, y)));
        const QRgb inside = image.pixel(4, middle);
        for (int x = 4; x < w - 30; ++x)
            insideGap = std::max(insideGap, channelGap(image.pixel(x, middle), inside));
        for (int y = middle - 5; y <= middle + 5; ++y)
            for (int x = w - 26; x < w - 4; ++x)
                arrow = std::max(arrow, brightness(image.pixel(x, y)));
        EXPECT_LE(edgeGap, 3) << "the right edge differs from the left one";
        EXPECT_LE(insideGap, 2) << "a box inside the field";
        EXPECT_GT(arrow, brightness(inside) + 60) << "no arrow";
        // The pull-down is filled as the kit's pop-up is, not as a plain button.
        if (kind == Kind::kit)
            kitFill = inside;
        if (kind == Kind::pullDown) {
            EXPECT_LE(channelGap(inside, kitFill), 2) << "not the pop-up's fill";
        }
    }
}

// A page's scroll bar is a thin light handle on the dark, never a light default bar.
TEST(DarkApplicationStyle, ScrollBarsAreDark) {
    auto& app = QtXApp::instance();
    QScrollArea area;
    area.setStyleSheet(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: " + dark_theme::windowBackground().name() + "; }");
    auto* page = new QWidget;
    auto* rows = new QVBoxLayout(page);
    for (int i = 0; i < 40; ++i)
        rows->addWidget(
            makePlainLabel(QString("第 %1 列設定").arg(i + 1), 13, QFont::Normal, dark_theme::primaryText()));
    area.setWidget(page);
    area.setWidgetResizable(true);
    area.resize(300, 240);
    area.show();
    ASSERT_TRUE(exposed(&area));
    app.screenshot(area, "kit-scroll-bar");
    QScrollBar* bar = area.verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_LE(bar->width(), 12);
    const QImage image = bar->grab().toImage();
    EXPECT_LT(lightShare(image), 0.05) << "the bar is drawn light";
    // The handle shows: the top of the bar is lighter than its bottom, where no handle is.
    EXPECT_GT(brightness(image.pixel(image.width() / 2, 12)),
              brightness(image.pixel(image.width() / 2, image.height() - 4)) + 20);
}

} // namespace
} // namespace quillora
