#pragma once

#include "config/quillora_logger.h"
#include "config/quillora_paths.h"
#include "history/history_retranscription.h"
#include "history/history_rows.h"
#include "history/history_search_index.h"
#include "history/history_service.h"
#include "os/audio_player.h"
#include "os/file_revealer.h"
#include "prompts/prompt_store.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QRadioButton;
class QSettings;
class QSlider;
class QTextEdit;
class QTimer;

namespace quillora {

class DarkActionButton;
class HistoryListModel;
class PlaceholderTextView;
class StatusLineLabel;

// A question the window asks (the deletion's confirmation); the answer is kFirstButtonResponse-style: 1000 for
// the first button, 1001 for the second.
struct HistoryQuestion {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
};

struct HistoryWindowDependencies {
    QuilloraPaths paths;
    const PromptStore* prompts = nullptr;
    QuilloraLogger* logger = nullptr;
    std::shared_ptr<HistoryRetranscriptionService> retranscription;
    std::shared_ptr<AudioPlayback> playback; // none: the audio card says that playback is unavailable
    std::shared_ptr<FileRevealer> revealer;  // none: revealing does nothing
    std::function<int(const HistoryQuestion&)> ask;
    QSettings* frames = nullptr; // window frame memory; none: the window opens centred
    // Runs on the list's loader thread with a load's query once its list is read, before the window gets it; tests
    // hold a load back there. Empty: nothing.
    std::function<void(const std::string& query)> listRead;
};

// The history window: the day-grouped list of runs with search and rating filter on the left, the selected run's
// audio, details, texts, rating, note, re-transcription and deletion on the right. One controller lives for the
// process; closing the window hides it. The list loads on a worker thread of its own and only the latest load's
// result is applied; a re-transcription runs on a thread the window owns, asked to stop and joined when the
// controller goes away. Everything else runs on the GUI thread.
class HistoryWindowController : public QObject {
    Q_OBJECT
public:
    explicit HistoryWindowController(HistoryWindowDependencies dependencies, QObject* parent = nullptr);
    ~HistoryWindowController() override;

    // Resets the page to 20 runs, reloads and brings the window to the front.
    void show();
    QWidget* window() const { return window_; }

    // The list's rows as shown now, and the selected entry.
    const std::vector<HistoryRowItem>& rows() const;
    std::optional<HistoryEntry> selectedEntry() const;
    bool isRetranscribing() const { return retranscribing_; }
    // Whether a list load is on its way: started and not yet applied, or held back by the throttle.
    bool isRefreshPending() const;

signals:
    // A load's result reached the list (success or failure).
    void historyLoadApplied();
    // A re-transcription's result or error has been handled.
    void retranscriptionFinished();
    // The status line shows a new text.
    void statusChanged(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct LoadRequest {
        std::string query;
        int limit = 0;
        HistoryRatingFilter filter = HistoryRatingFilter::all;
        long long id = 0;
        std::optional<std::string> keep;
        std::optional<std::string> fallback;
        std::optional<std::string> completionStatus;
    };

    void buildInterface();
    QWidget* audioCard();
    QWidget* retranscribeCard();
    void refreshEntries(std::optional<std::string> overrideSelectedID = std::nullopt,
                        std::optional<std::string> fallbackSelectedID = std::nullopt,
                        std::optional<std::string> completionStatus = std::nullopt);
    void startLoad(std::optional<std::string> overrideSelectedID, std::optional<std::string> fallbackSelectedID,
                   std::optional<std::string> completionStatus);
    void loaderLoop(std::stop_token stop);
    void applyLoad(const LoadRequest& request, const std::vector<HistoryEntry>* list, const std::string& error);
    std::optional<std::size_t> selectedRow() const;
    void updateSelectionDependentControls();
    void populateDetail();
    void clearDetail();
    void setText(QTextEdit* view, const std::string& text);
    void configureAudio(const HistoryEntry& entry);
    void stopAudio();
    void updateAudioControls();
    void syncPromptPopup(const HistoryEntry* entry);
    void saveFeedback();
    void copyText(const std::string& text, const char* status);
    void retranscribeSelected();
    void revealFolder();
    void deleteSelected();
    void setStatus(const std::string& text);

    HistoryWindowDependencies deps_;
    HistoryService service_;
    QPointer<QWidget> window_;
    HistoryListModel* model_ = nullptr;
    std::vector<HistoryEntry> entries_;
    int currentLimit_ = 20;
    long long loadRequestID_ = 0;
    long long appliedRequestID_ = 0;
    HistoryRefreshThrottle throttle_;
    QTimer* trailingRefresh_ = nullptr;
    bool suppressFeedbackEvents_ = false;
    bool retranscribing_ = false;
    std::optional<std::string> promptEntryID_;
    std::vector<PromptOption> promptOptions_;
    std::optional<std::string> shownEntryID_;
    std::optional<std::string> categoryExtra_;

    // Audio card.
    std::unique_ptr<AudioPlayer> player_;
    std::optional<std::string> playerAudioPath_;
    QTimer* audioTimer_ = nullptr;

    // Widgets.
    QLineEdit* searchField_ = nullptr;
    QComboBox* filterPopup_ = nullptr;
    QListView* list_ = nullptr;
    QTextEdit* metadataView_ = nullptr;
    QTextEdit* outputView_ = nullptr;
    QTextEdit* transcriptionView_ = nullptr;
    PlaceholderTextView* noteView_ = nullptr;
    QRadioButton* goodButton_ = nullptr;
    QRadioButton* badButton_ = nullptr;
    QButtonGroup* ratingGroup_ = nullptr;
    QComboBox* categoryPopup_ = nullptr;
    StatusLineLabel* statusLabel_ = nullptr;
    QComboBox* promptPopup_ = nullptr;
    DarkActionButton* retranscribeButton_ = nullptr;
    DarkActionButton* revealButton_ = nullptr;
    DarkActionButton* deleteButton_ = nullptr;
    QPushButton* playButton_ = nullptr;
    QSlider* audioSlider_ = nullptr;
    QLabel* audioTime_ = nullptr;
    QLabel* audioMessage_ = nullptr;
    std::vector<QWidget*> selectionDependentControls_;

    // The list's loader: one worker thread, the latest request waiting.
    std::mutex loadMutex_;
    std::condition_variable_any loadChanged_;
    std::optional<LoadRequest> pendingLoad_;
    std::atomic<bool> loadWaiting_ = false;
    // The search texts of every run, kept between keystrokes; only the loader touches it.
    HistorySearchIndex searchIndex_;
    std::jthread loader_;
    // The running re-transcription.
    std::jthread retranscription_;
};

} // namespace quillora
