#pragma once

#include "account/student_account_window_state.h"

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSettings;
class QWidget;

namespace quillora {

class StudentAccountCoordinator;
class BusySpinner;

// A window-modal question or notice on the account window.
struct StudentAccountSheet {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
};
// Shows a sheet on `window` and returns at once; `answer` later hears the index of the button pressed.
using StudentAccountSheetPresenter =
    std::function<void(QWidget* window, const StudentAccountSheet& sheet, std::function<void(int button)> answer)>;

// The account window: every control calls the coordinator, and every visible state is read back from it in
// `refresh`, which the coordinator triggers after each change. Created once and kept; closing only hides it.
class StudentAccountWindowController final : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::function<void()> openPreferences;
        // The folder of the bundled account-*.svg symbols.
        std::filesystem::path iconFolder;
        // Absent: a window-modal message box.
        StudentAccountSheetPresenter presentSheet;
        // Where the window frame is kept; absent: the application's settings.
        QSettings* frames = nullptr;
    };

    static constexpr const char* kFrameKey = "QuilloraStudentAccountWindowFrame";

    StudentAccountWindowController(StudentAccountCoordinator& account, Options options, QObject* parent = nullptr);
    ~StudentAccountWindowController() override;

    QWidget* window() const { return window_; }
    void refresh();
    // The state last shown.
    const StudentAccountWindowState& shown() const { return shown_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void loginClicked();
    void syncClicked();
    void acknowledgeClicked();
    void confirmInitialSync(bool cloud);
    void present(const StudentAccountSheet& sheet, std::function<void(int)> answer);
    QSettings& frames();

    StudentAccountCoordinator& account_;
    Options options_;
    QPointer<QWidget> window_;
    StudentAccountWindowState shown_;
    QLabel* identityLabel_ = nullptr;
    QLabel* identityDetail_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QLabel* providerLabel_ = nullptr;
    QLabel* accountBadge_ = nullptr;
    QPushButton* loginButton_ = nullptr;
    QRadioButton* studentButton_ = nullptr;
    QRadioButton* byokButton_ = nullptr;
    QPushButton* syncButton_ = nullptr;
    QCheckBox* syncToggle_ = nullptr;
    QPushButton* logoutButton_ = nullptr;
    QPushButton* conflictsButton_ = nullptr;
    QPushButton* acknowledgeButton_ = nullptr;
    QPushButton* cloudChoiceButton_ = nullptr;
    QPushButton* localChoiceButton_ = nullptr;
    QWidget* syncActions_ = nullptr;
    QWidget* choiceActions_ = nullptr;
    QLabel* lastSyncLabel_ = nullptr;
    BusySpinner* progress_ = nullptr;
    QSettings* ownFrames_ = nullptr;
};

} // namespace quillora
