#pragma once

#include "app/alert_presenter.h"
#include "support/eventually.h"

#include <QApplication>

#include <functional>

namespace quillora::test {

// Answers every alert with its first button at once, as a user who always agrees.
class FirstButtonAlerts final : public AlertPresenter {
public:
    int ask(const AlertSpec&) override { return kFirstButtonResponse; }
    void show(const AlertSpec&, std::function<void(int)> onResponse) override {
        if (onResponse)
            onResponse(kFirstButtonResponse);
    }
};

// Runs the GUI thread's events until `done` holds; false after the time-out that only ends a hang.
inline bool pumpUntil(const std::function<bool()>& done) {
    return eventually(
        [&] {
            QApplication::processEvents();
            return done();
        },
        std::chrono::seconds(30));
}

} // namespace quillora::test
