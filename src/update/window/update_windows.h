#pragma once

#include "update/update_check_flow.h"
#include "update/update_preferences.h"

#include <QDialog>
#include <QIcon>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QTextEdit;
class QVBoxLayout;

namespace quillora {

class ForegroundWindowPresentation;

// Shows one alert ("OK") in front of the window; tests answer it themselves.
using UpdateAlert = std::function<void(const std::string& title, const std::string& text)>;

// The frame, header, notes card and button row both update windows share. Closing is decided by `save`: a
// window that cannot save its boxes stays open; `onClosed` runs once, on the next turn of the event loop, after
// the window has closed.
class UpdateWindowBase : public QDialog {
    Q_OBJECT
public:
    ~UpdateWindowBase() override;
    // Shows the window in front, the notes focused.
    void present();
    QTextEdit* notesView() const { return notes_; }

protected:
    UpdateWindowBase(const QString& windowTitle, const QString& title, const QString& subtitle, const QString& notes,
                     const QIcon& icon, int notesMinimumHeight);
    // Adds a checkbox under the notes card (or under the previous checkbox).
    QCheckBox* addCheckbox(const QString& title, const QString& objectName);
    // Adds the button row after the checkboxes.
    void addButtonRow(QWidget* row, int spacingAbove);
    // Saves the boxes; false (with an alert shown) when the settings could not be written.
    virtual bool persistPreferenceIfNeeded() = 0;
    // Marks the window as completing and closes it.
    void completeAndClose();
    // The completion with the answer bound, taken out of the window so it runs at most once.
    virtual std::function<void()> takeCompletion() = 0;

    void closeEvent(QCloseEvent* event) override;
    void reject() override;

    bool isCompleting_ = false;

private:
    QWidget* content_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QTextEdit* notes_ = nullptr;
    std::shared_ptr<ForegroundWindowPresentation> presentation_;
    bool closed_ = false;
};

// "Quillora 更新可用": install now, remind later, or skip this version; the box to check on start-up.
class UpdatePromptWindow final : public UpdateWindowBase {
    Q_OBJECT
public:
    UpdatePromptWindow(const std::string& currentVersion, const AvailableUpdate& update,
                       const UpdateReleaseNotesDisplay& notes, bool checkOnStartup, LocalSettingsAccess settings,
                       UpdateAlert alert, const QIcon& icon, std::function<void(UpdatePromptAction)> completion);

protected:
    bool persistPreferenceIfNeeded() override;
    std::function<void()> takeCompletion() override;

private:
    void choose(UpdatePromptAction action);

    bool openedCheckOnStartup_;
    LocalSettingsAccess settings_;
    UpdateAlert alert_;
    std::function<void(UpdatePromptAction)> completion_;
    UpdatePromptAction decision_ = UpdatePromptAction::remindLater;
    QCheckBox* autoCheck_ = nullptr;
};

// "Quillora 目前已是最新版本": the current version's notes and both update preferences.
class NoUpdateWindow final : public UpdateWindowBase {
    Q_OBJECT
public:
    NoUpdateWindow(const std::string& currentVersion, const UpdateReleaseNotesDisplay& notes, UpdatePreferences opened,
                   LocalSettingsAccess settings, UpdateAlert alert, const QIcon& icon,
                   std::function<void()> completion);

protected:
    bool persistPreferenceIfNeeded() override;
    std::function<void()> takeCompletion() override;

private:
    UpdatePreferences boxes() const;
    void showBoxes(const UpdatePreferences& boxes);

    UpdatePreferences opened_;
    LocalSettingsAccess settings_;
    UpdateAlert alert_;
    std::function<void()> completion_;
    QCheckBox* autoCheck_ = nullptr;
    QCheckBox* autoInstall_ = nullptr;
};

} // namespace quillora
