/*
 * Holds one process-wide opener that every entry button shares; a click runs the button's own
 * `onOpen` first and then that opener.
 */
#include "account/window/student_account_entry_button.h"

namespace quillora {
namespace {

// A function-local static, so every button reads the single opener last installed.
std::function<void()>& opener() {
    static std::function<void()> installed;
    return installed;
}

} // namespace

StudentAccountEntryButton::StudentAccountEntryButton(const QString& title, std::function<void()> onOpen,
                                                     QWidget* parent)
    : QPushButton(title, parent), onOpen_(std::move(onOpen)) {
    setObjectName("studentAccountEntryButton");
    connect(this, &QPushButton::clicked, this, &StudentAccountEntryButton::openAccount);
}

void StudentAccountEntryButton::installOpener(std::function<void()> open) {
    opener() = std::move(open);
}

// Either callback may be empty, and each one is skipped on its own.
void StudentAccountEntryButton::openAccount() {
    if (onOpen_)
        onOpen_();
    if (opener())
        opener()();
}

} // namespace quillora
