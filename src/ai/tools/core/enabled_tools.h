#pragma once

#include <string_view>
#include <utility>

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
    // The switch of the tool with exactly this name (case-sensitive); false for any other name.
    bool isEnabled(std::string_view name) const {
        const std::pair<std::string_view, bool> switches[] = {
            {"google_search", googleSearch}, {"ask_chatgpt", askChatGPT},
            {"ask_gemini", askGemini},       {"find_youtube", findYouTube},
            {"open_app", openApplication},   {"open_url", openURL},
            {"run_shell", runShell},         {"send_keys", sendKeys},
            {"smart_paste", duvozOdida},     {"read", readFile}};
        for (const auto& [toolName, on] : switches) {
            if (toolName == name)
                return on;
        }
        return false;
    }
};

} // namespace quillora
