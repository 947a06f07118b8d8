/*
 * Links the model settings' key pop-up to a single credential manager window. apiKeyPopupChanged
 * reads the chosen entry's data, remembers the last real credential, and opens the manager for the
 * "ADD" or "MANAGE" commands. openCredentialManager either brings the visible manager forward or
 * creates a new one, whose callbacks write saved or selected names back into the pop-up. The
 * opener is a child of the controls, and guarded pointers on both sides let either be destroyed
 * first.
 */
#include "ui/preferences/credential_manager_opener.h"

#include "ui/preferences/credential_manager_window_controller.h"
#include "ui/preferences/model_settings_controls.h"
#include "ui/shared/window_frames.h"

#include <QComboBox>

namespace quillora {

CredentialManagerOpener::CredentialManagerOpener(ModelSettingsControls* controls, QWidget* preferencesWindow,
                                                 QuilloraPaths paths, std::shared_ptr<const CredentialStore> store,
                                                 std::shared_ptr<AlertPresenter> alerts)
    : QObject(controls), controls_(controls), preferencesWindow_(preferencesWindow), paths_(std::move(paths)),
      store_(std::move(store)), alerts_(std::move(alerts)) {
    controls->onApiKeyPopupChanged = [this] { apiKeyPopupChanged(); };
}

CredentialManagerOpener::~CredentialManagerOpener() {
    // The manager has no parent and is not deleted on close, so the opener deletes it. deleteLater
    // lets a manager in the middle of handling an event finish first.
    if (manager_)
        manager_->deleteLater();
}

void CredentialManagerOpener::apiKeyPopupChanged() {
    if (!controls_)
        return;
    const QString command = controls_->apiKeyPopup()->currentData().toString();
    // Only a named credential updates the remembered one. Choosing a command entry leaves the last
    // real name, which is then passed to the manager.
    if (const std::string name = controls_->selectedCredentialName(); !name.empty())
        controls_->setLastValidCredentialName(name);
    if (command == "ADD")
        openCredentialManager(true, controls_->lastValidCredentialName());
    else if (command == "MANAGE")
        openCredentialManager(false, controls_->lastValidCredentialName());
}

void CredentialManagerOpener::openCredentialManager(bool addNew, const std::optional<std::string>& defaultSelection) {
    // A visible manager is reused and brought forward. A hidden one stays in manager_ until a new
    // one replaces it, and its late onClose is then ignored.
    if (manager_ && manager_->isVisible()) {
        presentWindowInForeground(manager_, true);
        if (addNew)
            manager_->clickAdd();
        return;
    }
    std::optional<std::string> focus;
    // Adding focuses no credential. Managing focuses the given name, or else the selected preset's
    // default credential.
    if (!addNew) {
        if (defaultSelection)
            focus = defaultSelection;
        else if (const auto preset = controls_ ? controls_->selectedPreset() : std::nullopt)
            focus = std::string(preset->defaultCredentialName());
    }
    QPointer<CredentialManagerOpener> self(this);
    auto* created = new CredentialManagerWindowController(paths_, focus, store_, alerts_, {});
    QPointer<CredentialManagerWindowController> manager(created);
    // Closing leaves the window alive; the onClose callback deletes it later, after the
    // controller's own close handling has run.
    created->setAttribute(Qt::WA_DeleteOnClose, false);
    // The callbacks find the preferences through guarded pointers: either side may be gone when they run.
    CredentialManagerWindowController::Callbacks callbacks;
    callbacks.onSaved = [self](const std::string& name) {
        if (self && self->controls_)
            self->controls_->populateAPIKeyPopup(name);
    };
    callbacks.onClose = [self, manager](const std::optional<std::string>& selected) {
        if (manager)
            manager->deleteLater();
        // A manager closed earlier leaves a newer one and the pop-up alone.
        if (!self || self->manager_ != manager)
            return;
        self->manager_ = nullptr;
        if (!self->controls_)
            return;
        // Without a selection, the pop-up returns to the last real credential, replacing the
        // command entry that opened the manager.
        self->controls_->populateAPIKeyPopup(selected ? selected : self->controls_->lastValidCredentialName());
        if (self->preferencesWindow_ && self->preferencesWindow_->isVisible())
            presentWindowInForeground(self->preferencesWindow_, true);
    };
    created->setCallbacks(std::move(callbacks));
    // manager_ is set before the window is shown, so onClose can recognise this manager as the
    // current one.
    manager_ = created;
    presentWindowInForeground(created, true);
    // Add is clicked only after the window is presented, so the new entry starts in a visible
    // manager.
    if (addNew)
        created->clickAdd();
}

} // namespace quillora
