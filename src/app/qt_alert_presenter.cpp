/*
 * Shows alerts as Qt message boxes in three ways. ask blocks until the user answers and returns
 * the response, show opens a non-modal box that reports back through a callback, and showWindow
 * keeps at most one open box per title and brings it forward when asked again. The two non-modal
 * paths share present, which makes each box delete itself on close, so windows_ holds QPointers
 * that turn null once their box is gone.
 */
#include "app/qt_alert_presenter.h"

#include "ui/alert_box.h"
#include "ui/application_menu.h"
#include "ui/window_presentation.h"

#include <QMessageBox>

namespace quillora {

int QtAlertPresenter::ask(const AlertSpec& alert) {
    // The box is owned here and freed on return, after its response has been read.
    std::unique_ptr<QMessageBox> box(makeAlertBox(alert));
    runForegroundAlert(*box);
    return alertBoxResponse(*box);
}

void QtAlertPresenter::show(const AlertSpec& alert, std::function<void(int response)> onResponse) {
    present(makeAlertBox(alert), std::move(onResponse));
}

void QtAlertPresenter::showWindow(const AlertSpec& alert) {
    // One window of each kind: asking again brings the open one forward.
    const QString title = QString::fromStdString(alert.messageText);
    // Closed or hidden boxes are dropped first, so the loop below only dereferences live boxes and
    // a closed box never stands in for a new one with its title.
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
    QMessageBox* box = makeAlertBox(alert);
    box->setWindowTitle(title);
    attachApplicationMenuBar(box);
    windows_.emplace_back(box);
    present(box, {});
}

void QtAlertPresenter::present(QMessageBox* box, std::function<void(int response)> onResponse) {
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    // The handler is tied to the box, so it goes when the box deletes itself; without a callback
    // the answer is ignored.
    QObject::connect(box, &QMessageBox::finished, box, [box, onResponse = std::move(onResponse)](int) {
        if (onResponse)
            onResponse(alertBoxResponse(*box));
    });
    box->show();
    box->raise();
    box->activateWindow();
}

} // namespace quillora
