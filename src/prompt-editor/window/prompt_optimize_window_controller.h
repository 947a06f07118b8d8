#pragma once

#include "prompt-editor/form/prompt_body_optimization.h"

#include <QColor>
#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

class QFrame;
class QLabel;
class QPushButton;
class QTextEdit;
class QToolButton;

namespace quillora {

class DarkActionButton;
class DesktopLauncher;

// The dialog that has the prompt body rewritten: the user types a direction, then lets the draft's AI correction
// model rewrite the body, or opens the same task in a web chat. It knows nothing of prompts: the editor hands it
// the rewrite and the web-chat text. Application-modal above its parent while it runs; GUI thread only.
class PromptOptimizeWindowController final : public QDialog {
    Q_OBJECT
public:
    // The network part of a rewrite, run on a worker thread; gives the new body or throws.
    using Rewrite = std::function<std::string(std::stop_token)>;
    // Called on the GUI thread with the trimmed direction; gives the rewrite to run, or throws (CancellationError
    // when the user was sent to enter a key).
    using Optimize = std::function<Rewrite(const std::string& direction)>;
    // The task as one text for a web chat, from the trimmed direction.
    using ChatGPTPrompt = std::function<std::string(const std::string& direction)>;

    PromptOptimizeWindowController(Optimize optimize, ChatGPTPrompt chatGPTPrompt,
                                   std::shared_ptr<DesktopLauncher> launcher, QWidget* parent = nullptr);
    ~PromptOptimizeWindowController() override;

    // Shows the dialog and returns at once; `done` gets the accepted rewrite, or none, when the dialog has ended.
    void requestOptimizedPrompt(std::function<void(std::optional<std::string>)> done);

    void startOptimization();
    // Ends the dialog without a result; a running rewrite is cancelled and its answer ignored.
    void cancel();
    void openExternalPromptOptimizer(ExternalPromptOptimizer service);
    // The split button's menu: 1 the first web chat, 2 the second; other tags do nothing.
    void handleExternalOptimizerMenuSelection(int tag);
    bool isOptimizing() const { return isOptimizing_; }

    // Fits the dialog to its content at the width its screen allows, centred when asked.
    void sizeWindowToFitContent(bool centre);

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setOptimizing(bool optimizing);
    void setStatus(const std::string& text, const QColor& colour);
    void showStatusText();
    // Beeps, says a direction is needed and focuses its editor; none for a blank direction.
    std::optional<std::string> directionOrAsk();
    void optimizationFinished(std::optional<std::string> result, std::exception_ptr failure);
    void endModal();

    Optimize optimize_;
    ChatGPTPrompt chatGPTPrompt_;
    std::shared_ptr<DesktopLauncher> launcher_;
    std::function<void(std::optional<std::string>)> done_;

    QTextEdit* directionTextView_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* detailLabel_ = nullptr;
    DarkActionButton* cancelButton_ = nullptr;
    DarkActionButton* optimizeButton_ = nullptr;
    QFrame* externalOptimizerButtonContainer_ = nullptr;
    QPushButton* chatGPTOptimizeButton_ = nullptr;
    QFrame* externalOptimizerMenuDivider_ = nullptr;
    QToolButton* externalOptimizerMenuButton_ = nullptr;

    QString statusText_; // the status in one line, before it is cut to the label's width
    std::optional<std::string> optimizedPrompt_;
    bool modalEnded_ = false;
    bool isOptimizing_ = false;
    std::uint64_t run_ = 0; // the current rewrite; an answer of another is ignored
    std::jthread optimizeTask_;
};

} // namespace quillora
