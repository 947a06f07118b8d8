/*
 * Pins down the texts the prompt optimiser produces, the web-chat addresses that carry them, and
 * the width of its dialog. The first test fixes the system prompt, the user message and the
 * combined chat task character for character. The second reads each service's address back with
 * curl's URL parser and checks that the whole task sits in the fragment. The third maps screen
 * widths to dialog widths.
 */
#include "prompt-editor/form/prompt_body_optimization.h"

#include "support/failure_of.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <memory>

namespace quillora {
namespace {

// The task a web chat receives, read back from the opened address by curl's own URL parser.
struct ParsedURL {
    // Parts read back from the address; any part curl does not report stays empty.
    std::string scheme, host, path, fragment;
    // Records only whether a query exists, whatever its content.
    bool hasQuery = false;
};

// A URL that curl cannot parse fails the current test through EXPECT_EQ, but the function still
// returns, with empty parts.
ParsedURL parse(const std::string& url) {
    // The handle is released by curl_url_cleanup on every return path.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    EXPECT_EQ(curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0), CURLUE_OK) << url;
    ParsedURL parsed;
    // Copies one part if curl has it and reports whether it did; curl_free runs either way and
    // accepts the null left when nothing was found.
    const auto part = [&](CURLUPart which, std::string& into) {
        char* value = nullptr;
        const bool found = curl_url_get(handle.get(), which, &value, 0) == CURLUE_OK;
        if (found)
            into = value;
        curl_free(value);
        return found;
    };
    part(CURLUPART_SCHEME, parsed.scheme);
    part(CURLUPART_HOST, parsed.host);
    part(CURLUPART_PATH, parsed.path);
    part(CURLUPART_FRAGMENT, parsed.fragment);
    std::string query;
    parsed.hasQuery = part(CURLUPART_QUERY, query);
    return parsed;
}

// Undoes percent-encoding without an easy handle; the length comes from curl, so decoded NUL bytes
// are kept in the result.
std::string percentDecoded(const std::string& text) {
    int length = 0;
    char* decoded = curl_easy_unescape(nullptr, text.c_str(), static_cast<int>(text.size()), &length);
    std::string result(decoded, static_cast<std::size_t>(length));
    curl_free(decoded);
    return result;
}

TEST(PromptBodyOptimization, TheRequestTextsAreFixedWordForWord) {
    const std::string system = "你是資深提示詞工程師，負責協助使用者改良 Quillora 的提示詞本文。\n"
                               "\n"
                               "請根據使用者提供的「原始提示詞本文」與「優化方向 / "
                               "目前問題」，直接產出一份可立即貼回編輯器的改良版提示詞本文。\n"
                               "\n"
                               "嚴格規則：\n"
                               "- 只輸出改良後的提示詞本文；不要輸出 Markdown code "
                               "fence、標題、前言、說明、差異摘要、結語或任何包裝文字。\n"
                               "- 保留原提示詞的主要語言、角色設定、語氣、輸出格式、必要限制、placeholder、變數名稱、"
                               "範例與使用意圖；除非使用者的優化方向明確要求改變。\n"
                               "- 若原提示詞包含多種語言，維持原本的語言分佈；不要因為這份系統指令是繁體中文就把整份"
                               "提示詞翻成繁體中文。\n"
                               "- 修正前後矛盾、模糊、冗餘、順序不清或容易被模型誤解的內容，讓提示詞更精準、穩定、可"
                               "執行且易於維護。\n"
                               "- 不要新增與原意無關的功能、政策或限制；不要移除仍然必要的約束。\n"
                               "- 若使用者方向不足，請採用保守改寫：改善結構與清晰度，同時最大限度保留原意。";
    EXPECT_EQ(promptOptimizationSystemPrompt(), system);

    // The body goes in as typed, trailing line breaks and all.
    const std::string body = "整理會議記錄。\n\n";
    // The body's two trailing breaks plus the two that close the section make four line breaks
    // before the next heading.
    const std::string user = "請依照下列資訊改寫提示詞本文。\n\n【原始提示詞本文】\n整理會議記錄。\n\n\n\n"
                             "【使用者優化方向 / 目前問題】\n更精簡\n\n請只輸出改良後的提示詞本文，不要加入說明。";
    EXPECT_EQ(promptOptimizationUserMessage(body, "更精簡"), user);
    // The combined task is a fixed header, then the system prompt and the user message, each under
    // its own label.
    EXPECT_EQ(chatGPTPromptOptimizationPrompt(body, "更精簡"),
              "請依照以下 Quillora 原本送給 LLM 的提示詞優化任務執行。\n\n【System prompt】\n" + system +
                  "\n\n【User message】\n" + user);
}

TEST(PromptBodyOptimization, TheWebChatAddressCarriesTheWholeTaskInItsFragment) {
    struct Case {
        std::string body;
    };
    // The bodies are full of URL separators, percent signs, non-ASCII text, emoji and control
    // characters, and the direction also carries = and &.
    for (const auto& [body] : {Case{"a&b+c=d?e/f#g%h"}, Case{"保留「專有名詞」與 emoji 😀，輸出繁體中文。"},
                               Case{"第一行\n第二行\r\n\t縮排 100% & more"}, Case{"%41 is not A; %%, #, ?x=1&y=2"}}) {
        SCOPED_TRACE(body);
        const std::string task = chatGPTPromptOptimizationPrompt(body, "方向：a=b&c");
        for (const auto& [service, path] :
             {std::pair{ExternalPromptOptimizer::chatGPT, "/"}, std::pair{ExternalPromptOptimizer::gemini, "/app"}}) {
            const std::string url = externalOptimizerURL(service, task);
            const ParsedURL parsed = parse(url);
            EXPECT_EQ(parsed.scheme, "https");
            EXPECT_EQ(parsed.host, service == ExternalPromptOptimizer::chatGPT ? "chatgpt.com" : "gemini.google.com");
            EXPECT_EQ(parsed.path, path);
            EXPECT_FALSE(parsed.hasQuery) << url; // the task never reaches the server's logs
            const std::string prefix = "autoSubmit=true&pasteImage=false&prompt=";
            // ASSERT, so that a missing prefix ends the test before substr is given a position
            // past the end of a short fragment.
            ASSERT_EQ(parsed.fragment.substr(0, prefix.size()), prefix);
            const std::string encoded = parsed.fragment.substr(prefix.size());
            // No field separator or escape of the task is left bare, so the page reads one whole field.
            EXPECT_EQ(encoded.find_first_of("&+=?/#"), std::string::npos) << encoded;
            // A single decode must give back the task exactly, so text encoded twice would fail
            // here.
            EXPECT_EQ(percentDecoded(encoded), task);
        }
    }
    // A task the encoder cannot handle raises this fixed message instead of producing an address.
    EXPECT_EQ(test::failureOf([] { externalOptimizerURL(ExternalPromptOptimizer::chatGPT, "bad \xC3("); }),
              "無法編碼優化提示詞。");
}

TEST(PromptBodyOptimization, TheDialogWidthFollowsTheScreen) {
    struct Case {
        std::optional<int> screen;
        int want;
    };
    // The rows agree with the screen width less 80, held between 560 and 760: 700 gives 620, 600
    // would give 520 and is raised to 560, and an unknown screen gets 760.
    for (const auto& [screen, want] :
         {Case{1440, 760}, Case{840, 760}, Case{700, 620}, Case{600, 560}, Case{320, 560}, Case{std::nullopt, 760}}) {
        // An unknown screen is traced as -1.
        SCOPED_TRACE(screen.value_or(-1));
        EXPECT_EQ(preferredOptimizeDialogWidth(screen), want);
    }
}

} // namespace
} // namespace quillora
