/*
 * Tests the dark kit. The palette's colours are checked against a table, and DarkActionButton is
 * checked for its state colours and natural sizes. Frames are saved and restored through
 * WindowFramePersistence backed by an INI file, and frameNeedsCentring and frameWholeOnScreen are
 * checked for their placement rules. A window holding every kit control is captured under Xvfb and
 * checked for an even background and a dark table header and checkbox. The frame tests use only
 * QSettings and geometry; the button and screenshot tests call QtXApp::instance() first.
 */
#include "support/qt_x_app.h"
#include "support/temp_dir.h"
#include "ui/dark_action_button.h"
#include "ui/dark_controls.h"
#include "ui/dark_theme.h"
#include "ui/panels.h"
#include "ui/text_views.h"
#include "ui/window_frames.h"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <cmath>

namespace quillora {
namespace {

using test::QtXApp;

// One palette row: the name for SCOPED_TRACE, the colour under test and its expected components on
// the 0 to 1 scale.
struct PaletteCase {
    const char* name;
    QColor color;
    double r, g, b, a;
};

TEST(DarkTheme, PaletteMatchesTheTable) {
    namespace t = dark_theme;
    const PaletteCase cases[] = {
        {"windowBackground", t::windowBackground(), 0.07, 0.08, 0.11, 1.0},
        {"panelBackground", t::panelBackground(), 0.12, 0.13, 0.17, 0.82},
        {"cardBackground", t::cardBackground(), 0.15, 0.16, 0.20, 0.84},
        {"rowBackground", t::rowBackground(), 0.14, 0.15, 0.19, 0.74},
        {"border", t::border(), 1, 1, 1, 0.11},
        {"subtleBorder", t::subtleBorder(), 1, 1, 1, 0.08},
        {"primaryText", t::primaryText(), 0.97, 0.97, 0.97, 1},
        {"secondaryText", t::secondaryText(), 0.74, 0.74, 0.74, 1},
        {"tertiaryText", t::tertiaryText(), 0.56, 0.56, 0.56, 1},
        {"accent", t::accent(), 0.16, 0.48, 0.98, 1},
        {"accentPressed", t::accentPressed(), 0.11, 0.36, 0.80, 1},
        {"accentSoftFill", t::accentSoftFill(), 0.16, 0.48, 0.98, 0.18},
        {"accentSoftPressed", t::accentSoftPressed(), 0.16, 0.48, 0.98, 0.28},
        {"accentSoftBorder", t::accentSoftBorder(), 0.40, 0.65, 1.0, 0.52},
        {"accentSoftText", t::accentSoftText(), 0.56, 0.78, 1.0, 1},
    };
    // A tolerance of 0.003 is less than one 8-bit step (1/255 ≈ 0.0039), so a stored channel must
    // round to the table's value: 0.07 × 255 = 17.85 stores as 18, and 18/255 = 0.0706 passes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.color.redF(), c.r, 0.003);
        EXPECT_NEAR(c.color.greenF(), c.g, 0.003);
        EXPECT_NEAR(c.color.blueF(), c.b, 0.003);
        EXPECT_NEAR(c.color.alphaF(), c.a, 0.003);
    }
}

TEST(DarkActionButton, StateColoursAndNaturalSizes) {
    QtXApp::instance();
    DarkActionButton neutral("取消", dark_theme::rowBackground(), std::nullopt, dark_theme::border(),
                             dark_theme::primaryText());
    // In the first case, fill alpha is set to 0.42 outright, while border alpha is the border's
    // 0.11 scaled: 0.11 × 0.35 = 0.0385.
    const auto disabled = neutral.colorsFor(false, false);
    EXPECT_NEAR(disabled.fill.alphaF(), 0.42, 0.003); // replaced, not multiplied
    EXPECT_NEAR(disabled.border.alphaF(), 0.0385, 0.003);
    EXPECT_NEAR(disabled.text.alphaF(), 0.58, 0.003);
    const auto pressed = neutral.colorsFor(true, true);
    // With no pressed colour the fill is the row colour darkened: 0.14 × 0.82 = 0.1148, and its
    // alpha stays the row's 0.74.
    EXPECT_NEAR(pressed.fill.redF(), 0.14 * 0.82, 0.004); // darkened by 0.18 without a pressed colour of its own
    EXPECT_NEAR(pressed.fill.alphaF(), 0.74, 0.003);

    struct SizeCase {
        QString title;
        bool image;
        double minHeight, inset;
    };
    // Width rule traced: an empty title gives a square minHeight wide; otherwise the width is
    // ceil(text width) + 14 for an image + a 6 gap + 2 × inset, so "好" with an image is its text
    // width + 14 + 6 + 32.
    const SizeCase cases[] = {
        {"", true, 32, 16}, {"", false, 30, 12}, {"儲存設定", false, 32, 16}, {"好", true, 32, 16}};
    for (const auto& c : cases) {
        DarkActionButton button(c.title, dark_theme::accent(), dark_theme::accentPressed(), dark_theme::border(),
                                dark_theme::primaryText(), c.minHeight, c.inset);
        if (c.image) {
            QPixmap pixmap(14, 14);
            pixmap.fill(Qt::white);
            button.setIcon(QIcon(pixmap));
            button.setIconSize({14, 14});
        }
        const double textWidth =
            c.title.isEmpty() ? 0 : std::ceil(QFontMetricsF(button.font()).horizontalAdvance(c.title));
        const double imageWidth = c.image ? 14 : 0;
        const double expected =
            c.title.isEmpty() ? c.minHeight : textWidth + imageWidth + (c.image ? 6 : 0) + 2 * c.inset;
        SCOPED_TRACE(c.title.toStdString());
        // Height is minHeight in every case, image or not.
        EXPECT_EQ(button.sizeHint(), QSize(int(std::ceil(expected)), int(c.minHeight)));
    }
}

TEST(WindowFrames, SaveAndRestoreTable) {
    // The INI file lives in a temporary directory, so saved frames never reach the user's
    // settings.
    test::TempDir dir;
    QSettings settings(QString::fromStdString((dir.path() / "frames.ini").string()), QSettings::IniFormat);
    WindowFramePersistence frames(settings);
    const std::vector<QRect> screens{{0, 0, 1920, 1080}};

    // A size given to restoreFrame replaces the saved size but keeps the saved origin.
    frames.saveFrame({100, 120, 300, 200}, "PreferencesWindowFrame");
    EXPECT_EQ(frames.restoreFrame("PreferencesWindowFrame", QSize(480, 320), screens), QRect(100, 120, 480, 320));
    EXPECT_EQ(frames.restoreFrame("PreferencesWindowFrame", std::nullopt, screens), QRect(100, 120, 300, 200));
    frames.saveFrame({5, 5, 0, 50}, "PreferencesWindowFrame"); // kept: zero width stores nothing
    EXPECT_EQ(frames.restoreFrame("PreferencesWindowFrame", std::nullopt, screens), QRect(100, 120, 300, 200));

    // A frame on no listed screen restores nothing, yet with an empty screen list the saved frame
    // comes back unchanged.
    frames.saveFrame({3000, 3000, 400, 300}, "Away"); // a display no longer connected
    EXPECT_EQ(frames.restoreFrame("Away", std::nullopt, screens), std::nullopt);
    EXPECT_EQ(frames.restoreFrame("Away", std::nullopt, {}), QRect(3000, 3000, 400, 300));

    // Malformed entries (no height, a text x, a negative width) and an absent key all restore as
    // nullopt.
    settings.setValue("NoHeight", QVariantMap{{"x", 1}, {"y", 2}, {"width", 3}});
    settings.setValue("TextX", QVariantMap{{"x", "left"}, {"y", 2}, {"width", 3}, {"height", 4}});
    settings.setValue("Negative", QVariantMap{{"x", 1}, {"y", 2}, {"width", -3}, {"height", 4}});
    for (const char* key : {"NoHeight", "TextX", "Negative", "Missing"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(frames.restoreFrame(key, std::nullopt, screens), std::nullopt);
    }

    // A frame that starts past the screen's right edge (x 2000 > 1920) or has zero width needs
    // centring; one overlapping the screen's corner by 20 × 80 pixels does not, so partial overlap
    // is enough.
    EXPECT_TRUE(frameNeedsCentring({2000, 0, 100, 100}, screens));
    EXPECT_TRUE(frameNeedsCentring({0, 0, 0, 100}, screens));
    EXPECT_FALSE(frameNeedsCentring({1900, 1000, 100, 100}, screens));
}

// A frame is moved the least that puts it whole on the screen it overlaps most; one larger than the screen keeps
// its top left corner (its title bar) on it.
TEST(WindowFrames, WholeOnTheScreen) {
    // Two screens side by side; the second is shorter, 1024 rows against 1080.
    const std::vector<QRect> screens{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case {
        const char* what;
        QRect frame;
        QRect want;
    };
    // Traced: {1500, 900, 600, 300} overlaps the first screen by 420 × 180 and the second by 180 ×
    // 124, so it is pushed into the first: x = 1920 − 600 = 1320, y = 1080 − 300 = 780. {3000,
    // 900, 400, 300} goes to x = 3200 − 400 = 2800 and y = 1024 − 300 = 724. A frame on no screen
    // lands in the first screen's bottom right corner at 1720, 980.
    for (const auto& c : {
             Case{"inside stays", {100, 100, 800, 600}, {100, 100, 800, 600}},
             Case{"below the bottom edge", {1100, 600, 800, 499}, {1100, 581, 800, 499}},
             Case{"past the right and bottom edges", {1500, 900, 600, 300}, {1320, 780, 600, 300}},
             Case{"above and left of the screen", {-50, -20, 400, 300}, {0, 0, 400, 300}},
             Case{"mostly on the second screen", {3000, 900, 400, 300}, {2800, 724, 400, 300}},
             Case{"taller than the screen", {10, 200, 600, 1200}, {10, 0, 600, 1200}},
             Case{"on no screen", {5000, 5000, 200, 100}, {1720, 980, 200, 100}},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(frameWholeOnScreen(c.frame, screens), c.want);
    }
    // With no screens there is nothing to move onto, so the frame stays as given.
    EXPECT_EQ(frameWholeOnScreen({5000, 5000, 200, 100}, {}), QRect(5000, 5000, 200, 100));
}

// A window with every kit control in its states, captured under Xvfb.
TEST(DarkKitScreenshot, EveryControlInItsStates) {
    auto& app = QtXApp::instance();
    QWidget window;
    window.setWindowTitle("控制項一覽");
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, dark_theme::windowBackground());
    window.setPalette(palette);
    auto* grid = new QGridLayout(&window);
    // Margins and spacing fix where each control sits in the captured image.
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);

    auto* neutral = new DarkActionButton("取消", dark_theme::rowBackground(), std::nullopt, dark_theme::border(),
                                         dark_theme::primaryText());
    auto* neutralDisabled = new DarkActionButton("停用的按鈕", dark_theme::rowBackground(), std::nullopt,
                                                 dark_theme::border(), dark_theme::primaryText());
    neutralDisabled->setEnabled(false);
    auto* accent = new DarkActionButton("儲存設定", dark_theme::accent(), dark_theme::accentPressed(),
                                        dark_theme::border(), dark_theme::primaryText());
    auto* accentPressed = new DarkActionButton("按下中", dark_theme::accent(), dark_theme::accentPressed(),
                                               dark_theme::border(), dark_theme::primaryText());
    accentPressed->setDown(true);
    auto* accentDisabled = new DarkActionButton("無法使用", dark_theme::accent(), dark_theme::accentPressed(),
                                                dark_theme::border(), dark_theme::primaryText());
    accentDisabled->setEnabled(false);
    auto* compact = new DarkActionButton("新增提示詞", dark_theme::cardBackground(), std::nullopt, dark_theme::border(),
                                         dark_theme::primaryText(), 30, 12, 12);
    grid->addWidget(neutral, 0, 0);
    grid->addWidget(neutralDisabled, 0, 1);
    grid->addWidget(compact, 0, 2);
    grid->addWidget(accent, 1, 0);
    grid->addWidget(accentPressed, 1, 1);
    grid->addWidget(accentDisabled, 1, 2);

    auto* check = makeDarkCheckbox("開機時自動啟動");
    check->setChecked(true);
    auto* checkOff = makeDarkCheckbox("播放提示音");
    auto* checkDisabled = makeDarkCheckbox("停用的核取方塊");
    checkDisabled->setEnabled(false);
    grid->addWidget(check, 2, 0);
    grid->addWidget(checkOff, 2, 1);
    grid->addWidget(checkDisabled, 2, 2);
    auto* radio = makeDarkRadioButton("繁體中文");
    radio->setChecked(true);
    auto* radio2 = makeDarkRadioButton("簡體中文");
    auto* radioDisabled = makeDarkRadioButton("停用的選項");
    radioDisabled->setEnabled(false);
    grid->addWidget(radio, 3, 0);
    grid->addWidget(radio2, 3, 1);
    grid->addWidget(radioDisabled, 3, 2);

    // The model is parented to the window so it is destroyed with it.
    auto* model = new QStandardItemModel(3, 2, &window);
    model->setHorizontalHeaderLabels({"名稱", "說明"});
    const char* rows[3][2] = {{"預設", "一般聽寫"}, {"會議記錄", "整理成條列"}, {"翻譯", "翻成英文"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c)
            model->setItem(r, c, new QStandardItem(QString::fromUtf8(rows[r][c])));
    auto* table = new QTableView;
    table->setModel(model);
    configureDarkTable(table);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setFont(dark_theme::traditionalChineseFont(table->font()));
    table->setMinimumHeight(130);
    grid->addWidget(table, 4, 0, 1, 3);

    // A card panel with framed fields in their three border states, a secret field and a link.
    auto* panel = new SetupPanelView;
    auto* panelGrid = new QGridLayout(panel);
    panelGrid->setContentsMargins(14, 14, 14, 14);
    // Builds a chrome around a frameless, transparent field so only the chrome draws the border;
    // editing begins before setValid, and the colour passed to the chrome comes with the invalid
    // third field.
    const auto framedField = [&](const QString& text, bool valid, bool editing, QLineEdit* field) {
        field->setText(text);
        field->setFrame(false);
        field->setStyleSheet("background: transparent; color: rgb(247,247,247);");
        auto* chrome = new PreferencesTextFieldChromeView({field}, QColor::fromRgbF(0.95f, 0.35f, 0.30f, 1));
        auto* inner = new QVBoxLayout(chrome);
        inner->setContentsMargins(8, 2, 8, 2);
        inner->addWidget(field);
        chrome->setMinimumHeight(32);
        if (editing)
            chrome->textFieldDidBeginEditing();
        chrome->setValid(valid);
        return chrome;
    };
    panelGrid->addWidget(framedField("https://api.example.com", true, false, new VerticallyCenteredLabel), 0, 0);
    panelGrid->addWidget(framedField("編輯中的欄位", true, true, new VerticallyCenteredLabel), 0, 1);
    panelGrid->addWidget(framedField("不正確的值", false, false, new VerticallyCenteredLabel), 1, 0);
    auto* secret = new VerticallyCenteredSecureLabel;
    panelGrid->addWidget(framedField("sk-1234567890", true, false, secret), 1, 1);
    auto* link = new ClickableLabel("開啟記錄資料夾 <b>不是標記</b>");
    QPalette linkPalette = link->palette();
    linkPalette.setColor(QPalette::WindowText, dark_theme::accentSoftText());
    link->setPalette(linkPalette);
    panelGrid->addWidget(link, 2, 0, 1, 2);
    grid->addWidget(panel, 5, 0, 1, 3);

    auto* notes = new PlaceholderTextView;
    notes->placeholderString = "在這裡輸入備註…";
    notes->setFixedHeight(60);
    notes->setStyleSheet("QTextEdit { background: rgba(0,0,0,87); color: rgb(247,247,247); border: none; }");
    auto* body = new PromptBodyTextView;
    body->setFixedHeight(60);
    body->setStyleSheet(notes->styleSheet());
    setMultilineText("請把逐字稿整理成\n條列式的會議記錄。", body, dark_theme::secondaryText(),
                     dark_theme::traditionalChineseFont(body->font()));
    grid->addWidget(notes, 6, 0, 1, 1);
    grid->addWidget(body, 6, 1, 1, 2);

    // The background is not in the grid: it is lowered beneath the controls, and its geometry is
    // set after the window's final resize.
    auto* background = new GradientBackgroundView(&window);
    background->lower();

    // The window is at least 560 wide, whatever the controls ask for.
    window.resize(window.sizeHint().expandedTo(QSize(560, 0)));
    background->setGeometry(window.rect());
    window.move(0, 0);
    window.show();
    const auto file = app.screenshot(window, "kit_controls");
    EXPECT_TRUE(std::filesystem::exists(file));
    // Neither button may be laid out narrower than its size hint.
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(neutral), static_cast<QAbstractButton*>(accent)})
        EXPECT_GE(b->width(), b->sizeHint().width()) << "a button was squeezed";

    // Even: the background has no edge a step of colour shows; dark: the table's header and the toggles' boxes.
    const QImage backdrop = background->grab().toImage();
    // Largest channel difference between each pixel and its left and upper neighbours; at most 3
    // means the gradient has no visible edge.
    int largestStep = 0;
    for (int y = 1; y < backdrop.height(); ++y)
        for (int x = 1; x < backdrop.width(); ++x) {
            const QColor here = backdrop.pixelColor(x, y);
            for (const QColor before : {backdrop.pixelColor(x - 1, y), backdrop.pixelColor(x, y - 1)})
                largestStep =
                    std::max({largestStep, std::abs(here.red() - before.red()), std::abs(here.green() - before.green()),
                              std::abs(here.blue() - before.blue())});
        }
    EXPECT_LE(largestStep, 3) << "a lighter patch has an edge";
    // Mean HSL lightness on the 0 to 1 scale; the header and the unchecked box must both average
    // below 0.3.
    const auto meanLightness = [](const QImage& image) {
        double total = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                total += image.pixelColor(x, y).lightnessF();
        // max(1, …) keeps an empty image from dividing by zero.
        return total / std::max(1, image.width() * image.height());
    };
    EXPECT_LT(meanLightness(table->horizontalHeader()->grab().toImage()), 0.3);
    EXPECT_LT(meanLightness(checkOff->grab().toImage()), 0.3);
}

} // namespace
} // namespace quillora
