/*
 * Builds and drives the history window: a searchable, filterable, paged list of past runs on the
 * left and, for the selected run, playback, metadata, texts, re-transcription and rating on the
 * right. Refreshes are throttled on the UI thread and handed to a loader thread through one
 * pending-request slot guarded by a mutex and condition variable. Results are queued back to the
 * UI thread, where only the newest request id is applied, and the same thread warms the search
 * index while idle. Re-transcription runs on its own jthread and reports back through a queued
 * call guarded by a QPointer. Feedback controls save on every change, except while the detail pane
 * is being refilled.
 */
#include "history/window/history_window_controller.h"

#include "capture/pcm_wave.h"
#include "credentials/core/redacted_error_text.h"
#include "history/window/history_list.h"
#include "history/window/history_surface_view.h"
#include "output/markdown_fence.h"
#include "ui/dark_action_button.h"
#include "ui/dark_controls.h"
#include "ui/dark_theme.h"
#include "ui/eliding_label.h"
#include "ui/panels.h"
#include "ui/text_views.h"
#include "ui/window_close_shortcut.h"
#include "ui/window_frames.h"
#include "util/atomic_file.h"
#include "util/cancellation.h"
#include "util/exception_description.h"
#include "util/text.h"
#include "util/time_format.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace quillora {

namespace {

using namespace std::chrono_literals;

// Each press of the load-more row adds 20. Every load asks for one entry more than the limit, so
// applyLoad can tell whether a load-more row is needed.
constexpr int kPageSize = 20;
// Settings key under which the window's frame is saved and restored.
constexpr const char* kFrameKey = "QuilloraHistoryWindowFrame";

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}
std::string str(const QString& text) {
    return text.toStdString();
}

// Plain-text format keeps a title that contains markup-like characters from being rendered as rich
// text.
QLabel* heading(const QString& text) {
    auto* label = new QLabel(text);
    QFont font = dark_theme::traditionalChineseFont(label->font());
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setStyleSheet("color: " + dark_theme::primaryText().name(QColor::HexArgb) + ";");
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A card holding a vertical stack inset 12 on every side.
std::pair<HistorySurfaceView*, QVBoxLayout*> card(int spacing = 8) {
    auto* surface = new HistorySurfaceView(HistorySurfaceView::Kind::card);
    auto* stack = new QVBoxLayout(surface);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(spacing);
    return {surface, stack};
}

QHBoxLayout* headingRow(const QString& text, QWidget* button = nullptr) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(heading(text));
    row->addStretch(1);
    if (button)
        row->addWidget(button);
    return row;
}

// Refusing rich text keeps set and pasted text plain. The palette colours the base, text and
// selection for the dark cards, with the selection at 45% of the accent.
QTextEdit* darkTextView(bool editable, int fontSize = 13, QFont::Weight weight = QFont::Normal) {
    auto* view = new FocusableTextView;
    view->setReadOnly(!editable);
    view->setAcceptRichText(false);
    QFont font = dark_theme::traditionalChineseFont(view->font());
    font.setPixelSize(fontSize);
    font.setWeight(weight);
    view->setFont(font);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, dark_theme::cardBackground());
    palette.setColor(QPalette::Text, dark_theme::primaryText());
    palette.setColor(QPalette::Highlight, dark_theme::withAlpha(dark_theme::accent(), 0.45));
    palette.setColor(QPalette::HighlightedText, dark_theme::primaryText());
    view->setPalette(palette);
    view->setFrameShape(QFrame::NoFrame);
    view->document()->setDocumentMargin(8);
    return view;
}

// Destructive buttons use red for the fill tint, pressed tint, text and icon; the others use the
// card background and pressed accent. compact only changes the font to 12-pixel demibold, and
// updateGeometry lets the layout measure the button again after its font and icon change.
DarkActionButton* actionButton(const QString& title, const char* symbol, bool destructive, bool compact) {
    const QColor red(255, 69, 58);
    auto* button = new DarkActionButton(
        title,
        destructive ? dark_theme::withAlpha(red, 0.1) : dark_theme::withAlpha(dark_theme::cardBackground(), 0.74),
        destructive ? dark_theme::withAlpha(red, 0.2) : dark_theme::withAlpha(dark_theme::accentPressed(), 0.26),
        dark_theme::border(), destructive ? red : dark_theme::primaryText(), 32, 16, 13);
    button->setIcon(historySymbol(symbol, destructive ? red : dark_theme::primaryText(), 14));
    if (compact) {
        QFont font = dark_theme::traditionalChineseFont(button->font());
        font.setPixelSize(12);
        font.setWeight(QFont::DemiBold);
        button->setFont(font);
    }
    button->updateGeometry();
    return button;
}

// A borderless, transparent 24×24 button showing a 16-pixel symbol in the secondary text colour.
QPushButton* iconButton(const char* symbol) {
    auto* button = new QPushButton;
    button->setFlat(true);
    button->setIcon(historySymbol(symbol, dark_theme::secondaryText(), 16));
    button->setFixedSize(24, 24);
    button->setStyleSheet("QPushButton { border: none; background: transparent; }");
    return button;
}

void styleCombo(QComboBox* combo) {
    QFont font = dark_theme::traditionalChineseFont(combo->font());
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    combo->setFont(font);
    // StrongFocus lets the combo take focus by both tab and click.
    combo->setFocusPolicy(Qt::StrongFocus);
}

// "m:ss"; a time the player does not know (negative) reads as none, and room is left for the longest minutes.
std::string clockText(std::chrono::milliseconds time) {
    // Negative times clamp to 0. For example, 125 400 ms gives 125 s, which reads "2:05"; minutes
    // never roll over into hours, so 3 725 000 ms reads "62:05".
    const long long seconds = std::max<long long>(time.count(), 0) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

} // namespace

// The loader thread starts before the interface is built, but it only waits until the first
// request is queued by the refreshEntries call at the end. buildInterface must come before that
// call, because startLoad reads the search field and filter.
HistoryWindowController::HistoryWindowController(HistoryWindowDependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)), service_(deps_.paths.recordingsDir),
      searchIndex_(deps_.paths.recordingsDir) {
    model_ = new HistoryListModel(this);
    trailingRefresh_ = new QTimer(this);
    trailingRefresh_->setSingleShot(true);
    // When the held-back refresh comes due, it runs only if the throttle still holds one pending.
    // It goes straight to startLoad, so it is not throttled again, and it carries no override,
    // fallback or completion status.
    connect(trailingRefresh_, &QTimer::timeout, this, [this] {
        if (throttle_.takePending(HistoryRefreshThrottle::Clock::now()))
            startLoad(std::nullopt, std::nullopt, std::nullopt);
    });
    audioTimer_ = new QTimer(this);
    // While playing, the time label and slider follow the player every 100 ms.
    audioTimer_->setInterval(100);
    connect(audioTimer_, &QTimer::timeout, this, [this] { updateAudioControls(); });
    loader_ = std::jthread([this](std::stop_token stop) { loaderLoop(stop); });
    buildInterface();
    // Returning to the application refreshes only when this window is the active one, so
    // activating another window of the application does not reload the history.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && window_ && window_->isActiveWindow())
            refreshEntries();
    });
    refreshEntries();
}

// Stop order: the re-transcription thread is stopped and joined, then the loader is asked to stop,
// woken from its wait and joined. Only then is the audio stopped and the window deleted.
HistoryWindowController::~HistoryWindowController() {
    // The re-transcription removes its half-written folder when asked to stop; wait for that.
    retranscription_.request_stop();
    if (retranscription_.joinable())
        retranscription_.join();
    loader_.request_stop();
    loadChanged_.notify_all();
    if (loader_.joinable())
        loader_.join();
    stopAudio();
    delete window_;
}

const std::vector<HistoryRowItem>& HistoryWindowController::rows() const {
    return model_->rows();
}

// Builds the window once. The gradient background is the top-level window and is watched by this
// controller's event filter; the list column is fixed at 380 pixels and the detail column takes
// the rest.
void HistoryWindowController::buildInterface() {
    auto* background = new GradientBackgroundView;
    window_ = background;
    background->setWindowTitle("Quillora 歷史記錄");
    background->setFixedSize(1024, 720);
    background->setFont(dark_theme::traditionalChineseFont(background->font()));
    background->installEventFilter(this);
    // The controls Qt draws itself take the dark palette here; the kit's own controls paint themselves. The pop-ups
    // keep the application's look: a window rule for them would have their open lists measured by the rules they had
    // when made, not the ones drawn, and those lists would come out too short for their items.
    const QString primary = dark_theme::primaryText().name(QColor::HexArgb);
    const QString field = dark_theme::cardBackground().name(QColor::HexArgb);
    const QString border = dark_theme::border().name(QColor::HexArgb);
    const QString accent = dark_theme::accent().name(QColor::HexArgb);
    // The disabled slider parts go transparent, so a run without a playable recording shows only a
    // faint groove.
    background->setStyleSheet(
        "QLineEdit { background: " + field + "; color: " + primary + "; border: 1px solid " + border +
        "; border-radius: 7px; padding: 5px 8px; selection-background-color: " + accent +
        "; }"
        "QLineEdit:focus { border: 1px solid " +
        accent +
        "; }"
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,60); border-radius: 4px; min-height: 24px; }"
        "QScrollBar::add-line, QScrollBar::sub-line, QScrollBar::add-page, QScrollBar::sub-page "
        "{ background: none; height: 0; }"
        "QSlider::groove:horizontal { height: 4px; background: rgba(255,255,255,40); border-radius: 2px; }"
        "QSlider::sub-page:horizontal { background: " +
        accent +
        "; border-radius: 2px; }"
        "QSlider::handle:horizontal { background: " +
        primary +
        "; width: 12px; margin: -5px 0; border-radius: 6px; }"
        "QSlider::groove:horizontal:disabled { background: rgba(255,255,255,16); }"
        "QSlider::sub-page:horizontal:disabled { background: transparent; }"
        "QSlider::handle:horizontal:disabled { background: transparent; }");
    // Only the restored position is applied; the size stays fixed at 1024×720, which is also the
    // size handed to restoreFrame.
    if (deps_.frames) {
        WindowFramePersistence frames(*deps_.frames);
        if (const auto frame = frames.restoreFrame(kFrameKey, QSize(1024, 720), availableScreenAreas()))
            background->move(frame->topLeft());
    }
    installWindowCloseShortcut(background);

    auto* columns = new QHBoxLayout(background);
    columns->setContentsMargins(10, 8, 12, 16);
    columns->setSpacing(10);

    // The list column.
    auto* listColumn = new QVBoxLayout;
    listColumn->setSpacing(12);
    auto* listPanel = new HistorySurfaceView(HistorySurfaceView::Kind::panel);
    listPanel->setFixedWidth(380);
    auto* listStack = new QVBoxLayout(listPanel);
    listStack->setContentsMargins(12, 14, 12, 14);
    listStack->setSpacing(12);
    searchField_ = new QLineEdit;
    searchField_->setObjectName("historySearchField");
    searchField_->setPlaceholderText("搜尋輸出、轉寫、註記或提示詞");
    // A new search text or filter starts again at one page before refreshing. The throttle in
    // refreshEntries collapses a burst of keystrokes into fewer loads.
    connect(searchField_, &QLineEdit::textChanged, this, [this] {
        currentLimit_ = kPageSize;
        refreshEntries();
    });
    filterPopup_ = new QComboBox;
    filterPopup_->setObjectName("historyRatingFilter");
    filterPopup_->addItems(
        {"顯示所有記錄", "隱藏已評分記錄", "僅顯示評分為「好」的記錄", "僅顯示評分為「不好」的記錄"});
    styleCombo(filterPopup_);
    connect(filterPopup_, &QComboBox::currentIndexChanged, this, [this] {
        currentLimit_ = kPageSize;
        refreshEntries();
    });
    list_ = new QListView;
    list_->setObjectName("historyList");
    list_->setModel(model_);
    // The delegate is given the model itself, because it paints from the row vector rather than
    // from data().
    list_->setItemDelegate(new HistoryRowDelegate(*model_, list_));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setUniformItemSizes(false);
    list_->setMinimumHeight(560);
    list_->setFrameShape(QFrame::NoFrame);
    configureDarkTable(list_);
    // applyLoad blocks these signals while it restores a selection and then fills the detail pane
    // itself. The viewport is repainted here because the delegate draws the selected look.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        list_->viewport()->update();
        if (const auto row = selectedRow())
            list_->scrollTo(model_->index(static_cast<int>(*row)));
        populateDetail();
    });
    // The load-more row cannot be selected, so the selection stays as it was. A click on it grows
    // the limit by one page and reloads, and startLoad keeps the selected entry.
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
        const auto& rows = model_->rows();
        if (index.row() < static_cast<int>(rows.size()) &&
            std::holds_alternative<HistoryLoadMoreRow>(rows[static_cast<std::size_t>(index.row())])) {
            currentLimit_ += kPageSize;
            refreshEntries();
        }
    });
    listStack->addWidget(searchField_);
    listStack->addWidget(filterPopup_, 0, Qt::AlignLeft);
    listStack->addWidget(list_, 1);
    listColumn->addWidget(listPanel, 1);
    auto* listBar = new QHBoxLayout;
    listBar->setContentsMargins(12, 0, 12, 0);
    revealButton_ = actionButton("開啟資料夾", "folder", false, true);
    revealButton_->setObjectName("historyRevealButton");
    revealButton_->setMinimumWidth(112);
    connect(revealButton_, &QPushButton::clicked, this, [this] { revealFolder(); });
    listBar->addWidget(revealButton_);
    listBar->addStretch(1);
    listColumn->addLayout(listBar);
    columns->addLayout(listColumn);

    // The detail column.
    auto* detailColumn = new QVBoxLayout;
    detailColumn->setSpacing(12);
    auto* detailPanel = new HistorySurfaceView(HistorySurfaceView::Kind::panel);
    auto* detail = new QVBoxLayout(detailPanel);
    detail->setContentsMargins(12, 14, 12, 12);
    detail->setSpacing(10);
    detail->addWidget(audioCard());

    auto [detailsCard, detailsStack] = card();
    metadataView_ = darkTextView(false, 12, QFont::Medium);
    metadataView_->setObjectName("historyMetadata");
    metadataView_->setFixedHeight(104);
    detailsStack->addLayout(headingRow("詳細資訊"));
    detailsStack->addWidget(metadataView_);
    detail->addWidget(detailsCard);
    detail->addWidget(retranscribeCard());

    auto* texts = new QHBoxLayout;
    texts->setSpacing(12);
    // Builds one titled text card with a copy button, stores its view through the reference
    // parameter, and gives it an equal share of the row.
    auto addTextCard = [&](const QString& title, const char* name, QTextEdit*& view, const char* copyName,
                           std::function<void()> copy) {
        auto [surface, stack] = card();
        auto* copyButton = iconButton("doc.on.doc");
        copyButton->setObjectName(copyName);
        connect(copyButton, &QPushButton::clicked, this, std::move(copy));
        stack->addLayout(headingRow(title, copyButton));
        view = darkTextView(false);
        view->setObjectName(name);
        view->setMinimumHeight(110);
        stack->addWidget(view, 1);
        texts->addWidget(surface, 1);
    };
    // Copies the stored output after stripSingleMarkdownFence, which is not necessarily the
    // display text shown in the view.
    addTextCard("最終輸出", "historyOutput", outputView_, "historyCopyOutput", [this] {
        if (const auto entry = selectedEntry())
            copyText(stripSingleMarkdownFence(entry->outputText), "已複製最終輸出。");
        else
            setStatus("請先選擇一筆歷史記錄。");
    });
    // The transcription is copied exactly as stored.
    addTextCard("原始轉寫", "historyTranscription", transcriptionView_, "historyCopyTranscription", [this] {
        if (const auto entry = selectedEntry())
            copyText(entry->transcriptionText, "已複製原始轉寫。");
        else
            setStatus("請先選擇一筆歷史記錄。");
    });
    detail->addLayout(texts, 1);

    auto [ratingCard, ratingStack] = card();
    auto* ratingRow = new QHBoxLayout;
    ratingRow->setSpacing(10);
    ratingRow->addWidget(heading("評分"));
    goodButton_ = makeDarkRadioButton("😄  好");
    goodButton_->setObjectName("historyGoodButton");
    goodButton_->setMinimumWidth(74);
    badButton_ = makeDarkRadioButton("😞  不好");
    badButton_->setObjectName("historyBadButton");
    badButton_->setMinimumWidth(88);
    // Exclusive mode is off because an exclusive group will not let its checked button be turned
    // off, and an unrated entry needs both buttons off.
    ratingGroup_ = new QButtonGroup(this);
    ratingGroup_->setExclusive(false);
    ratingGroup_->addButton(goodButton_);
    ratingGroup_->addButton(badButton_);
    // One group: turning one on turns the other off; a click on the one that is on leaves it on.
    connect(ratingGroup_, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* clicked) {
        clicked->setChecked(true);
        (clicked == goodButton_ ? badButton_ : goodButton_)->setChecked(false);
        saveFeedback();
    });
    categoryPopup_ = new QComboBox;
    categoryPopup_->setObjectName("historyCategoryPopup");
    categoryPopup_->setMinimumWidth(88);
    styleCombo(categoryPopup_);
    for (const auto& title : historyCategories())
        categoryPopup_->addItem(qt(title));
    // activated fires only on a user's choice, not when populateDetail or clearDetail rebuild the
    // list, so those refills never save.
    connect(categoryPopup_, &QComboBox::activated, this, [this] { saveFeedback(); });
    ratingRow->addWidget(goodButton_);
    ratingRow->addWidget(badButton_);
    ratingRow->addWidget(categoryPopup_);
    ratingRow->addStretch(1);
    ratingStack->addLayout(ratingRow);
    ratingStack->addWidget(heading("註記"));
    noteView_ = new PlaceholderTextView;
    noteView_->setObjectName("historyNote");
    noteView_->placeholderString = "輸入對此次辨識結果的備註…";
    noteView_->setAcceptRichText(false);
    noteView_->setFixedHeight(52);
    {
        QPalette palette = noteView_->palette();
        palette.setColor(QPalette::Base, dark_theme::cardBackground());
        palette.setColor(QPalette::Text, dark_theme::primaryText());
        noteView_->setPalette(palette);
        QFont font = dark_theme::traditionalChineseFont(noteView_->font());
        font.setPixelSize(13);
        noteView_->setFont(font);
        noteView_->setStyleSheet("QTextEdit { border: 1px solid rgba(255,255,255,66); border-radius: 7px; }");
    }
    // textChanged also fires when populateDetail or clearDetail set the text;
    // suppressFeedbackEvents_ turns those into no-ops, so only typing saves, once per change.
    connect(noteView_, &QTextEdit::textChanged, this, [this] { saveFeedback(); });
    ratingStack->addWidget(noteView_);
    detail->addWidget(ratingCard);
    detailColumn->addWidget(detailPanel, 1);

    auto* detailBar = new QHBoxLayout;
    detailBar->setContentsMargins(12, 0, 12, 0);
    // One line whatever the message: a long error must not push the cards up; the whole text is its tooltip.
    statusLabel_ = new StatusLineLabel;
    statusLabel_->setObjectName("historyStatus");
    statusLabel_->setStyleSheet("color: " + dark_theme::secondaryText().name(QColor::HexArgb) + ";");
    statusLabel_->setMinimumWidth(100);
    deleteButton_ = actionButton("刪除此筆", "trash", true, false);
    deleteButton_->setObjectName("historyDeleteButton");
    deleteButton_->setMinimumWidth(108);
    connect(deleteButton_, &QPushButton::clicked, this, [this] { deleteSelected(); });
    detailBar->addWidget(statusLabel_, 1);
    detailBar->addWidget(deleteButton_);
    detailColumn->addLayout(detailBar);
    columns->addLayout(detailColumn, 1);

    // Every control that acts on the selected entry; updateSelectionDependentControls enables or
    // disables them together. promptPopup_ and retranscribeButton_ already exist here because
    // retranscribeCard ran earlier in this method.
    selectionDependentControls_ = {retranscribeButton_, revealButton_,  deleteButton_, goodButton_,
                                   badButton_,          categoryPopup_, promptPopup_};
    updateSelectionDependentControls();
}

// A fixed-height card with a play/pause button, a seek slider, a message that takes the slider's
// place when the recording cannot be opened, and a time label.
QWidget* HistoryWindowController::audioCard() {
    auto* surface = new HistorySurfaceView(HistorySurfaceView::Kind::card);
    surface->setFixedHeight(72);
    auto* row = new QHBoxLayout(surface);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(10);
    playButton_ = new QPushButton;
    playButton_->setObjectName("historyPlayButton");
    playButton_->setFixedSize(36, 36);
    playButton_->setIcon(historySymbol("play.fill", dark_theme::primaryText(), 16));
    playButton_->setStyleSheet("QPushButton { border: 1px solid " + dark_theme::border().name(QColor::HexArgb) +
                               "; border-radius: 18px; background: " +
                               dark_theme::withAlpha(dark_theme::cardBackground(), 0.9).name(QColor::HexArgb) +
                               "; } QPushButton:disabled { border-color: " +
                               dark_theme::subtleBorder().name(QColor::HexArgb) + "; background: transparent; }");
    // With no player open, the click does nothing.
    connect(playButton_, &QPushButton::clicked, this, [this] {
        if (!player_)
            return;
        if (player_->isPlaying())
            player_->pause();
        else
            player_->play();
        updateAudioControls();
    });
    audioSlider_ = new QSlider(Qt::Horizontal);
    audioSlider_->setObjectName("historyAudioSlider");
    // Seeking only when the drag ends avoids a seek for every pixel of the drag; with no player,
    // updateAudioControls resets the slider.
    connect(audioSlider_, &QSlider::sliderReleased, this, [this] {
        if (player_)
            player_->seek(std::chrono::milliseconds(audioSlider_->value()));
        updateAudioControls();
    });
    // Clicks on the groove, keys and wheel steps trigger actions other than SliderMove. The seek
    // waits for a zero-delay timer because the slider applies the action's new value only after
    // this signal.
    connect(audioSlider_, &QSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderMove && player_)
            QTimer::singleShot(0, this, [this] {
                if (player_)
                    player_->seek(std::chrono::milliseconds(audioSlider_->value()));
            });
    });
    audioTime_ = new QLabel;
    audioTime_->setObjectName("historyAudioTime");
    audioTime_->setStyleSheet("color: " + dark_theme::secondaryText().name(QColor::HexArgb) + ";");
    audioMessage_ = new QLabel;
    audioMessage_->setObjectName("historyAudioMessage");
    audioMessage_->setTextFormat(Qt::PlainText);
    audioMessage_->setStyleSheet("color: " + dark_theme::secondaryText().name(QColor::HexArgb) + ";");
    // The Ignored horizontal policy lets a long error take only the room the slider would have
    // used, instead of widening the card.
    audioMessage_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    audioMessage_->hide();
    row->addWidget(playButton_);
    row->addWidget(audioSlider_, 1);
    row->addWidget(audioMessage_, 1);
    row->addWidget(audioTime_);
    return surface;
}

// The prompt popup takes the free width, and the button starts a re-transcription with the chosen
// prompt.
QWidget* HistoryWindowController::retranscribeCard() {
    auto* surface = new HistorySurfaceView(HistorySurfaceView::Kind::card);
    auto* row = new QHBoxLayout(surface);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    row->addWidget(heading("重新轉錄提示詞"));
    promptPopup_ = new QComboBox;
    promptPopup_->setObjectName("historyPromptPopup");
    promptPopup_->setToolTip("選擇重新轉錄要使用的提示詞；預設為這筆記錄原本使用的提示詞");
    styleCombo(promptPopup_);
    promptPopup_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    retranscribeButton_ = actionButton("重新轉錄", "arrow.clockwise", false, true);
    retranscribeButton_->setObjectName("historyRetranscribeButton");
    retranscribeButton_->setToolTip("使用選取的提示詞重新處理這段錄音並建立新紀錄；不會變更目前選取的提示詞");
    connect(retranscribeButton_, &QPushButton::clicked, this, [this] { retranscribeSelected(); });
    row->addWidget(promptPopup_, 1);
    row->addWidget(retranscribeButton_);
    return surface;
}

// Closing stops playback and activation reloads. Moves and resizes save the frame only while the
// window is visible, so events while it is hidden do not overwrite the saved position. No event is
// consumed.
bool HistoryWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
        case QEvent::Close:
            stopAudio();
            break;
        case QEvent::WindowActivate:
            refreshEntries();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            if (deps_.frames && window_->isVisible())
                WindowFramePersistence(*deps_.frames).saveFrame(window_->frameGeometry(), kFrameKey);
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Each opening starts again at one page. The list is focused on the next turn of the event loop,
// and only if the window has become active by then.
void HistoryWindowController::show() {
    currentLimit_ = kPageSize;
    refreshEntries();
    presentWindowInForeground(window_, true);
    QTimer::singleShot(0, this, [this] {
        if (window_ && window_->isActiveWindow())
            list_->setFocus();
    });
}

void HistoryWindowController::refreshEntries(std::optional<std::string> overrideSelectedID,
                                             std::optional<std::string> fallbackSelectedID,
                                             std::optional<std::string> completionStatus) {
    // The throttle decides whether this refresh may start now; if not, it may return how long
    // until the held-back refresh is due.
    const auto decision = throttle_.request(HistoryRefreshThrottle::Clock::now());
    if (!decision.runNow) {
        // Held back: the last of a burst still runs once the interval is over, so the list ends on the last text.
        if (decision.dueIn)
            trailingRefresh_->start(static_cast<int>(decision.dueIn->count()));
        return;
    }
    // A refresh that runs now cancels any trailing one, since it already reflects the latest
    // search and filter.
    trailingRefresh_->stop();
    startLoad(std::move(overrideSelectedID), std::move(fallbackSelectedID), std::move(completionStatus));
}

void HistoryWindowController::startLoad(std::optional<std::string> overrideSelectedID,
                                        std::optional<std::string> fallbackSelectedID,
                                        std::optional<std::string> completionStatus) {
    // Everything the loader needs is copied into the request here, because the loader thread never
    // reads widgets. keep defaults to the selected entry, so a reload stays on it.
    LoadRequest request;
    request.keep = overrideSelectedID;
    if (!request.keep)
        if (const auto entry = selectedEntry())
            request.keep = entry->id;
    request.fallback = std::move(fallbackSelectedID);
    request.completionStatus = std::move(completionStatus);
    request.query = str(searchField_->text());
    const int index = filterPopup_->currentIndex();
    // The combo index is cast straight to the filter enum; −1 (an empty combo) or anything above 3
    // falls back to all.
    request.filter = index >= 0 && index <= 3 ? static_cast<HistoryRatingFilter>(index) : HistoryRatingFilter::all;
    // One extra entry: a limit of 20 asks for 21, and a 21st result means there is more to show.
    request.limit = currentLimit_ + 1;
    // The id rises with every start, and a queued result is dropped unless its id is still the
    // latest.
    request.id = ++loadRequestID_;
    setStatus("載入歷史記錄中…");
    {
        // A single slot: a newer request replaces one the loader has not yet taken, so a burst of
        // requests searches only the last.
        std::lock_guard lock(loadMutex_);
        pendingLoad_ = std::move(request);
        loadWaiting_ = true;
    }
    loadChanged_.notify_all();
}

// Runs on the loader thread for the controller's lifetime: warm the index while idle, wait for a
// request or a stop, search, then queue the result to the UI thread. loaded keeps the warm-up from
// starting before the first page; listingFailed ends warm-up attempts after one failure.
void HistoryWindowController::loaderLoop(std::stop_token stop) {
    bool loaded = false;
    bool listingFailed = false;
    while (true) {
        // Once the first page is shown, the search texts of the whole archive are read while the loader is idle,
        // so that the first keystroke of a search finds them; a load asked for meanwhile goes first.
        if (loaded && !searchIndex_.isComplete() && !listingFailed && !loadWaiting_) {
            try {
                // The callback lets the warm-up stop as soon as the controller stops or a load is
                // queued.
                searchIndex_.refresh([&] { return stop.stop_requested() || loadWaiting_; });
            } catch (...) {
                // The next search lists the folder again and reports what fails.
                listingFailed = true;
            }
        }
        LoadRequest request;
        {
            std::unique_lock lock(loadMutex_);
            // The wait returns false when a stop is requested with no request pending, which ends
            // the thread.
            if (!loadChanged_.wait(lock, stop, [this] { return pendingLoad_.has_value(); }))
                return;
            request = std::move(*pendingLoad_);
            pendingLoad_.reset();
            loadWaiting_ = false;
        }
        std::vector<HistoryEntry> list;
        std::string error;
        bool failed = false;
        try {
            // A failed search travels back as text; failed tells it apart from an empty result.
            list = searchIndex_.search(request.query, request.limit, request.filter);
        } catch (...) {
            failed = true;
            error = exceptionDescription(std::current_exception());
        }
        loaded = true;
        // listRead is told the query just read, and is called on the loader thread.
        if (deps_.listRead)
            deps_.listRead(request.query);
        QMetaObject::invokeMethod(
            this,
            [this, request = std::move(request), list = std::move(list), error = std::move(error), failed] {
                // Only the most recently started load reaches the window.
                if (request.id != loadRequestID_)
                    return;
                // A null list tells applyLoad that the search failed.
                applyLoad(request, failed ? nullptr : &list, error);
            },
            Qt::QueuedConnection);
    }
}

bool HistoryWindowController::isRefreshPending() const {
    // Pending while the newest started load has not yet been applied, or while a trailing refresh
    // is still waiting.
    return appliedRequestID_ != loadRequestID_ || trailingRefresh_->isActive();
}

// Runs on the UI thread for the newest load only. On failure the previous rows stay, and only the
// status, controls and signal change.
void HistoryWindowController::applyLoad(const LoadRequest& request, const std::vector<HistoryEntry>* list,
                                        const std::string& error) {
    appliedRequestID_ = request.id;
    if (!list) {
        deps_.logger->error("載入 Quillora 歷史記錄失敗。error=" + error);
        setStatus("載入歷史記錄失敗：" + error);
        updateSelectionDependentControls();
        emit historyLoadApplied();
        return;
    }
    // With currentLimit_ at 20, 21 results keep the first 20 and add a load-more row; 20 or fewer
    // keep them all.
    const bool hasMore = list->size() > static_cast<std::size_t>(currentLimit_);
    entries_.assign(list->begin(), hasMore ? list->begin() + currentLimit_ : list->end());
    const auto rows = buildHistoryRows(entries_, hasMore, std::chrono::system_clock::now());
    // The kept id wins, then the fallback (such as the neighbour of a deleted entry); when neither
    // is listed, nothing is chosen and the pane is cleared.
    const auto chosen = historyRowToSelect(rows, request.keep, request.fallback);
    {
        // Blocking the selection model keeps selectionChanged from filling the detail pane while
        // rows and selection are half applied; the pane is filled once below.
        const QSignalBlocker blocker(list_->selectionModel());
        model_->setRows(rows);
        if (chosen)
            list_->selectionModel()->select(model_->index(static_cast<int>(*chosen)),
                                            QItemSelectionModel::ClearAndSelect);
    }
    if (chosen)
        list_->scrollTo(model_->index(static_cast<int>(*chosen)));
    list_->viewport()->update();
    if (chosen) {
        populateDetail();
        // A successful load replaces the loading message with the caller's completion status, or
        // with nothing.
        setStatus(request.completionStatus.value_or(""));
    } else {
        list_->clearSelection();
        clearDetail();
        setStatus("沒有符合的歷史記錄。");
    }
    updateSelectionDependentControls();
    emit historyLoadApplied();
}

// Only a selected entry row counts: no selection, a stale index past the rows, or a header or
// load-more row gives none.
std::optional<std::size_t> HistoryWindowController::selectedRow() const {
    const auto selected = list_->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return std::nullopt;
    const int row = selected.first().row();
    if (row < 0 || row >= static_cast<int>(model_->rows().size()))
        return std::nullopt;
    if (!std::holds_alternative<HistoryEntry>(model_->rows()[static_cast<std::size_t>(row)]))
        return std::nullopt;
    return static_cast<std::size_t>(row);
}

std::optional<HistoryEntry> HistoryWindowController::selectedEntry() const {
    const auto row = selectedRow();
    if (!row)
        return std::nullopt;
    // Returns a copy, so a later reload of the model does not change the caller's entry.
    return std::get<HistoryEntry>(model_->rows()[*row]);
}

void HistoryWindowController::updateSelectionDependentControls() {
    // While a re-transcription runs, every selection control stays disabled even when an entry is
    // selected.
    const bool enabled = selectedRow().has_value() && !retranscribing_;
    for (QWidget* control : selectionDependentControls_)
        if (control)
            control->setEnabled(enabled);
}

void HistoryWindowController::setText(QTextEdit* view, const std::string& text) {
    // Every text from a run is plain text, never markup.
    view->setPlainText(qt(text));
}

// Fills the detail pane from the selected entry, or clears it when none is selected.
// suppressFeedbackEvents_ is set for the whole refill, so the programmatic changes to rating,
// category and note do not save.
void HistoryWindowController::populateDetail() {
    const auto entry = selectedEntry();
    if (!entry) {
        clearDetail();
        return;
    }
    suppressFeedbackEvents_ = true;
    // sameEntry tells a refill after a reload (same id) apart from a new selection.
    const bool sameEntry = shownEntryID_ == entry->id;
    shownEntryID_ = entry->id;
    // A refill of the same run keeps its player (playback goes on) while the recording is the same file.
    if (!sameEntry || playerAudioPath_ != entry->audioPath)
        configureAudio(*entry);
    setText(metadataView_, historyMetadataText(*entry));
    setText(outputView_, historyEntryDisplayOutputText(*entry));
    setText(transcriptionView_, entry->transcriptionText);
    syncPromptPopup(&*entry);
    const auto rating = entry->feedback ? entry->feedback->rating : std::nullopt;
    goodButton_->setChecked(rating == HistoryRating::good);
    badButton_->setChecked(rating == HistoryRating::bad);
    // historyCategoryChoice gives the titles and the index for the stored category, and the popup
    // is rebuilt from them each time.
    const auto categories = historyCategoryChoice(entry->feedback ? entry->feedback->category : std::nullopt);
    categoryPopup_->clear();
    for (const auto& title : categories.titles)
        categoryPopup_->addItem(qt(title));
    categoryPopup_->setCurrentIndex(static_cast<int>(categories.selected));
    const std::string note = entry->feedback ? entry->feedback->note : std::string();
    // The note being typed stays as it is: replacing it would lose an input method's composition and move the cursor.
    if (!(sameEntry && (noteView_->hasFocus() || str(noteView_->toPlainText()) == note)))
        setText(noteView_, note);
    suppressFeedbackEvents_ = false;
    updateSelectionDependentControls();
}

// Resets the pane to no selection: audio stopped, texts and note empty, prompt list with nothing
// chosen, both ratings off and the default categories at index 0.
void HistoryWindowController::clearDetail() {
    suppressFeedbackEvents_ = true;
    shownEntryID_.reset();
    stopAudio();
    setText(metadataView_, "");
    setText(outputView_, "");
    setText(transcriptionView_, "");
    syncPromptPopup(nullptr);
    goodButton_->setChecked(false);
    badButton_->setChecked(false);
    categoryPopup_->clear();
    for (const auto& title : historyCategories())
        categoryPopup_->addItem(qt(title));
    categoryPopup_->setCurrentIndex(0);
    setText(noteView_, "");
    suppressFeedbackEvents_ = false;
    updateSelectionDependentControls();
}

// Replaces any player with one for the entry's recording. playerAudioPath_ is set even when there
// is no file, so populateDetail can tell the recording has not changed. With no audio path the
// controls are left disabled; a failure to read, decode or open hides the slider and shows the
// path and error, with URLs redacted.
void HistoryWindowController::configureAudio(const HistoryEntry& entry) {
    stopAudio();
    playerAudioPath_ = entry.audioPath;
    audioMessage_->hide();
    audioSlider_->show();
    if (!entry.audioPath) {
        updateAudioControls();
        return;
    }
    try {
        if (!deps_.playback)
            throw std::runtime_error("沒有可用的音訊輸出");
        // The file is read with no size limit (the largest size_t).
        const auto audio = decodePCM16Wave(readFile(*entry.audioPath, std::numeric_limits<std::size_t>::max()));
        QPointer<HistoryWindowController> self(this);
        // The player's callback only queues updateAudioControls onto this object through the
        // QPointer, and checks it again when the queued call runs.
        player_ = deps_.playback->openPlayer(audio.samples, static_cast<uint32_t>(std::lround(audio.sampleRate)),
                                             audio.channels, [self] {
                                                 QMetaObject::invokeMethod(
                                                     self,
                                                     [self] {
                                                         if (self)
                                                             self->updateAudioControls();
                                                     },
                                                     Qt::QueuedConnection);
                                             });
    } catch (const std::exception& error) {
        player_.reset();
        audioSlider_->hide();
        audioMessage_->setText(qt("無法播放錄音：" + *entry.audioPath + "：" + redactingURLs(error.what())));
        audioMessage_->show();
    }
    updateAudioControls();
}

// Resetting the player ends playback. The controls are updated only once the audio card exists.
void HistoryWindowController::stopAudio() {
    audioTimer_->stop();
    player_.reset();
    playerAudioPath_.reset();
    if (audioSlider_)
        updateAudioControls();
}

void HistoryWindowController::updateAudioControls() {
    const bool playing = player_ && player_->isPlaying();
    // Without a recording to play the controls look as unavailable as they are, and no time is shown.
    playButton_->setEnabled(player_ != nullptr);
    playButton_->setIcon(historySymbol(
        playing ? "pause.fill" : "play.fill",
        player_ ? dark_theme::primaryText() : dark_theme::withAlpha(dark_theme::tertiaryText(), 0.5), 16));
    const auto total = player_ ? player_->duration() : 0ms;
    const auto position = player_ ? player_->position() : 0ms;
    audioSlider_->setEnabled(player_ != nullptr);
    audioSlider_->setRange(0, static_cast<int>(total.count()));
    // The slider's range is the duration in milliseconds; its value is left alone while the user
    // holds the handle, so a drag is not pulled back.
    if (!audioSlider_->isSliderDown())
        audioSlider_->setValue(static_cast<int>(position.count()));
    audioTime_->setText(player_ ? qt(clockText(position) + " / " + clockText(total)) : QString());
    // The timer polls only during playback and stops as soon as it ends or pauses.
    if (playing && !audioTimer_->isActive())
        audioTimer_->start();
    if (!playing)
        audioTimer_->stop();
}

// Rebuilds the prompt list each time. The user's pick carries over only while the popup still
// belongs to the same entry, so a reload of that entry keeps it and a new selection starts from
// historyPromptChoice's default. If the options cannot be read, the list is treated as empty.
void HistoryWindowController::syncPromptPopup(const HistoryEntry* entry) {
    std::optional<std::filesystem::path> carried;
    const int index = promptPopup_->currentIndex();
    if (entry && promptEntryID_ == entry->id && index >= 0 && index < static_cast<int>(promptOptions_.size()))
        carried = promptOptions_[static_cast<std::size_t>(index)].path;
    try {
        promptOptions_ = deps_.prompts->promptOptions();
    } catch (const std::exception&) {
        promptOptions_.clear();
    }
    const auto choice = historyPromptChoice(promptOptions_, entry, carried);
    promptPopup_->clear();
    for (const auto& title : choice.titles)
        promptPopup_->addItem(qt(title));
    if (!entry) {
        promptEntryID_.reset();
        return;
    }
    // No choice gives index −1, which retranscribeSelected refuses.
    promptPopup_->setCurrentIndex(choice.selected ? static_cast<int>(*choice.selected) : -1);
    promptEntryID_ = entry->id;
}

// Saves the rating, category and note from the controls for the selected entry on every change; an
// empty or blank category is saved as none. On success the model row is swapped in place, the
// cached entries_ updated, and the list reloaded at once.
void HistoryWindowController::saveFeedback() {
    if (suppressFeedbackEvents_)
        return;
    const auto row = selectedRow();
    if (!row)
        return;
    HistoryEntry entry = std::get<HistoryEntry>(model_->rows()[*row]);
    HistoryFeedback feedback;
    if (goodButton_->isChecked())
        feedback.rating = HistoryRating::good;
    else if (badButton_->isChecked())
        feedback.rating = HistoryRating::bad;
    const std::string category = trimmed(str(categoryPopup_->currentText()));
    if (!category.empty())
        feedback.category = category;
    feedback.note = str(noteView_->toPlainText());
    // The time of this save, formatted as ISO 8601 UTC.
    feedback.updatedAt = formatIso8601Utc(std::chrono::system_clock::now());
    try {
        service_.saveFeedback(entry.id, feedback);
    } catch (const UnreadableRatingFile&) {
        // The earlier rating file is kept; the refusal reads as it does in the HUD.
        deps_.logger->error("儲存歷史記錄評分失敗。error=" + redactedErrorDescription(std::current_exception()));
        setStatus(UnreadableRatingFile::kRefusal);
        return;
    } catch (...) {
        const auto error = std::current_exception();
        deps_.logger->error("儲存歷史記錄評分失敗。error=" + redactedErrorDescription(error));
        setStatus("儲存評分失敗：" + redactedErrorDescription(error));
        return;
    }
    entry.feedback = feedback;
    model_->replaceEntry(*row, entry);
    // entries_ mirrors the shown rows, so the same feedback is written there too.
    for (auto& listed : entries_)
        if (listed.id == entry.id) {
            listed.feedback = feedback;
            break;
        }
    // The neighbour is the fallback selection in case the current rating filter now hides this
    // entry.
    const auto neighbour = historyNeighbourID(model_->rows(), *row);
    // Resetting the throttle lets this reload run now instead of being held back.
    throttle_.reset();
    refreshEntries(std::nullopt, neighbour, "評分與註記已儲存。");
}

void HistoryWindowController::copyText(const std::string& text, const char* status) {
    QGuiApplication::clipboard()->setText(qt(text), QClipboard::Clipboard);
    setStatus(status);
}

// Checks the prompt, the selection and the recording in that order before starting; while one
// re-transcription is running, another is ignored.
void HistoryWindowController::retranscribeSelected() {
    if (retranscribing_)
        return;
    const int index = promptPopup_->currentIndex();
    if (index < 0 || index >= static_cast<int>(promptOptions_.size())) {
        setStatus("請先選擇要使用的提示詞。");
        return;
    }
    const PromptOption option = promptOptions_[static_cast<std::size_t>(index)];
    const auto entry = selectedEntry();
    if (!entry) {
        setStatus("請先選擇一筆歷史記錄。");
        return;
    }
    if (!entry->audioPath) {
        setStatus("這筆歷史記錄沒有可用的錄音檔。");
        return;
    }
    // For the whole run, playback is stopped and every selection control disabled.
    retranscribing_ = true;
    stopAudio();
    updateSelectionDependentControls();
    retranscribeButton_->setText("重新轉錄中…");
    setStatus("正在使用「" + option.displayName + "」提示詞重新轉錄…");
    // Joining first ensures the previous thread has ended before its jthread is replaced.
    if (retranscription_.joinable())
        retranscription_.join();
    QPointer<HistoryWindowController> self(this);
    retranscription_ =
        std::jthread([self, service = deps_.retranscription, entry = *entry, option](std::stop_token stop) {
            std::optional<HistoryEntry> created;
            std::exception_ptr failure;
            try {
                created = service->retranscribe(entry, option.path, stop);
            } catch (...) {
                failure = std::current_exception();
            }
            QMetaObject::invokeMethod(
                self,
                [self, created, failure, entry, option] {
                    if (!self)
                        return;
                    auto& window = *self;
                    window.retranscribing_ = false;
                    window.retranscribeButton_->setText("重新轉錄");
                    // On success, search and filter are cleared with their signals blocked so they
                    // start no refresh of their own, and one immediate reload selects the new
                    // entry.
                    if (created) {
                        const QSignalBlocker searchBlocker(window.searchField_);
                        const QSignalBlocker filterBlocker(window.filterPopup_);
                        window.searchField_->clear();
                        window.filterPopup_->setCurrentIndex(0);
                        window.currentLimit_ = kPageSize;
                        window.throttle_.reset();
                        window.refreshEntries(created->id, std::nullopt, "重新轉錄完成，已開啟新紀錄。");
                    } else if (isCancellation(failure)) {
                        window.updateSelectionDependentControls();
                        window.setStatus("重新轉錄已取消。");
                    } else {
                        window.updateSelectionDependentControls();
                        const std::string description = redactedErrorDescription(failure);
                        window.deps_.logger->error("歷史錄音重新轉錄失敗。sourceEntryID=" + entry.id +
                                                   ", prompt=" + option.path.string() + ", error=" + description);
                        window.setStatus("重新轉錄失敗：" + description);
                    }
                    // Emitted for every outcome, after the controller's state has been restored.
                    emit window.retranscriptionFinished();
                },
                Qt::QueuedConnection);
        });
}

void HistoryWindowController::revealFolder() {
    const auto entry = selectedEntry();
    if (!entry) {
        setStatus("請先選擇一筆歷史記錄。");
        return;
    }
    // Without a revealer the click does nothing, and a reveal failure is only logged.
    if (!deps_.revealer)
        return;
    try {
        deps_.revealer->reveal(entry->archivePath);
    } catch (const std::exception& error) {
        deps_.logger->warn(std::string("Revealing a history folder failed. error=") + error.what());
    }
}

void HistoryWindowController::deleteSelected() {
    const auto entry = selectedEntry();
    if (!entry) {
        setStatus("請先選擇一筆歷史記錄。");
        return;
    }
    // Without an ask callback the answer is 1001, so nothing is deleted; only an answer of 1000
    // goes on.
    const int answer =
        deps_.ask ? deps_.ask({"刪除歷史記錄", "確定要刪除此筆歷史記錄與錄音資料夾嗎？", {"刪除", "取消"}}) : 1001;
    if (answer != 1000)
        return;
    // The neighbour is taken before deleting, while the row is still listed, and becomes the
    // selection the reload asks to keep.
    const auto row = selectedRow();
    const auto neighbour = row ? historyNeighbourID(model_->rows(), *row) : std::nullopt;
    try {
        service_.deleteEntry(entry->id);
    } catch (...) {
        setStatus("刪除失敗：" + redactedErrorDescription(std::current_exception()));
        return;
    }
    // Playback stops if the deleted entry's recording is the one loaded.
    if (shownEntryID_ == entry->id)
        stopAudio();
    throttle_.reset();
    refreshEntries(neighbour, std::nullopt, "已刪除歷史記錄。");
}

void HistoryWindowController::setStatus(const std::string& text) {
    statusLabel_->setText(qt(text));
    // The label's text is also emitted, for listeners outside the window.
    emit statusChanged(statusLabel_->text());
}

} // namespace quillora
