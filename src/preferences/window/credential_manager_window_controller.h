/*
 * Declares the credential manager window, a QWidget built from the app paths, an optional name to
 * select first, a const shared credential store, a shared alert presenter and two callbacks.
 * Openers and tests drive it through the public methods. They may also assign the three public
 * std::function hooks: one answers the unsaved-changes question, one decides whether a rename
 * reaches prompt files, and one hears which files were updated. Every widget pointer starts null
 * until set. credentials_ holds the metadata the window lists, and the fields from editingMode_
 * down hold the state of the credential being edited.
 */
#pragma once

#include "config/quillora_paths.h"
#include "preferences/model/credential_manager_rules.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QListWidget;
class QToolButton;

namespace quillora {

class AlertPresenter;
class CredentialStore;
class DarkActionButton;
class PreferencesTextFieldChromeView;
class VerticallyCenteredLabel;

// The answer to the question asked before leaving a credential with unsaved changes.
enum class UnsavedChangesDecision { apply, discard, cancel };

// The credential manager: the stored API keys on the left, the provider, name and secret of the one being edited
// on the right. It creates, changes, renames and deletes credentials, and carries a rename into the prompt
// documents that name the credential. The secret is shown only in its own field, masked unless asked.
class CredentialManagerWindowController : public QWidget {
    Q_OBJECT
public:
    // setCallbacks replaces both members at once, so an opener can construct the window first and
    // hand in callbacks that capture it afterwards.
    struct Callbacks {
        std::function<void(const std::string& savedName)> onSaved;
        // After the window has closed, on a later turn of the event loop: the name selected at closing.
        std::function<void(const std::optional<std::string>& selectedName)> onClose;
    };

    // defaultSelection is stored as given and read back unchanged through defaultSelection(). The
    // store is held through a pointer to const, so the window shares ownership of it but uses only
    // its const interface.
    CredentialManagerWindowController(QuilloraPaths paths, std::optional<std::string> defaultSelection,
                                      std::shared_ptr<const CredentialStore> store,
                                      std::shared_ptr<AlertPresenter> alerts, Callbacks callbacks,
                                      QWidget* parent = nullptr);
    ~CredentialManagerWindowController() override;

    // --- For openers ---
    void focusOrCreateCredential(const std::string& name);
    void clickAdd();
    bool hasUnsavedChanges() const;
    void beginCreatingCredential(const std::optional<std::string>& name);
    std::string saveCurrentCredentialDraft();
    std::optional<std::string> performApplyCurrentDraft();
    // Returns a reference to the member, so it stays valid only while the window lives.
    const std::optional<std::string>& defaultSelection() const { return defaultSelection_; }
    // For an opener whose callbacks need the window itself.
    void setCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }

    // This is a public hook given the old name, the new name and a list of file paths. Like every
    // std::function member, it is empty until assigned and must be tested before it is called.
    std::function<void(const std::string& oldName, const std::string& newName,
                       const std::vector<std::filesystem::path>& files)>
        onPromptReferencesUpdated;
    // This hook has the same shape as the private promptForUnsavedChangesDecision: it takes a
    // display name and returns apply, discard or cancel.
    std::function<UnsavedChangesDecision(const std::string& displayName)> unsavedChangesDecisionHandler;
    // It answers yes or no for a rename. Unlike the private shouldUpdatePromptReferences, it
    // receives the affected files as plain strings rather than PromptOption values.
    std::function<bool(const std::string& oldName, const std::string& newName, const std::vector<std::string>& files)>
        shouldUpdatePromptReferencesHandler;

    // --- Actions ---
    void clickApply();
    void clickSave();
    void clickDelete();
    void clickClose();
    void toggleSecretVisibility();
    void credentialProviderChanged();

    // --- State a window test reads ---
    const CredentialEditingMode& editingMode() const { return editingMode_; }
    bool isSecretVisible() const { return isSecretVisible_; }
    const std::vector<CredentialMetadata>& credentials() const { return credentials_; }
    QString rowTitle(int row) const; // as shown, with " *" while dirty
    bool rowHasBadge(int row) const;
    bool rowIsDirty(int row) const;
    int selectedRow() const;
    QString validationMessage() const;
    // These return raw widget pointers that stay null until the interface has set them; callers
    // must not keep them past the window's lifetime.
    QListWidget* tableView() const { return tableView_; }
    QComboBox* credentialProviderPopup() const { return credentialProviderPopup_; }
    VerticallyCenteredLabel* nameField() const { return nameField_; }
    VerticallyCenteredLabel* secretField() const { return secretField_; }
    QWidget* nameRow() const { return nameRow_; }
    QToolButton* addButton() const { return addButton_; }
    QToolButton* deleteButton() const { return deleteButton_; }
    QToolButton* toggleSecretVisibilityButton() const { return toggleSecretVisibilityButton_; }
    DarkActionButton* applyButton() const { return applyButton_; }
    DarkActionButton* saveButton() const { return saveButton_; }
    DarkActionButton* closeButton() const { return closeButton_; }

protected:
    // Both are QWidget overrides: one runs when the window is asked to close, the other sees
    // events of any object this widget is installed on as a filter.
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildInterface();
    void refreshList(const std::optional<std::string>& selecting);
    void fillRow(int row);
    void selectRowProgrammatically(std::optional<int> row);
    void selectFirstOrCreate();
    void applyEditingMode(CredentialEditingMode mode);
    void populateSelected();
    void populateProviderPopupForCreating(const std::optional<BuiltinProviderCredential>& preferred, bool selectCustom);
    void populateProviderPopupForExisting(const std::string& credentialName);
    std::optional<BuiltinProviderCredential> selectedBuiltinCredential() const;
    CredentialDraft draft() const;
    void validateCurrentNameDraft();
    void setValidationErrorMessage(const std::optional<std::string>& message);
    void refreshEditingRowAndActionStates();
    void setSecretVisibility(bool visible, bool preserveFocus);
    void updateSecretVisibilityButtonAppearance();
    void updateDeleteButtonTint();
    void focusNextFieldByTab();
    void fieldTextEdited(QObject* field);
    void tableViewSelectionDidChange();
    UnsavedChangesDecision promptForUnsavedChangesDecision(const std::string& displayName);
    void showAlert(const std::string& title, const std::string& message);
    void updatePromptReferencesIfRequested(const std::string& oldName, const std::string& newName);
    bool shouldUpdatePromptReferences(const std::string& oldName, const std::string& newName,
                                      const std::vector<PromptOption>& affected);
    void reloadRow(std::optional<int> row);

    QuilloraPaths paths_;
    // The store is const through this pointer, so anything the window changes must go through
    // other calls.
    std::shared_ptr<const CredentialStore> credentialStore_;
    std::shared_ptr<AlertPresenter> alerts_;
    std::optional<std::string> defaultSelection_;
    Callbacks callbacks_;

    // Every widget member starts as nullptr, so code that runs before the interface exists must
    // not dereference them.
    QListWidget* tableView_ = nullptr;
    QComboBox* credentialProviderPopup_ = nullptr;
    VerticallyCenteredLabel* nameField_ = nullptr;
    QLabel* nameValidationErrorLabel_ = nullptr;
    VerticallyCenteredLabel* secretField_ = nullptr;
    QToolButton* toggleSecretVisibilityButton_ = nullptr;
    PreferencesTextFieldChromeView* nameFieldChrome_ = nullptr;
    QWidget* nameRow_ = nullptr;
    QWidget* nameValidationErrorRow_ = nullptr;
    QToolButton* addButton_ = nullptr;
    QToolButton* deleteButton_ = nullptr;
    DarkActionButton* applyButton_ = nullptr;
    DarkActionButton* saveButton_ = nullptr;
    DarkActionButton* closeButton_ = nullptr;

    // It is kept next to the editing state below; rowTitle, rowHasBadge and rowIsDirty take row
    // indexes into the same list widget.
    std::vector<CredentialMetadata> credentials_;
    CredentialEditingMode editingMode_;
    // An optional index, so it can say that no row is active as well as name one.
    std::optional<int> activeEditingRow_;
    // It starts false, so selection changes are handled normally until the flag is raised.
    bool isSuppressingSelectionChange_ = false;
    std::string originalSecret_;
    // It starts as "Custom" before any credential is loaded.
    std::string originalProvider_ = "Custom";
    // The name draft starts out counted as valid and not yet edited.
    bool nameDraftIsValid_ = true;
    bool hasEditedNameDraft_ = false;
    bool isSecretVisible_ = false;
    // It starts false and is set only by the window's own close handling.
    bool closing_ = false;
};

} // namespace quillora
