#pragma once

namespace quillora {

// The built-in tools a prompt lets the AI correction call; all off unless the prompt switches them on.
struct EnabledTools {
    bool googleSearch = false;
    bool askChatGPT = false;
    bool askGemini = false;
    bool findYouTube = false;
    bool openApplication = false;
    bool openURL = false;
    bool runShell = false;
    bool sendKeys = false;
    bool duvozOdida = false;
    bool readFile = false;

    bool operator==(const EnabledTools&) const = default;
    bool any() const {
        return googleSearch || askChatGPT || askGemini || findYouTube || openApplication || openURL || runShell ||
               sendKeys || duvozOdida || readFile;
    }
};

} // namespace quillora
