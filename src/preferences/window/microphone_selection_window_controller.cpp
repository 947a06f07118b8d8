/*
 * Implements the microphone chooser as a fixed-size window with a device pop-up and Refresh,
 * Cancel and Save buttons; Return acts as Save. populateAudioInputDevicePopup fills the pop-up,
 * and selectedAudioInputDeviceID reads the chosen id back from the item data. Each time the list
 * is built or refreshed, the id currently chosen is passed back in as the requested one, so the
 * selection survives a rebuild. Saving loads the local settings, sets only the input device id and
 * writes the file. It then reports a message and closes. A failure instead shows an alert and
 * leaves the window open. Closing schedules onClose for a later turn of the event loop.
 */
#include "preferences/window/microphone_selection_window_controller.h"

#include "preferences/window/preferences_layout.h"
#include "ui/alert_presenter.h"
#include "ui/dark_action_button.h"
#include "ui/dark_controls.h"
#include "ui/dark_theme.h"
#include "ui/status_symbols.h"
#include "ui/window_close_shortcut.h"
#include "util/text.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace quillora {

namespace {
// Converts a UTF-8 std::string to QString for item titles and data.
QString qs(const std::string& text) {
    return QString::fromStdString(text);
}
} // namespace

// Items are added in a fixed order: the system-default item with empty string data, a separator
// when there are devices, one item per device carrying its id, then a separator and an
// "unavailable" item if the requested id is missing. Example: requested "x" with devices a and b
// gives default(0), separator(1), a(2), b(3), separator(4), unavailable(5), and index 5 is
// selected.
void populateAudioInputDevicePopup(QComboBox* popup, const std::string& selectedDeviceID,
                                   const std::vector<AudioInputDevice>& devices) {
    popup->clear();
    // An empty QString marks the system default; selectedAudioInputDeviceID turns it back into an
    // empty id.
    popup->addItem(qs(audioInputDeviceDisplayName("", devices)), QString());
    if (!devices.empty())
        popup->insertSeparator(popup->count());
    for (const auto& device : devices)
        popup->addItem(qs(device.name + (device.isDefault ? "（目前系統預設）" : "")), qs(device.id));
    // Trimming makes " x " match a device whose id is "x".
    const std::string requested = trimmed(selectedDeviceID);
    const bool present = std::any_of(devices.begin(), devices.end(),
                                     [&](const AudioInputDevice& device) { return device.id == requested; });
    // Keeping a missing id as an item means Save and Refresh keep returning the earlier choice
    // instead of silently falling back to the default.
    if (!requested.empty() && !present) {
        popup->insertSeparator(popup->count());
        popup->addItem("先前選擇的麥克風目前不可用", qs(requested));
    }
    // Index 0 is the system-default item, the fallback when nothing matches.
    int selected = 0;
    for (int i = 0; i < popup->count(); ++i) {
        const QVariant value = popup->itemData(i);
        // Only items whose data is a string are compared, so items without string data are
        // skipped. An empty requested id matches the default item at index 0.
        if (value.typeId() == QMetaType::QString && value.toString().toStdString() == requested) {
            selected = i;
            break;
        }
    }
    popup->setCurrentIndex(selected);
}

// It returns an empty id when nothing is selected or the current item holds no string data;
// otherwise it returns the stored id, trimmed.
std::string selectedAudioInputDeviceID(const QComboBox* popup) {
    if (popup->currentIndex() < 0)
        return {};
    const QVariant value = popup->currentData();
    if (value.typeId() != QMetaType::QString)
        return {};
    return trimmed(value.toString().toStdString());
}

MicrophoneSelectionWindowController::MicrophoneSelectionWindowController(QuilloraPaths paths,
                                                                         std::string requestedDeviceID,
                                                                         Services services,
                                                                         std::function<void(const std::string&)> onSave,
                                                                         std::function<void()> onClose, QWidget* parent)
    : QWidget(parent, Qt::Window), paths_(std::move(paths)), services_(std::move(services)), onSave_(std::move(onSave)),
      onClose_(std::move(onClose)) {
    using namespace preferences_layout;
    setObjectName("microphoneSelectionWindow");
    setWindowTitle("Quillora 麥克風選擇");
    // The size is fixed at 560 by 300, so the content must fit in it.
    setFixedSize(560, 300);
    paintWindowBackground(this);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(36, 28, 36, 20);
    stack->setSpacing(16);
    auto* icon = new QLabel;
    icon->setFixedSize(56, 56);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(statusSymbolPixmap(StatusSymbol::microphone, systemOrange(), 42, devicePixelRatioF()));
    icon->setAccessibleDescription("麥克風");
    stack->addWidget(icon);
    stack->addWidget(textLabel("選擇錄音麥克風", 23, QFont::Bold));
    auto* help = textLabel("Quillora "
                           "會列出目前系統音訊伺服器可用的所有音訊輸入裝置。選擇「系統預設麥克風」時，會跟隨系統音訊伺"
                           "服器目前的預設輸入。",
                           14, QFont::Normal, true);
    help->setWordWrap(true);
    stack->addWidget(help);
    devicePopup_ = new QComboBox;
    devicePopup_->setObjectName("devicePopup");
    styleDarkPopup(devicePopup_);
    devicePopup_->setFixedHeight(34);
    stack->addWidget(devicePopup_);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* refresh = actionButton("重新整理");
    refresh->setObjectName("refreshButton");
    refresh->setMinimumWidth(104);
    auto* cancelButton = actionButton("取消");
    cancelButton->setObjectName("cancelButton");
    cancelButton->setMinimumWidth(78);
    auto* saveButton = primaryButton("儲存");
    saveButton->setObjectName("saveButton");
    saveButton->setMinimumWidth(78);
    row->addWidget(refresh);
    row->addStretch(1);
    row->addWidget(cancelButton);
    row->addWidget(saveButton);
    stack->addLayout(row);

    // Cancel only closes; nothing is written.
    connect(refresh, &QPushButton::clicked, this, [this] { refreshDevices(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
    installWindowCloseShortcut(this);
    // Return triggers the same save() as the Save button, including its error alert.
    auto* returnShortcut = new QShortcut(QKeySequence(Qt::Key_Return), this);
    connect(returnShortcut, &QShortcut::activated, this, [this] { save(); });
    // With no devices service, the list is empty: the pop-up shows the default item, plus the
    // unavailable item if an id was requested.
    populateAudioInputDevicePopup(devicePopup_, requestedDeviceID,
                                  services_.devices ? services_.devices() : std::vector<AudioInputDevice>{});
}

// The current choice is passed back as the requested id, so a device unplugged since opening shows
// up as the unavailable item instead of being lost.
void MicrophoneSelectionWindowController::refreshDevices() {
    populateAudioInputDevicePopup(devicePopup_, selectedAudioInputDeviceID(devicePopup_),
                                  services_.devices ? services_.devices() : std::vector<AudioInputDevice>{});
}

// Any exception from loading, validating or writing stops the sequence. The alert is shown,
// onSave_ is not called and the window stays open, so the user can retry or cancel.
void MicrophoneSelectionWindowController::save() {
    std::string id;
    try {
        AppConfig config = services_.loadLocalSettings();
        const auto devices = services_.devices ? services_.devices() : std::vector<AudioInputDevice>{};
        // The id is checked against a fresh device list, not the one the pop-up was built from.
        id = validatedAudioInputDeviceID(selectedAudioInputDeviceID(devicePopup_), devices);
        // Only the input device field of the loaded config changes before the whole file is
        // written back.
        config.input.audioInputDeviceID = id;
        config.write(paths_.localSettings);
        if (onSave_)
            onSave_("已選擇：" + audioInputDeviceDisplayName(id, devices));
    } catch (const std::exception& error) {
        // With no alert presenter, a failure is dropped silently and the window just stays open.
        if (services_.alerts)
            services_.alerts->ask({"Quillora 麥克風選擇", error.what(), {"OK"}});
        return;
    }
    // The window closes only after the write succeeded.
    close();
}

// The zero-delay timer runs onClose after close() has returned. Its context is the application
// object, and the lambda captures a copy of the function rather than this, so it can still run if
// the window is gone by then.
void MicrophoneSelectionWindowController::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (event->isAccepted() && onClose_)
        QTimer::singleShot(0, QCoreApplication::instance(), [onClose = onClose_] { onClose(); });
}

} // namespace quillora
