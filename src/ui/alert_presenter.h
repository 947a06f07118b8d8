#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quillora {

// One alert: a message, an informative text (plain text, never markup) and buttons in order.
struct AlertSpec {
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons{"OK"};
};

// The response of the first button; the second is kFirstButtonResponse + 1, and so on.
inline constexpr int kFirstButtonResponse = 1000;

// Shows alerts. Tests answer them through a scripted presenter.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Waits for the answer; only for questions asked before the event loop runs.
    virtual int ask(const AlertSpec& alert) = 0;
    // Shows the alert and returns at once; `onResponse`, when set, receives the answer later.
    virtual void show(const AlertSpec& alert, std::function<void(int response)> onResponse = {}) = 0;
    // The same for a message that stands in for one of Quillora's windows: it carries the window's menus.
    virtual void showWindow(const AlertSpec& alert) { show(alert); }
};

} // namespace quillora
