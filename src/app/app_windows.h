#pragma once

#include <string>

namespace quillora {

// The windows that other parts of Quillora build, as the shell opens them (the prompt editor is the shell's own).
// Main thread only. Each open call creates the window on first use or brings the open one forward.
class AppWindows {
public:
    virtual ~AppWindows() = default;
    virtual bool showPreferences() = 0;
    virtual void showHistory() = 0;
    virtual void openConnectionTest() = 0;
    // `step` is the raw value of an onboarding step ("welcome", "microphone", ...). True when it is on screen.
    virtual bool showOnboarding(const std::string& step) = 0;
    // Whether the first-run assistant must open at start-up, and at which step; empty for none.
    virtual std::string dueOnboardingStep() = 0;

    // What the student account asks before it changes the settings: is a window that edits them on screen.
    virtual bool isPreferencesVisible() const { return false; }
    virtual bool isConnectionTestVisible() const { return false; }
    // The first-run assistant as the account sees it: whether it exists, is on screen, and is waiting for the
    // account's hosted AI service (asked for it, on its provider page, no connection test running).
    struct OnboardingAccountView {
        bool exists = false;
        bool visible = false;
        bool allowsStudentAccountSetup = false;
    };
    virtual OnboardingAccountView onboardingForAccount() const { return {}; }
    // The microphones changed: an open preferences window refreshes its microphone line.
    virtual void audioInputDevicesDidChange() {}
    // The prompt editor saved: an open preferences window lists the prompt files again.
    virtual void promptEditorDidSave() {}
    // Tells an existing first-run assistant that the account configured the hosted AI service.
    virtual void studentAccountSettingsDidChange() {}
};

} // namespace quillora
