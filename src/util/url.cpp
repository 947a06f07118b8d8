/*
 * Splits a URI reference into components and builds it back, keeping every component in its
 * percent-encoded form. Url::parse works inward from the end: it takes the fragment at the first
 * "#", then the query at the first "?", then a scheme, an authority and the path. Each piece is
 * checked against the character set of its component. The accessors decode on read and the setters
 * encode with the same sets, so a value that is set can be read back unchanged. toString
 * concatenates the stored texts and refuses combinations that would parse back into different
 * components.
 */
#include "util/url.h"

#include "util/text.h"

namespace quillora {
namespace {

// A host outside brackets may hold these and escapes only. Its last ":" has already split off the
// port, so a host such as "a:b:80" fails on the ":" left in "a:b".
constexpr std::string_view kSubDelims = "!$&'()*+,;=";
// Path characters: "/" separates segments, and ":" and "@" are allowed inside them.
constexpr std::string_view kPathExtra = "!$&'()*+,;=:@/";
// Query and fragment also allow "?". "#" is absent because parse has already cut at the first "#".
constexpr std::string_view kQueryExtra = "!$&'()*+,;=:@/?";
// Inside one query item "&", "=" and "+" would change the structure or the meaning, so they are escaped.
constexpr std::string_view kQueryItemExtra = "!$'()*,;:@/?";
// The user set leaves out ":" because the first ":" of the user info starts the password. The
// password set admits ":", so "a:b:c" gives user "a" and password "b:c".
constexpr std::string_view kUserInfoExtra = "!$&'()*+,;=";
constexpr std::string_view kPasswordExtra = "!$&'()*+,;=:";

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Assumes c already passed isHexDigit; any other character falls into the upper-case branch.
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// True when every character is unreserved, listed in `extra`, or part of a well-formed "%XX" escape.
bool isValidComponent(std::string_view text, std::string_view extra) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // An escape needs two more characters after "%". For "%4" (size 2), i + 2 is 2, not
            // below the size, so the text fails. "%41" passes, and the loop skips both digits.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
            i += 2;
            continue;
        }
        if (isUnreserved(c) || extra.find(c) != std::string_view::npos) continue;
        return false;
    }
    return true;
}

// A scheme is a letter followed by letters, digits, "+", "-" or ".". The empty text fails, so ":x"
// is not a URL.
bool isValidScheme(std::string_view scheme) {
    if (scheme.empty() || !isAlpha(scheme.front())) return false;
    for (char c : scheme) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

bool isValidIpLiteral(std::string_view inside) {
    if (inside.empty()) return false;
    if (inside.front() == 'v' || inside.front() == 'V') return isValidComponent(inside.substr(1), ".:!$&'()*+,;=");
    if (inside.find(':') == std::string_view::npos) return false;
    for (char c : inside) {
        if (!isHexDigit(c) && c != ':' && c != '.') return false;
    }
    return true;
}

// Accepts digits only, up to 65535. The running value is checked after each digit, so a long digit
// string fails before the int can overflow. "0" is accepted.
std::optional<int> parsePort(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    int value = 0;
    for (char c : digits) {
        if (!isDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 65535) return std::nullopt;
    }
    return value;
}

// An item without "=" gets no value, while "a=" gets an empty one. Only the first "=" splits, so
// "a=b=c" has value "b=c". An empty query yields no items.
std::vector<UrlQueryItem> splitQuery(const std::string& query) {
    std::vector<UrlQueryItem> items;
    if (query.empty()) return items;
    for (const auto& part : split(query, '&')) {
        const auto equals = part.find('=');
        if (equals == std::string::npos) {
            items.push_back({part, std::nullopt});
        } else {
            items.push_back({part.substr(0, equals), part.substr(equals + 1)});
        }
    }
    return items;
}

// Inverse of splitQuery: items without a value are written without "=". Names and values are
// copied as given, so they must already be encoded.
std::string joinQuery(const std::vector<UrlQueryItem>& items) {
    std::string query;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) query += '&';
        query += items[i].name;
        if (items[i].value) query += '=' + *items[i].value;
    }
    return query;
}

// Keeps an absent component distinct from an empty one.
std::optional<std::string> decoded(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return percentDecode(*text);
}

} // namespace

// "%" is neither unreserved nor in any set, so a literal "%" becomes "%25" and decoding on read
// stays exact. Each byte of a multi-byte UTF-8 character is escaped on its own: "é" (C3 A9)
// becomes "%C3%A9".
std::string percentEncode(std::string_view text, std::string_view allowed) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (isUnreserved(c) || allowed.find(c) != std::string_view::npos) {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

// Decodes a "%" only when two hex digits follow it; "%G1" or a trailing "%" is copied. The result
// may hold any byte, including invalid UTF-8.
std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2])) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<Url> Url::parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    Url url;
    std::string_view rest = text;

    // The fragment is split off first, so a "?" or "/" inside it is not taken for a query or a
    // path.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        const auto fragment = rest.substr(hash + 1);
        if (!isValidComponent(fragment, kQueryExtra)) return std::nullopt;
        url.fragment_ = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    // Cutting the query off before the scheme test means a ":" or "/" inside the query cannot
    // change where the scheme ends.
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        const auto query = rest.substr(question + 1);
        if (!isValidComponent(query, kQueryExtra)) return std::nullopt;
        url.query_ = std::string(query);
        rest = rest.substr(0, question);
    }

    // A scheme is the text before the first ":" when no "/" comes earlier.
    const auto colon = rest.find(':');
    const auto slash = rest.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
        const auto scheme = rest.substr(0, colon);
        // Without a valid scheme the text would be a relative path whose first segment holds ":".
        if (!isValidScheme(scheme)) return std::nullopt;
        url.scheme_ = std::string(scheme);
        rest = rest.substr(colon + 1);
    }

    if (startsWith(rest, "//")) {
        rest = rest.substr(2);
        const auto end = rest.find('/');
        auto authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);

        // Splits at the first "@". A second "@" then lands in the host and fails the host check.
        if (const auto at = authority.find('@'); at != std::string_view::npos) {
            const auto userInfo = authority.substr(0, at);
            authority = authority.substr(at + 1);
            const auto separator = userInfo.find(':');
            const auto user = userInfo.substr(0, separator);
            if (!isValidComponent(user, kUserInfoExtra)) return std::nullopt;
            url.user_ = std::string(user);
            if (separator != std::string_view::npos) {
                const auto password = userInfo.substr(separator + 1);
                if (!isValidComponent(password, kPasswordExtra)) return std::nullopt;
                url.password_ = std::string(password);
            }
        }

        std::string_view host = authority;
        std::string_view portText;
        bool hasPortSeparator = false;
        // For a bracketed host, the text after "]" must be empty or ":" followed by the port, so
        // "[::1]x" fails.
        if (startsWith(authority, "[")) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos || !isValidIpLiteral(authority.substr(1, close - 1))) return std::nullopt;
            host = authority.substr(0, close + 1);
            const auto after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':') return std::nullopt;
                hasPortSeparator = true;
                portText = after.substr(1);
            }
        } else if (const auto portColon = authority.rfind(':'); portColon != std::string_view::npos) {
            host = authority.substr(0, portColon);
            hasPortSeparator = true;
            portText = authority.substr(portColon + 1);
        }
        if (!startsWith(host, "[") && !isValidComponent(host, kSubDelims)) return std::nullopt;
        // A ":" with nothing after it ("host:") leaves the port absent, so toString writes the
        // host without the colon.
        if (hasPortSeparator && !portText.empty()) {
            url.port_ = parsePort(portText);
            if (!url.port_) return std::nullopt;
        }
        url.host_ = std::string(host);
    }

    // Whatever remains is the path, which may be empty or relative.
    if (!isValidComponent(rest, kPathExtra)) return std::nullopt;
    url.path_ = std::string(rest);
    return url;
}

std::optional<std::string> Url::user() const { return decoded(user_); }
void Url::setUser(const std::optional<std::string>& user) {
    // Encodes with the same set the parser checks, so the text toString writes parses again.
    user_ = user ? std::optional(percentEncode(*user, kUserInfoExtra)) : std::nullopt;
}
std::optional<std::string> Url::password() const { return decoded(password_); }
void Url::setPassword(const std::optional<std::string>& password) {
    password_ = password ? std::optional(percentEncode(*password, kPasswordExtra)) : std::nullopt;
}

std::optional<std::string> Url::host() const {
    if (!host_) return std::nullopt;
    // A bracketed host is returned without its brackets and is not decoded.
    if (startsWith(*host_, "[") && endsWith(*host_, "]")) return host_->substr(1, host_->size() - 2);
    return percentDecode(*host_);
}

// Any ":" makes the host an IP literal, stored in brackets without encoding. Other hosts are
// encoded with the sub-delimiter set.
void Url::setHost(const std::optional<std::string>& host) {
    if (!host) {
        host_.reset();
    } else if (host->find(':') != std::string::npos) {
        host_ = "[" + *host + "]";
    } else {
        host_ = percentEncode(*host, kSubDelims);
    }
}

// Lower-cases ASCII after decoding, and gives the empty text when there is no host.
std::string Url::lowercasedHost() const { return toLowerAscii(host().value_or("")); }

std::string Url::path() const { return percentDecode(path_); }
void Url::setPath(std::string_view path) { path_ = percentEncode(path, kPathExtra); }

std::optional<std::vector<UrlQueryItem>> Url::percentEncodedQueryItems() const {
    if (!query_) return std::nullopt;
    return splitQuery(*query_);
}

void Url::setPercentEncodedQueryItems(const std::optional<std::vector<UrlQueryItem>>& items) {
    query_ = items ? std::optional(joinQuery(*items)) : std::nullopt;
}

// Splits before decoding, so an escaped "%26" inside a value stays part of that value instead of
// starting a new item.
std::optional<std::vector<UrlQueryItem>> Url::queryItems() const {
    auto items = percentEncodedQueryItems();
    if (!items) return std::nullopt;
    for (auto& item : *items) {
        item.name = percentDecode(item.name);
        if (item.value) item.value = percentDecode(*item.value);
    }
    return items;
}

// Encodes with kQueryItemExtra, so "&", "=" and "+" in names or values become escapes. The item
// {"a b", "x&y"} gives "a%20b=x%26y".
void Url::setQueryItems(const std::optional<std::vector<UrlQueryItem>>& items) {
    if (!items) {
        query_.reset();
        return;
    }
    std::vector<UrlQueryItem> encoded;
    encoded.reserve(items->size());
    for (const auto& item : *items) {
        encoded.push_back({percentEncode(item.name, kQueryItemExtra),
                           item.value ? std::optional(percentEncode(*item.value, kQueryItemExtra)) : std::nullopt});
    }
    query_ = joinQuery(encoded);
}

std::optional<std::string> Url::fragment() const { return decoded(fragment_); }
void Url::setFragment(const std::optional<std::string>& fragment) {
    fragment_ = fragment ? std::optional(percentEncode(*fragment, kQueryExtra)) : std::nullopt;
}

// Writes the stored encoded texts in the order scheme, authority, path, query, fragment. It fails
// where the result would read back as different components.
std::optional<std::string> Url::toString() const {
    std::string text;
    if (scheme_) {
        if (!isValidScheme(*scheme_)) return std::nullopt;
        text += *scheme_ + ":";
    }
    if (hasAuthority()) {
        // After an authority the path may be empty. A path such as "x" would run into the host or
        // port.
        if (!path_.empty() && path_.front() != '/') return std::nullopt;
        text += "//";
        if (user_ || password_) {
            text += user_.value_or("");
            if (password_) text += ":" + *password_;
            text += "@";
        }
        text += host_.value_or("");
        if (port_) text += ":" + std::to_string(*port_);
    } else {
        // Without an authority, a path "//x" would read back as an authority.
        if (startsWith(path_, "//")) return std::nullopt;
        if (!scheme_) {
            // Without a scheme, a ":" in the first segment would read back as a scheme. Path
            // "a:b/c" is refused, while "./a:b" is not.
            const auto firstSegment = std::string_view(path_).substr(0, path_.find('/'));
            if (firstSegment.find(':') != std::string_view::npos) return std::nullopt;
        }
    }
    text += path_;
    if (query_) text += "?" + *query_;
    if (fragment_) text += "#" + *fragment_;
    return text;
}

} // namespace quillora
