#include "ai/tools/tool_loop_rules.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

ToolCall call(std::string name, nlohmann::json arguments = nlohmann::json::object()) {
    return {std::nullopt, std::move(name), std::move(arguments), std::nullopt};
}

ToolCallResult result(std::string name) {
    return {std::move(name), "done"};
}

TEST(AgentOpenShortcut, OnlyTheTwoChordsInOrder) {
    struct Case {
        const char* keys;
        bool want;
    };
    for (auto [keys, want] :
         {Case{"ctrl+shift+period", true}, Case{" CTRL + Shift + Z ", true}, Case{"ctrl++shift+period", true},
          Case{"shift+ctrl+period", false}, Case{"control+shift+period", false},
          Case{"ctrl+shift+period, ctrl+c", false}, Case{"ctrl+shift", false}, Case{"", false}}) {
        SCOPED_TRACE(keys);
        EXPECT_EQ(isAgentOpenShortcut(keys), want);
    }
}

TEST(ToolLoopRules, StopVerdict) {
    EXPECT_FALSE(toolResultsStopToolLoop({}, {}));
    EXPECT_FALSE(toolResultsStopToolLoop({call("read"), call("google_search"), call("open_app")},
                                         {result("read"), result("google_search"), result("open_app")}));
    EXPECT_TRUE(toolResultsStopToolLoop({call("smart_paste")}, {result("smart_paste")}));
    EXPECT_FALSE(toolResultsStopToolLoop({call("send_keys", {{"keys", "Ctrl+Shift+Z"}})}, {result("send_keys")}));
    EXPECT_TRUE(toolResultsStopToolLoop({call("send_keys", {{"keys", "Command+C"}})}, {result("send_keys")}));
    EXPECT_TRUE(toolResultsStopToolLoop({call("send_keys")}, {result("send_keys")}));
    // Only pairs count: a terminal result with no call beside it is never looked at.
    EXPECT_FALSE(toolResultsStopToolLoop({call("read")}, {result("read"), result("smart_paste")}));
}

TEST(ToolLoopRules, SuppressVerdict) {
    struct Case {
        std::vector<std::string> names;
        bool allowToolFinalOutput;
        bool want;
    };
    const Case cases[] = {
        {{}, false, false},
        {{"read", "read"}, false, false},
        {{"read", "google_search"}, false, true},
        {{"read", "google_search"}, true, false},
        {{"send_keys"}, true, true},
        {{"smart_paste"}, true, true},
        {{"open_url", "run_shell"}, true, false},
    };
    for (const auto& c : cases) {
        std::vector<ToolCallResult> results;
        for (const auto& name : c.names)
            results.push_back(result(name));
        SCOPED_TRACE(testing::PrintToString(c.names) + (c.allowToolFinalOutput ? " allowed" : " disallowed"));
        EXPECT_EQ(toolResultsSuppressForegroundInjection(results, c.allowToolFinalOutput), c.want);
    }
}

} // namespace
} // namespace quillora
