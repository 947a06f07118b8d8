#include "update/release_notes.h"

#include "ai/clients/http_client.h"
#include "update/update_http.h"
#include "util/cancellation.h"
#include "util/exception_description.h"
#include "util/icu_text.h"
#include "util/text.h"

#include <curl/curl.h>
#include <unicode/regex.h>

#include <memory>
#include <vector>

namespace quillora {

namespace {

constexpr const char* kAccept = "text/plain, text/markdown;q=0.9, */*;q=0.1";

std::string replacePattern(std::string_view text, const char* pattern, const char* replacement) {
    UErrorCode status = U_ZERO_ERROR;
    // The matcher keeps a reference to its input: it must outlive the matcher.
    const icu::UnicodeString input = toUnicode(text);
    icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(pattern), input, 0, status);
    if (U_FAILURE(status))
        return std::string(text);
    icu::UnicodeString replaced = matcher.replaceAll(icu::UnicodeString::fromUTF8(replacement), status);
    if (U_FAILURE(status))
        return std::string(text);
    return fromUnicode(replaced);
}

std::string trimBlanksAndTabs(std::string_view line) {
    auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return std::string(line.substr(first, line.find_last_not_of(" \t") - first + 1));
}

bool isRuleLine(std::string_view line) {
    std::string compact;
    for (char c : line) {
        if (c != ' ')
            compact.push_back(c);
    }
    return compact.size() > 2 && compact.find_first_not_of("-*_") == std::string::npos;
}

std::string normalizeLine(std::string_view raw) {
    std::string line = trimBlanksAndTabs(raw);
    while (line.starts_with(">")) {
        line.erase(0, 1);
        if (line.starts_with(" "))
            line.erase(0, 1);
    }
    if (isRuleLine(line))
        return {};
    if (line.starts_with("```"))
        return {};
    line = replacePattern(line, "^#{1,6}\\s+", "");
    line = replacePattern(line, "^[-*+]\\s+\\[(?: |x|X)\\]\\s+", "• ");
    line = replacePattern(line, "^[-*+]\\s+", "• ");
    return trimmed(line);
}

UpdateReleaseNotesDisplay outcome(std::string text, std::optional<std::string> sourceURL, std::string reason) {
    return {std::move(text), std::move(sourceURL), false, std::move(reason)};
}

} // namespace

std::string normalizeUpdateReleaseNotesText(std::string_view markdown) {
    std::string text = replaceAll(std::string(markdown), "\r\n", "\n");
    text = replaceAll(std::move(text), "\r", "\n");
    text = replacePattern(text, "!\\[([^\\]]*)\\]\\(([^)]+)\\)", "$1 ($2)");
    text = replacePattern(text, "\\[([^\\]]+)\\]\\(([^)]+)\\)", "$1 ($2)");
    for (const char* mark : {"**", "__", "~~", "`"})
        text = replaceAll(std::move(text), mark, "");

    std::vector<std::string> kept;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = normalizeLine(std::string_view(text).substr(start, end - start));
        if (!line.empty() || (!kept.empty() && !kept.back().empty()))
            kept.push_back(std::move(line));
        start = end + 1;
    }
    while (!kept.empty() && kept.back().empty())
        kept.pop_back();
    std::string joined;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0)
            joined.push_back('\n');
        joined += kept[i];
    }
    return trimmed(joined);
}

UpdateReleaseNotesDisplay loadUpdateReleaseNotesDisplay(const AvailableUpdate& update,
                                                        std::chrono::milliseconds timeout, const HttpClient& client,
                                                        std::stop_token stop) {
    const std::string url = update.releaseNotesURL ? trimmed(*update.releaseNotesURL) : std::string();
    if (url.empty()) {
        return outcome("目前尚未提供版本說明內容。", std::nullopt, "Update release notes URL is missing.");
    }
    try {
        validatedHTTPSURL(url, "update release notes URL");
    } catch (const std::exception& error) {
        return outcome("版本說明連結格式無效，暫時無法顯示內容。", url,
                       std::string("Update release notes URL is invalid: ") + error.what());
    }
    std::string body;
    try {
        HttpResponse response =
            fetchUpdateDocument(client, url, "update release notes", timeout, std::string(kAccept), std::move(stop));
        validateHTTPResponse(response, "update release notes");
        body = std::move(response.body);
    } catch (const CancellationError&) {
        return outcome("版本說明載入已取消。", url, "Update release notes request was cancelled.");
    } catch (const HttpTransportError& error) {
        if (error.code() == CURLE_OPERATION_TIMEDOUT) {
            return outcome("版本說明內容載入逾時，請稍後再試。", url, "Update release notes request timed out.");
        }
        return outcome("無法載入版本說明內容。", url,
                       std::string("Update release notes request failed: ") + error.what());
    } catch (const std::exception& error) {
        return outcome("無法載入版本說明內容。", url,
                       std::string("Update release notes request failed: ") + error.what());
    }
    std::string notes = normalizeUpdateReleaseNotesText(fromUnicode(toUnicode(body)));
    if (notes.empty()) {
        return outcome("版本說明內容目前是空的。", url, "Update release notes content is empty after normalization.");
    }
    return {std::move(notes), url, true, std::nullopt};
}

UpdateReleaseNotesDisplay loadCurrentVersionReleaseNotesDisplay(std::string_view manifestURL,
                                                                std::string_view expectedPlatform,
                                                                std::string_view expectedPackageKind,
                                                                std::chrono::milliseconds timeout,
                                                                const HttpClient& client, std::stop_token stop) {
    std::optional<UpdateManifest> manifest;
    try {
        manifest = loadUpdateManifest(manifestURL, expectedPlatform, expectedPackageKind, client, stop);
    } catch (const CancellationError&) {
        return outcome("目前版本的變更記錄載入已取消。", std::nullopt,
                       "Current version changelog request was cancelled.");
    } catch (...) {
        return outcome("目前版本的變更記錄目前無法載入。", std::nullopt,
                       "Failed to load current version changelog. error=" +
                           exceptionDescription(std::current_exception()));
    }
    return loadUpdateReleaseNotesDisplay(AvailableUpdate(*manifest), timeout, client, std::move(stop));
}

} // namespace quillora
