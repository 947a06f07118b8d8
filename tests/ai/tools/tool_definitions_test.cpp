/*
 * Tests cover the tool catalogue and what it sends to the model: the three definition styles, the
 * EnabledTools switches and the system-prompt section about tools. One tool spec is rendered as a
 * Chat Completions function, as a flattened Responses tool, and as a Gemini declaration without
 * additionalProperties. The tests also tie each EnabledTools member to the tool at the same
 * position in allToolSpecs. They check the prompt wording for each setting of the final-output
 * flag.
 */
#include "ai/tools/tool_definitions.h"
#include "ai/tools/tool_catalog.h"
#include "ai/tools/tool_system_prompt.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(ToolDefinitions, NoToolEnabledGivesEmptyListsInEveryStyle) {
    // A default-constructed EnabledTools has every switch off.
    const EnabledTools none;
    EXPECT_TRUE(chatToolDefinitions(none).empty());
    EXPECT_TRUE(responsesToolDefinitions(none).empty());
    EXPECT_TRUE(geminiFunctionDeclarations(none).empty());
}

TEST(ToolDefinitions, RunShellOffersTwoOptionalParameters) {
    EnabledTools tools;
    tools.runShell = true;
    const auto chat = chatToolDefinitions(tools);
    ASSERT_EQ(chat.size(), 1u);
    const auto& parameters = chat[0]["function"]["parameters"];
    EXPECT_EQ(parameters["type"], "object");
    // Parameter objects forbid unknown keys in the Chat style.
    EXPECT_EQ(parameters["additionalProperties"], false);
    // Neither script nor script_path is required, so the required list is empty.
    EXPECT_EQ(parameters["required"], nlohmann::json::array());
    EXPECT_EQ(parameters["properties"]["script"]["type"], "string");
    EXPECT_EQ(parameters["properties"]["script_path"]["description"],
              "Existing local script file path to execute. Use this instead of `script` when the user provides a "
              "path.");
    EXPECT_EQ(parameters["properties"].size(), 2u);
}

TEST(ToolDefinitions, ThreeStylesCarryTheSameToolInTheirOwnShape) {
    EnabledTools tools;
    tools.googleSearch = true;
    tools.readFile = true;
    const auto chat = chatToolDefinitions(tools);
    const auto responses = responsesToolDefinitions(tools);
    const auto gemini = geminiFunctionDeclarations(tools);
    ASSERT_EQ(chat.size(), 2u);
    ASSERT_EQ(responses.size(), 2u);
    ASSERT_EQ(gemini.size(), 2u);

    const std::string searchDescription =
        "Use when the user wants to search the web with Google for general information, current facts, websites, "
        "documentation, products, or troubleshooting. Opens a Google search results page in the default browser. "
        "Choose for general web search requests such as \"search Google for ...\", \"look up ...\", or \"find "
        "information about ...\". Do not use for YouTube/video searches, explicit URLs, ChatGPT questions, or "
        "keyboard shortcuts.";
    // With google_search and read both on, search comes first, matching the catalogue order.
    EXPECT_EQ(chat[0], (nlohmann::json{
                           {"type", "function"},
                           {"function",
                            {{"name", "google_search"},
                             {"description", searchDescription},
                             {"parameters",
                              {{"type", "object"},
                               {"additionalProperties", false},
                               {"properties",
                                {{"query",
                                  {{"type", "string"},
                                   {"description", "Search terms to send to Google. Use the user's original topic or "
                                                   "question without adding a Google URL."}}}}},
                               {"required", {"query"}}}}}}}));
    EXPECT_EQ(chat[1]["function"]["name"], "read");

    // The Responses form is the Chat function object with its type moved up beside name and
    // parameters.
    nlohmann::json flat = chat[0]["function"];
    flat["type"] = "function";
    EXPECT_EQ(responses[0], flat);

    // The Gemini form is the same function object minus additionalProperties, which is left out
    // for every tool.
    nlohmann::json declaration = chat[0]["function"];
    declaration["parameters"].erase("additionalProperties");
    EXPECT_EQ(gemini[0], declaration);
    EXPECT_FALSE(gemini[1]["parameters"].contains("additionalProperties"));
}

TEST(ToolSpecs, SwitchesFollowExactNames) {
    EnabledTools tools;
    tools.readFile = true;
    tools.duvozOdida = true;
    // With duvozOdida set, the tool named smart_paste counts as enabled.
    EXPECT_TRUE(tools.isEnabled("read"));
    EXPECT_TRUE(tools.isEnabled("smart_paste"));
    // Names must match exactly: a case change or a trailing space does not enable a tool.
    EXPECT_FALSE(tools.isEnabled("Read"));
    EXPECT_FALSE(tools.isEnabled("read "));
    EXPECT_FALSE(tools.isEnabled("google_search"));
    EXPECT_FALSE(tools.isEnabled("unknown"));

    // Aggregate initialization sets the ten switches in member order, here all on.
    EnabledTools all{true, true, true, true, true, true, true, true, true, true};
    std::vector<std::string> names;
    for (const auto& tool : enabledToolSpecs(all))
        names.push_back(tool.name);
    EXPECT_EQ(names, (std::vector<std::string>{"google_search", "ask_chatgpt", "ask_gemini", "find_youtube", "open_app",
                                               "open_url", "run_shell", "send_keys", "smart_paste", "read"}));
}

TEST(ToolSpecs, OpenAppAndSendKeysSpeakOfTheLinuxDesktop) {
    // The open_app and send_keys descriptions and parameter text must not mention the listed
    // macOS-only words.
    for (const auto& tool : allToolSpecs()) {
        if (tool.name != "open_app" && tool.name != "send_keys")
            continue;
        SCOPED_TRACE(tool.name);
        const std::string text = toolDescriptionForModel(tool) + "\n" + tool.parameterDescription;
        for (const char* macOnly : {"macOS", "Safari", "Command+", "Notes"})
            EXPECT_EQ(text.find(macOnly), std::string::npos) << macOnly;
    }
    // Index 4 is open_app and index 7 is send_keys in the catalogue order listed above.
    const auto& openApp = allToolSpecs()[4];
    EXPECT_EQ(openApp.parameterDescription, "Existing desktop application name to open, such as Firefox, Files, "
                                            "Terminal, Visual Studio Code, or Slack.");
    EXPECT_NE(allToolSpecs()[7].selectionGuidance.find("Ctrl+C, Ctrl+V, Ctrl+Shift+V, Control+Tab, or Ctrl+A."),
              std::string::npos);
}

TEST(ToolSpecs, EachSwitchGovernsTheToolOfItsPosition) {
    // Member pointers in catalogue order, so switch i must enable exactly tool i.
    constexpr bool EnabledTools::*kSwitches[] = {
        &EnabledTools::googleSearch,    &EnabledTools::askChatGPT, &EnabledTools::askGemini, &EnabledTools::findYouTube,
        &EnabledTools::openApplication, &EnabledTools::openURL,    &EnabledTools::runShell,  &EnabledTools::sendKeys,
        &EnabledTools::duvozOdida,      &EnabledTools::readFile};
    const auto& tools = allToolSpecs();
    // The switch count and the tool count must match for the positional pairing to hold.
    ASSERT_EQ(tools.size(), std::size(kSwitches));
    for (std::size_t i = 0; i < tools.size(); ++i) {
        SCOPED_TRACE(tools[i].name);
        EnabledTools one;
        one.*kSwitches[i] = true;
        for (const auto& tool : tools)
            EXPECT_EQ(one.isEnabled(tool.name), tool.name == tools[i].name);
        ASSERT_EQ(chatToolDefinitions(one).size(), 1u);
        // Each single switch yields one Chat definition, named after its tool.
        EXPECT_EQ(chatToolDefinitions(one)[0]["function"]["name"], tools[i].name);
    }
}

TEST(ToolSystemPrompt, SectionPerFinalOutputSwitch) {
    EnabledTools tools;
    tools.openURL = true;
    // The prompt is trimmed at both ends before the tools heading is appended.
    const std::string decision =
        "First decide whether the transcribed user intent is an action command or ordinary dictated text. If it is an "
        "action command that matches an enabled tool, call the most specific matching tool instead of rewriting the "
        "command as text.";
    const std::string continueLine =
        "Only call the tools provided with this request. If no enabled tool clearly matches the intent, continue "
        "returning only the transformed text.";
    struct Case {
        std::optional<bool> allow;
        std::string want;
    };
    // No flag and true each keep text output allowed, with different advice about
    // acknowledgements; false forbids foreground text and asks for an empty response when no tool
    // matches.
    const Case cases[] = {
        {std::nullopt, "Prompt\n\n### Enabled External Tools\n" + decision +
                           "\nIf you call one or more tools successfully, return no acknowledgement text for insertion "
                           "into the foreground app.\n" +
                           continueLine},
        {true, "Prompt\n\n### Enabled External Tools\n" + decision +
                   "\nIf a prompt-enabled tool returns useful results, you may continue the tool loop, reason over "
                   "those results, and then return only the final text when that text still needs to be inserted. For "
                   "tools that already completed the user's request directly, do not add acknowledgement text.\n" +
                   continueLine},
        {false, "Prompt\n\n### Enabled External Tools\n" + decision +
                    "\nThis prompt disables final foreground text output entirely, so successful tool calls must "
                    "return no acknowledgement text for insertion into the foreground app.\nOnly call the tools "
                    "provided with this request. If no enabled tool clearly matches the intent, return an empty "
                    "response instead of transformed text."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.allow ? (*c.allow ? "true" : "false") : "absent");
        EXPECT_EQ(appendToolSystemPrompt("  Prompt\n", tools, c.allow), c.want);
    }
}

TEST(ToolSystemPrompt, WithoutToolsOnlyTheFinalOutputPolicyIsAdded) {
    const EnabledTools none;
    // Without tools, no flag and true return the prompt untouched, not even trimmed.
    EXPECT_EQ(appendToolSystemPrompt("  Prompt\n", none, std::nullopt), "  Prompt\n");
    EXPECT_EQ(appendToolSystemPrompt("  Prompt\n", none, true), "  Prompt\n");
    // False alone adds a final-output policy section, after trimming the prompt.
    EXPECT_EQ(appendToolSystemPrompt("  Prompt\n", none, false),
              "Prompt\n\n### Final Output Policy\nThis prompt disables final foreground text output. Return an empty "
              "response instead of transformed text or acknowledgements.");

    EnabledTools tools;
    tools.sendKeys = true;
    // An empty prompt still gets the two blank-line separator before the heading.
    EXPECT_TRUE(appendToolSystemPrompt("", tools, std::nullopt).starts_with("\n\n### Enabled External Tools\n"));
}

} // namespace
} // namespace quillora
