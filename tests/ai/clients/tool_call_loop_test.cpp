#include "ai/clients/application_resolution_fallback.h"
#include "ai/tools/application_name_resolution.h"
#include "correction_test_support.h"
#include "credentials/core/api_key_mask.h"

#include "util/cancellation.h"

namespace quillora {
namespace {

using nlohmann::json;
using test::chatCall;
using test::chatTextReply;
using test::chatToolReply;

class ToolCallLoop : public test::CorrectionFixture {
protected:
    PromptCorrectionInput toolInput(std::int64_t limit = 10, bool allowToolFinalOutput = false) const {
        auto config = configFor("https://api.openai.com/v1", "gpt-4.1-mini");
        config.aiPrompt.toolCallLoopLimit = limit;
        auto input = inputFor(config);
        input.enabledTools.googleSearch = true;
        input.enabledTools.readFile = true;
        input.enabledTools.sendKeys = true;
        input.enabledTools.duvozOdida = true;
        input.enabledTools.openApplication = true;
        input.allowToolFinalOutput = allowToolFinalOutput;
        return input;
    }
};

TEST_F(ToolCallLoop, ResultsGoBackToTheModelUntilItAnswers) {
    tools_.answer("google_search", "Opened Google search for: weather");
    const json call = chatCall("call_a", "google_search", {{"query", "weather"}});
    peer_.replyOnce(200, chatToolReply({call})).thenReply(200, chatTextReply(" It is sunny. "));

    EXPECT_EQ(correct(toolInput()), (PromptCorrectionResult{"It is sunny.", true}));

    ASSERT_EQ(tools_.received.size(), 1u);
    EXPECT_EQ(tools_.received[0].call.arguments, (json{{"query", "weather"}}));
    const auto bodies = sentBodies();
    ASSERT_EQ(bodies.size(), 2u);
    json expected = bodies[0];
    expected["messages"].push_back({{"role", "assistant"}, {"content", nullptr}, {"tool_calls", {call}}});
    expected["messages"].push_back({{"role", "tool"},
                                    {"tool_call_id", "call_a"},
                                    {"name", "google_search"},
                                    {"content", "Opened Google search for: weather"}});
    EXPECT_EQ(bodies[1], expected);

    EXPECT_EQ(archivedJSON("prompt_correction_loop_02_request.json"), expected);
    EXPECT_EQ(archivedJSON("prompt_correction_request.json"), bodies[0]);
    EXPECT_EQ(archived("prompt_correction_loop_02_response_body.json"), chatTextReply(" It is sunny. "));
    EXPECT_EQ(archivedJSON("prompt_correction_loop_01_tool_calls.json"),
              json::array({{{"id", "call_a"}, {"name", "google_search"}, {"arguments", {{"query", "weather"}}}, {"raw", call}}}));
    EXPECT_EQ(archivedJSON("prompt_correction_tool_results.json"),
              json::array({{{"name", "google_search"}, {"output", "Opened Google search for: weather"}}}));
    const json trace = archivedJSON("prompt_correction_tool_trace.json");
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0]["status"], "succeeded");
    EXPECT_EQ(trace[0]["iteration"], 1);
    EXPECT_EQ(trace[0]["callIndex"], 1);

    const std::string lines = log();
    EXPECT_NE(lines.find("Prompt correction executed tool calls. iteration=1, count=1"), std::string::npos);
    EXPECT_NE(lines.find("Prompt correction tool policy evaluated. iteration=1, allowToolFinalOutput=false, "
                         "suppressForegroundInjection=true, stopToolLoop=false"),
              std::string::npos);
    EXPECT_NE(lines.find("Prompt correction completed after side-effect tool calls; retaining prompt correction text "
                         "in the archive while suppressing foreground text injection."),
              std::string::npos);
}

TEST_F(ToolCallLoop, ResponsesAndGeminiTurnsCarryTheResults) {
    tools_.answer("read", "File path: /tmp/a");
    peer_.replyOnce(200, R"({"output":[{"type":"function_call","call_id":"fc_1","name":"read","arguments":"{\"path\":\"/tmp/a\"}"}]})")
        .thenReply(200, R"({"output_text":"summary"})")
        .thenReply(200, R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"read","args":{"path":"/tmp/a"}}}]}}]})")
        .thenReply(200, R"({"candidates":[{"content":{"parts":[{"text":"gemini summary"}]}}]})");

    auto responses = toolInput();
    responses.config.aiPrompt.model = "gpt-5";
    EXPECT_EQ(correct(responses), (PromptCorrectionResult{"summary", false}));
    auto gemini = toolInput();
    gemini.config.aiPrompt.apiBase = "https://generativelanguage.googleapis.com/v1beta";
    gemini.config.aiPrompt.model = "gemini-2.5-flash";
    EXPECT_EQ(correct(gemini), (PromptCorrectionResult{"gemini summary", false}));

    const auto bodies = sentBodies();
    ASSERT_EQ(bodies.size(), 4u);
    const json& responsesInput = bodies[1]["input"];
    ASSERT_EQ(responsesInput.size(), 3u);
    EXPECT_EQ(responsesInput[1]["call_id"], "fc_1");
    EXPECT_EQ(responsesInput[2], (json{{"type", "function_call_output"}, {"call_id", "fc_1"}, {"output", "File path: /tmp/a"}}));
    const json& contents = bodies[3]["contents"];
    ASSERT_EQ(contents.size(), 3u);
    EXPECT_EQ(contents[1], json::parse(R"({"role":"model","parts":[{"functionCall":{"name":"read","args":{"path":"/tmp/a"}}}]})"));
    EXPECT_EQ(contents[2], json::parse(R"({"role":"user","parts":[{"functionResponse":{"name":"read","response":{"output":"File path: /tmp/a"}}}]})"));
}

TEST_F(ToolCallLoop, LimitStopsAfterTheToolsOfTheLastAllowedIteration) {
    tools_.on("google_search",
              [](const ToolCall& call) { return "searched " + call.arguments["query"].get<std::string>(); });
    peer_.replyOnce(200, chatToolReply({chatCall("c1", "google_search", {{"query", "one"}})}))
        .thenReply(200, chatToolReply({chatCall("c2", "google_search", {{"query", "two"}})}))
        .thenReply(200, chatTextReply("never asked"));

    EXPECT_EQ(correct(toolInput(2, true)), (PromptCorrectionResult{"", false}));

    EXPECT_EQ(peer_.requests().size(), 2u);
    ASSERT_EQ(tools_.received.size(), 2u);
    EXPECT_EQ(tools_.received[1].call.arguments["query"], "two");
    EXPECT_TRUE(archivedFiles().count("prompt_correction_loop_02_tool_results.json"));
    EXPECT_FALSE(archivedFiles().count("prompt_correction_loop_03_request.json"));
    EXPECT_EQ(archivedJSON("prompt_correction_tool_trace.json").size(), 2u);
    // The run's tool results stay those of the first iteration; each iteration keeps its own file.
    EXPECT_EQ(archivedJSON("prompt_correction_tool_results.json"),
              json::array({{{"name", "google_search"}, {"output", "searched one"}}}));
    EXPECT_EQ(archivedJSON("prompt_correction_loop_02_tool_results.json"),
              json::array({{{"name", "google_search"}, {"output", "searched two"}}}));
    EXPECT_NE(log().find("Prompt correction tool loop limit reached. limit=2"), std::string::npos);
}

TEST_F(ToolCallLoop, LimitOfOneStillRunsTheFirstTools) {
    tools_.answer("read", "contents");
    peer_.replyOnce(200, chatToolReply({chatCall("c1", "read", {{"path", "/tmp/x"}})}));
    EXPECT_EQ(correct(toolInput(1)), (PromptCorrectionResult{"", false}));
    EXPECT_EQ(peer_.requests().size(), 1u);
    EXPECT_EQ(tools_.received.size(), 1u);
    EXPECT_NE(log().find("Prompt correction tool loop limit reached. limit=1"), std::string::npos);
}

TEST_F(ToolCallLoop, TenthIterationFilesCarryTen) {
    tools_.answer("read", "contents");
    for (int i = 0; i < 10; ++i) peer_.replyOnce(200, chatToolReply({chatCall("c", "read", {{"path", "/tmp/x"}})}));
    EXPECT_EQ(correct(toolInput(10)), (PromptCorrectionResult{"", false}));
    EXPECT_EQ(peer_.requests().size(), 10u);
    EXPECT_TRUE(archivedFiles().count("prompt_correction_loop_10_request.json"));
    EXPECT_TRUE(archivedFiles().count("prompt_correction_loop_10_tool_calls.json"));
    EXPECT_EQ(archivedJSON("prompt_correction_tool_trace.json").size(), 10u);
}

TEST_F(ToolCallLoop, TerminalToolsEndTheCorrection) {
    tools_.answer("smart_paste", "Smart pasted text.");
    tools_.answer("send_keys", "Sent keys");
    peer_.replyOnce(200, chatToolReply({chatCall("c1", "smart_paste", {{"text", "hi"}})}))
        .thenReply(200, chatToolReply({chatCall("c1", "send_keys", {{"keys", "Ctrl+Shift+Period"}})}))
        .thenReply(200, chatToolReply({chatCall("c2", "send_keys", {{"keys", "Command+C"}})}));

    EXPECT_EQ(correct(toolInput(10, true)), (PromptCorrectionResult{"", true}));
    EXPECT_EQ(peer_.requests().size(), 1u);
    EXPECT_NE(log().find("Prompt correction completed with terminal tool calls; suppressing final foreground text "
                         "injection."),
              std::string::npos);

    // The agent-open chord keeps the loop going; ordinary keys end it.
    EXPECT_EQ(correct(toolInput(10, true)), (PromptCorrectionResult{"", true}));
    EXPECT_EQ(peer_.requests().size(), 3u);
}

TEST_F(ToolCallLoop, SuppressionFromAnEarlierIterationSticks) {
    tools_.answer("google_search", "searched");
    tools_.answer("read", "contents");
    peer_.replyOnce(200, chatToolReply({chatCall("c1", "google_search", {{"query", "x"}})}))
        .thenReply(200, chatToolReply({chatCall("c2", "read", {{"path", "/x"}})}))
        .thenReply(200, chatTextReply("final"));
    EXPECT_EQ(correct(toolInput(10, false)), (PromptCorrectionResult{"final", true}));

    peer_.replyOnce(200, chatToolReply({chatCall("c2", "read", {{"path", "/x"}})})).thenReply(200, chatTextReply("read only"));
    EXPECT_EQ(correct(toolInput(10, false)), (PromptCorrectionResult{"read only", false}));
}

TEST_F(ToolCallLoop, TextBesideToolCallsIsNotTheAnswer) {
    tools_.answer("read", "contents");
    peer_.replyOnce(200, json{{"choices",
                               {{{"message",
                                  {{"content", "Let me read that."},
                                   {"tool_calls", {chatCall("c1", "read", {{"path", "/x"}})}}}}}}}}
                             .dump());
    EXPECT_EQ(correct(toolInput(1, true)), (PromptCorrectionResult{"", false}));
    EXPECT_EQ(tools_.received.size(), 1u);
}

TEST_F(ToolCallLoop, EmptyFinalTextAfterToolsIsKept) {
    tools_.answer("google_search", "searched");
    peer_.replyOnce(200, chatToolReply({chatCall("c1", "google_search", {{"query", "x"}})}))
        .thenReply(200, chatTextReply(nullptr));
    EXPECT_EQ(correct(toolInput(10, true)), (PromptCorrectionResult{"", false}));
}

TEST_F(ToolCallLoop, FailingToolEndsTheCorrectionWithItsError) {
    tools_.fail("read", "read failed to access file '/nope'");
    tools_.answer("google_search", "searched");
    peer_.replyOnce(200, chatToolReply({chatCall("c1", "read", {{"path", "/nope"}}),
                                        chatCall("c2", "google_search", {{"query", "x"}})}));
    try {
        correct(toolInput());
        FAIL() << "no error";
    } catch (const QuilloraError& error) {
        EXPECT_EQ(error.message(), "read failed to access file '/nope'");
    }
    EXPECT_EQ(tools_.received.size(), 1u);
    const json trace = archivedJSON("prompt_correction_tool_trace.json");
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0]["status"], "failed");
    EXPECT_EQ(trace[0]["error"], "read failed to access file '/nope'");
    EXPECT_FALSE(trace[0].contains("output"));
    EXPECT_FALSE(archivedFiles().count("prompt_correction_loop_01_tool_results.json"));
    EXPECT_EQ(log().find("Prompt correction executed tool calls."), std::string::npos);
}

TEST_F(ToolCallLoop, MalformedToolCallFailsBeforeAnyToolRuns) {
    peer_.replyOnce(200, R"({"choices":[{"message":{"tool_calls":[{"id":"c1","function":{"name":" "}}]}}]})");
    EXPECT_THROW(correct(toolInput()), QuilloraError);
    EXPECT_TRUE(tools_.received.empty());
}

// A reply or tool arguments nested far past any real document fail as malformed before anything is built
// from them: no crash from recursive copies, no tool run, nothing but the raw reply in the archive.
TEST_F(ToolCallLoop, DeeplyNestedRepliesFailAsMalformed) {
    const auto deep = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const auto replyWithArguments = [](const std::string& arguments, bool asText) {
        const std::string value = asText ? nlohmann::json(arguments).dump() : arguments;
        return R"({"choices":[{"message":{"tool_calls":[{"id":"c1","type":"function","function":{"name":"read",)"
               R"("arguments":)" +
               value + "}}]}}]}";
    };
    struct Case {
        const char* what;
        std::string reply;
    };
    const Case cases[] = {
        {"arguments nested 30,000 levels in the reply", replyWithArguments("{\"a\":" + deep(30'000) + "}", false)},
        {"arguments nested 5,000 levels in the reply", replyWithArguments("{\"a\":" + deep(5'000) + "}", false)},
        {"argument text nested 30,000 levels", replyWithArguments("{\"a\":" + deep(30'000) + "}", true)},
        {"a reply nested 100,000 levels", deep(100'000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(archiveFolder());
        peer_.replyOnce(200, c.reply);
        EXPECT_THROW(correct(toolInput()), nlohmann::json::parse_error);
        EXPECT_TRUE(tools_.received.empty());
        std::uintmax_t archivedBytes = 0;
        if (std::filesystem::exists(archiveFolder())) {
            for (const auto& file : std::filesystem::directory_iterator(archiveFolder())) {
                archivedBytes += file.file_size();
            }
        }
        EXPECT_LT(archivedBytes, 3 * c.reply.size() + 100'000);
    }
}

// A reply within the nesting a parser takes, repeated every turn: indented, each turn's files would take hundreds
// of megabytes. The run's archive stays within its bound.
TEST_F(ToolCallLoop, ANestedReplyRepeatedEachTurnKeepsTheArchiveWithinItsBound) {
    std::string nested = "\"leaf\"";
    for (int depth = 0; depth < 500; ++depth)
        nested = R"({"level":)" + nested + R"(,"padding":"0123456789"})";
    std::string calls;
    for (const char* id : {"c1", "c2", "c3"}) {
        calls += std::string(calls.empty() ? "" : ",") + R"({"id":")" + id +
                 R"(","type":"function","function":{"name":"read","arguments":{"path":"/x","extra":)" + nested + "}}}";
    }
    const std::string reply = R"({"choices":[{"message":{"tool_calls":[)" + calls + "]}}]}";
    tools_.answer("read", "contents");
    peer_.otherwise(test::FakeReply(200, reply));
    (void)correct(toolInput(10));
    std::uintmax_t archivedBytes = 0;
    for (const auto& file : std::filesystem::directory_iterator(archiveFolder()))
        archivedBytes += file.file_size();
    EXPECT_LE(archivedBytes, RecordingArchiveSession::kMaxRunArchiveBytes);
    EXPECT_GE(tools_.received.size(), 30u);
    EXPECT_NE(log().find("Recording archive file cut to its bound."), std::string::npos); // the bound was needed
    EXPECT_LT(log().size(), 200'000u);
}

TEST_F(ToolCallLoop, OfflineModeIsReadBeforeEveryCall) {
    tools_.on("google_search", [this](const ToolCall&) {
        offline_ = true;
        return std::string("searched");
    });
    tools_.answer("read", "contents");
    peer_.replyOnce(200, chatToolReply({chatCall("c1", "google_search", {{"query", "x"}}),
                                        chatCall("c2", "read", {{"path", "/x"}})}))
        .thenReply(200, chatTextReply("done"));
    correct(toolInput());
    ASSERT_EQ(tools_.received.size(), 2u);
    EXPECT_FALSE(tools_.received[0].offlineMode);
    EXPECT_TRUE(tools_.received[1].offlineMode);
}

TEST_F(ToolCallLoop, ArgumentsAreConvertedForTheToolButArchivedAsSent) {
    auto input = toolInput();
    input.config.outputConversion.enabled = true;
    input.config.outputConversion.chinese = ChineseOutputConversion::traditional;
    tools_.answer("google_search", "searched");
    peer_.replyOnce(200, chatToolReply({chatCall("c1", "google_search", {{"query", "简体中文"}, {"n", 3}})}))
        .thenReply(200, chatTextReply("done"));
    correct(input);
    ASSERT_EQ(tools_.received.size(), 1u);
    EXPECT_EQ(tools_.received[0].call.arguments, (json{{"query", "簡體中文"}, {"n", 3}}));
    EXPECT_EQ(archivedJSON("prompt_correction_tool_trace.json")[0]["call"]["arguments"]["query"], "简体中文");
    EXPECT_EQ(archivedJSON("prompt_correction_loop_01_tool_calls.json")[0]["arguments"]["query"], "简体中文");
}

TEST_F(ToolCallLoop, CancelledWhileAToolRanRecordsTheCallAsFailed) {
    std::stop_source stop;
    tools_.on("google_search", [&](const ToolCall&) {
        stop.request_stop();
        return std::string("searched");
    });
    peer_.replyOnce(200, chatToolReply({chatCall("c1", "google_search", {{"query", "x"}})}));
    EXPECT_THROW(correct(toolInput(), stop.get_token()), CancellationError);
    const json trace = archivedJSON("prompt_correction_tool_trace.json");
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0]["status"], "failed");
    EXPECT_EQ(trace[0]["error"], CancellationError().what());
    EXPECT_EQ(peer_.requests().size(), 1u);
}

// open_app fails by name; the correction's model picks from the catalogue and the entry is opened.
class ApplicationFallback : public ToolCallLoop {
protected:
    void SetUp() override {
        host_.catalogue = {test::catalogueEntry("Visual Studio Code", 1), test::catalogueEntry("Firefox", 2)};
        tools_.fail("open_app", "Unable to find application named 'vscode'");
    }
};

TEST_F(ApplicationFallback, ResolvedApplicationIsOpenedAndTheLoopGoesOn) {
    tools_.answer("read", "contents");
    peer_.replyOnce(200, chatToolReply({chatCall("c1", "open_app", {{"app", " vscode "}}), chatCall("c2", "read", {{"path", "/x"}})}))
        .thenReply(200, chatTextReply("Sure: {\"app\":\"visual studio code\"}"))
        .thenReply(200, chatTextReply("opened"));

    EXPECT_EQ(correct(toolInput(10, true)).text, "opened");
    EXPECT_EQ(host_.opened, (std::vector<std::string>{"/usr/share/applications/Visual Studio Code.desktop"}));
    EXPECT_EQ(tools_.received.size(), 2u);

    const auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].path, "/v1/chat/completions");
    EXPECT_EQ(requests[1].headers.value("Authorization"), "Bearer sk-test-0123456789abcdef");
    const json resolution = json::parse(requests[1].body);
    const std::string systemText = resolution["messages"][0]["content"];
    EXPECT_EQ(systemText.size(), 395u);
    EXPECT_EQ(systemText,
              "You choose the closest installed desktop application for a failed app-open request.\n"
              "Return JSON only, exactly {\"app\":\"Installed App Name\"} or {\"app\":null}.\n"
              "The app value must exactly match one displayName from the installed applications list.\n"
              "Use usageRank, usageScore, lastUsedAt, and launchCount only as tie-breakers between plausible name "
              "matches. Return null if there is no reasonable match.");
    EXPECT_EQ(resolution["messages"][1]["content"],
              "Requested app: vscode\nInstalled applications: "
              R"([{"displayName":"Visual Studio Code","usageRank":1,"usageScore":0.5},)"
              R"({"displayName":"Firefox","usageRank":2,"usageScore":0.5}])");
    EXPECT_EQ(resolution["temperature"], 0.2);
    EXPECT_FALSE(resolution.contains("tools"));
    EXPECT_FALSE(resolution.contains("response_format"));

    const json trace = archivedJSON("prompt_correction_tool_trace.json");
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0]["status"], "succeeded");
    EXPECT_EQ(trace[0]["output"], "Opened application: Visual Studio Code (matched from: vscode)");
    EXPECT_EQ(trace[0]["fallback"]["matchedApp"], "Visual Studio Code");
    EXPECT_EQ(trace[0]["fallback"]["requestedApp"], "vscode");
    EXPECT_EQ(trace[0]["fallback"]["request"], resolution);
    EXPECT_EQ(trace[0]["call"]["arguments"]["app"], " vscode ");
    EXPECT_EQ(archivedJSON("open_application_resolution_loop_01_call_01_request.json"), resolution);
    EXPECT_EQ(archived("open_application_resolution_response_body.json"),
              chatTextReply("Sure: {\"app\":\"visual studio code\"}"));

    // The model learns the fallback's result in place of the failure.
    EXPECT_EQ(json::parse(requests[2].body)["messages"][3]["content"],
              "Opened application: Visual Studio Code (matched from: vscode)");
    // Its request is logged under its own name, apart from the correction's.
    EXPECT_NE(log().find("LLM API response received. operation=open application fallback, attempt=1, status=200"),
              std::string::npos)
        << log();
}

TEST_F(ApplicationFallback, NoMatchEndsTheCorrectionNamingTheRequest) {
    peer_.replyOnce(200, chatToolReply({chatCall("c1", "open_app", {{"app", "Photoshop"}})}))
        .thenReply(200, chatTextReply(R"({"app":null})"));
    try {
        correct(toolInput());
        FAIL() << "no error";
    } catch (const QuilloraError& error) {
        EXPECT_EQ(error.message(), "Unable to open application: Photoshop. No close installed application match was found.");
    }
    EXPECT_TRUE(host_.opened.empty());
    const json trace = archivedJSON("prompt_correction_tool_trace.json");
    EXPECT_EQ(trace[0]["status"], "failed");
    EXPECT_EQ(trace[0]["error"], "Unable to open application: Photoshop. No close installed application match was found.");
}

TEST_F(ApplicationFallback, MissingNameRethrowsTheFirstErrorWithoutARequest) {
    for (const json& arguments : {json::object(), json{{"app", 5}}, json{{"app", "  "}}}) {
        SCOPED_TRACE(arguments.dump());
        peer_.replyOnce(200, chatToolReply({chatCall("c1", "open_app", arguments)}));
        const std::size_t before = peer_.requests().size();
        try {
            correct(toolInput());
            FAIL() << "no error";
        } catch (const QuilloraError& error) {
            EXPECT_EQ(error.message(), "Unable to find application named 'vscode'");
        }
        EXPECT_EQ(peer_.requests().size(), before + 1);
    }
}

TEST_F(ApplicationFallback, RefusedStatusAndEmptyCatalogue) {
    peer_.replyOnce(200, chatToolReply({chatCall("c1", "open_app", {{"app", "code"}})}))
        .thenReply(400, R"({"error":"bad"})");
    try {
        correct(toolInput());
        FAIL() << "no error";
    } catch (const APIHTTPStatusError& error) {
        EXPECT_EQ(error.statusCode(), 400);
        EXPECT_EQ(error.message(), "Open application fallback failed with status 400.\n\nResponse:\n{\"error\":\"bad\"}");
    }

    host_.catalogue.clear();
    peer_.replyOnce(200, chatToolReply({chatCall("c1", "open_app", {{"app", "code"}})}));
    try {
        correct(toolInput());
        FAIL() << "no error";
    } catch (const QuilloraError& error) {
        EXPECT_EQ(error.message(),
                  "Unable to open application: code. No installed applications were found for fallback matching.");
    }
}

// A refusal that echoes the key it was sent: the archived replies and the failed call's trace keep it masked.
TEST_F(ApplicationFallback, AnEchoedKeyStaysMaskedInTheArchive) {
    const std::string key = "sk-test-0123456789abcdef";
    const auto refusal = [](const std::string& shown) {
        return json{{"error", {{"message", "Incorrect API key provided: " + shown}}}}.dump();
    };
    peer_.replyOnce(200, chatToolReply({chatCall("c1", "open_app", {{"app", "code"}})})).thenReply(401, refusal(key));
    EXPECT_THROW(correct(toolInput()), APIHTTPStatusError);
    const std::string masked = maskAPIKey(key);
    for (const auto* name : {"open_application_resolution_response_body.json",
                             "open_application_resolution_loop_01_call_01_response_body.json"}) {
        EXPECT_EQ(archived(name), refusal(masked)) << name;
    }
    const std::string error = archivedJSON("prompt_correction_tool_trace.json")[0]["error"];
    EXPECT_EQ(error, "Open application fallback failed with status 401.\n\nResponse:\n" + refusal(masked));
}

TEST_F(ApplicationFallback, TwoFallbacksInOneIterationKeepNumberedFiles) {
    peer_.replyOnce(200, chatToolReply({chatCall("c1", "open_app", {{"app", "code"}}), chatCall("c2", "open_app", {{"app", "fox"}})}))
        .thenReply(200, chatTextReply(R"({"app":"Visual Studio Code"})"))
        .thenReply(200, chatTextReply(R"({"app":"Firefox"})"))
        .thenReply(200, chatTextReply("both open"));
    EXPECT_EQ(correct(toolInput(10, true)).text, "both open");
    EXPECT_EQ(host_.opened.size(), 2u);
    EXPECT_EQ(archivedJSON("open_application_resolution_loop_01_call_01_request.json")["messages"][1]["content"]
                  .get<std::string>()
                  .substr(0, 20),
              "Requested app: code\n");
    EXPECT_EQ(archived("open_application_resolution_loop_01_call_02_response_body.json"),
              chatTextReply(R"({"app":"Firefox"})"));
    EXPECT_EQ(archivedJSON("open_application_resolution_request.json"),
              archivedJSON("open_application_resolution_loop_01_call_02_request.json"));
}

TEST_F(ApplicationFallback, GeminiAndResponsesBodies) {
    AppConfig gemini = configFor("https://generativelanguage.googleapis.com/v1beta", "gemini-2.5-flash");
    const auto context = applicationResolutionContext(host_.catalogue);
    const json geminiBody =
        buildApplicationResolutionBody(gemini, {gemini.aiPrompt.apiBase, "k", "gemini-2.5-flash", ProviderKind::googleGemini},
                                       EndpointResolver::Operation::chat, "code", context);
    EXPECT_FALSE(geminiBody.contains("model"));
    EXPECT_FALSE(geminiBody.contains("tools"));
    EXPECT_EQ(geminiBody["generationConfig"], (json{{"temperature", 0.2}}));
    EXPECT_EQ(geminiBody["system_instruction"]["parts"][0]["text"], kApplicationResolutionSystemText);

    AppConfig responses = configFor("https://api.openai.com/v1", "gpt-5");
    responses.aiPrompt.modelEffort = "high";
    const json responsesBody = buildApplicationResolutionBody(responses, {responses.aiPrompt.apiBase, "k", "gpt-5"},
                                                              EndpointResolver::Operation::responses, "code", context);
    EXPECT_FALSE(responsesBody.contains("temperature"));
    EXPECT_EQ(responsesBody["reasoning"], (json{{"effort", "high"}}));
    EXPECT_EQ(responsesBody["input"][0]["content"][0]["type"], "input_text");

    AppConfig groq = configFor("https://api.groq.com/openai/v1", "QWEN-QwQ-32B");
    EXPECT_EQ(buildApplicationResolutionBody(groq, {groq.aiPrompt.apiBase, "k", "QWEN-QwQ-32B"},
                                             EndpointResolver::Operation::chat, "code", context)["reasoning_effort"],
              "none");
    EXPECT_FALSE(buildApplicationResolutionBody(groq, {"https://api.openai.com/v1", "k", "QWEN-QwQ-32B"},
                                                EndpointResolver::Operation::chat, "code", context)
                     .contains("reasoning_effort"));
    EXPECT_THROW(buildApplicationResolutionBody(groq, {groq.aiPrompt.apiBase, "k", "m"},
                                                EndpointResolver::Operation::transcription, "code", context),
                 QuilloraError);
}

} // namespace
} // namespace quillora
