/*
 * Holds the fixed list of tools offered to models, built once by makeCatalogue and served by
 * allToolSpecs. enabledToolSpecs filters that list with the EnabledTools switches, matching each
 * tool to its switch purely by position, so the push order in makeCatalogue and the order in
 * switchesInCatalogueOrder must stay in step. parametersDefinition and toolDescriptionForModel
 * turn one spec into the JSON Schema and the description text sent with a request.
 */
#include "ai/tools/tool_catalog.h"

namespace quillora {

namespace {

// Each entry gives, in order, the tool name, what it does, when to choose it, its parameter and
// that parameter's description, an optional second parameter and its description, and whether the
// first parameter is required.
std::vector<ToolSpec> makeCatalogue() {
    std::vector<ToolSpec> tools;
    // The "Do not use" clauses steer the model between web search, video search, chatbot
    // questions, URLs and shortcuts.
    tools.push_back({
        "google_search",
        "Use when the user wants to search the web with Google for general information, current facts, websites, "
        "documentation, products, or troubleshooting. Opens a Google search results page in the default browser.",
        "Choose for general web search requests such as \"search Google for ...\", \"look up ...\", or \"find "
        "information about ...\". Do not use for YouTube/video searches, explicit URLs, ChatGPT questions, or "
        "keyboard shortcuts.",
        "query",
        "Search terms to send to Google. Use the user's original topic or question without adding a Google URL.",
        std::nullopt,
        std::nullopt,
        true,
    });
    // As with the other query tools, query is a human-text argument, so its value goes through
    // final-output conversion before the tool gets it.
    tools.push_back({
        "ask_chatgpt",
        "Use when the user explicitly wants to ask ChatGPT or open ChatGPT with a prompt. Opens ChatGPT in the "
        "default browser with the question prefilled and auto-submitted.",
        "Choose only when the intent mentions ChatGPT or asks to send/ask a prompt to ChatGPT. The prompt will be "
        "opened with autoSubmit enabled. Do not use for normal web search, YouTube search, opening URLs, or "
        "answering the question yourself.",
        "query",
        "Question or prompt to prefill in ChatGPT. Preserve the user's requested wording as much as possible.",
        std::nullopt,
        std::nullopt,
        true,
    });
    // Its wording mirrors ask_chatgpt with the service name swapped, and it adds ChatGPT questions
    // to its exclusions.
    tools.push_back({
        "ask_gemini",
        "Use when the user explicitly wants to ask Gemini or open Gemini with a prompt. Opens Gemini in the default "
        "browser with the question prefilled and auto-submitted.",
        "Choose only when the intent mentions Gemini or asks to send/ask a prompt to Gemini. The prompt will be "
        "opened with autoSubmit enabled. Do not use for normal web search, YouTube search, ChatGPT questions, "
        "opening URLs, or answering the question yourself.",
        "query",
        "Question or prompt to prefill in Gemini. Preserve the user's requested wording as much as possible.",
        std::nullopt,
        std::nullopt,
        true,
    });
    // Fourth in the list, so it pairs with the findYouTube switch; its guidance claims any mention
    // of videos, which google_search disclaims.
    tools.push_back({
        "find_youtube",
        "Use when the user wants to find or search YouTube videos, channels, tutorials, music, reviews, or other "
        "video content. Opens YouTube search results in the default browser.",
        "Choose for requests that mention YouTube, videos, tutorials, clips, channels, songs, or watching something. "
        "Do not use for general Google search, ChatGPT, explicit URLs, or keyboard shortcuts.",
        "query",
        "Video search terms to send to YouTube. Use the topic the user wants to watch or find.",
        std::nullopt,
        std::nullopt,
        true,
    });
    // The app argument is human text, so the spoken name is converted like the final output before
    // the host opens it.
    tools.push_back({
        "open_app",
        "Use when the user wants to open or launch an existing desktop application by name. Opens the application "
        "with the system open command.",
        "Choose for requests such as \"open Firefox\", \"launch Files\", or \"開啟終端機\". Use the application name "
        "only. Do not use for URLs, websites, searches, or keyboard shortcuts.",
        "app",
        "Existing desktop application name to open, such as Firefox, Files, Terminal, Visual Studio Code, or "
        "Slack.",
        std::nullopt,
        std::nullopt,
        true,
    });
    // url is not a human-text argument, so the model's URL reaches the tool untouched by
    // replacement rules or script conversion.
    tools.push_back({
        "open_url",
        "Use when the user provides an explicit absolute URL and wants it opened in the system default browser.",
        "Choose only when the user's text includes a concrete URL such as https://example.com/docs or asks to open "
        "a specific URL. Do not invent URLs for vague website lookups.",
        "url",
        "Absolute URL to open, including scheme such as https:// or http://.",
        std::nullopt,
        std::nullopt,
        true,
    });
    // The only entry with a second parameter and with the required flag false: exactly one of
    // script or script_path must be given, so the schema can require neither; neither is a
    // human-text argument, so both reach the tool exactly as written.
    tools.push_back({
        "run_shell",
        "Use when the user explicitly asks to run a shell command, inline script, or script file path on the local "
        "computer. It runs in the user's shell as a non-login shell, so profile files such as ~/.profile are not "
        "read; variables named QUILLORA_* or holding API keys are removed from its environment; and every process "
        "it starts, in the background or in a session of its own, is ended when it finishes.",
        "Choose only for explicit requests to execute a local shell command or script. Provide exactly one of "
        "`script` for inline shell code or `script_path` for an existing script file. Do not use for opening apps, "
        "URLs, searches, or keyboard shortcuts.",
        "script",
        "Inline shell script or command to execute. Use this only when the user provided the script content or "
        "command text.",
        std::string("script_path"),
        std::string("Existing local script file path to execute. Use this instead of `script` when the user "
                    "provides a path."),
        false,
    });
    // keys is left unconverted, so a chord such as Ctrl+Shift+V reaches the tool as the model
    // wrote it.
    tools.push_back({
        "send_keys",
        "Use only for supported keyboard shortcuts or control/navigation keys in the current foreground application. "
        "It cannot type ordinary text.",
        "Choose for shortcut/control commands like copy, paste, save, undo, redo, select all, switch windows, press "
        "Enter/Escape, arrow keys, function keys, or explicit shortcuts such as Ctrl+C, Ctrl+V, "
        "Ctrl+Shift+V, Control+Tab, or Ctrl+A. Do not use for typing or pasting words, sentences, URLs, or any "
        "normal dictated text.",
        "keys",
        "Supported shortcut/control key chord or comma-separated sequence, such as Ctrl+C, Ctrl+V, "
        "Ctrl+Shift+V, Control+Tab, Enter, Escape, Up, Down, F5, or Ctrl+A, Ctrl+C. Bare printable keys "
        "like A, 1, Space, or punctuation are not allowed.",
        std::nullopt,
        std::nullopt,
        true,
    });
    // Ninth in the list, so the duvozOdida switch turns it on; its text argument is one the
    // final-output conversion rewrites, so pasted words get the same conversion as ordinary
    // output.
    tools.push_back({
        "smart_paste",
        "Use to insert provided or transformed text into the current foreground application through Quillora "
        "DuvozOdida, which pastes via pasteboard or falls back to simulated keyboard text input.",
        "Choose when the user asks to input, type, paste, fill, or enter specific text into the current app through "
        "a tool call. Do not use for a bare paste shortcut with no text payload, other non-text shortcuts, or app "
        "control.",
        "text",
        "The exact text to insert into the current foreground application using Quillora DuvozOdida.",
        std::nullopt,
        std::nullopt,
        true,
    });
    // Last, matching the readFile switch; path stays unconverted, so a file reference reaches the
    // tool exactly as written.
    tools.push_back({
        "read",
        "Use to read a local text file from this computer and add it as context before answering. Supports explicit "
        "local paths, #file:/path/to/file references, #file:./path references relative to the Quillora config "
        "directory, and Markdown links whose target is a local path or file:// URL; http/https links are not "
        "supported.",
        "Choose when the user's dictation references a local file to use as context, including #file:/path/to/file, "
        "#file:./path relative to the Quillora config directory, Markdown links like [notes](/path/to/file), or "
        "file:// Markdown link targets. Read the file first, then use the returned contents to produce the final "
        "response.",
        "path",
        "Local file path or local file reference to read. Accepts plain absolute paths, #file: paths, Markdown link "
        "targets, and file:// URLs. Do not pass http:// or https:// links.",
        std::nullopt,
        std::nullopt,
        true,
    });
    // Ten entries, one per member of switchesInCatalogueOrder; a tool added here without its
    // switch at the same position there makes enabledToolSpecs read past the switch list or pair
    // tools with the wrong switches.
    return tools;
}

// The switches in catalogue order, so a tool and its switch share an index.
std::vector<bool> switchesInCatalogueOrder(const EnabledTools& t) {
    return {t.googleSearch, t.askChatGPT, t.askGemini, t.findYouTube, t.openApplication,
            t.openURL,      t.runShell,   t.sendKeys,  t.duvozOdida,  t.readFile};
}

} // namespace

const std::vector<ToolSpec>& allToolSpecs() {
    // A function-local static, so the list is built on the first call only, and the language
    // guarantees that build happens once even when several threads make that first call together.
    static const std::vector<ToolSpec> tools = makeCatalogue();
    return tools;
}

std::vector<ToolSpec> enabledToolSpecs(const EnabledTools& enabledTools) {
    const auto& tools = allToolSpecs();
    const auto switches = switchesInCatalogueOrder(enabledTools);
    std::vector<ToolSpec> enabled;
    // Keeps catalogue order and copies each kept spec; for example with only googleSearch and
    // readFile on, the result is google_search then read.
    for (std::size_t i = 0; i < tools.size(); ++i) {
        if (switches[i])
            enabled.push_back(tools[i]);
    }
    return enabled;
}

nlohmann::json parametersDefinition(const ToolSpec& tool) {
    nlohmann::json properties = nlohmann::json::object();
    properties[tool.parameterName] = {{"type", "string"}, {"description", tool.parameterDescription}};
    // The second property appears only when both its name and description are set, and it is never
    // listed as required.
    if (tool.optionalParameterName && tool.optionalParameterDescription) {
        properties[*tool.optionalParameterName] = {{"type", "string"},
                                                   {"description", *tool.optionalParameterDescription}};
    }
    nlohmann::json required = nlohmann::json::array();
    if (tool.requireParameter)
        required.push_back(tool.parameterName);
    // additionalProperties false bars keys beyond the listed ones; for open_url this gives
    // {"type": "object", "additionalProperties": false, "properties": {"url": {"type": "string",
    // ...}}, "required": ["url"]}, and for run_shell "required" is empty.
    return {{"type", "object"}, {"additionalProperties", false}, {"properties", properties}, {"required", required}};
}

std::string toolDescriptionForModel(const ToolSpec& tool) {
    // The two texts joined by one space, for example "...in the default browser. Choose for
    // general web search...".
    return tool.description + " " + tool.selectionGuidance;
}

} // namespace quillora
