/*
 * Sends one HTTP request over HTTP/2 by running a curl executable whose configuration is written
 * to its standard input. send checks the executable and creates a uniquely named, owner-only
 * working folder. It writes the body there and builds the configuration from sanitized headers
 * through curlHTTP2Config. It then runs curl and reads the status from standard output and the
 * body and headers from files. WorkingFolder removes the folder on every exit from send, including
 * exceptions, once it has been created.
 */
#include "ai/clients/curl_http2_uploader.h"

#include "credentials/core/quillora_error.h"
#include "util/atomic_file.h"
#include "util/cancellation.h"
#include "util/child_process.h"
#include "util/localized_compare.h"
#include "util/text.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace quillora {

namespace {

std::string withoutLineBreaks(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        // Dropping CR and LF keeps a value from ending one configuration line and starting
        // another.
        if (c != '\r' && c != '\n') result.push_back(c);
    }
    return result;
}

std::string curlQuoted(std::string_view value) {
    // Backslashes are escaped before quotes; the reverse order would double the backslashes added
    // for quotes. Example: a"b\c becomes "a\"b\\c".
    std::string escaped = replaceAll(std::string(value), "\\", "\\\\");
    escaped = replaceAll(std::move(escaped), "\"", "\\\"");
    return "\"" + withoutLineBreaks(escaped) + "\"";
}

// Accepts an optional sign followed only by digits; from_chars rejects overflow. Example: "200"
// gives 200, "2x0" gives nullopt, and "-5" gives -5, which send later rejects by range.
std::optional<long> parseStatus(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    long value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return negative ? -value : value;
}

// A missing or unreadable file yields "", so an absent body or header file leaves those parts of
// the response empty.
std::string readOrEmpty(const std::filesystem::path& file) {
    try {
        return readFile(file);
    } catch (const std::exception&) {
        return {};
    }
}

// Removes the working folder with everything in it, whatever way the call ends.
struct WorkingFolder {
    std::filesystem::path path;
    ~WorkingFolder() {
        // The error_code overload keeps the destructor from throwing while an exception may
        // already be unwinding.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

} // namespace

CurlHttp2Uploader::CurlHttp2Uploader(CurlHttp2UploaderOptions options) : options_(std::move(options)) {}

std::vector<HttpHeaderField> sanitizedCurlHeaders(const HttpRequest& request) {
    std::vector<HttpHeaderField> kept;
    for (const auto& field : request.headers.fields()) {
        auto name = trimmed(field.name);
        if (name.empty()) continue;
        auto lower = toLowerAscii(name);
        // Host, Connection, Content-Length and Transfer-Encoding are dropped in any letter case,
        // along with empty names.
        if (lower == "host" || lower == "connection" || lower == "content-length" || lower == "transfer-encoding") {
            continue;
        }
        name = withoutLineBreaks(name);
        // Re-checked because removing line breaks can leave the name empty.
        if (name.empty()) continue;
        kept.push_back({name, withoutLineBreaks(field.value)});
    }
    // The stable sort orders headers by name without case; headers with equal names keep their
    // original relative order.
    std::stable_sort(kept.begin(), kept.end(), [](const HttpHeaderField& a, const HttpHeaderField& b) {
        return localizedCaseInsensitiveCompare(a.name, b.name) < 0;
    });
    return kept;
}

std::string curlHTTP2Config(std::string_view url, std::string_view method, long timeoutSeconds,
                            long connectTimeoutSeconds, const std::vector<HttpHeaderField>& headers,
                            const std::filesystem::path& bodyFile, const std::filesystem::path& responseFile,
                            const std::filesystem::path& headerFile) {
    // Each option is a quoted configuration line. Timeouts below 1 are raised to 1, write-out
    // prints only the status code to standard output, and "@file" makes curl send the body file
    // byte for byte.
    std::vector<std::string> lines = {
        "silent",
        "show-error",
        "http2",
        "request = " + curlQuoted(method),
        "max-time = " + curlQuoted(std::to_string(std::max(timeoutSeconds, 1L))),
        "connect-timeout = " + curlQuoted(std::to_string(std::max(connectTimeoutSeconds, 1L))),
        "output = " + curlQuoted(responseFile.string()),
        "dump-header = " + curlQuoted(headerFile.string()),
        "write-out = " + curlQuoted("%{http_code}"),
        "url = " + curlQuoted(url),
        "data-binary = " + curlQuoted("@" + bodyFile.string()),
    };
    for (const auto& header : headers) lines.push_back("header = " + curlQuoted(header.name + ": " + header.value));
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

std::map<std::string, std::string> parseCurlResponseHeaders(std::string_view text) {
    std::string normalized = replaceAll(std::string(text), "\r\n", "\n");
    std::map<std::string, std::string> current;
    std::map<std::string, std::string> lastFinished;
    for (const auto& line : split(normalized, '\n')) {
        // Each "HTTP/" line starts a new header block, so only the last block's headers survive.
        // Example: a 100 block followed by a 200 block with "a: 1" yields {a: 1}.
        if (startsWith(line, "HTTP/")) {
            current.clear();
        } else if (line.empty()) {
            if (!current.empty()) lastFinished = current;
        } else if (auto colon = line.find(':'); colon != std::string::npos) {
            auto name = trimmed(std::string_view(line).substr(0, colon));
            // Within a block a repeated name keeps its last value; names are compared
            // case-sensitively as map keys.
            if (!name.empty()) current[name] = trimmed(std::string_view(line).substr(colon + 1));
        }
    }
    // A final block that ends without a blank line is still returned, through current.
    return current.empty() ? lastFinished : current;
}

HttpResponse CurlHttp2Uploader::send(const HttpRequest& request, std::stop_token stop) const {
    throwIfStopped(stop);
    if (request.url.empty()) throw QuilloraError("curl HTTP/2 transport requires a request URL");
    if (!request.body) throw QuilloraError("curl HTTP/2 transport requires an in-memory HTTP body");
    std::error_code statusError;
    if (!std::filesystem::is_regular_file(options_.executable, statusError) ||
        ::access(options_.executable.c_str(), X_OK) != 0) {
        throw QuilloraError("curl HTTP/2 transport is unavailable: " + options_.executable.string() +
                            " is not executable");
    }

    // An injected uuid gives predictable folder names; otherwise a fresh one is made.
    const auto base = options_.temporaryFolder.empty() ? std::filesystem::temp_directory_path()
                                                       : options_.temporaryFolder;
    const auto uuid = options_.uuid ? options_.uuid() : makeUuid();
    const auto folderPath = base / ("Quillora-curl-" + uuid);
    // An existing folder makes create_directory return false. The throw happens before
    // WorkingFolder is built, so that folder is left in place.
    if (!std::filesystem::create_directory(folderPath)) {
        throw std::filesystem::filesystem_error("working folder already exists", folderPath,
                                                std::make_error_code(std::errc::file_exists));
    }
    WorkingFolder folder{folderPath};
    std::filesystem::permissions(folderPath, kOwnerOnlyFolder);

    const auto bodyFile = folderPath / "request-body.bin";
    const auto responseFile = folderPath / "response-body.bin";
    const auto headerFile = folderPath / "response-headers.txt";
    // The body file gets owner-only permissions, like the folder, before curl reads it.
    writeFileAtomically(bodyFile, *request.body, kOwnerOnlyFile);

    auto method = trimmed(request.method);
    if (method.empty()) method = "GET";
    const double seconds = std::chrono::duration<double>(request.timeout).count();
    // The timeout is rounded up to whole seconds with a minimum of 1, and the connect timeout is
    // capped at 10. Example: 2.3 s gives 3 and 3, while 30 s gives 30 and 10.
    const long timeoutSeconds = std::max(1L, static_cast<long>(std::ceil(seconds)));
    const long connectTimeoutSeconds = std::min(timeoutSeconds, 10L);

    auto config = curlHTTP2Config(request.url, method, timeoutSeconds, connectTimeoutSeconds,
                                  sanitizedCurlHeaders(request), bodyFile, responseFile, headerFile);
    // connect-to and cacert lines are appended after the headers, one line per connectTo entry.
    for (const auto& entry : options_.connectTo) config += "connect-to = " + curlQuoted(entry) + "\n";
    if (!options_.caFile.empty()) config += "cacert = " + curlQuoted(options_.caFile.string()) + "\n";

    // "-q" first: the user's own .curlrc must not reach a request carrying the API key ("insecure" would
    // turn off certificate checks, "trace-ascii" would write the key to a file).
    auto run = runChildProcess(options_.executable, {"-q", "--config", "-"}, config, stop);
    throwIfStopped(stop);

    // Output that is not valid UTF-8 is treated as empty, which then fails status parsing.
    auto statusText = isValidUtf8(run.standardOutput) ? trimmed(run.standardOutput) : std::string();
    auto errorText = isValidUtf8(run.standardError) ? trimmed(run.standardError) : std::string();
    // A nonzero exit throws with curl's stderr, or with "<no stderr>" when there is none.
    if (run.exitStatus != 0) {
        throw QuilloraError("curl HTTP/2 transport failed with exit code " + std::to_string(run.exitStatus) + ": " +
                            (errorText.empty() ? "<no stderr>" : errorText));
    }
    auto status = parseStatus(statusText);
    // Only statuses from 100 to 599 are accepted; any other value throws with the raw text.
    if (!status || *status < 100 || *status > 599) {
        throw QuilloraError("curl HTTP/2 transport returned an invalid status code: " +
                            (statusText.empty() ? "<empty>" : statusText));
    }

    HttpResponse response;
    response.url = request.url;
    response.status = *status;
    // The version is set from the http2 request option, not read from the reply.
    response.httpVersion = "HTTP/2";
    response.body = readOrEmpty(responseFile);
    auto headerText = readOrEmpty(headerFile);
    // Headers are parsed only when the header file is valid UTF-8; otherwise the response carries
    // none.
    if (isValidUtf8(headerText)) {
        for (const auto& [name, value] : parseCurlResponseHeaders(headerText)) response.headers.set(name, value);
    }
    return response;
}

} // namespace quillora
