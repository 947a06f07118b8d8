/*
 * Builds the install-progress dialog and keeps it on screen until the installer ends it. The
 * window has no close box, and closeEvent and reject refuse to close it until finish has set
 * finishing_. present starts the indicator and brings the window to the front; finish stops the
 * indicator, closes the window and then ends the presentation.
 */
#include "update/window/update_install_progress_window.h"

#include "ui/busy_indicator.h"
#include "ui/dark_controls.h"
#include "ui/dark_theme.h"
#include "ui/panels.h"
#include "ui/window_presentation.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quillora {

// Without WindowCloseButtonHint, and with CustomizeWindowHint keeping only the listed hints, the
// title bar shows no close box.
UpdateInstallProgressWindow::UpdateInstallProgressWindow(const std::string& version, const QIcon& icon)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("updateInstallProgress");
    setWindowTitle("Quillora 更新");
    setWindowIcon(icon);
    setFixedSize(580, 130);
    // Not modal, so the rest of the application is not blocked while the package is unpacked.
    setModal(false);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new GradientBackgroundView(this);
    outer->addWidget(content);

    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(28, 24, 28, 24);
    row->setSpacing(22);
    // The icon card of the update windows, so the install reads as their next step.
    auto* iconCard = new QLabel(content);
    iconCard->setObjectName("updateIconCard");
    iconCard->setFixedSize(76, 76);
    iconCard->setAlignment(Qt::AlignCenter);
    iconCard->setPixmap(icon.pixmap(52, 52));
    iconCard->setStyleSheet(QString("QLabel#updateIconCard { background: rgba(0, 0, 0, 89); border: 1px solid %1; "
                                    "border-radius: 20px; }")
                                .arg(dark_theme::subtleBorder().name(QColor::HexArgb)));
    row->addWidget(iconCard, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(10);
    auto* title = makePlainLabel("正在安裝 Quillora 更新", 20, QFont::Bold, dark_theme::primaryText());
    title->setObjectName("updateInstallProgressTitle");
    // The version comes from the manifest: plain text.
    auto* detail = makePlainLabel("正在解開並檢查 Quillora " + QString::fromStdString(version) +
                                      " 的更新檔。完成後 Quillora 會結束，並以新版本重新啟動。",
                                  14, QFont::DemiBold, dark_theme::secondaryText());
    detail->setObjectName("updateInstallProgressDetail");
    detail->setWordWrap(true);
    texts->addWidget(title);
    texts->addWidget(detail);
    texts->addStretch();
    row->addLayout(texts, 1);

    indicator_ = new BusyIndicator(22, content);
    indicator_->setObjectName("updateInstallProgressIndicator");
    row->addWidget(indicator_, 0, Qt::AlignTop);
}

UpdateInstallProgressWindow::~UpdateInstallProgressWindow() = default;

void UpdateInstallProgressWindow::present() {
    indicator_->start();
    presentation_ = std::make_shared<ForegroundWindowPresentation>(this);
}

void UpdateInstallProgressWindow::finish() {
    // Must be set before close(), which closeEvent would otherwise ignore.
    finishing_ = true;
    indicator_->stop();
    close();
    // finish may run without present having run, so presentation_ can be null.
    if (presentation_)
        presentation_->finish();
    presentation_.reset();
}

void UpdateInstallProgressWindow::closeEvent(QCloseEvent* event) {
    // Any close not started by finish, such as one from the window manager, is ignored.
    if (!finishing_) {
        event->ignore();
        return;
    }
    event->accept();
}

void UpdateInstallProgressWindow::reject() {
    // Escape arrives here; it is dropped unless finish is under way.
    if (finishing_)
        QDialog::reject();
}

} // namespace quillora
