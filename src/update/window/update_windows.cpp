/*
 * Builds the two update dialogs on a shared base: the update prompt, which offers to skip,
 * postpone or install a version, and the no-update window, which only sets preferences.
 * UpdateWindowBase lays out the icon card, title, subtitle and read-only notes; each subclass
 * appends its checkboxes and button row, and the caller then calls present. Every close goes
 * through closeEvent: a button saves the preferences and calls completeAndClose, while the close
 * box and Escape save them there, and a failed save keeps the window open. The subclass completion
 * is taken once and run on the next event-loop turn.
 */
#include "update/window/update_windows.h"

#include "ui/dark_action_button.h"
#include "ui/dark_controls.h"
#include "ui/dark_theme.h"
#include "ui/panels.h"
#include "ui/text_views.h"
#include "ui/window_presentation.h"
#include "update/update_texts.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace quillora {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The size goes through setPixelSize, so pointSize is a pixel count.
QFont fontOf(QFont base, int pointSize, QFont::Weight weight) {
    QFont font = dark_theme::traditionalChineseFont(std::move(base));
    font.setPixelSize(pointSize);
    font.setWeight(weight);
    return font;
}

// Plain text format, so a version or other value from a manifest is shown literally and never read
// as markup.
QLabel* makeLabel(const QString& text, int size, QFont::Weight weight, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(fontOf(label->font(), size, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// The same card the install progress window builds, so both windows match.
QWidget* makeIconCard(const QIcon& icon, QWidget* parent) {
    auto* card = new QLabel(parent);
    card->setObjectName("updateIconCard");
    card->setFixedSize(76, 76);
    card->setAlignment(Qt::AlignCenter);
    card->setPixmap(icon.pixmap(52, 52));
    const QColor border = dark_theme::subtleBorder();
    card->setStyleSheet(QString("QLabel#updateIconCard { background: rgba(0, 0, 0, 89); border: 1px solid %1; "
                                "border-radius: 20px; }")
                            .arg(border.name(QColor::HexArgb)));
    return card;
}

// Auto-default is off so a focused secondary button does not take Enter from the primary one.
DarkActionButton* makeSecondaryButton(const QString& title, const QString& objectName, QWidget* parent) {
    const QColor fill = dark_theme::rowBackground();
    auto* button = new DarkActionButton(title, fill, shadowBlend(fill, 0.18), dark_theme::border(),
                                        dark_theme::primaryText(), 32, 16, 13, parent);
    button->setObjectName(objectName);
    button->setMinimumWidth(164);
    button->setAutoDefault(false);
    return button;
}

DarkActionButton* makePrimaryButton(const QString& title, const QString& objectName, int minWidth, int fontSize,
                                    int height, QWidget* parent) {
    auto* button = new DarkActionButton(title, dark_theme::accent(), dark_theme::accentPressed(), dark_theme::border(),
                                        Qt::white, height, 16, fontSize, parent);
    button->setObjectName(objectName);
    button->setMinimumWidth(minWidth);
    // The default button, so Enter in the window presses it.
    button->setDefault(true);
    return button;
}

// A check mark in a filled circle, as a template in the button's text colour.
QIcon checkmarkCircleIcon(const QColor& color) {
    // 36 pixels at a device pixel ratio of 2 make an 18 by 18 logical icon, the icon size the
    // confirm button sets; the coordinates below are logical.
    QPixmap pixmap(36, 36);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(1, 1, 16, 16));
    // Clear mode erases wherever the stroke falls, so the check is cut out of the disc as
    // transparency and the button's fill shows through it.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    QPen pen(Qt::black, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(QPolygonF({QPointF(5.2, 9.4), QPointF(7.9, 12.0), QPointF(12.9, 6.4)}));
    painter.end();
    return QIcon(pixmap);
}

} // namespace

UpdateWindowBase::UpdateWindowBase(const QString& windowTitle, const QString& title, const QString& subtitle,
                                   const QString& notes, const QIcon& icon, int notesMinimumHeight)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint) {
    // Unlike the progress window, this one has a close box, and closeEvent decides what it does.
    setWindowTitle(windowTitle);
    setWindowIcon(icon);
    setFixedSize(900, 650);
    setModal(false);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    content_ = new GradientBackgroundView(this);
    outer->addWidget(content_);

    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(28, 26, 28, 24);
    column_->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setSpacing(22);
    header->addWidget(makeIconCard(icon, content_), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(10);
    auto* titleLabel = makeLabel(title, 20, QFont::Bold, dark_theme::primaryText(), content_);
    titleLabel->setObjectName("updateTitle");
    auto* subtitleLabel = makeLabel(subtitle, 14, QFont::DemiBold, dark_theme::secondaryText(), content_);
    subtitleLabel->setObjectName("updateSubtitle");
    subtitleLabel->setWordWrap(true);
    // Caps the subtitle at two lines plus 4 pixels, so a long version string cannot push the notes
    // card down.
    subtitleLabel->setMaximumHeight(subtitleLabel->fontMetrics().lineSpacing() * 2 + 4);
    texts->addWidget(titleLabel);
    texts->addWidget(subtitleLabel);
    texts->addStretch();
    header->addLayout(texts, 1);
    column_->addLayout(header);
    column_->addSpacing(26);

    auto* card = new SetupPanelView(content_);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 16, 16, 16);
    notes_ = new FocusableTextView(card);
    notes_->setObjectName("updateNotes");
    notes_->setReadOnly(true);
    // Together with setPlainText below, the notes are shown as plain text and carry no formatting.
    notes_->setAcceptRichText(false);
    notes_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    notes_->setFrameShape(QFrame::NoFrame);
    notes_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    notes_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    notes_->document()->setDocumentMargin(12);
    notes_->setFont(fontOf(notes_->font(), 15, QFont::DemiBold));
    QPalette palette = notes_->palette();
    palette.setColor(QPalette::Base, dark_theme::cardBackground());
    palette.setColor(QPalette::Text, dark_theme::primaryText());
    palette.setColor(QPalette::Highlight, dark_theme::withAlpha(dark_theme::accent(), 0.45));
    palette.setColor(QPalette::HighlightedText, dark_theme::primaryText());
    notes_->setPalette(palette);
    notes_->setPlainText(notes);
    notes_->setMinimumHeight(notesMinimumHeight);
    cardLayout->addWidget(notes_);
    // Stretch factor 1 gives the notes card all the spare height; checkboxes and the button row
    // are appended below it afterwards.
    column_->addWidget(card, 1);
}

UpdateWindowBase::~UpdateWindowBase() = default;

QCheckBox* UpdateWindowBase::addCheckbox(const QString& title, const QString& objectName) {
    // Asked before the new box exists, so the first checkbox gets 18 pixels above it and each
    // later one 10.
    const bool first = !findChild<QCheckBox*>();
    auto* box = makeDarkCheckbox(title, content_);
    box->setObjectName(objectName);
    box->setFont(fontOf(box->font(), 14, QFont::Medium));
    column_->addSpacing(first ? 18 : 10);
    column_->addWidget(box, 0, Qt::AlignLeft);
    return box;
}

void UpdateWindowBase::addButtonRow(QWidget* row, int spacingAbove) {
    // The subclass builds its row without a parent; it is adopted by the content view here.
    row->setParent(content_);
    column_->addSpacing(spacingAbove);
    column_->addWidget(row);
}

void UpdateWindowBase::present() {
    // The presentation is kept until closeEvent moves it into the deferred completion, which
    // finishes it.
    presentation_ = std::make_shared<ForegroundWindowPresentation>(this);
    notes_->setFocus();
}

void UpdateWindowBase::completeAndClose() {
    // Marks the close as a chosen outcome so closeEvent skips saving; every caller has saved
    // first.
    isCompleting_ = true;
    close();
}

void UpdateWindowBase::closeEvent(QCloseEvent* event) {
    // A close not started by completeAndClose, from the close box or Escape through reject, saves
    // the preferences itself; a failed save has already shown its alert, and the window stays
    // open.
    if (!isCompleting_) {
        if (!persistPreferenceIfNeeded()) {
            event->ignore();
            return;
        }
        isCompleting_ = true; // the close box answers as "remind later"
    }
    event->accept();
    // closed_ makes the completion run at most once, even if a close event arrives again.
    if (closed_)
        return;
    closed_ = true;
    // The completion runs after the close has finished, also when the window is deleted on close.
    QTimer::singleShot(0, qApp, [presentation = std::move(presentation_), completion = takeCompletion()] {
        if (presentation)
            presentation->finish();
        if (completion)
            completion();
    });
}

void UpdateWindowBase::reject() {
    // Escape then takes the same path as the close box, preferences save included.
    close();
}

UpdatePromptWindow::UpdatePromptWindow(const std::string& currentVersion, const AvailableUpdate& update,
                                       const UpdateReleaseNotesDisplay& notes, bool checkOnStartup,
                                       LocalSettingsAccess settings, UpdateAlert alert, const QIcon& icon,
                                       std::function<void(UpdatePromptAction)> completion)
    : UpdateWindowBase(
          "Quillora 更新可用", "已有新版本的 Quillora 可供下載！",
          qs("Quillora " + update.version + " 現在已可供下載，您的版本則是 " + currentVersion + "。您想要立即安裝嗎？"),
          qs(updatePromptNotesText(currentVersion, update, notes)), icon, 280),
      openedCheckOnStartup_(checkOnStartup), settings_(std::move(settings)), alert_(std::move(alert)),
      completion_(std::move(completion)) {
    setObjectName("updatePromptWindow");
    autoCheck_ = addCheckbox("啟動時自動檢查更新", "updateAutoCheck");
    // The box starts at the stored value, which is also kept as openedCheckOnStartup_ for the
    // comparison when saving.
    autoCheck_->setChecked(checkOnStartup);

    auto* row = new QWidget;
    auto* buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(16);
    auto* skip = makeSecondaryButton("跳過此版本", "updateSkipVersion", row);
    auto* later = makeSecondaryButton("暫緩提醒", "updateRemindLater", row);
    auto* install = makePrimaryButton("安裝更新項目", "updateInstallNow", 192, 13, 32, row);
    buttons->addWidget(skip);
    buttons->addStretch(1);
    buttons->addWidget(later);
    buttons->addWidget(install);
    addButtonRow(row, 18);

    // Each button goes through choose, which saves first and ignores clicks once a choice is under
    // way.
    connect(skip, &QPushButton::clicked, this, [this] { choose(UpdatePromptAction::skipVersion); });
    connect(later, &QPushButton::clicked, this, [this] { choose(UpdatePromptAction::remindLater); });
    connect(install, &QPushButton::clicked, this, [this] { choose(UpdatePromptAction::installNow); });
}

bool UpdatePromptWindow::persistPreferenceIfNeeded() {
    try {
        persistAutoCheckIfChanged(openedCheckOnStartup_, autoCheck_->isChecked(), settings_);
        return true;
    } catch (const std::exception& error) {
        alert_("Quillora 更新", updateFailureText("無法儲存更新檢查設定。", error.what()));
        return false;
    }
}

void UpdatePromptWindow::choose(UpdatePromptAction action) {
    // isCompleting_ drops a second click after a choice; a failed save shows the alert and leaves
    // both the decision and the window as they were.
    if (isCompleting_ || !persistPreferenceIfNeeded())
        return;
    decision_ = action;
    completeAndClose();
}

std::function<void()> UpdatePromptWindow::takeCompletion() {
    // std::exchange leaves completion_ empty, so a later take yields a wrapper that does nothing;
    // decision_ is copied when taken, after choose has set it.
    return [completion = std::exchange(completion_, nullptr), decision = decision_] {
        if (completion)
            completion(decision);
    };
}

NoUpdateWindow::NoUpdateWindow(const std::string& currentVersion, const UpdateReleaseNotesDisplay& notes,
                               UpdatePreferences opened, LocalSettingsAccess settings, UpdateAlert alert,
                               const QIcon& icon, std::function<void()> completion)
    : UpdateWindowBase("Quillora 目前已是最新版本", "您的 Quillora 已經是最新版本",
                       qs("目前版本為 " + currentVersion + "。您可以先設定未來的自動更新偏好，之後就不必再手動處理。"),
                       qs(noUpdatePromptNotesText(currentVersion, notes)), icon, 240),
      opened_(opened), settings_(std::move(settings)), alert_(std::move(alert)), completion_(std::move(completion)) {
    setObjectName("noUpdateWindow");
    autoCheck_ = addCheckbox("啟動時自動檢查更新", "updateAutoCheck");
    autoInstall_ = addCheckbox("自動下載並安裝未來的更新項目", "updateAutoInstall");
    showBoxes(opened);
    // The handlers read both boxes after Qt has applied the click and write the adjusted pair back
    // through showBoxes.
    connect(autoCheck_, &QCheckBox::toggled, this, [this] { showBoxes(afterAutoCheckToggled(boxes())); });
    connect(autoInstall_, &QCheckBox::toggled, this, [this] { showBoxes(afterAutoInstallToggled(boxes())); });

    auto* row = new QWidget;
    auto* buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(16);
    auto* confirm = makePrimaryButton("知道了", "updateConfirm", 204, 14, 46, row);
    confirm->setIcon(checkmarkCircleIcon(Qt::white));
    confirm->setIconSize(QSize(18, 18));
    confirm->setAccessibleDescription("知道了");
    buttons->addStretch(1);
    buttons->addWidget(confirm);
    addButtonRow(row, 20);
    // The same guard as choose: once completing, further clicks do nothing, and a failed save
    // keeps the window open.
    connect(confirm, &QPushButton::clicked, this, [this] {
        if (!isCompleting_ && persistPreferenceIfNeeded())
            completeAndClose();
    });
}

UpdatePreferences NoUpdateWindow::boxes() const {
    return {autoCheck_->isChecked(), autoInstall_->isChecked()};
}

void NoUpdateWindow::showBoxes(const UpdatePreferences& boxes) {
    // Signals are blocked while both boxes are set, so these setChecked calls do not fire the
    // toggled handlers again and recurse.
    const QSignalBlocker blockCheck(autoCheck_);
    const QSignalBlocker blockInstall(autoInstall_);
    autoCheck_->setChecked(boxes.checkOnStartup);
    autoInstall_->setChecked(boxes.autoDownloadAndInstall);
}

bool NoUpdateWindow::persistPreferenceIfNeeded() {
    try {
        // Compares against opened_, the values the window opened with; a successful save is
        // followed by closing, so this runs once per window in the normal path.
        persistUpdatePreferencesIfChanged(opened_, boxes(), settings_);
        return true;
    } catch (const std::exception& error) {
        alert_("Quillora 更新", updateFailureText("無法儲存更新設定。", error.what()));
        return false;
    }
}

std::function<void()> NoUpdateWindow::takeCompletion() {
    // There is no decision to pass, so the stored callback is handed over as it is and completion_
    // is left empty.
    return std::exchange(completion_, nullptr);
}

} // namespace quillora
