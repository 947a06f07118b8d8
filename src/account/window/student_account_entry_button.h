#pragma once

#include <QPushButton>

#include <functional>

namespace quillora {

// A button other windows place to open the account window without holding it: it runs its own `onOpen` first,
// then the opener the application installed at start.
class StudentAccountEntryButton : public QPushButton {
    Q_OBJECT
public:
    explicit StudentAccountEntryButton(const QString& title, std::function<void()> onOpen = {},
                                       QWidget* parent = nullptr);

    // Installed by the application for the rest of the process; empty removes it.
    static void installOpener(std::function<void()> opener);

    void openAccount();

private:
    std::function<void()> onOpen_;
};

} // namespace quillora
