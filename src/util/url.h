#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

struct UrlQueryItem {
    std::string name;
    std::optional<std::string> value; // none for an item without "="
    bool operator==(const UrlQueryItem&) const = default;
};

// An RFC 3986 URI reference taken apart into its components, in the manner of a URL-components facility:
// parse a text (strict: any character a URI cannot hold, or a broken escape, fails the parse), read or
// replace each component, and serialise it again. Components are kept percent-encoded; the plain
// accessors decode on read and encode on write. Host tests compare `lowercasedHost()`.
class Url {
public:
    Url() = default;
    static std::optional<Url> parse(std::string_view text);

    const std::optional<std::string>& scheme() const { return scheme_; }
    void setScheme(std::optional<std::string> scheme) { scheme_ = std::move(scheme); }

    std::optional<std::string> user() const;
    void setUser(const std::optional<std::string>& user);
    std::optional<std::string> password() const;
    void setPassword(const std::optional<std::string>& password);

    // The host without the brackets of an IP literal ("::1"), percent-decoded; none without an authority.
    std::optional<std::string> host() const;
    void setHost(const std::optional<std::string>& host);
    // The host lower-cased, or the empty text when the URL has none.
    std::string lowercasedHost() const;

    const std::optional<int>& port() const { return port_; }
    void setPort(std::optional<int> port) { port_ = port; }

    std::string path() const;             // decoded
    void setPath(std::string_view path);  // plain text; encoded where a path cannot hold a character
    const std::string& percentEncodedPath() const { return path_; }

    // The query as written (percent-encoded), none when the URL has no "?".
    const std::optional<std::string>& percentEncodedQuery() const { return query_; }
    void setPercentEncodedQuery(std::optional<std::string> query) { query_ = std::move(query); }
    std::optional<std::vector<UrlQueryItem>> queryItems() const; // decoded
    void setQueryItems(const std::optional<std::vector<UrlQueryItem>>& items);
    std::optional<std::vector<UrlQueryItem>> percentEncodedQueryItems() const;
    void setPercentEncodedQueryItems(const std::optional<std::vector<UrlQueryItem>>& items);

    std::optional<std::string> fragment() const;
    void setFragment(const std::optional<std::string>& fragment);
    const std::optional<std::string>& percentEncodedFragment() const { return fragment_; }

    bool hasAuthority() const { return host_.has_value() || user_ || password_ || port_; }

    // The URL text; none when the components cannot form one (a path without leading "/" after an
    // authority, a path starting with "//" without one, a scheme that is not a scheme).
    std::optional<std::string> toString() const;

    bool operator==(const Url&) const = default;

private:
    std::optional<std::string> scheme_;
    std::optional<std::string> user_;
    std::optional<std::string> password_;
    std::optional<std::string> host_; // as written, brackets included
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// Percent-encoding of one component. `allowed` lists the characters, besides the unreserved ones, that
// stay as they are; every other byte becomes "%XX" with upper-case hex digits.
std::string percentEncode(std::string_view text, std::string_view allowed);
// Decodes "%XX" escapes; other characters are copied. A malformed escape is copied as it is.
std::string percentDecode(std::string_view text);

} // namespace quillora
