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
#include <optional>
#include <stdexcept>
#include <vector>

namespace quillora {

namespace {

constexpr const char* kAccept = "text/plain, text/markdown;q=0.9, */*;q=0.1";

// The first position at or after a given one holding a character. Asked with positions that never go back, it
// reads every byte of the text at most once.
class NextOccurrence {
public:
    NextOccurrence(const std::string& text, char wanted) : text_(text), wanted_(wanted), found_(text.find(wanted)) {}
    std::size_t from(std::size_t position) {
        if (found_ != std::string::npos && found_ < position)
            found_ = text_.find(wanted_, position);
        return found_;
    }

private:
    const std::string& text_;
    char wanted_;
    std::size_t found_; // the first at or after every position asked so far; npos when there is none
};

// Every match of "!\[([^\]]*)\]\(([^)]+)\)" (image) or "\[([^\]]+)\]\(([^)]+)\)" (link), left to right, becomes
// "$1 ($2)". Matched by hand: a regular expression tries every "[" against the rest of the text, which is
// quadratic on notes full of brackets. Neither class can stop before the first "]" or ")" after its start, so
// those first ones decide a match. The marks are ASCII, so the bytes of UTF-8 can be searched for them.
std::string replaceBracketTargets(const std::string& text, bool image) {
    constexpr std::size_t none = std::string::npos;
    const std::size_t size = text.size();
    NextOccurrence nextBracket(text, ']'), nextParenthesis(text, ')');
    std::string out;
    out.reserve(size);
    std::size_t copied = 0;
    for (std::size_t at = 0; at < size; ++at) {
        const bool opens = image ? text[at] == '!' && at + 1 < size && text[at + 1] == '[' : text[at] == '[';
        if (!opens)
            continue;
        const std::size_t label = at + (image ? 2 : 1);
        const std::size_t close = nextBracket.from(label);
        if (close == none || (!image && close == label) || close + 1 >= size || text[close + 1] != '(')
            continue;
        const std::size_t target = close + 2;
        const std::size_t end = nextParenthesis.from(target);
        if (end == none || end == target)
            continue;
        out.append(text, copied, at - copied);
        out.append(text, label, close - label);
        out += " (";
        out.append(text, target, end - target);
        out += ')';
        copied = end + 1;
        at = end;
    }
    out.append(text, copied, none);
    return out;
}

// Every `from` replaced by `to` in one pass into a new string: replacing in place moves the rest of the text
// for every match, which is quadratic on notes made of nothing but marks or CR LF pairs.
std::string replacedEverywhere(const std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, copied)) {
        out.append(text, copied, at - copied);
        out += to;
        copied = at + from.size();
    }
    out.append(text, copied, std::string::npos);
    return out;
}

// The line patterns, compiled once for every call: compiling them for each line made long notes slow.
struct LinePatterns {
    std::unique_ptr<icu::RegexPattern> heading, task, list;
};

const LinePatterns& linePatterns() {
    static const LinePatterns patterns = [] {
        const auto compile = [](const char* pattern) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError where;
            std::unique_ptr<icu::RegexPattern> compiled(
                icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, where, status));
            if (U_FAILURE(status))
                throw std::logic_error(std::string("release notes pattern does not compile: ") + pattern);
            return compiled;
        };
        return LinePatterns{compile("^#{1,6}\\s+"), compile("^[-*+]\\s+\\[(?: |x|X)\\]\\s+"), compile("^[-*+]\\s+")};
    }();
    return patterns;
}

// Matchers of the line patterns for one normalisation, reset to each line.
class LineMatchers {
public:
    LineMatchers() {
        const LinePatterns& patterns = linePatterns();
        UErrorCode status = U_ZERO_ERROR;
        heading_.reset(patterns.heading->matcher(status));
        task_.reset(patterns.task->matcher(status));
        list_.reset(patterns.list->matcher(status));
        if (U_FAILURE(status))
            throw std::runtime_error("release notes matchers could not be made");
    }

    std::string markersRemoved(std::string_view line) {
        // Every pattern needs "#" or a list mark first: other lines skip the conversion to UTF-16.
        if (line.empty() || std::string_view("#-*+").find(line.front()) == std::string_view::npos)
            return std::string(line);
        icu::UnicodeString text = toUnicode(line);
        replaceAtStart(*heading_, text, "");
        replaceAtStart(*task_, text, "• ");
        replaceAtStart(*list_, text, "• ");
        return fromUnicode(text);
    }

private:
    static void replaceAtStart(icu::RegexMatcher& matcher, icu::UnicodeString& text, const char* replacement) {
        UErrorCode status = U_ZERO_ERROR;
        matcher.reset(text);
        icu::UnicodeString replaced = matcher.replaceFirst(icu::UnicodeString::fromUTF8(replacement), status);
        if (U_SUCCESS(status))
            text = replaced;
    }

    std::unique_ptr<icu::RegexMatcher> heading_, task_, list_;
};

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

std::string normalizeLine(std::string_view raw, LineMatchers& matchers) {
    std::string line = trimBlanksAndTabs(raw);
    // Quote marks, each with one blank after it, counted first and cut once: erasing them one by one would be
    // quadratic on a long line of them.
    std::size_t quoted = 0;
    while (quoted < line.size() && line[quoted] == '>') {
        ++quoted;
        if (quoted < line.size() && line[quoted] == ' ')
            ++quoted;
    }
    line.erase(0, quoted);
    if (isRuleLine(line))
        return {};
    if (line.starts_with("```"))
        return {};
    return trimmed(matchers.markersRemoved(line));
}

UpdateReleaseNotesDisplay outcome(std::string text, std::optional<std::string> sourceURL, std::string reason) {
    return {std::move(text), std::move(sourceURL), false, std::move(reason)};
}

} // namespace

std::string normalizeUpdateReleaseNotesText(std::string_view markdown, std::stop_token stop) {
    // Invalid UTF-8 becomes U+FFFD, as it would on the way through the regular expressions.
    std::string text = replacedEverywhere(fromUnicode(toUnicode(markdown)), "\r\n", "\n");
    text = replacedEverywhere(text, "\r", "\n");
    throwIfStopped(stop);
    text = replaceBracketTargets(text, true);
    throwIfStopped(stop);
    text = replaceBracketTargets(text, false);
    for (const char* mark : {"**", "__", "~~", "`"})
        text = replacedEverywhere(text, mark, "");
    throwIfStopped(stop);

    LineMatchers matchers;
    std::vector<std::string> kept;
    std::size_t start = 0;
    for (std::size_t lines = 0; start <= text.size(); ++lines) {
        if (lines % 4096 == 0)
            throwIfStopped(stop);
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = normalizeLine(std::string_view(text).substr(start, end - start), matchers);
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
            fetchUpdateDocument(client, url, "update release notes", timeout, std::string(kAccept), stop);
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
    std::string notes;
    try {
        notes = normalizeUpdateReleaseNotesText(body, stop);
    } catch (const CancellationError&) {
        return outcome("版本說明載入已取消。", url, "Update release notes request was cancelled.");
    }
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
