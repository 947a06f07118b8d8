#pragma once

#include "os/clipboard.h"

#include <memory>

namespace quillora::linux {

// An X11 selection (CLIPBOARD, or PRIMARY) through a connection and a thread of its own. Reads ask the owner
// through the server (TARGETS, then the type; INCR for large transfers); writes take the selection and serve it
// from memory on the thread, in chunks through INCR when large, until another client takes it. The change count
// rises on every owner change the server reports (XFixes), so also on our own writes. Stops its thread and
// closes its connection on destruction, also when the server has gone away.
class XcbClipboard final : public Clipboard {
public:
    enum class Selection { clipboard, primary };

    // Throws QuilloraError when there is no X11 display or it lacks XFixes.
    explicit XcbClipboard(Selection selection = Selection::clipboard);
    ~XcbClipboard() override;

    std::optional<std::string> text() override;
    std::optional<std::string> data(std::string_view mimeType) override;
    SessionAvailability availability() override;
    std::vector<std::string> types() override;
    std::int64_t changeCount() override;
    bool write(const ClipboardSnapshot& content) override;
    bool writeText(std::string_view utf8) override;
    std::int64_t servedContentCount() override;
    bool waitForServedContent(std::int64_t count, std::chrono::milliseconds timeout) override;

    // Whether this object owns the selection now.
    bool owning();

    enum class HandOver { notOwning, noManager, saved, refused, timedOut };
    // Before the program ends: while this object owns the selection, asks the clipboard manager (the owner of
    // CLIPBOARD_MANAGER) to keep its contents (the SAVE_TARGETS protocol), serving the manager's reads meanwhile,
    // and waits at most `limit` for its answer.
    HandOver handOverToClipboardManager(std::chrono::milliseconds limit);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quillora::linux
