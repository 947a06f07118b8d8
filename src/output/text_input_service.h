#pragma once

#include "output/tool_host.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace quillora {

struct InputOptions;

// One key press with modifiers, in the stored key model: a macOS virtual key code and Core Graphics flag bits.
struct KeyChord {
    static constexpr uint64_t kShift = 0x20000;
    static constexpr uint64_t kControl = 0x40000;
    static constexpr uint64_t kOption = 0x80000;
    static constexpr uint64_t kCommand = 0x100000;

    uint16_t keyCode = 0;
    uint64_t flags = 0;

    bool operator==(const KeyChord&) const = default;
};

// Text delivery into the application in front, by the service's input mode.
class TextInputService {
public:
    virtual ~TextInputService() = default;

    // Throws CancellationError before anything is delivered when `stop` is requested; QuilloraError (for the user)
    // when the clipboard cannot be backed up or written. In smart-paste mode a restore may still be pending.
    virtual void injectText(const std::string& text, std::stop_token stop) = 0;
    // Returns once the restore of this service's last smart paste has completed (at once when there was none);
    // throws its verification failure, or CancellationError when stopped.
    virtual void waitForPendingInjection(std::stop_token stop) = 0;
    // One streaming edit: delete characters (grapheme clusters) from the end of what was delivered, then insert.
    virtual void reconcileStreamingText(int deleteCharacters, const std::string& insertText,
                                        const std::string& fullText) = 0;
    virtual void sendKeys(const std::string& keys) = 0;
};

// Both interfaces in one: the coordinator holds one per run and hands it to the correction as its tool host.
class SystemToolService : public TextInputService, public ToolHost {
public:
    using TextInputService::sendKeys;
};

// Installed by the application: builds a run's service from its input options.
using SystemToolServiceFactory = std::function<std::unique_ptr<SystemToolService>(const InputOptions&)>;

} // namespace quillora
