/*
 * Builds the request for rewriting a prompt body and sends it either to the configured AI
 * correction model or to an external web chat. The system prompt and the user message are shared
 * by both paths. chatGPTPromptOptimizationPrompt joins them into one pasteable text, and
 * externalOptimizerURL percent-encodes such a text into the URL fragment of the chosen service.
 * rewritePromptBody sends the pair through the correction client with no usable tools. It reports
 * both a textless reply and an all-whitespace reply as the same blank-result error.
 * preferredOptimizeDialogWidth sizes the dialog from the visible screen width.
 */
#include "prompt-editor/form/prompt_body_optimization.h"

#include "ai/clients/open_ai_clients.h"
#include "ai/tools/disabled_tool_host.h"
#include "credentials/core/provider_hosts.h"
#include "credentials/core/quillora_error.h"
#include "util/text.h"

#include <algorithm>

namespace quillora {

namespace {

constexpr std::string_view kSystemPrompt =
    "你是資深提示詞工程師，負責協助使用者改良 Quillora 的提示詞本文。\n"
    "\n"
    "請根據使用者提供的「原始提示詞本文」與「優化方向 / 目前問題」，直接產出一份可立即貼回編輯器的改良版提示詞本文。\n"
    "\n"
    "嚴格規則：\n"
    "- 只輸出改良後的提示詞本文；不要輸出 Markdown code "
    "fence、標題、前言、說明、差異摘要、結語或任何包裝文字。\n"
    "- "
    "保留原提示詞的主要語言、角色設定、語氣、輸出格式、必要限制、placeholder、變數名稱、範例與使用意圖；除非使用者的"
    "優化方向明確要求改變。\n"
    "- 若原提示詞包含多種語言，維持原本的語言分佈；不要因為這份系統指令是繁體中文就把整份提示詞翻成繁體中文。\n"
    "- 修正前後矛盾、模糊、冗餘、順序不清或容易被模型誤解的內容，讓提示詞更精準、穩定、可執行且易於維護。\n"
    "- 不要新增與原意無關的功能、政策或限制；不要移除仍然必要的約束。\n"
    "- 若使用者方向不足，請採用保守改寫：改善結構與清晰度，同時最大限度保留原意。";

// Letters, digits and the query characters other than "&+=?/" (which would split the fragment's fields).
bool keptAsIs(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!$'()*,-.:;@_~").find(static_cast<char>(c)) != std::string_view::npos;
}

} // namespace

std::string_view promptOptimizationSystemPrompt() {
    return kSystemPrompt;
}

std::string promptOptimizationUserMessage(std::string_view body, std::string_view direction) {
    // The body and the direction are inserted verbatim under fixed headings, so the model sees
    // exactly what the user typed.
    return "請依照下列資訊改寫提示詞本文。\n\n【原始提示詞本文】\n" + std::string(body) +
           "\n\n【使用者優化方向 / 目前問題】\n" + std::string(direction) +
           "\n\n請只輸出改良後的提示詞本文，不要加入說明。";
}

std::string chatGPTPromptOptimizationPrompt(std::string_view body, std::string_view direction) {
    return "請依照以下 Quillora 原本送給 LLM 的提示詞優化任務執行。\n\n【System prompt】\n" +
           std::string(kSystemPrompt) + "\n\n【User message】\n" + promptOptimizationUserMessage(body, direction);
}

std::string rewritePromptBody(const OpenAiClients& clients, const AppConfig& config, std::string_view body,
                              std::string_view direction, std::stop_token stop) {
    PromptCorrectionInput input;
    input.config = config;
    input.transcription = promptOptimizationUserMessage(body, direction);
    input.systemPrompt = std::string(kSystemPrompt);
    // Tool output is disallowed and the host has every tool disabled, so the rewrite can only come
    // back as the reply's text.
    input.allowToolFinalOutput = false;
    DisabledToolHost toolHost;
    // One error object serves both the textless reply and the whitespace-only reply, so the user
    // sees the same message either way.
    const QuilloraError blank("AI 回傳了空白的優化結果。請調整優化方向或模型設定後再試一次。");
    std::string rewrite;
    try {
        rewrite = trimmed(clients.correct(input, toolHost, stop).text);
    } catch (const QuilloraError& error) {
        // The correction refuses a reply without text (blank, null, a refusal): for a rewrite that is a blank one.
        if (startsWith(error.what(), "LLM prompt correction returned no text."))
            throw blank;
        // Any other correction failure, including cancellation through the stop token, propagates
        // unchanged.
        throw;
    }
    if (rewrite.empty())
        throw blank;
    return rewrite;
}

std::string_view externalOptimizerName(ExternalPromptOptimizer service) {
    return service == ExternalPromptOptimizer::chatGPT ? "ChatGPT" : "Gemini";
}

std::string externalOptimizerURL(ExternalPromptOptimizer service, std::string_view task) {
    // The text is checked as a whole before encoding, so invalid UTF-8 fails instead of producing
    // escapes for broken sequences.
    if (!isValidUtf8(task))
        throw QuilloraError("無法編碼優化提示詞。");
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    // Reserves the worst case, in which every byte becomes a three-character %XX escape.
    encoded.reserve(task.size() * 3);
    for (const char ch : task) {
        const auto c = static_cast<unsigned char>(ch);
        if (keptAsIs(c)) {
            encoded += ch;
        } else {
            encoded += '%';
            // Each escaped byte becomes two uppercase hex digits; a space (0x20) becomes "%20" and
            // '&' (0x26) becomes "%26".
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0x0F];
        }
    }
    const bool chatGPT = service == ExternalPromptOptimizer::chatGPT;
    // ChatGPT opens at the host's root path and Gemini at "/app"; the task always goes after '#'.
    return "https://" + std::string(chatGPT ? provider_hosts::kChatGPTWebHost : provider_hosts::kGeminiWebHost) +
           (chatGPT ? "/" : "/app") + "#autoSubmit=true&pasteImage=false&prompt=" + encoded;
}

int preferredOptimizeDialogWidth(std::optional<int> visibleScreenWidth) {
    if (!visibleScreenWidth)
        return 760;
    // Leaves an 80-point margin within the 560 to 760 range. A width of 1000 gives 760, 700 gives
    // 620, and 500 gives 560.
    return std::clamp(*visibleScreenWidth - 80, 560, 760);
}

} // namespace quillora
