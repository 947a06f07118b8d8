#include "app/qt_alert_presenter.h"

#include "ui/shared/application_menu.h"
#include "ui/shared/window_presentation.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace quillora {
namespace {

QMessageBox* makeBox(const AlertSpec& alert) {
    auto* box = new QMessageBox();
    box->setWindowTitle("Quillora");
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(alert.messageText));
    box->setInformativeText(QString::fromStdString(alert.informativeText));
    // The informative label guesses rich text on its own; outside text (server messages) must stay plain.
    if (auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel"))
        informative->setTextFormat(Qt::PlainText);
    const auto buttons = alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
    for (std::size_t index = 0; index < buttons.size(); ++index) {
        auto* button = box->addButton(QString::fromStdString(buttons[index]),
                                      index == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        button->setProperty("quilloraResponse", kFirstButtonResponse + static_cast<int>(index));
        if (index == 0)
            box->setDefaultButton(button);
    }
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    // Message boxes size themselves to the shortest line; a wider text column reads better.
    box->setStyleSheet("QLabel { min-width: 300px; }");
    return box;
}

int responseOf(QMessageBox* box) {
    if (auto* clicked = box->clickedButton())
        return clicked->property("quilloraResponse").toInt();
    return kFirstButtonResponse + 1000; // closed without a button
}

} // namespace

int QtAlertPresenter::ask(const AlertSpec& alert) {
    std::unique_ptr<QMessageBox> box(makeBox(alert));
    runForegroundAlert(*box);
    return responseOf(box.get());
}

void QtAlertPresenter::show(const AlertSpec& alert, std::function<void(int response)> onResponse) {
    present(makeBox(alert), std::move(onResponse));
}

void QtAlertPresenter::showWindow(const AlertSpec& alert) {
    // One window of each kind: asking again brings the open one forward.
    const QString title = QString::fromStdString(alert.messageText);
    std::erase_if(windows_,
                  [](const QPointer<QMessageBox>& window) { return window.isNull() || !window->isVisible(); });
    for (const auto& window : windows_) {
        if (window->windowTitle() == title) {
            window->show();
            window->raise();
            window->activateWindow();
            return;
        }
    }
    QMessageBox* box = makeBox(alert);
    box->setWindowTitle(title);
    attachApplicationMenuBar(box);
    windows_.emplace_back(box);
    present(box, {});
}

void QtAlertPresenter::present(QMessageBox* box, std::function<void(int response)> onResponse) {
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    QObject::connect(box, &QMessageBox::finished, box, [box, onResponse = std::move(onResponse)](int) {
        if (onResponse)
            onResponse(responseOf(box));
    });
    box->show();
    box->raise();
    box->activateWindow();
}

} // namespace quillora
