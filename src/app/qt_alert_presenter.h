#pragma once

#include "app/alert_presenter.h"

#include <QMessageBox>
#include <QPointer>

#include <vector>

namespace quillora {

// Alerts as message boxes. Texts are always plain, so outside text is never read as markup.
class QtAlertPresenter final : public AlertPresenter {
public:
    int ask(const AlertSpec& alert) override;
    void show(const AlertSpec& alert, std::function<void(int response)> onResponse = {}) override;
    void showWindow(const AlertSpec& alert) override;

private:
    static void present(QMessageBox* box, std::function<void(int response)> onResponse);

    std::vector<QPointer<QMessageBox>> windows_; // the open window-like boxes, one per title
};

} // namespace quillora
