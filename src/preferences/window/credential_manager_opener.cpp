/*
 * Connects an API key pop-up to a single credential manager window. The pop-up's add or manage
 * command opens the window, or brings an open one forward. Saves in the window refill the pop-up
 * at once. Closing the window refills the pop-up with the window's selection, or else the last
 * valid name, and then runs the bring-back function. The opener and the window reach each other
 * only through guarded pointers, so either may be deleted first.
 */
#include "preferences/window/credential_manager_opener.h"

#include "preferences/window/api_key_popup.h"
#include "preferences/window/credential_manager_window_controller.h"
#include "preferences/window/model_settings_controls.h"
#include "ui/window_frames.h"

#include <QComboBox>

namespace quillora {

// Uses the controls as both the owning QObject and the pop-up owner. The bring-back lambda holds a
// guarded pointer, so a preferences window that is deleted or hidden is skipped rather than
// raised.
CredentialManagerOpener::CredentialManagerOpener(ModelSettingsControls* controls, QWidget* preferencesWindow,
                                                 QuilloraPaths paths, std::shared_ptr<const CredentialStore> store,
                                                 std::shared_ptr<AlertPresenter> alerts)
    : CredentialManagerOpener(
          controls, controls,
          [window = QPointer<QWidget>(preferencesWindow)] {
              if (window && window->isVisible())
                  presentWindowInForeground(window, true);
          },
          std::move(paths), std::move(store), std::move(alerts)) {
    // Set after the delegated constructor has run. The lambda captures this opener, which is a
    // child of the controls and is deleted with them.
    controls->onApiKeyPopupChanged = [this] { apiKeyPopupChanged(); };
}

// Parenting the opener to the owner object ties the opener's lifetime to it. owner() checks the
// guarded owner object before handing out the raw pop-up owner pointer.
CredentialManagerOpener::CredentialManagerOpener(QObject* ownerObject, ApiKeyPopupOwner* owner,
                                                 std::function<void()> bringBack, QuilloraPaths paths,
                                                 std::shared_ptr<const CredentialStore> store,
                                                 std::shared_ptr<AlertPresenter> alerts)
    : QObject(ownerObject), ownerObject_(ownerObject), owner_(owner), bringBack_(std::move(bringBack)),
      paths_(std::move(paths)), store_(std::move(store)), alerts_(std::move(alerts)) {}

CredentialManagerOpener::~CredentialManagerOpener() {
    // A manager still alive is scheduled for deletion along with the opener. If its onClose runs
    // later, it finds the opener gone and only deletes the window.
    if (manager_)
        manager_->deleteLater();
}

void CredentialManagerOpener::apiKeyPopupChanged() {
    auto* popupOwner = owner();
    if (!popupOwner)
        return;
    // A non-empty selection is remembered before the command is read, so the name passed to the
    // manager is current.
    if (const std::string name = popupOwner->selectedCredentialName(); !name.empty())
        popupOwner->setLastValidCredentialName(name);
    const auto command = apiKeyPopupCommand(*popupOwner->apiKeyPopup());
    // Any other command leaves the manager alone.
    if (command == ApiKeyPopupCommand::add)
        openCredentialManager(true, popupOwner->lastValidCredentialName());
    else if (command == ApiKeyPopupCommand::manage)
        openCredentialManager(false, popupOwner->lastValidCredentialName());
}

void CredentialManagerOpener::openCredentialManager(bool addNew, const std::optional<std::string>& defaultSelection) {
    // One visible manager per opener. A second request raises the open window and, for add, starts
    // a new draft there instead of opening another window.
    if (manager_ && manager_->isVisible()) {
        presentWindowInForeground(manager_, true);
        if (addNew)
            manager_->clickAdd();
        return;
    }
    std::optional<std::string> focus;
    // Only the manage path gets a focus: the given selection, or else the selected preset's
    // default credential name. Add opens with no focus and then calls clickAdd.
    if (!addNew) {
        if (defaultSelection)
            focus = defaultSelection;
        else if (const auto preset = owner() ? owner()->selectedPreset() : std::nullopt)
            focus = std::string(preset->defaultCredentialName());
    }
    QPointer<CredentialManagerOpener> self(this);
    auto* created = new CredentialManagerWindowController(paths_, focus, store_, alerts_, {});
    QPointer<CredentialManagerWindowController> manager(created);
    // The window stays alive through its close, so the onClose callback rather than Qt decides
    // when it is deleted.
    created->setAttribute(Qt::WA_DeleteOnClose, false);
    // The callbacks find the owner through guarded pointers: either side may be gone when they run.
    CredentialManagerWindowController::Callbacks callbacks;
    callbacks.onSaved = [self](const std::string& name) {
        if (self && self->owner())
            self->owner()->populateAPIKeyPopup(name);
    };
    callbacks.onClose = [self, manager](const std::optional<std::string>& selected) {
        // Deleted even when it is no longer the current manager, so an older closed window does
        // not linger.
        if (manager)
            manager->deleteLater();
        // A manager closed earlier leaves a newer one and the pop-up alone.
        if (!self || self->manager_ != manager)
            return;
        self->manager_ = nullptr;
        auto* popupOwner = self->owner();
        if (!popupOwner)
            return;
        // The manager's selection wins. With none, the pop-up returns to the last valid name.
        popupOwner->populateAPIKeyPopup(selected ? selected : popupOwner->lastValidCredentialName());
        if (self->bringBack_)
            self->bringBack_();
    };
    created->setCallbacks(std::move(callbacks));
    // Recorded so that a later request finds this window, and so that its onClose can tell it
    // apart from older ones.
    manager_ = created;
    presentWindowInForeground(created, true);
    if (addNew)
        created->clickAdd();
}

} // namespace quillora
