#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

struct HttpHeaderField {
    std::string name;
    std::string value;
    bool operator==(const HttpHeaderField&) const = default;
};

// Header fields in the order they were set. Names compare ignoring ASCII letter case, as HTTP defines;
// `set` replaces every field of that name, so a header holds one value.
class HttpHeaders {
public:
    void set(std::string_view name, std::string_view value);
    void remove(std::string_view name);
    std::optional<std::string> value(std::string_view name) const;
    bool contains(std::string_view name) const;

    const std::vector<HttpHeaderField>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    bool operator==(const HttpHeaders&) const = default;

private:
    std::vector<HttpHeaderField> fields_;
};

bool headerNameEquals(std::string_view a, std::string_view b);

// A request body held in memory, or none. Built once, then shared read-only by every copy of the request
// (each retry, the hedged duplicate, a followed redirect): an upload of megabytes is never copied again.
class HttpBody {
public:
    HttpBody() = default;
    HttpBody(std::nullopt_t) {}
    HttpBody(std::string bytes) : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
    HttpBody(const char* bytes) : HttpBody(std::string(bytes)) {}

    bool has_value() const { return bytes_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const std::string& operator*() const { return *bytes_; }
    const std::string* operator->() const { return bytes_.get(); }
    void reset() { bytes_.reset(); }

    bool operator==(const HttpBody& other) const {
        return has_value() == other.has_value() && (!has_value() || *bytes_ == *other.bytes_);
    }

private:
    std::shared_ptr<const std::string> bytes_;
};

// One HTTP request as a caller builds it before sending: the absolute URL, the method, the header fields,
// the body held in memory, and the idle timeout (how long the transfer may go without progress).
struct HttpRequest {
    std::string url;
    std::string method = "GET";
    HttpHeaders headers;
    HttpBody body;
    std::chrono::milliseconds timeout{60'000};
};

} // namespace quillora
