/*
 * Turns this app's own URLs into actions and names actions by their raw words. Each URL goes
 * through Url::parse, and its scheme is compared case-insensitively with kQuilloraURLScheme. The
 * action word comes from the host, or from the path when there is no host. It is then trimmed of
 * slashes and white space and lowercased.
 */
#include "app/quillora_url_action.h"

#include "util/url.h"

#include <algorithm>
#include <cctype>

namespace quillora {
namespace {

// The slash is trimmed so a path form such as "/history/" reduces to "history".
bool isTrimmed(unsigned char c) { return c == '/' || std::isspace(c); }

std::string lowercaseASCII(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

std::string_view rawValue(QuilloraURLAction action) {
    switch (action) {
    case QuilloraURLAction::editPrompt: return "edit-prompt";
    case QuilloraURLAction::history: return "history";
    case QuilloraURLAction::preference: return "preference";
    }
    // Reached only for a value outside the three enumerators.
    return "preference";
}

// The match is exact and case-sensitive, so "preferences" and "History" give nothing here, unlike
// in quilloraURLAction.
std::optional<QuilloraURLAction> quilloraURLActionFromRawValue(std::string_view raw) {
    for (auto action : {QuilloraURLAction::editPrompt, QuilloraURLAction::history, QuilloraURLAction::preference})
        if (rawValue(action) == raw) return action;
    return std::nullopt;
}

bool hasQuilloraScheme(std::string_view url) {
    const auto parsed = Url::parse(url);
    return parsed && parsed->scheme() && lowercaseASCII(*parsed->scheme()) == kQuilloraURLScheme;
}

std::optional<QuilloraURLAction> quilloraURLAction(std::string_view url) {
    const auto parsed = Url::parse(url);
    if (!parsed || !parsed->scheme() || lowercaseASCII(*parsed->scheme()) != kQuilloraURLScheme) return std::nullopt;
    std::string word = parsed->host() ? *parsed->host() : parsed->path();
    // White space here includes the Unicode kinds a decoded host may carry; ASCII covers the ones URLs hold.
    const auto first = std::find_if_not(word.begin(), word.end(), [](char c) { return isTrimmed(c); });
    const auto last = std::find_if_not(word.rbegin(), word.rend(), [](char c) { return isTrimmed(c); }).base();
    // A word made only of trimmed characters, such as "/", becomes empty and matches no action.
    word = first < last ? lowercaseASCII(std::string(first, last)) : std::string();
    if (word == "edit-prompt") return QuilloraURLAction::editPrompt;
    if (word == "history") return QuilloraURLAction::history;
    // Both spellings open the preferences; for example, a host " Preferences/ " trims and
    // lowercases to "preferences".
    if (word == "preference" || word == "preferences") return QuilloraURLAction::preference;
    return std::nullopt;
}

std::string loggableURL(std::string_view url) {
    const auto parsed = Url::parse(url);
    if (!parsed || !parsed->scheme()) return "<unparsable>";
    return *parsed->scheme() + "://" + parsed->host().value_or("");
}

} // namespace quillora
