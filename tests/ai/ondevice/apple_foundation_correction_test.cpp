/*
 * Tests AppleFoundationModelBridge::correct end to end against a FakeLanguageModel, a
 * RecordingToolHost and a temporary archive folder. Each test queues model answers with
 * model_.answer. The correction request uses them first, then any open-application resolution
 * request the fallback makes, in queue order. The test then runs the correction through the
 * fixture and checks the returned PromptCorrectionResult, the host's recorded actions, the
 * requests the model saw and the JSON files written into the archive. The cases cover the archived
 * request, the tool-call loop limit, tools that end the answer, the catalogue fallback after a
 * failed launch, cancellation and error propagation.
 */
#include "ai/ondevice/apple_foundation_model_bridge.h"
#include "ai/ondevice/fake_language_model.h"
#include "ai/ondevice/on_device_open_application_fallback.h"
#include "support/failure_of.h"
#include "support/recording_tool_host.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"

#include "../clients/client_test_support.h"

#include <gtest/gtest.h>

#include <set>

namespace quillora {
namespace {

using json = nlohmann::json;
using test::failureOf;
using Answer = test::FakeLanguageModel::Answer;

// Builds a catalogue entry whose launch target comes from the name, so app("Files", 2) launches
// "/usr/share/applications/Files.desktop"; the fallback test expects exactly this path for the
// matched entry.
ApplicationCatalogEntry app(const std::string& name, std::int64_t rank) {
    ApplicationCatalogEntry entry;
    entry.displayName = name;
    entry.launchTarget = "/usr/share/applications/" + name + ".desktop";
    entry.source = "xdg";
    entry.usageRank = rank;
    return entry;
}

// Each test starts from this state: loop limit 10, free-text output, temperature 0.25, all four
// tools enabled and archiving into a fresh temporary folder. Within one test, the recorded
// requests of model_ and the actions of host_ carry over between corrections, so later checks read
// requests().back() or compare against a count taken earlier.
class OnDeviceCorrection : public ::testing::Test {
protected:
    OnDeviceCorrection() {
        input_.config.aiPrompt.toolCallLoopLimit = 10;
        input_.config.aiPrompt.enableStructuredOutput = false;
        input_.config.aiPrompt.temperature = 0.25;
        input_.transcription = "打開 Safari";
        input_.systemPrompt = "System rules.";
        input_.enabledTools.openApplication = true;
        input_.enabledTools.openURL = true;
        input_.enabledTools.duvozOdida = true;
        input_.enabledTools.readFile = true;
        // Every archived file checked below is read back from archive_ by name through this
        // session.
        input_.archive = RecordingArchiveSession{archive_.path(), true};
        settings_.apiBase = "apple-foundation://on-device";
        settings_.model = "system";
        settings_.providerKind = ProviderKind::appleFoundation;
        // The resolution prompt in the fallback test lists "Files" first, so the catalogue keeps
        // this order even though that entry's rank is 2.
        host_.catalogue = {app("Files", 2), app("Firefox Web Browser", 1)};
    }

    // The default stop token has no stop source, so only a test that passes its own token can
    // cancel a correction.
    PromptCorrectionResult correct(std::stop_token stop = {}) {
        return AppleFoundationModelBridge::correct(input_, settings_, host_, log_.logger(), model_.runtime(), stop);
    }
    // Each correction overwrites the archived files, so this returns whatever the most recent run
    // wrote under that name.
    json archived(const std::string& name) const { return json::parse(readFile(archive_.path() / name)); }
    std::set<std::string> archivedNames() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(archive_.path()))
            names.insert(entry.path().filename().string());
        return names;
    }

    test::TempDir archive_;
    test::TestLog log_;
    test::FakeLanguageModel model_;
    test::RecordingToolHost host_;
    PromptCorrectionInput input_;
    EffectiveOpenAiSettings settings_;
};

TEST_F(OnDeviceCorrection, PlainReplyArchivesRequestAndInstructions) {
    // With structured output on, the archived request and the log line both show it as true, and
    // the instructions gain a section that names it.
    input_.config.aiPrompt.enableStructuredOutput = true;
    model_.answer({{}, R"({"text":"打開 Safari"})"});
    EXPECT_EQ(correct(), (PromptCorrectionResult{"打開 Safari", false}));

    // The enabledTools list uses tool names in a fixed order: openApplication, openURL, duvozOdida
    // and readFile appear as open_app, open_url, smart_paste and read.
    EXPECT_EQ(archived("prompt_correction_request.json"),
              (json{{"provider", "appleFoundation"},
                    {"apiBase", "apple-foundation://on-device"},
                    {"model", "system"},
                    {"temperature", 0.25},
                    {"structuredOutput", true},
                    {"enabledTools", {"open_app", "open_url", "smart_paste", "read"}},
                    {"transcription", "打開 Safari"}}));
    const std::string instructions = readFile(archive_.path() / "prompt_correction_system_prompt.txt");
    // rfind starting at position 0 can only match at the start, so this checks that the
    // instructions begin with the configured system prompt.
    EXPECT_EQ(instructions.rfind("System rules.", 0), 0u);
    EXPECT_NE(instructions.find("Structured Output"), std::string::npos);
    EXPECT_EQ(readFile(archive_.path() / "prompt_correction_response_body.json"), "打開 Safari")
        << "the runtime's cleaned reply, stored as it came";
    const auto request = model_.requests().at(0);
    EXPECT_EQ(request.toolNames, (std::vector<std::string>{"open_app", "open_url", "smart_paste", "read"}));
    EXPECT_EQ(request.temperature, 0.25);
    EXPECT_EQ(log_.lines().back(), "INFO Apple Foundation prompt correction starting. provider=appleFoundation, "
                                   "model=system, structuredOutput=true, tools=4");

    // Without an archive the correction is the same and writes nothing.
    input_.archive.reset();
    input_.config.aiPrompt.enableStructuredOutput = false;
    // The folder is emptied and recreated rather than left removed, so archivedNames can still
    // iterate it, and an empty set shows the run wrote nothing.
    std::filesystem::remove_all(archive_.path());
    std::filesystem::create_directory(archive_.path());
    model_.answer({{}, R"({"text":"好"})"});
    EXPECT_EQ(correct().text, "好");
    EXPECT_TRUE(archivedNames().empty());
}

TEST_F(OnDeviceCorrection, LoopLimitCountsSingleCallsAndSurfacesItsMessage) {
    test::TempDir files;
    const auto notes = files.path() / "notes.txt";
    writeFileAtomically(notes, "meeting at ten");
    const std::string readNotes = json{{"path", notes.string()}}.dump();
    struct Case {
        std::int64_t configured;
        int allowed;
    };
    // Configured limits below 1 are raised to 1: both 0 and -4 allow one call, just as 1 does,
    // while 3 allows three.
    for (const auto c : {Case{0, 1}, Case{1, 1}, Case{-4, 1}, Case{3, 3}}) {
        SCOPED_TRACE(c.configured);
        input_.config.aiPrompt.toolCallLoopLimit = c.configured;
        Answer answer{{}, R"({"text":"never"})"};
        // The answer carries one read call more than allowed. With allowed 3, calls 1 to 3 run and
        // call 4 is refused with the loop-limit error.
        for (int i = 0; i <= c.allowed; ++i)
            answer.calls.push_back({"read", readNotes});
        model_.answer(answer);
        // failureOf returns the message of the exception that escapes correct(), so this compares
        // the exact wording.
        EXPECT_EQ(failureOf([&] { correct(); }),
                  "AI prompt correction exceeded the tool call loop limit (" + std::to_string(c.allowed) + ")")
            << "the handler's error, not the engine's wrapper";
        const auto outputs = model_.requests().back().toolOutputs;
        // The refused call still yields an output for the model, giving allowed + 1 outputs; the
        // last successful read sits at index allowed - 1.
        ASSERT_EQ(outputs.size(), static_cast<std::size_t>(c.allowed + 1));
        EXPECT_NE(outputs[c.allowed - 1].find("meeting at ten"), std::string::npos) << "a read goes back to the model";
        // Only executed calls are traced. For allowed 3 the trace has three steps, and the last
        // one has iteration 3, id "call_3" and status "succeeded".
        const auto steps = archived("prompt_correction_tool_trace.json")["steps"];
        EXPECT_EQ(steps.size(), static_cast<std::size_t>(c.allowed)) << "the refused call never ran";
        EXPECT_EQ(steps.back()["iteration"], c.allowed);
        EXPECT_EQ(steps.back()["call"]["id"], "call_" + std::to_string(c.allowed));
        EXPECT_EQ(steps.back()["status"], "succeeded");
    }
}

TEST_F(OnDeviceCorrection, TerminalToolStopsTheAnswerWithSuppression) {
    // smart_paste comes first and ends the answer, so the read queued after it must never run and
    // the reply text is never delivered.
    model_.answer({{{"smart_paste", R"({"text":"貼上這段"})"}, {"read", R"({"path":"/etc/hostname"})"}},
                   R"({"text":"never delivered"})"});
    // An answer ended by a tool gives empty text with suppressForegroundInjection set.
    EXPECT_EQ(correct(), (PromptCorrectionResult{"", true}));
    EXPECT_EQ(host_.actions(), std::vector<std::string>{"duvozOdida 貼上這段"});
    EXPECT_EQ(archived("prompt_correction_response_body.json"),
              (json{{"status", "stopped_after_terminal_tool"}, {"suppressForegroundInjection", true}}));
    // Loop files carry a two-digit call number, so the single executed call writes loop_01 files
    // and no loop_02 file appears.
    EXPECT_EQ(archived("prompt_correction_loop_01_tool_calls.json"),
              (json::array({{{"id", "call_1"}, {"name", "smart_paste"}, {"arguments", {{"text", "貼上這段"}}}}})));
    EXPECT_EQ(archived("prompt_correction_loop_01_tool_results.json"),
              (json::array({{{"name", "smart_paste"}, {"output", "Smart pasted text."}}})));
    EXPECT_EQ(archived("prompt_correction_tool_trace.json")["steps"].size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(archive_.path() / "prompt_correction_loop_02_tool_calls.json"));

    // Without permission for a tool's output to be final, any tool but read ends the answer; with it, opening a
    // URL hands its output back and the model's reply is delivered.
    struct Case {
        bool allowToolFinalOutput;
        PromptCorrectionResult want;
    };
    // Only the returned result is compared here; host actions and model requests keep accumulating
    // across the two cases.
    for (const auto& c : {Case{false, {"", true}}, Case{true, {"已開啟", false}}}) {
        SCOPED_TRACE(c.allowToolFinalOutput);
        input_.allowToolFinalOutput = c.allowToolFinalOutput;
        model_.answer({{{"open_url", R"({"url":"https://example.com"})"}}, R"({"text":"已開啟"})"});
        EXPECT_EQ(correct(), c.want);
    }
}

TEST_F(OnDeviceCorrection, FailedOpenApplicationFallsBackToTheCatalogue) {
    test::TempDir files;
    const auto notes = files.path() / "notes.txt";
    writeFileAtomically(notes, "x");
    const std::string readNotes = json{{"path", notes.string()}}.dump();
    // Every openApplication attempt on the host fails with this message, so a launch by name
    // always falls through to the catalogue fallback.
    host_.failures["openApplication"] = "Unable to open application: 網頁瀏覽器"; // no catalogue name matches
    // Two reads come first, which makes open_app the third call: its trace step has iteration 3
    // and its files carry loop_03.
    model_.answer({{{"read", readNotes}, {"read", readNotes}, {"open_app", R"({"app":" 網頁瀏覽器 "})"}},
                   R"({"text":"好了"})"});
    // The first queued answer goes to the correction request; this second one is consumed by the
    // fallback's resolution request.
    model_.answer({{}, R"({"app":"Firefox Web Browser"})"}); // the resolution request
    // Without this, open_app would end the answer and "好了" would never be returned.
    input_.allowToolFinalOutput = true;
    EXPECT_EQ(correct(), (PromptCorrectionResult{"好了", false}));

    // After two catalogue queries, the launch goes through openApplicationTarget with the matched
    // entry's desktop path instead of openApplication with a name.
    EXPECT_EQ(host_.actions(),
              (std::vector<std::string>{"installedApplications", "installedApplications",
                                        "openApplicationTarget /usr/share/applications/Firefox Web Browser.desktop"}));
    const std::string confirmation = "Opened application: Firefox Web Browser (matched from: 網頁瀏覽器)";
    ASSERT_EQ(model_.requests().size(), 2u);
    // The model receives the fallback's confirmation as the open_app output, not the host's
    // failure text.
    EXPECT_EQ(model_.requests().at(0).toolOutputs.back(), confirmation);
    const auto resolution = model_.requests().at(1);
    EXPECT_EQ(resolution.instructions, std::string(AppleFoundationModelBridge::openApplicationResolutionInstructions));
    // The requested name reaches the prompt with its surrounding spaces trimmed, followed by the
    // catalogue serialised as JSON in fixture order.
    EXPECT_EQ(resolution.prompt.rfind("Requested app: 網頁瀏覽器\nInstalled applications: [{\"displayName\":\"Files\"", 0),
              0u);
    // The resolution request offers no tools and no schema, so the model answers in free text,
    // here a JSON object naming the app.
    EXPECT_TRUE(resolution.toolNames.empty());
    EXPECT_FALSE(resolution.schema);

    const auto step = archived("prompt_correction_tool_trace.json")["steps"].back();
    EXPECT_EQ(step["status"], "succeeded_via_fallback");
    EXPECT_EQ(step["iteration"], 3);
    EXPECT_EQ(step["output"], confirmation);
    EXPECT_EQ(step["fallback"]["matchedApp"], "Firefox Web Browser");
    EXPECT_EQ(step["fallback"]["requestedApp"], "網頁瀏覽器");
    EXPECT_EQ(step["fallback"]["responseBody"], R"({"app":"Firefox Web Browser"})");
    EXPECT_EQ(step["fallback"]["request"]["provider"], "appleFoundation");
    // The resolution exchange is archived twice: once under fixed names and once under names
    // tagged with loop 03 and call 01.
    for (const char* name : {"open_application_resolution_request.json",
                             "open_application_resolution_loop_03_call_01_request.json",
                             "open_application_resolution_response_body.json",
                             "open_application_resolution_loop_03_call_01_response_body.json"}) {
        EXPECT_TRUE(std::filesystem::exists(archive_.path() / name)) << name;
    }
    EXPECT_EQ(archived("prompt_correction_loop_03_tool_results.json"),
              (json::array({{{"name", "open_app"}, {"output", confirmation}}})));
}

TEST_F(OnDeviceCorrection, FallbackFailuresBecomeTheCallsError) {
    const std::string firstError = "Unable to open application: ";
    struct Case {
        const char* name;
        std::string arguments;
        std::vector<ApplicationCatalogEntry> catalogue;
        std::optional<std::string> resolution; // the model's answer; none: the model is not asked
        std::string want;
    };
    // Blank or non-string app arguments fail before the catalogue or the model is used. An empty
    // catalogue fails without asking the model. Only the no-match case sends a resolution request,
    // and its null answer becomes the error.
    const std::vector<Case> cases = {
        {"blank name", R"({"app":"  "})", {app("Files", 1)}, std::nullopt, "Tool argument is required: app"},
        {"not text", R"({"app":3})", {app("Files", 1)}, std::nullopt, "Tool argument is required: app"},
        {"empty catalogue", R"({"app":"files"})", {}, std::nullopt,
         "Unable to open application: files. No installed applications were found for fallback matching."},
        {"no match", R"({"app":"tetris"})", {app("Files", 1)}, R"({"app":null})",
         "Unable to open application: tetris. No close installed application match was found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting the folder per case ties the trace and the resolution body checked below to
        // this case alone.
        std::filesystem::remove_all(archive_.path());
        std::filesystem::create_directory(archive_.path());
        host_.catalogue = c.catalogue;
        host_.failures["openApplication"] = "launcher refused";
        // Counting requests beforehand lets the check below expect one correction request, plus
        // one resolution request only when an answer for it was queued.
        const auto asked = model_.requests().size();
        model_.answer({{{"open_app", c.arguments}}, R"({"text":"never"})"});
        if (c.resolution)
            model_.answer({{}, *c.resolution});
        EXPECT_EQ(failureOf([&] { correct(); }), c.want);
        EXPECT_EQ(model_.requests().size(), asked + (c.resolution ? 2 : 1));
        const auto step = archived("prompt_correction_tool_trace.json")["steps"].back();
        // The fallback's error replaces the host's "launcher refused" message, both in the trace
        // and in the thrown failure.
        EXPECT_EQ(step["status"], "failed");
        EXPECT_EQ(step["error"], c.want);
        if (c.resolution) {
            EXPECT_EQ(readFile(archive_.path() / "open_application_resolution_response_body.json"), *c.resolution);
        }
    }

    // The open_app tool reached the host and failed there: the fallback gets that first error when no name is left.
    ToolCall call{"call_1", "open_app", {{"app", ""}}, std::nullopt};
    // This calls the fallback directly with an empty app name and the host's original error, and
    // expects that same error back unchanged.
    EXPECT_EQ(failureOf([&] {
                  AppleFoundationModelBridge::executeAppleFoundationOpenApplicationFallback(
                      input_.config, host_, call, std::make_exception_ptr(QuilloraError(firstError + "x")), 1, 1,
                      std::nullopt, log_.logger(), model_.runtime(), {});
              }),
              firstError + "x");
}

TEST_F(OnDeviceCorrection, ConcurrentCallsGetDistinctNumbers) {
    // Only open_url is enabled, and final tool output is allowed, so open_url does not end the
    // answer and calls keep running until the limit refuses one.
    input_.enabledTools = EnabledTools{};
    input_.enabledTools.openURL = true;
    input_.allowToolFinalOutput = true;
    input_.config.aiPrompt.toolCallLoopLimit = 6;
    Answer answer{{}, R"({"text":"done"})", "", true};
    // Eight calls against a limit of six: the correction fails with the loop-limit message once
    // the limit is exceeded.
    for (int i = 0; i < 8; ++i)
        answer.calls.push_back({"open_url", json{{"url", "https://example.com/" + std::to_string(i)}}.dump()});
    model_.answer(answer);
    EXPECT_EQ(failureOf([&] { correct(); }), "AI prompt correction exceeded the tool call loop limit (6)");

    std::set<int> numbers;
    std::set<std::string> ids;
    const json trace = archived("prompt_correction_tool_trace.json");
    for (const auto& step : trace["steps"]) {
        numbers.insert(step["iteration"].get<int>());
        ids.insert(step["call"]["id"].get<std::string>());
    }
    // Sets collapse duplicates, so six distinct numbers 1 to 6 and six distinct ids show that no
    // two calls shared a number or id.
    EXPECT_EQ(numbers, (std::set<int>{1, 2, 3, 4, 5, 6})) << "six calls ran, each with its own number";
    EXPECT_EQ(ids.size(), 6u);
    EXPECT_EQ(host_.actions().size(), 6u);
    // The "0" prefix is written literally, which yields the two-digit file name only while n stays
    // below 10.
    for (int n = 1; n <= 6; ++n) {
        EXPECT_TRUE(std::filesystem::exists(archive_.path() /
                                            ("prompt_correction_loop_0" + std::to_string(n) + "_tool_calls.json")));
    }
}

TEST_F(OnDeviceCorrection, CancellationIsNeverTheEarlyStopResult) {
    std::stop_source stop;
    input_.enabledTools.duvozOdida = true;
    // The tool runs, ends the answer, and the dictation is cancelled meanwhile.
    model_.answer({{{"smart_paste", R"({"text":"x"})"}}, ""});
    // The original generate is kept in its own variable, so the wrapper below calls it instead of
    // calling itself through runtime.
    AppleFoundationModelRuntime runtime = model_.runtime();
    auto generate = runtime.generate;
    // If the inner generate throws for any reason, stop is requested before the exception is
    // rethrown, so the bridge sees a requested stop when the answer ends.
    runtime.generate = [&](const std::string& i, const std::string& p, double t, bool s,
                           const std::vector<AppleFoundationBridgedTool>& tools, std::stop_token token) {
        try {
            return generate(i, p, t, s, tools, token);
        } catch (...) {
            stop.request_stop();
            throw;
        }
    };
    // With the stop requested, the bridge throws CancellationError instead of returning the empty
    // suppressed result, and writes no response body.
    EXPECT_THROW(AppleFoundationModelBridge::correct(input_, settings_, host_, log_.logger(), runtime, stop.get_token()),
                 CancellationError);
    EXPECT_FALSE(std::filesystem::exists(archive_.path() / "prompt_correction_response_body.json"));
}

TEST_F(OnDeviceCorrection, ReplyWinsOverAFailedToolAndOtherErrorsPassThrough) {
    // A model that still answers after a tool failed: the answer is the text, the failure stays in the trace.
    AppleFoundationModelRuntime runtime = model_.runtime();
    // This generate runs the open_url handler with an invalid URL, swallows the handler's
    // exception and still returns text.
    runtime.generate = [](const std::string&, const std::string&, double, bool,
                          const std::vector<AppleFoundationBridgedTool>& tools, std::stop_token stop) {
        for (const auto& tool : tools) {
            if (tool.definition.name == "open_url") {
                try {
                    tool.handler({{"url", "notaurl"}}, stop);
                } catch (const std::exception&) {
                }
            }
        }
        return std::string("answered anyway");
    };
    EXPECT_EQ(AppleFoundationModelBridge::correct(input_, settings_, host_, log_.logger(), runtime, {}).text,
              "answered anyway");
    // The failed handler call is still recorded as a failed step in the trace, while the text
    // becomes the answer.
    EXPECT_EQ(archived("prompt_correction_tool_trace.json")["steps"][0]["status"], "failed");

    // The third Answer field is a model error. correct() uses the fixture runtime again, and the
    // error surfaces with an "other: " prefix.
    model_.answer({{}, "", "engine exploded"});
    EXPECT_EQ(failureOf([&] { correct(); }), "other: engine exploded");
}

} // namespace
} // namespace quillora
