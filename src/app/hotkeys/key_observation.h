#pragma once

namespace quillora {

// The global key watch behind the hotkeys, as the shell starts and stops it. Main thread only.
class KeyObservation {
public:
    virtual ~KeyObservation() = default;
    // Installs the watch when the session allows it; true when it is installed afterwards.
    virtual bool installIfPermitted() = 0;
    virtual void uninstall() = 0;
    virtual bool isInstalled() const = 0;
    // The settings changed outside the preferences window: the hotkeys read them afresh.
    virtual void refreshAfterSettingsChange() {}
};

// Until the hotkey controller is part of the build.
class AbsentKeyObservation final : public KeyObservation {
public:
    bool installIfPermitted() override { return false; }
    void uninstall() override {}
    bool isInstalled() const override { return false; }
};

// What the session grants: synthetic keys, global key observation, a working audio server.
class SessionPermissions {
public:
    virtual ~SessionPermissions() = default;
    virtual bool accessibilityGranted() = 0;
    virtual bool inputMonitoringGranted() = 0;
};

} // namespace quillora
