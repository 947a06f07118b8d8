#pragma once

#include "os/key_chord.h"
#include "output/tool_host.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace quillora {

struct InputOptions;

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
    // Returns once the application in front has fetched the text of this service's last paste (bounded), so a key
    // that follows it cannot overtake the text; at once when there is nothing to wait for.
    virtual void waitForPasteDelivered(std::stop_token stop) { (void)stop; }
};

// Both interfaces in one: the coordinator holds one per run and hands it to the correction as its tool host.
class SystemToolService : public TextInputService, public ToolHost {
public:
    using TextInputService::sendKeys;
};

// Installed by the application: builds a run's service from its input options.
using SystemToolServiceFactory = std::function<std::unique_ptr<SystemToolService>(const InputOptions&)>;

} // namespace quillora
