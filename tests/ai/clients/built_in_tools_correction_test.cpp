/*
 * Drives a cloud prompt correction whose scripted model replies call the built-in read, run_shell
 * and smart_paste tools against a recording tool host. The fake peer serves one chat reply per
 * request, and the service returns each tool's result to the model as a tool message. The tests
 * then check the result, the bodies sent, the host's recorded actions and the log.
 */
#include "support/recording_tool_host.h"

#include "ai/clients/correction_test_support.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using nlohmann::json;
using test::chatCall;
using test::chatTextReply;
using test::chatToolReply;

// A cloud correction whose model calls the built-in tools: they run for real against the tool host.
class BuiltInToolsCorrection : public test::CorrectionFixture {
protected:
    BuiltInToolsCorrection() : builtIn_(requests_, logger_, {}, serviceOptions()) {}

    PromptCorrectionService builtIn_;
    // Returns its shellOutput as the run_shell result and records each action it performs as one
    // line of text.
    test::RecordingToolHost tools_;
};

TEST_F(BuiltInToolsCorrection, ReadsRunsAndPastesThenEnds) {
    const auto notes = temp_.write("notes.txt", "第一行\nsecond line\n");
    tools_.shellOutput = "Shell command completed with exit code 0.\nstdout:\n头发\nstderr:\n";
    auto config = configFor("https://api.openai.com/v1", "gpt-4.1-mini");
    config.outputConversion.enabled = true;
    config.outputConversion.chinese = ChineseOutputConversion::traditional;
    auto input = inputFor(config, "paste my notes");
    input.enabledTools.readFile = true;
    input.enabledTools.runShell = true;
    input.enabledTools.duvozOdida = true;
    input.allowToolFinalOutput = true;

    // The first reply asks for two tools at once and the second pastes. The third reply only shows
    // that no request follows a paste.
    peer_
        .replyOnce(200, chatToolReply({chatCall("call_1", "read", {{"path", notes.string()}}),
                                       chatCall("call_2", "run_shell", {{"script", "echo 头发"}})}))
        .thenReply(200, chatToolReply({chatCall("call_3", "smart_paste", {{"text", "头发 done"}})}))
        .thenReply(200, chatTextReply("never asked"));

    const auto result = builtIn_.correct(input, tools_, {});
    // Pasting ends the loop, and the correction's own text must not be typed as well.
    EXPECT_EQ(result, (PromptCorrectionResult{"", true}));
    ASSERT_EQ(peer_.requests().size(), 2u);

    // The read report and the shell's output went back to the model as the tools' results.
    const auto messages = sentBodies()[1]["messages"];
    std::vector<std::string> toolResults;
    for (const auto& message : messages) {
        if (message["role"] == "tool")
            toolResults.push_back(message["content"]);
    }
    ASSERT_EQ(toolResults.size(), 2u);
    // Bytes returned counts UTF-8 bytes: 第一行 is 9 bytes plus a newline, and second line is 11 plus
    // a newline, which makes 22.
    EXPECT_EQ(toolResults[0],
              "File path: " + notes.string() +
                  "\nBytes returned: 22\nTruncated: false\nDecoding: utf-8\n\nContents:\n第一行\nsecond "
                  "line\n");
    EXPECT_EQ(toolResults[1], tools_.shellOutput);

    // The script ran as the model wrote it; only the pasted text went through the Chinese conversion.
    EXPECT_EQ(tools_.actions(), (std::vector<std::string>{"runShell script=echo 头发", "duvozOdida 頭髮 done"}));

    const std::string logText = log();
    EXPECT_NE(logText.find("Tool action finished. tool=read, target=" + notes.string() + ", outcome=succeeded"),
              std::string::npos);
    // Targets are logged by size only. echo 头发 is 5 ASCII bytes plus two 3-byte characters, so 11
    // bytes, and 头发 done is 7 characters. The check below shows the script's text never reaches
    // the log.
    EXPECT_NE(logText.find("Tool action finished. tool=run_shell, target=script of 11 bytes, outcome=succeeded"),
              std::string::npos);
    EXPECT_NE(logText.find("Tool action finished. tool=smart_paste, target=text of 7 characters, outcome=succeeded"),
              std::string::npos);
    EXPECT_EQ(logText.find("echo"), std::string::npos);
}

TEST_F(BuiltInToolsCorrection, ARefusedReadEndsTheCorrectionWithItsReason) {
    auto input = inputFor(configFor("https://api.openai.com/v1", "gpt-4.1-mini"));
    input.enabledTools.readFile = true;
    peer_.replyOnce(200, chatToolReply({chatCall("call_1", "read", {{"path", "/dev/zero"}})}));
    try {
        builtIn_.correct(input, tools_, {});
        FAIL() << "the read should have failed";
    } catch (const QuilloraError& error) {
        // The refusal is thrown out of correct instead of going back to the model, so the single
        // scripted reply is enough.
        EXPECT_EQ(error.message(), "read requires a regular file, but '/dev/zero' is not one");
    }
    EXPECT_NE(log().find("Tool action finished. tool=read, target=/dev/zero, outcome=failed"), std::string::npos);
}

} // namespace
} // namespace quillora
