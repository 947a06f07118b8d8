/*
 * Shows the stored credentials in a list beside a form for provider, name and secret, and creates,
 * edits, renames and deletes them. refreshList rebuilds the list from the store and reselects rows
 * by trimmed, case-insensitive name. populateSelected fills the form from the selected row, and
 * beginCreatingCredential prepares a new draft; both end in applyEditingMode, which decides which
 * controls are editable. Edits drive validation, the dirty mark and the apply button. Apply, save
 * and Return all go through performApplyCurrentDraft. Closing reports the selected name through
 * the onClose callback.
 */
#include "preferences/window/credential_manager_window_controller.h"

#include "credentials/core/quillora_error.h"
#include "credentials/credential_store.h"
#include "preferences/window/preferences_layout.h"
#include "ui/alert_presenter.h"
#include "ui/dark_action_button.h"
#include "ui/dark_controls.h"
#include "ui/dark_theme.h"
#include "ui/panels.h"
#include "ui/status_symbols.h"
#include "ui/text_views.h"
#include "ui/window_close_shortcut.h"
#include "util/text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillora {

namespace {

// The explicit length means the view needs no terminating NUL.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Item data of the "自訂" provider entry. selectedBuiltinCredential maps it to no built-in provider.
constexpr const char* kCustomSlug = "custom";
const QColor kDirtyTextColor = QColor::fromRgbF(1.0f, 0.8f, 0.28f, 1.0f);

// A one-line title cut at its tail to the width it has, again at every resize: a row is filled before the list
// lays it out, so a cut made then would keep the width of a row not yet placed.
class TailElidedLabel final : public QLabel {
public:
    // The full text is kept so that every later cut starts from it. Widening the label therefore
    // brings back characters an earlier, narrower cut dropped.
    void setFullText(const QString& text) {
        fullText_ = text;
        elide();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    // Clamps the width at zero, so a label that has not yet been given a width elides to nothing.
    // text() afterwards returns this cut text, not fullText_.
    void elide() { QLabel::setText(fontMetrics().elidedText(fullText_, Qt::ElideRight, std::max(0, width()))); }

    QString fullText_;
};

// One row of the list: the title, a "內建" badge for built-in credentials, and the dirty mark.
class CredentialListCell : public QWidget {
public:
    // The title ignores its own width hint and takes stretch 1. It fills whatever the badge
    // leaves, and long titles are cut rather than widening the row.
    CredentialListCell() {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(6, 0, 6, 0);
        layout->setSpacing(6);
        title = new TailElidedLabel;
        title->setTextFormat(Qt::PlainText);
        title->setMinimumWidth(0);
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        layout->addWidget(title, 1);
        // The badge text is fixed and is only shown or hidden per row by set().
        badge = new QLabel("內建");
        badge->setObjectName("credentialBadge");
        QFont badgeFont = dark_theme::traditionalChineseFont(badge->font());
        badgeFont.setPixelSize(10);
        badgeFont.setWeight(QFont::DemiBold);
        badge->setFont(badgeFont);
        // White at alpha 31 of 255 gives a faint badge background on the dark row.
        badge->setStyleSheet(QString("QLabel { background: %1; color: %2; border-radius: 4px; padding: 2px 6px; }")
                                 .arg(QColor(255, 255, 255, 31).name(QColor::HexArgb),
                                      dark_theme::secondaryText().name(QColor::HexArgb)));
        layout->addWidget(badge, 0, Qt::AlignVCenter);
    }

    // Called again whenever a row's dirty state may change, so each call resets the font, colour
    // and text completely.
    void set(const QString& text, bool builtin, bool isDirty) {
        currentTitle = text;
        dirty = isDirty;
        badge->setVisible(builtin);
        QFont font = dark_theme::traditionalChineseFont(title->font());
        font.setPixelSize(13);
        // A dirty row is both bold and in kDirtyTextColor.
        font.setBold(dirty);
        title->setFont(font);
        // A style sheet rather than the palette: the list's own style sheet would otherwise decide the colour.
        title->setStyleSheet(QString("QLabel { color: %1; background: transparent; }")
                                 .arg((dirty ? kDirtyTextColor : dark_theme::primaryText()).name(QColor::HexArgb)));
        // For example, a dirty "OpenAI" is shown as "OpenAI *". The mark is appended before
        // eliding, so a long title may lose the mark to the cut.
        const QString shown = dirty ? currentTitle + " *" : currentTitle;
        title->setFullText(shown);
        title->setToolTip({});
    }

    TailElidedLabel* title = nullptr;
    QLabel* badge = nullptr;
    QString currentTitle;
    bool dirty = false;
};

// Icon-only button whose label serves as both tooltip and accessible name, so it stays
// identifiable without text.
QToolButton* makeToolButton(const char* objectName, StatusSymbol symbol, const QString& label) {
    auto* button = new QToolButton;
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIcon(QIcon(statusSymbolPixmap(symbol, dark_theme::primaryText(), 13, 2)));
    button->setIconSize(QSize(13, 13));
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setFixedSize(32, 28);
    return button;
}

} // namespace

// The interface must exist before refreshList, which fills tableView_. refreshList(std::nullopt)
// finds nothing selected and leaves the no-selection mode; selectFirstOrCreate then picks the
// starting row or draft.
CredentialManagerWindowController::CredentialManagerWindowController(QuilloraPaths paths,
                                                                     std::optional<std::string> defaultSelection,
                                                                     std::shared_ptr<const CredentialStore> store,
                                                                     std::shared_ptr<AlertPresenter> alerts,
                                                                     Callbacks callbacks, QWidget* parent)
    : QWidget(parent, Qt::Window), paths_(std::move(paths)), credentialStore_(std::move(store)),
      alerts_(std::move(alerts)), defaultSelection_(std::move(defaultSelection)), callbacks_(std::move(callbacks)) {
    setObjectName("credentialManagerWindow");
    setWindowTitle("Quillora 金鑰管理員");
    setFixedSize(680, 420);
    buildInterface();
    installWindowCloseShortcut(this);
    refreshList(std::nullopt);
    selectFirstOrCreate();
}

CredentialManagerWindowController::~CredentialManagerWindowController() = default;

// ----- Building -----

void CredentialManagerWindowController::buildInterface() {
    using namespace preferences_layout;
    paintWindowBackground(this);

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 20);
    root->setSpacing(20);
    root->setAlignment(Qt::AlignTop);

    // The list panel.
    auto* listPanel = new QWidget;
    listPanel->setObjectName("credentialListPanel");
    // Same height as the form column, so both panels line up at the top.
    listPanel->setFixedSize(220, 360);
    listPanel->setAttribute(Qt::WA_StyledBackground);
    listPanel->setStyleSheet(
        QString("#credentialListPanel { background: %1; border: 1px solid %2; border-radius: 8px; }")
            .arg(dark_theme::rowBackground().name(QColor::HexArgb), dark_theme::subtleBorder().name(QColor::HexArgb)));
    auto* listLayout = new QVBoxLayout(listPanel);
    // One-pixel side and bottom margins keep the list inside the panel's 1px border.
    listLayout->setContentsMargins(1, 4, 1, 1);
    listLayout->setSpacing(0);
    tableView_ = new QListWidget;
    tableView_->setObjectName("credentialTable");
    // Every row gets the same 28-pixel size hint in refreshList, so uniform sizes hold.
    tableView_->setUniformItemSizes(true);
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Titles are elided by TailElidedLabel instead of scrolling sideways.
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    configureDarkTable(tableView_);
    tableView_->setStyleSheet(QString("QListWidget::item:selected { background: %1; border-radius: 5px; }")
                                  .arg(dark_theme::withAlpha(dark_theme::accent(), 0.45).name(QColor::HexArgb)));
    listLayout->addWidget(tableView_, 1);
    // 218 is the 220-pixel panel minus the two 1-pixel side margins.
    listLayout->addWidget(separator(218));
    auto* toolbar = new QWidget;
    toolbar->setFixedHeight(30);
    auto* toolbarLayout = new QHBoxLayout(toolbar);
    toolbarLayout->setContentsMargins(4, 0, 4, 0);
    toolbarLayout->setSpacing(0);
    addButton_ = makeToolButton("addCredentialButton", StatusSymbol::plus, "新增金鑰");
    deleteButton_ = makeToolButton("deleteCredentialButton", StatusSymbol::minus, "刪除選取金鑰");
    auto* divider = new QFrame;
    divider->setFixedSize(1, 16);
    // Filled from its palette's Window colour, so this frame draws as a solid 1×16 line between
    // the two tool buttons.
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, dark_theme::subtleBorder());
    divider->setPalette(dividerPalette);
    toolbarLayout->addWidget(addButton_);
    toolbarLayout->addWidget(divider);
    toolbarLayout->addWidget(deleteButton_);
    toolbarLayout->addStretch(1);
    listLayout->addWidget(toolbar);
    root->addWidget(listPanel, 0, Qt::AlignTop);

    // The form column.
    auto* form = new QWidget;
    form->setFixedSize(380, 360);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(textLabel("金鑰詳細資訊", 18, QFont::Bold));

    // An 80-pixel label, 8 pixels of spacing and a 292-pixel control add up to the form's
    // 380-pixel width.
    const auto formRow = [](const QString& title, QWidget* control) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* label = textLabel(title, 12, QFont::Bold, true);
        label->setFixedWidth(80);
        layout->addWidget(label, 0, Qt::AlignVCenter);
        control->setFixedSize(292, 32);
        layout->addWidget(control, 0, Qt::AlignVCenter);
        layout->addStretch(1);
        return row;
    };

    credentialProviderPopup_ = new QComboBox;
    credentialProviderPopup_->setObjectName("credentialProviderPopup");
    styleDarkPopup(credentialProviderPopup_);
    column->addWidget(formRow("AI 提供者", credentialProviderPopup_));

    nameField_ = new VerticallyCenteredLabel;
    nameField_->setObjectName("credentialNameField");
    nameField_->setPlaceholderText("請輸入自訂金鑰名稱");
    // The chrome is kept because validation later toggles its valid state on the name field's
    // frame.
    nameFieldChrome_ = textFieldChrome(nameField_, 292, systemRed());
    nameRow_ = formRow("金鑰名稱", nameFieldChrome_);
    column->addWidget(nameRow_);
    // Cancels 8 of the column's 14-pixel spacing, so the error row sits 6 pixels under the name
    // field.
    column->addSpacing(6 - 14);

    nameValidationErrorRow_ = new QWidget;
    {
        auto* layout = new QHBoxLayout(nameValidationErrorRow_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        // 80 pixels here plus the layout's 8-pixel spacing match the label column, so the error
        // text starts under the field.
        layout->addSpacing(80);
        nameValidationErrorLabel_ = new QLabel;
        nameValidationErrorLabel_->setObjectName("nameValidationErrorLabel");
        nameValidationErrorLabel_->setTextFormat(Qt::PlainText);
        nameValidationErrorLabel_->setWordWrap(true);
        nameValidationErrorLabel_->setFixedWidth(292);
        QFont font = dark_theme::traditionalChineseFont(nameValidationErrorLabel_->font());
        font.setPixelSize(11);
        font.setWeight(QFont::Medium);
        nameValidationErrorLabel_->setFont(font);
        QPalette red = nameValidationErrorLabel_->palette();
        red.setColor(QPalette::WindowText, systemRed());
        nameValidationErrorLabel_->setPalette(red);
        layout->addWidget(nameValidationErrorLabel_, 0, Qt::AlignTop);
        layout->addStretch(1);
    }
    // Shown only by setValidationErrorMessage.
    nameValidationErrorRow_->hide();
    column->addWidget(nameValidationErrorRow_);

    // One secret field, masked or in clear text, with the eye button inside its frame.
    secretField_ = new VerticallyCenteredLabel;
    secretField_->setObjectName("credentialSecretField");
    secretField_->setPlaceholderText("請貼上或輸入 API 金鑰");
    // Starts masked, matching isSecretVisible_ before any toggle.
    secretField_->setEchoMode(QLineEdit::Password);
    auto* keyChrome = textFieldChrome(secretField_, 292, systemRed());
    {
        // Relies on textFieldChrome having given its frame a horizontal layout; the cast is not
        // checked.
        auto* layout = static_cast<QHBoxLayout*>(keyChrome->layout());
        layout->setContentsMargins(10, 0, 6, 0);
        layout->setSpacing(4);
        toggleSecretVisibilityButton_ = new QToolButton;
        toggleSecretVisibilityButton_->setObjectName("CredentialManager.ToggleSecretVisibility");
        toggleSecretVisibilityButton_->setAutoRaise(true);
        toggleSecretVisibilityButton_->setFixedSize(26, 26);
        toggleSecretVisibilityButton_->setIconSize(QSize(15, 15));
        // Clicking the eye does not take focus from the secret field, so toggling does not
        // interrupt typing.
        toggleSecretVisibilityButton_->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(toggleSecretVisibilityButton_, 0, Qt::AlignVCenter);
    }
    column->addWidget(formRow("金鑰內容", keyChrome));
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    closeButton_ = actionButton("關閉");
    applyButton_ = actionButton("套用");
    saveButton_ = primaryButton("儲存");
    closeButton_->setObjectName("closeButton");
    applyButton_->setObjectName("applyButton");
    saveButton_->setObjectName("saveButton");
    for (auto* button : {closeButton_, applyButton_, saveButton_}) {
        button->setMinimumWidth(84);
        buttons->addWidget(button);
    }
    column->addLayout(buttons);
    root->addWidget(form, 0, Qt::AlignTop);

    // Both fields get the filter, so eventFilter can take over Tab and Return in them.
    for (QLineEdit* field : {static_cast<QLineEdit*>(nameField_), static_cast<QLineEdit*>(secretField_)}) {
        QFont font = dark_theme::traditionalChineseFont(field->font());
        font.setPixelSize(14);
        field->setFont(font);
        field->installEventFilter(this);
    }
    // Sets the eye icon and tooltip for the initial masked state.
    updateSecretVisibilityButtonAppearance();

    connect(addButton_, &QToolButton::clicked, this, [this] { clickAdd(); });
    connect(deleteButton_, &QToolButton::clicked, this, [this] { clickDelete(); });
    connect(toggleSecretVisibilityButton_, &QToolButton::clicked, this, [this] { toggleSecretVisibility(); });
    // activated fires only for the user's choice. The programmatic setCurrentIndex calls in the
    // populate methods therefore do not rerun credentialProviderChanged.
    connect(credentialProviderPopup_, &QComboBox::activated, this, [this] { credentialProviderChanged(); });
    connect(applyButton_, &QPushButton::clicked, this, [this] { clickApply(); });
    connect(saveButton_, &QPushButton::clicked, this, [this] { clickSave(); });
    connect(closeButton_, &QPushButton::clicked, this, [this] { clickClose(); });
    // textEdited fires only for typing and pasting, not for setText, so filling the form never
    // counts as an edit.
    connect(nameField_, &QLineEdit::textEdited, this, [this] { fieldTextEdited(nameField_); });
    connect(secretField_, &QLineEdit::textEdited, this, [this] { fieldTextEdited(secretField_); });
    // This signal also fires for selections made in code, which is why
    // isSuppressingSelectionChange_ exists.
    connect(tableView_, &QListWidget::itemSelectionChanged, this, [this] { tableViewSelectionDidChange(); });
}

// ----- The list -----

void CredentialManagerWindowController::refreshList(const std::optional<std::string>& selecting) {
    // Without an explicit name, the current row's name is kept, so a reload keeps the same
    // credential selected even if its position changes.
    std::optional<std::string> wanted = selecting;
    if (!wanted) {
        const int row = selectedRow();
        if (row >= 0 && row < static_cast<int>(credentials_.size()))
            wanted = credentials_[static_cast<std::size_t>(row)].name;
    }
    // With no store the list is simply empty.
    credentials_ =
        credentialManagerOrder(credentialStore_ ? credentialStore_->list() : std::vector<CredentialMetadata>{});
    // Clearing and refilling the list can emit selection changes. The flag keeps them from
    // reaching the row-switch handler.
    isSuppressingSelectionChange_ = true;
    tableView_->clear();
    for (int row = 0; row < static_cast<int>(credentials_.size()); ++row) {
        auto* item = new QListWidgetItem;
        item->setSizeHint(QSize(204, 28));
        tableView_->addItem(item);
        tableView_->setItemWidget(item, new CredentialListCell);
        // Must follow setItemWidget, because fillRow reads the row's cell.
        fillRow(row);
    }
    isSuppressingSelectionChange_ = false;
    if (wanted) {
        // Names match after trimming and lower-casing, so " OpenAI " finds "openai".
        const std::string key = toLowerUnicode(trimmed(*wanted));
        for (int row = 0; row < static_cast<int>(credentials_.size()); ++row) {
            if (toLowerUnicode(trimmed(credentials_[static_cast<std::size_t>(row)].name)) == key) {
                selectRowProgrammatically(row);
                populateSelected();
                return;
            }
        }
    }
    // A name that is not found, or no name at all, leaves nothing selected and the window in
    // no-selection mode.
    selectRowProgrammatically(std::nullopt);
    applyEditingMode({});
}

void CredentialManagerWindowController::fillRow(int row) {
    if (row < 0 || row >= static_cast<int>(credentials_.size()))
        return;
    // Every row widget is a CredentialListCell created in refreshList; a missing one is skipped.
    auto* cell = static_cast<CredentialListCell*>(tableView_->itemWidget(tableView_->item(row)));
    if (!cell)
        return;
    const auto& credential = credentials_[static_cast<std::size_t>(row)];
    // Only the row currently being edited in existing mode can show the dirty mark, and only while
    // the form differs from what was loaded.
    const bool dirty =
        editingMode_.kind == CredentialEditingMode::existing && activeEditingRow_ == row && hasUnsavedChanges();
    cell->set(qs(credentialListTitle(credential)), BuiltinProviderCredential::forName(credential.name).has_value(),
              dirty);
}

// A null row, for example when no row was being edited, does nothing.
void CredentialManagerWindowController::reloadRow(std::optional<int> row) {
    if (row)
        fillRow(*row);
}

// Returns the label's shown text, which is the elided title including any " *" mark, not the full
// title.
QString CredentialManagerWindowController::rowTitle(int row) const {
    auto* cell = static_cast<CredentialListCell*>(tableView_->itemWidget(tableView_->item(row)));
    return cell ? cell->title->text() : QString();
}

// isHidden reflects the badge's own setVisible, so the answer holds even while the window itself
// is not shown.
bool CredentialManagerWindowController::rowHasBadge(int row) const {
    auto* cell = static_cast<CredentialListCell*>(tableView_->itemWidget(tableView_->item(row)));
    return cell && !cell->badge->isHidden();
}

// Reads the flag stored by the last set(), not a fresh check of the draft.
bool CredentialManagerWindowController::rowIsDirty(int row) const {
    auto* cell = static_cast<CredentialListCell*>(tableView_->itemWidget(tableView_->item(row)));
    return cell && cell->dirty;
}

// The list allows a single selection, so the first selected item is the only one; -1 means none.
int CredentialManagerWindowController::selectedRow() const {
    const auto selected = tableView_->selectedItems();
    return selected.isEmpty() ? -1 : tableView_->row(selected.first());
}

// Used for every selection made in code. The flag keeps the row-switch handler silent, so callers
// must populate the form themselves. A null or out-of-range row leaves nothing selected.
void CredentialManagerWindowController::selectRowProgrammatically(std::optional<int> row) {
    isSuppressingSelectionChange_ = true;
    tableView_->clearSelection();
    if (row && *row >= 0 && *row < static_cast<int>(credentials_.size())) {
        tableView_->setCurrentRow(*row);
        tableView_->item(*row)->setSelected(true);
    }
    isSuppressingSelectionChange_ = false;
}

void CredentialManagerWindowController::selectFirstOrCreate() {
    const std::string wanted = trimmed(defaultSelection_.value_or(std::string()));
    // A blank name or the literal "EMPTY" counts as no default, so the first row is used, or a new
    // draft when the store is empty.
    if (!wanted.empty() && wanted != "EMPTY") {
        focusOrCreateCredential(wanted);
    } else if (!credentials_.empty()) {
        selectRowProgrammatically(0);
        populateSelected();
    } else {
        beginCreatingCredential(std::nullopt);
    }
}

void CredentialManagerWindowController::focusOrCreateCredential(const std::string& name) {
    const std::string wanted = trimmed(name);
    // The trimmed name is stored as the default even when it is blank.
    defaultSelection_ = wanted;
    if (wanted.empty() || wanted == "EMPTY")
        return;
    const std::string key = toLowerUnicode(wanted);
    for (int row = 0; row < static_cast<int>(credentials_.size()); ++row) {
        // Found names select their row and put focus on the secret, ready for a new key. Unknown
        // names start a draft that carries the name.
        if (toLowerUnicode(trimmed(credentials_[static_cast<std::size_t>(row)].name)) == key) {
            selectRowProgrammatically(row);
            populateSelected();
            secretField_->setFocus();
            return;
        }
    }
    beginCreatingCredential(wanted);
}

// Also called by the opener. Unsaved changes to an existing credential must be applied, discarded
// or cancelled first; a failed apply cancels the add too.
void CredentialManagerWindowController::clickAdd() {
    if (editingMode_.kind == CredentialEditingMode::existing && hasUnsavedChanges()) {
        switch (promptForUnsavedChangesDecision(currentEditingDisplayName(editingMode_, draft()))) {
        case UnsavedChangesDecision::apply:
            if (!performApplyCurrentDraft())
                return;
            break;
        case UnsavedChangesDecision::discard:
            break;
        case UnsavedChangesDecision::cancel:
            return;
        }
    }
    defaultSelection_.reset();
    beginCreatingCredential(std::nullopt);
}

// ----- Modes and filling -----

CredentialDraft CredentialManagerWindowController::draft() const {
    // The provider comes from the pop-up, and the name and secret come from the fields as they are
    // now.
    return {selectedBuiltinCredential(), nameField_->text().toStdString(), secretField_->text().toStdString()};
}

// Compared against the secret loaded by populateSelected; the editing mode carries the rest of the
// original state.
bool CredentialManagerWindowController::hasUnsavedChanges() const {
    return credentialDraftHasUnsavedChanges(editingMode_, draft(), originalSecret_);
}

// Resets the form's rules for a mode. A built-in provider hides the name row; the name is
// read-only for built-ins and with no selection; the provider can change only while creating;
// deleting needs an existing credential. Apply stays off until an edit.
void CredentialManagerWindowController::applyEditingMode(CredentialEditingMode mode) {
    editingMode_ = std::move(mode);
    const bool builtin = selectedBuiltinCredential().has_value();
    // Must come before setValidationErrorMessage below, which hides the error whenever the name
    // row is hidden.
    nameRow_->setHidden(builtin);
    nameField_->setReadOnly(builtin || editingMode_.kind == CredentialEditingMode::noSelection);
    credentialProviderPopup_->setEnabled(editingMode_.kind == CredentialEditingMode::creating);
    const bool existing = editingMode_.kind == CredentialEditingMode::existing;
    deleteButton_->setEnabled(existing);
    if (existing) {
        const int row = selectedRow();
        // The row whose dirty mark tracks the form. It is cleared in every mode other than
        // existing.
        activeEditingRow_ = row >= 0 ? std::optional(row) : std::nullopt;
    } else {
        activeEditingRow_.reset();
    }
    updateDeleteButtonTint();
    hasEditedNameDraft_ = false;
    nameDraftIsValid_ = true;
    nameFieldChrome_->setValid(true);
    setValidationErrorMessage(std::nullopt);
    saveButton_->setEnabled(editingMode_.kind != CredentialEditingMode::noSelection);
    applyButton_->setEnabled(false);
}

// The icon is a painted pixmap, so its tint is set here to follow the enabled state. It must run
// after deleteButton_'s enabled state changes.
void CredentialManagerWindowController::updateDeleteButtonTint() {
    const QColor tint = deleteButton_->isEnabled() ? dark_theme::primaryText()
                                                   : dark_theme::withAlpha(dark_theme::tertiaryText(), 0.38);
    deleteButton_->setIcon(QIcon(statusSymbolPixmap(StatusSymbol::minus, tint, 13, 2)));
}

void CredentialManagerWindowController::populateSelected() {
    // Kept so the previously edited row can be redrawn without its dirty mark.
    const auto previous = activeEditingRow_;
    // The secret is masked again for every newly loaded credential.
    setSecretVisibility(false, false);
    const int row = selectedRow();
    if (row >= 0 && row < static_cast<int>(credentials_.size())) {
        const auto credential = credentials_[static_cast<std::size_t>(row)];
        nameField_->setText(qs(credential.name));
        try {
            // A missing secret loads as empty.
            originalSecret_ = credentialStore_->getSecret(credential.name).value_or(std::string());
        } catch (const std::exception&) {
            originalSecret_.clear(); // a secret that cannot be read shows as empty
        }
        originalProvider_ = credential.provider;
        // An existing credential's pop-up holds only its own provider, so the provider cannot be
        // switched.
        populateProviderPopupForExisting(credential.name);
        secretField_->setText(qs(originalSecret_));
        // Runs while activeEditingRow_ still points at the old row; applyEditingMode then moves it
        // to the new row and turns apply off.
        refreshEditingRowAndActionStates();
        applyEditingMode(CredentialEditingMode::editing(credential.name));
        reloadRow(row);
        if (previous != row)
            reloadRow(previous);
        return;
    }
    // With no valid row, the form is emptied and originalProvider_ falls back to "Custom".
    nameField_->clear();
    secretField_->clear();
    refreshEditingRowAndActionStates();
    originalSecret_.clear();
    originalProvider_ = "Custom";
    applyEditingMode({});
    reloadRow(previous);
}

void CredentialManagerWindowController::beginCreatingCredential(const std::optional<std::string>& name) {
    const auto previous = activeEditingRow_;
    setSecretVisibility(false, false);
    selectRowProgrammatically(std::nullopt);
    secretField_->clear();
    refreshEditingRowAndActionStates();
    originalSecret_.clear();
    const std::string wanted = trimmed(name.value_or(std::string()));
    // Three cases. A blank name, "EMPTY" or a name already in the store gives a blank custom
    // draft. A not-yet-stored built-in name preselects that provider. Any other name becomes a
    // custom draft with that name filled in.
    if (wanted.empty() || wanted == "EMPTY" || credentialStore_->contains(wanted)) {
        populateProviderPopupForCreating(std::nullopt, true);
        nameField_->clear();
        originalProvider_ = "Custom";
        // The creating mode must be set first, because credentialProviderChanged returns early in
        // any other mode. It then clears the name and focuses the name field.
        applyEditingMode({CredentialEditingMode::creating, {}});
        credentialProviderChanged();
        reloadRow(previous);
        return;
    }
    if (const auto row = BuiltinProviderCredential::forName(wanted)) {
        // credentialProviderChanged fills in the built-in's fixed name, and focus then goes to the
        // secret.
        populateProviderPopupForCreating(row, false);
        applyEditingMode({CredentialEditingMode::creating, {}});
        credentialProviderChanged();
        reloadRow(previous);
        secretField_->setFocus();
        return;
    }
    populateProviderPopupForCreating(std::nullopt, true);
    nameField_->setText(qs(wanted));
    originalProvider_ = "Custom";
    applyEditingMode({CredentialEditingMode::creating, {}});
    reloadRow(previous);
    secretField_->setFocus();
}

void CredentialManagerWindowController::populateProviderPopupForCreating(
    const std::optional<BuiltinProviderCredential>& preferred, bool selectCustom) {
    // Lists only built-in providers that are not stored yet, and then "自訂" last.
    credentialProviderPopup_->clear();
    for (const auto& row : BuiltinProviderCredential::all())
        if (!credentialStore_->contains(row.name))
            credentialProviderPopup_->addItem(qs(row.title), qs(row.slug));
    credentialProviderPopup_->addItem("自訂", kCustomSlug);
    // Defaults to index 0: the first remaining built-in, or "自訂" when every built-in is already
    // stored. A preferred provider that is not in the list also falls back to index 0.
    int selected = 0;
    if (selectCustom) {
        selected = credentialProviderPopup_->findData(kCustomSlug);
    } else if (preferred) {
        const int found = credentialProviderPopup_->findData(qs(preferred->slug));
        if (found >= 0)
            selected = found;
    }
    credentialProviderPopup_->setCurrentIndex(selected);
}

void CredentialManagerWindowController::populateProviderPopupForExisting(const std::string& credentialName) {
    credentialProviderPopup_->clear();
    // A single entry. The pop-up is disabled outside creating mode in any case.
    if (const auto row = BuiltinProviderCredential::forName(credentialName))
        credentialProviderPopup_->addItem(qs(row->title), qs(row->slug));
    else
        credentialProviderPopup_->addItem("自訂", kCustomSlug);
    credentialProviderPopup_->setCurrentIndex(0);
}

std::optional<BuiltinProviderCredential> CredentialManagerWindowController::selectedBuiltinCredential() const {
    const QVariant data = credentialProviderPopup_->currentData();
    // No item, data that is not a string, or the custom slug all mean no built-in provider.
    // forSlug may also find none.
    if (credentialProviderPopup_->currentIndex() < 0 || data.typeId() != QMetaType::QString)
        return std::nullopt;
    const std::string slug = data.toString().toStdString();
    if (slug == kCustomSlug)
        return std::nullopt;
    return BuiltinProviderCredential::forSlug(slug);
}

void CredentialManagerWindowController::credentialProviderChanged() {
    // Only a new draft may switch provider; in other modes this does nothing.
    if (editingMode_.kind != CredentialEditingMode::creating)
        return;
    const auto builtin = selectedBuiltinCredential();
    // Switching provider discards any typed name. A built-in uses its own name, and a custom draft
    // starts empty.
    nameField_->setText(builtin ? qs(builtin->name) : QString());
    originalProvider_ = builtin ? builtin->title : "Custom";
    // Reapplied so the name row hides or shows for the new provider and the validation state
    // resets.
    applyEditingMode({CredentialEditingMode::creating, {}});
    refreshEditingRowAndActionStates();
    if (builtin)
        secretField_->setFocus();
    else
        nameField_->setFocus();
}

// ----- Validation and states -----

void CredentialManagerWindowController::validateCurrentNameDraft() {
    const auto current = draft();
    // Nothing to check when a built-in provider fixes the name, with no selection, or for a new
    // draft whose name is still untouched and empty. A fresh form therefore shows no red error
    // before the user types.
    if (current.provider || editingMode_.kind == CredentialEditingMode::noSelection ||
        (editingMode_.kind == CredentialEditingMode::creating && !hasEditedNameDraft_ && current.name().empty())) {
        nameDraftIsValid_ = true;
        nameFieldChrome_->setValid(true);
        setValidationErrorMessage(std::nullopt);
        saveButton_->setEnabled(editingMode_.kind != CredentialEditingMode::noSelection);
    } else {
        // Any message marks the name invalid and disables save until the name is fixed.
        const auto message =
            credentialNameValidationMessage(*credentialStore_, editingMode_, current, hasEditedNameDraft_);
        nameDraftIsValid_ = !message;
        nameFieldChrome_->setValid(nameDraftIsValid_);
        setValidationErrorMessage(message);
        saveButton_->setEnabled(nameDraftIsValid_);
    }
    refreshEditingRowAndActionStates();
}

void CredentialManagerWindowController::setValidationErrorMessage(const std::optional<std::string>& message) {
    // A message that trims to nothing counts as none. The error row also stays hidden while the
    // name row is hidden.
    const std::string text = trimmed(message.value_or(std::string()));
    if (text.empty() || nameRow_->isHidden()) {
        nameValidationErrorLabel_->clear();
        nameValidationErrorRow_->hide();
        return;
    }
    nameValidationErrorLabel_->setText(qs(text));
    nameValidationErrorRow_->show();
}

// Empty whenever the error row is hidden, even if the label still holds an older text.
QString CredentialManagerWindowController::validationMessage() const {
    return nameValidationErrorRow_->isHidden() ? QString() : nameValidationErrorLabel_->text();
}

void CredentialManagerWindowController::refreshEditingRowAndActionStates() {
    // Apply needs both a savable draft and something to apply.
    applyButton_->setEnabled(saveButton_->isEnabled() && hasUnsavedChanges());
    if (activeEditingRow_)
        fillRow(*activeEditingRow_);
}

// ----- The secret -----

void CredentialManagerWindowController::setSecretVisibility(bool visible, bool preserveFocus) {
    // Read before the echo mode changes, so focus is restored only if the field actually had it.
    const bool focused = secretField_->hasFocus();
    isSecretVisible_ = visible;
    secretField_->setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
    updateSecretVisibilityButtonAppearance();
    if (preserveFocus && focused)
        secretField_->setFocus();
}

void CredentialManagerWindowController::toggleSecretVisibility() {
    setSecretVisibility(!isSecretVisible_, true);
}

void CredentialManagerWindowController::updateSecretVisibilityButtonAppearance() {
    // The icon and text show the action the button will take: eye-slash while the secret is shown.
    const QString text = isSecretVisible_ ? "隱藏金鑰內容" : "顯示金鑰內容";
    toggleSecretVisibilityButton_->setIcon(QIcon(statusSymbolPixmap(
        isSecretVisible_ ? StatusSymbol::eyeSlash : StatusSymbol::eye, dark_theme::secondaryText(), 15, 2)));
    toggleSecretVisibilityButton_->setToolTip(text);
    toggleSecretVisibilityButton_->setAccessibleName(text);
}

// ----- Typing and keys -----

void CredentialManagerWindowController::fieldTextEdited(QObject* field) {
    auto* edit = static_cast<QLineEdit*>(field);
    QString text = edit->text();
    // Line breaks from pasted text are removed, so "sk-abc\n" becomes "sk-abc". setText does not
    // emit textEdited again.
    if (text.contains('\n') || text.contains('\r')) {
        text.remove('\n');
        text.remove('\r');
        edit->setText(text);
    }
    if (field == nameField_) {
        // Only name edits mark the name as touched and revalidate it; secret edits only refresh
        // the dirty mark and apply.
        hasEditedNameDraft_ = true;
        validateCurrentNameDraft();
    } else {
        refreshEditingRowAndActionStates();
    }
}

void CredentialManagerWindowController::focusNextFieldByTab() {
    // Tab and Backtab both toggle between the two fields. The name field is a target only when it
    // is shown, editable and not already focused; otherwise focus goes to the secret.
    if (!nameRow_->isHidden() && !nameField_->isReadOnly() && !nameField_->hasFocus())
        nameField_->setFocus(Qt::TabFocusReason);
    else
        secretField_->setFocus(Qt::TabFocusReason);
}

bool CredentialManagerWindowController::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == nameField_ || watched == secretField_) && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            focusNextFieldByTab();
            // The key is consumed, so focus never leaves for the buttons or the list.
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Return saves like "儲存", even while that button is disabled; the store step reports problems.
            if (performApplyCurrentDraft())
                close();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ----- Switching rows -----

void CredentialManagerWindowController::tableViewSelectionDidChange() {
    // Selections made in code are handled by whoever made them.
    if (isSuppressingSelectionChange_)
        return;
    const int row = selectedRow();
    const std::optional<int> selected = row >= 0 ? std::optional(row) : std::nullopt;
    // Reselecting the row already being edited, as when a cancel restores it, changes nothing.
    if (selected == activeEditingRow_)
        return;
    if (editingMode_.kind != CredentialEditingMode::existing || !hasUnsavedChanges()) {
        populateSelected();
        return;
    }
    // The target's name is captured before applying. The apply reloads and may reorder or rename
    // rows, so the target is found again by name.
    std::optional<std::string> target;
    if (selected && *selected < static_cast<int>(credentials_.size()))
        target = credentials_[static_cast<std::size_t>(*selected)].name;
    switch (promptForUnsavedChangesDecision(currentEditingDisplayName(editingMode_, draft()))) {
    case UnsavedChangesDecision::discard:
        populateSelected();
        return;
    case UnsavedChangesDecision::apply:
        if (performApplyCurrentDraft()) {
            if (target) {
                const std::string key = toLowerUnicode(trimmed(*target));
                for (int i = 0; i < static_cast<int>(credentials_.size()); ++i) {
                    if (toLowerUnicode(trimmed(credentials_[static_cast<std::size_t>(i)].name)) == key) {
                        selectRowProgrammatically(i);
                        populateSelected();
                        return;
                    }
                }
            }
            // If the target no longer exists, the window ends with no selection.
            selectRowProgrammatically(std::nullopt);
            populateSelected();
            return;
        }
        // A failed apply behaves like cancel: the selection goes back to the edited row and the
        // draft is kept.
        [[fallthrough]];
    case UnsavedChangesDecision::cancel:
        selectRowProgrammatically(activeEditingRow_);
        return;
    }
}

UnsavedChangesDecision
CredentialManagerWindowController::promptForUnsavedChangesDecision(const std::string& displayName) {
    // A handler set on the window answers first. A hidden window or one with no presenter discards
    // without asking.
    if (unsavedChangesDecisionHandler)
        return unsavedChangesDecisionHandler(displayName);
    if (!isVisible() || !alerts_)
        return UnsavedChangesDecision::discard;
    const int response = alerts_->ask({"尚未儲存金鑰變更",
                                       "金鑰「" + displayName + "」有尚未儲存的修改，是否在切換前套用變更？",
                                       {"套用變更", "捨棄變更", "取消"}});
    // The first button means apply and the second means discard; any other response, including a
    // dismissal, cancels.
    if (response == kFirstButtonResponse)
        return UnsavedChangesDecision::apply;
    if (response == kFirstButtonResponse + 1)
        return UnsavedChangesDecision::discard;
    return UnsavedChangesDecision::cancel;
}

// ----- Applying, saving, deleting -----

void CredentialManagerWindowController::showAlert(const std::string& title, const std::string& message) {
    // Alerts are silent while the window is hidden or has no presenter.
    if (isVisible() && alerts_)
        alerts_->ask({title, message, {"確定"}});
}

std::optional<std::string> CredentialManagerWindowController::performApplyCurrentDraft() {
    const auto current = draft();
    // A built-in provider's fixed name takes precedence over the name field.
    const std::string name = current.provider ? current.provider->name : current.name();
    if (name.empty()) {
        // Marking the name as edited makes validation show the empty name as an error.
        hasEditedNameDraft_ = true;
        validateCurrentNameDraft();
        showAlert("金鑰名稱空白", "金鑰名稱不可為空白。");
        return std::nullopt;
    }
    if (current.secret().empty()) {
        showAlert("金鑰內容空白", "金鑰內容不可為空白。");
        return std::nullopt;
    }
    try {
        // On success, onSaved runs with the stored name, and the name is returned. Failures return
        // nothing.
        const std::string saved = saveCurrentCredentialDraft();
        if (callbacks_.onSaved)
            callbacks_.onSaved(saved);
        return saved;
    } catch (const std::exception& error) {
        // Revalidated because the store may have rejected the name, for example one that is
        // already taken.
        validateCurrentNameDraft();
        showAlert("儲存金鑰失敗", error.what());
        return std::nullopt;
    }
}

std::string CredentialManagerWindowController::saveCurrentCredentialDraft() {
    // The store step receives the loaded secret and provider for comparison, along with a rename
    // hook that may rewrite prompt files. Any exception it throws reaches performApplyCurrentDraft
    // before the list is reloaded.
    const std::string saved = storeCredentialDraft(
        *credentialStore_, editingMode_, draft(), originalSecret_, originalProvider_,
        [this](const std::string& from, const std::string& to) { updatePromptReferencesIfRequested(from, to); });
    // Reloading with the saved name reselects that credential and refills the form from the store.
    refreshList(saved);
    return saved;
}

void CredentialManagerWindowController::clickApply() {
    performApplyCurrentDraft();
}

void CredentialManagerWindowController::clickSave() {
    if (performApplyCurrentDraft())
        close();
}

void CredentialManagerWindowController::clickClose() {
    close();
}

void CredentialManagerWindowController::clickDelete() {
    const int row = selectedRow();
    if (row < 0 || row >= static_cast<int>(credentials_.size()))
        return;
    const auto credential = credentials_[static_cast<std::size_t>(row)];
    const std::string display = credentialListTitle(credential);
    // Without an alert presenter the deletion cannot be confirmed, so nothing is deleted.
    if (!alerts_ ||
        alerts_->ask({"刪除確認", "確定要刪除金鑰「" + display + "」嗎？", {"刪除", "取消"}}) != kFirstButtonResponse)
        return;
    try {
        credentialStore_->deleteSecret(credential.name);
    } catch (const std::exception& error) {
        showAlert("刪除金鑰失敗", error.what());
        return;
    }
    // The deleted row's name is gone, so the reload leaves nothing selected.
    refreshList(std::nullopt);
    if (!credentials_.empty()) {
        // Keeps the same position, clamped to the new end. Deleting index 4 of five rows leaves
        // four and selects index 3.
        selectRowProgrammatically(std::min(row, static_cast<int>(credentials_.size()) - 1));
        populateSelected();
    } else {
        beginCreatingCredential(std::nullopt);
    }
}

// ----- Prompt documents -----

bool CredentialManagerWindowController::shouldUpdatePromptReferences(const std::string& oldName,
                                                                     const std::string& newName,
                                                                     const std::vector<PromptOption>& affected) {
    // Only file names, not full paths, are shown in the question.
    std::vector<std::string> files;
    for (const auto& option : affected)
        files.push_back(option.path.filename().string());
    if (shouldUpdatePromptReferencesHandler)
        return shouldUpdatePromptReferencesHandler(oldName, newName, files);
    // With no handler, a hidden window or no presenter means the credential is renamed without
    // touching any prompt files.
    if (!isVisible() || !alerts_)
        return false;
    return alerts_->ask({"一併更新使用者提示詞檔案？",
                         promptReferenceQuestionText(oldName, newName, files),
                         {"一併更新", "僅更名金鑰"}}) == kFirstButtonResponse;
}

void CredentialManagerWindowController::updatePromptReferencesIfRequested(const std::string& oldName,
                                                                          const std::string& newName) {
    const std::string from = trimmed(oldName);
    const std::string to = trimmed(newName);
    // Names are compared after trimming but with case, so "openai" to "OpenAI" still counts as a
    // rename.
    if (from.empty() || to.empty() || from == to)
        return;
    const auto affected = matchingPromptOptionsForCredential(paths_, from);
    if (affected.empty() || !shouldUpdatePromptReferences(from, to, affected))
        return;
    const auto written = rewritePromptReferences(affected, from, to);
    // Listeners hear only about files that were actually rewritten.
    if (!written.empty() && onPromptReferencesUpdated)
        onPromptReferencesUpdated(from, to, written);
}

// ----- Closing -----

void CredentialManagerWindowController::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // A rejected close leaves the window and its state alone.
    if (!event->isAccepted())
        return;
    // Masks the secret so it is hidden if this window is shown again.
    setSecretVisibility(false, false);
    const int row = selectedRow();
    std::optional<std::string> selected;
    // The selected row's name is passed to onClose, or nothing when no row is selected.
    if (row >= 0 && row < static_cast<int>(credentials_.size()))
        selected = credentials_[static_cast<std::size_t>(row)].name;
    // After the close has finished; the opener may then drop this window.
    if (auto onClose = callbacks_.onClose)
        QTimer::singleShot(0, QCoreApplication::instance(), [onClose, selected] { onClose(selected); });
}

} // namespace quillora
