/*
 * Carries out a model's tool call through a ToolHost and shapes the text that goes back to the
 * model and to the log. executeToolCall checks the stop token, the prompt's switches and the
 * offline rule. runToolAction then dispatches on the tool name to a helper that reads trimmed
 * string arguments and calls the host; results and long error texts pass through cutToolText. The
 * read tool resolves its reference with normalizeReadPath and opens the file once. It judges the
 * opened descriptor against the secret folders before reading at most kReadLimit bytes.
 * toolActionTarget gives a short log form of a call, without pasted text, script text or URL
 * queries.
 */
#include "ai/tools/tool_execution.h"

#include "ai/tools/application_name_resolution.h"
#include "credentials/core/quillora_error.h"
#include "util/cancellation.h"
#include "util/icu_text.h"
#include "util/text.h"
#include "util/text_folding.h"
#include "util/url.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <unicode/uchar.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace quillora {

namespace {

// Most bytes the read tool returns; one more is read to tell whether the file was longer.
constexpr std::size_t kReadLimit = 16384;
// What one tool call may hand back: results as much as the shell keeps of one output, error texts (which end the
// run and reach the log) less.
constexpr std::size_t kResultLimit = std::size_t{1} << 20;
constexpr std::size_t kErrorLimit = 8192;
// Checked on the raw argument before parsing, so an oversized URL is refused without being parsed.
constexpr std::size_t kUrlLimit = 8192;
constexpr const char* kOfflineRefusal = "QUILLORA_OFFLINE 已啟用，這個工具不允許連線到外部服務。";

// The four tools that open a web page built from a "query" argument; they share URL building,
// result text and the offline refusal.
bool isWebTool(std::string_view name) {
    return name == "google_search" || name == "ask_chatgpt" || name == "ask_gemini" || name == "find_youtube";
}

// The URL of an open_url call: it must have a scheme and a host.
Url absoluteUrl(const std::string& text) {
    // Refuses a parse failure, a URL without a scheme and one whose host is missing or empty, so a
    // bare word or path fails before any scheme check.
    auto url = Url::parse(text);
    if (!url || !url->scheme() || !url->host() || url->host()->empty())
        throw QuilloraError("open_url requires an absolute URL");
    return *url;
}

std::string environmentValue(const Environment& environment, const char* name) {
    const auto found = environment.find(name);
    // An unset variable yields an empty string, the same as one set to empty.
    return found == environment.end() ? std::string() : found->second;
}

std::filesystem::path homeFolder(const Environment& environment) {
    return environmentValue(environment, "HOME");
}

std::filesystem::path canonicalOrSelf(const std::filesystem::path& path) {
    std::error_code error;
    // weakly_canonical resolves the existing prefix and keeps the rest, so a place that does not
    // exist still compares; on error the lexically normal form is used.
    auto canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path.lexically_normal() : canonical;
}

bool isInside(const std::filesystem::path& file, const std::filesystem::path& folder) {
    // Example: /home/u/.ssh/id against /home/u/.ssh gives "id" (inside), /home/u/x gives "../x"
    // (outside), and the folder itself gives "." and counts as inside; an empty result, for paths
    // with no common root, counts as outside.
    const auto relative = file.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// Where the user keeps keys, passwords and login tokens: a model must never be able to read them back out.
std::vector<std::filesystem::path> secretPlaces(const Environment& environment) {
    const auto home = homeFolder(environment);
    const auto orDefault = [&](const char* variable, const char* underHome) {
        const std::string value = environmentValue(environment, variable);
        // Only an absolute value of the variable is used; a relative or unset one falls back to
        // the folder under HOME.
        return startsWith(value, "/") ? std::filesystem::path(value) : home / underHome;
    };
    std::vector<std::filesystem::path> places{orDefault("GNUPGHOME", ".gnupg"),
                                              orDefault("PASSWORD_STORE_DIR", ".password-store")};
    const std::string dataHome = environmentValue(environment, "XDG_DATA_HOME");
    // The keyrings folder sits under XDG_DATA_HOME when that is absolute, else under
    // ~/.local/share.
    places.push_back((startsWith(dataHome, "/") ? std::filesystem::path(dataHome) : home / ".local/share") /
                     "keyrings");
    // "/.ssh" would be nobody's.
    if (!home.empty())
        for (const char* underHome : {".ssh", ".netrc", ".git-credentials", ".config/git/credentials", ".aws", ".azure",
                                      ".docker/config.json", ".kube", ".config/gcloud", ".config/gh", ".pgpass",
                                      ".pypirc", ".npmrc", ".cargo/credentials", ".cargo/credentials.toml"})
            places.push_back(home / underHome);
    return places;
}

// Our own secrets in the configuration folder: the environment file with keys, account credentials and sessions,
// the instance socket.
bool isOwnSecretName(const std::filesystem::path& file) {
    // Matched on the lowercased file name only: "Session.json" and "quillora.env.local" match,
    // "quillora.env.example" does not.
    const std::string name = toLowerAscii(file.filename().string());
    for (const char* word : {"credential", "session", "token", "secret", ".sock"}) {
        if (contains(name, word))
            return true;
    }
    return startsWith(name, "quillora.env") && !endsWith(name, ".example");
}

bool isOwnSecretFile(const std::filesystem::path& file, const std::optional<std::filesystem::path>& configFolder) {
    // False whenever the configuration folder is unknown; the folder is canonicalized so it
    // compares with the resolved path of the opened file.
    return configFolder && isInside(file, canonicalOrSelf(*configFolder)) && isOwnSecretName(file);
}

bool sameFile(const struct stat& a, const struct stat& b) {
    // Device and inode together name one file, whatever path or hard link reached it.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `opened` is one of the files under `place` (or `place` itself): a hard link has a harmless name but
// the key's inode. Only files with a matching name count in the configuration folder, which also holds
// recordings.
bool holdsFile(const std::filesystem::path& place, const struct stat& opened, bool ownSecretsOnly) {
    constexpr int kEntryLimit = 20000;
    struct stat info {};
    // A place that cannot be stat-ed holds nothing.
    if (::stat(place.c_str(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode))
        return !ownSecretsOnly && sameFile(info, opened);
    if (info.st_dev != opened.st_dev)
        return false;
    std::error_code error;
    // Unreadable subfolders are skipped instead of ending the walk; any other error ends it with
    // no match.
    std::filesystem::recursive_directory_iterator it(place, std::filesystem::directory_options::skip_permission_denied,
                                                     error);
    int seen = 0;
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // After 20,000 entries the walk stops and reports no match.
        if (++seen > kEntryLimit)
            break;
        if (ownSecretsOnly && !isOwnSecretName(it->path()))
            continue;
        // stat follows symlinks, so a link inside the place to a regular file counts by its
        // target's inode.
        if (::stat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode) && sameFile(info, opened))
            return true;
    }
    return false;
}

// File systems whose files describe processes and the kernel: /proc/self/environ holds our keys.
bool isKernelFileSystem(int fd) {
    constexpr long kProc = 0x9fa0, kSysfs = 0x62656572, kDebugfs = 0x64626720, kTracefs = 0x74726163,
                   kSecurityfs = 0x73636673, kEfivarfs = 0xde5e81e4, kBpf = 0xcafe4a11, kConfigfs = 0x62656570;
    struct statfs info {};
    // A file system that cannot be identified is treated as a kernel one, so the read is refused.
    if (::fstatfs(fd, &info) != 0)
        return true;
    for (const long type : {kProc, kSysfs, kDebugfs, kTracefs, kSecurityfs, kEfivarfs, kBpf, kConfigfs})
        if (static_cast<long>(info.f_type) == type)
            return true;
    return false;
}

// Closes the descriptor when it leaves scope, so every throw after the open still closes it.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

std::string decodeLossy(std::string_view bytes, bool& lossy) {
    lossy = !isValidUtf8(bytes);
    if (!lossy)
        return std::string(bytes);
    // Invalid input is passed through toUnicode and fromUnicode, and the caller reports it as
    // decoded with replacement characters.
    return fromUnicode(toUnicode(bytes));
}

std::string webToolUrl(const std::string& name, const std::string& query) {
    std::string encoded = encodeWebQuery(query);
    // encodeWebQuery gives an empty result only for an empty query, which is then used as it is.
    if (encoded.empty())
        encoded = query;
    if (name == "google_search")
        return "https://www.google.com/search?q=" + encoded;
    if (name == "ask_chatgpt")
        return "https://chatgpt.com/?prompt=" + encoded + "#autoSubmit=true";
    if (name == "ask_gemini")
        return "https://gemini.google.com/app#autoSubmit=true&prompt=" + encoded;
    // Every other name gets YouTube; only names isWebTool accepts reach this function.
    return "https://www.youtube.com/results?search_query=" + encoded;
}

std::string webToolResult(const std::string& name, const std::string& query) {
    if (name == "google_search")
        return "Opened Google search for: " + query;
    if (name == "ask_chatgpt")
        return "Opened ChatGPT for: " + query;
    if (name == "ask_gemini")
        return "Opened Gemini for: " + query;
    return "Opened YouTube search for: " + query;
}

std::string openApplication(ToolHost& host, const nlohmann::json& arguments) {
    const std::string app = requiredStringArg(arguments, "app");
    const auto catalogue = host.installedApplications();
    // resolveCatalogEntryByUsage picks an installed application for the name the model gave; with
    // no match the name goes to the host as it is.
    const auto entry = resolveCatalogEntryByUsage(app, catalogue);
    if (!entry) {
        host.openApplication(app);
        return "Opened application: " + app;
    }
    host.openApplicationTarget(entry->launchTarget);
    // The model's text is added only when it differs from the display name beyond case, diacritics
    // and surrounding blanks: "firefox" for "Firefox" adds nothing.
    if (equalsIgnoringCaseAndDiacritics(trimmed(entry->displayName), trimmed(app)))
        return "Opened application: " + entry->displayName;
    return "Opened application: " + entry->displayName + " (matched from: " + app + ")";
}

std::string openUrl(ToolHost& host, const nlohmann::json& arguments) {
    const std::string text = requiredStringArg(arguments, "url");
    if (text.size() > kUrlLimit)
        throw QuilloraError("open_url refuses a URL longer than 8 KiB");
    const Url url = absoluteUrl(text);
    // A model may only send the browser somewhere; other schemes (file, smb, custom handlers) start programs.
    const std::string scheme = toLowerAscii(*url.scheme());
    if (scheme != "http" && scheme != "https")
        throw QuilloraError("open_url only opens http and https URLs");
    host.openURL(text);
    return "Opened URL: " + text;
}

std::string runShell(ToolHost& host, const nlohmann::json& arguments, std::stop_token stop) {
    const auto script = optionalStringArg(arguments, "script");
    const auto scriptPath = optionalStringArg(arguments, "script_path");
    // Blank arguments count as absent because optionalStringArg trims them, so a blank script
    // beside a script_path is accepted.
    if (script && scriptPath)
        throw QuilloraError("run_shell requires exactly one of script or script_path");
    if (!script && !scriptPath)
        throw QuilloraError("run_shell requires script or script_path");
    return host.runShell(script, scriptPath, stop);
}

} // namespace

std::string requiredStringArg(const nlohmann::json& arguments, const std::string& name) {
    if (auto value = optionalStringArg(arguments, name))
        return std::move(*value);
    // Every case optionalStringArg turns down, a non-object argument set included, ends in this
    // same error.
    throw QuilloraError("Tool argument is required: " + name);
}

std::optional<std::string> optionalStringArg(const nlohmann::json& arguments, const std::string& name) {
    // Arguments that are not a JSON object count as having no such argument.
    if (!arguments.is_object())
        return std::nullopt;
    const auto found = arguments.find(name);
    if (found == arguments.end() || !found->is_string())
        return std::nullopt;
    // The value comes back trimmed, and text that is blank after trimming counts as missing.
    std::string value = trimmed(found->get_ref<const std::string&>());
    if (value.empty())
        return std::nullopt;
    return value;
}

std::string encodeWebQuery(std::string_view query) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto decoded = decodeUtf8(query);
    std::string out;
    const auto encodeBytes = [&](std::string_view bytes) {
        for (const unsigned char byte : bytes) {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        }
    };
    // Input that is not valid UTF-8 has every byte percent-encoded, letters included.
    if (!decoded) {
        encodeBytes(query);
        return out;
    }
    for (const char32_t c : *decoded) {
        const auto category = U_GET_GC_MASK(static_cast<UChar32>(c));
        // Example: "a b/ç" becomes "a%20b%2Fç": letters, marks and digits of any script stay raw
        // UTF-8, a space becomes %20 and "/" becomes %2F.
        const bool plain = (category & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0 || c == U'-' || c == U'.' ||
                           c == U'_' || c == U'~';
        if (plain)
            out += encodeUtf8(c);
        else
            encodeBytes(encodeUtf8(c));
    }
    return out;
}

void ensureToolAllowedInOfflineMode(const ToolCall& call, bool offlineMode) {
    if (!offlineMode)
        return;
    // Refused before any argument is read.
    if (isWebTool(call.name) || call.name == "run_shell")
        throw QuilloraError(kOfflineRefusal);
    if (call.name == "open_url") {
        // Parsing here makes a relative URL fail before the host is ever called; after
        // lowercasing, the host must equal one of these two strings exactly.
        const Url url = absoluteUrl(requiredStringArg(call.arguments, "url"));
        const std::string host = url.lowercasedHost();
        if (host != "localhost" && host != "127.0.0.1")
            throw QuilloraError("QUILLORA_OFFLINE 已啟用，open_url 只能開啟 localhost 或 127.0.0.1。");
    }
}

namespace {
std::string runToolAction(ToolHost& host, const ToolCall& call, std::stop_token stop);
} // namespace

ToolCallResult executeToolCall(const EnabledTools& enabledTools, ToolHost& host, const ToolCall& call, bool offlineMode,
                               std::stop_token stop) {
    // Order: a stop check, the prompt's switch, the offline rule, the action, then a second stop
    // check; a disabled tool is reported before any offline refusal.
    throwIfStopped(stop);
    if (!enabledTools.isEnabled(call.name))
        throw QuilloraError("Tool is not enabled by the selected USER prompt front matter: " + call.name);
    ensureToolAllowedInOfflineMode(call, offlineMode);
    std::string output;
    try {
        output = runToolAction(host, call, stop);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        const std::string_view text = error.what();
        // A short error is rethrown with its own type; a longer one becomes a QuilloraError whose
        // text is cut to kErrorLimit.
        if (text.size() <= kErrorLimit)
            throw;
        throw QuilloraError(cutToolText(text, kErrorLimit));
    }
    // A stop requested while the action ran drops its output, though the action has already
    // happened.
    throwIfStopped(stop);
    return {call.name, cutToolText(std::move(output), kResultLimit)};
}

std::string cutToolText(std::string_view text, std::size_t limit) {
    // Text within the limit comes back whole, with no note.
    if (text.size() <= limit)
        return std::string(text);
    std::string kept(text.substr(0, limit));
    // A character cut in two is left out whole, so the text stays valid UTF-8.
    std::size_t lead = kept.size();
    // Walks back over at most four trailing continuation bytes (10xxxxxx) to the byte that starts
    // the last character.
    while (lead > 0 && kept.size() - lead < 4 && (static_cast<unsigned char>(kept[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead > 0) {
        const auto byte = static_cast<unsigned char>(kept[lead - 1]);
        // Example: limit 5 on "abcdé…" keeps "abcd\xC3"; lead byte 0xC3 means 2 bytes, 4 + 2 > 5,
        // so the text is cut to "abcd".
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (lead - 1 + length > kept.size())
            kept.resize(lead - 1);
    }
    // The note follows the kept bytes, so the returned text is longer than `limit`.
    return kept + "\n[output cut at " + std::to_string(limit) + " bytes]";
}

namespace {

std::string runToolAction(ToolHost& host, const ToolCall& call, std::stop_token stop) {
    const auto& arguments = call.arguments;
    std::string output;
    // Each web tool opens the built URL through the host and returns only a confirmation line with
    // the query.
    if (isWebTool(call.name)) {
        const std::string query = requiredStringArg(arguments, "query");
        host.openURL(webToolUrl(call.name, query));
        output = webToolResult(call.name, query);
    } else if (call.name == "open_app") {
        output = openApplication(host, arguments);
    } else if (call.name == "open_url") {
        output = openUrl(host, arguments);
    } else if (call.name == "run_shell") {
        output = runShell(host, arguments, stop);
    } else if (call.name == "send_keys") {
        const std::string keys = requiredStringArg(arguments, "keys");
        host.sendKeys(keys);
        output = "Sent keys: " + keys;
    } else if (call.name == "smart_paste") {
        // The text is handed to host.duvozOdida; the model gets a fixed confirmation, not the
        // text.
        host.duvozOdida(requiredStringArg(arguments, "text"));
        output = "Smart pasted text.";
    } else if (call.name == "read") {
        // The default process environment supplies HOME and the secret folders.
        output = readLocalTextFile(requiredStringArg(arguments, "path"), host);
    } else {
        // A name that passed the switch check but has no action here gets the same refusal as a
        // disabled tool.
        throw QuilloraError("Tool is not enabled by the selected USER prompt front matter: " + call.name);
    }
    return output;
}

} // namespace

std::filesystem::path normalizeReadPath(const std::string& reference,
                                        const std::optional<std::filesystem::path>& localConfigDirectory,
                                        const Environment& environment) {
    std::string text = trimmed(reference);
    // A Markdown link "[notes](~/a.md)" is reduced to "~/a.md", using the first "](" and the next
    // ")" after it.
    if (const auto link = text.find("]("); link != std::string::npos) {
        const auto close = text.find(')', link + 2);
        if (close != std::string::npos)
            text = text.substr(link + 2, close - link - 2);
    }
    const auto trimChars = [](std::string value, std::string_view chars) {
        const auto first = value.find_first_not_of(chars);
        if (first == std::string::npos)
            return std::string();
        const auto last = value.find_last_not_of(chars);
        return value.substr(first, last - first + 1);
    };
    // Then in order: surrounding quotes, a "#file:" prefix, angle brackets, so
    // "\"#file:<./a.md>\"" becomes "./a.md" marked as a file reference.
    text = trimChars(text, "\"'");
    bool fileReference = false;
    if (startsWith(text, "#file:")) {
        text = trimmed(text.substr(6));
        fileReference = true;
    }
    text = trimmed(trimChars(text, "<>"));

    if (startsWith(text, "http://") || startsWith(text, "https://"))
        throw QuilloraError("read only supports local paths and file:// URLs");
    if (startsWith(text, "file://")) {
        const auto url = Url::parse(text);
        const std::string host = url ? url->lowercasedHost() : std::string();
        if (!url || !url->scheme() || toLowerAscii(*url->scheme()) != "file" ||
            (!host.empty() && host != "localhost") || !startsWith(url->path(), "/"))
            throw QuilloraError("read requires a local file:// URL");
        return url->path();
    }
    if (startsWith(text, "~/"))
        return homeFolder(environment) / text.substr(2);
    // Only a "#file:" reference resolves "./" against the configuration folder; a plain "./a" is
    // refused as relative.
    if (fileReference && startsWith(text, "./")) {
        if (!localConfigDirectory)
            throw QuilloraError(
                "read cannot resolve #file relative paths because the Quillora config directory is unknown");
        return *localConfigDirectory / text.substr(2);
    }
    // Checked after the special forms, so a reference made only of quotes or brackets ends here.
    if (text.empty())
        throw QuilloraError("read requires a non-empty file path");
    if (!startsWith(text, "/"))
        throw QuilloraError("read requires an absolute local file path: " + text);
    return text;
}

std::string readLocalTextFile(const std::string& reference, ToolHost& host, const Environment& environment) {
    // Refused before the path is even resolved when the host disallows local reads.
    if (!host.allowLocalFileRead())
        throw QuilloraError("Connection test should not execute read tools");
    const auto configFolder = host.localConfigDirectory();
    const std::filesystem::path path = normalizeReadPath(reference, configFolder, environment);
    const std::string shown = path.string();

    // A first look keeps FIFOs and devices from being opened at all; what counts is judged on the opened file.
    struct stat info {};
    // stat follows symlinks, so a link to a regular file passes here and is judged again after the
    // open.
    if (::stat(path.c_str(), &info) != 0)
        throw QuilloraError("read failed to access file '" + shown + "'");
    if (S_ISDIR(info.st_mode))
        throw QuilloraError("read requires a file path, but '" + shown + "' is a directory");
    if (!S_ISREG(info.st_mode))
        throw QuilloraError("read requires a regular file, but '" + shown + "' is not one");

    // Opened once and judged by what was opened, so neither a hard link nor a link swapped meanwhile leads to a key.
    Descriptor file;
    // O_NONBLOCK keeps the open from waiting if a FIFO has replaced the file since the stat;
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file.fd < 0)
        throw std::system_error(errno, std::generic_category(), "read failed to open '" + shown + "'");
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode))
        throw QuilloraError("read requires a regular file, but '" + shown + "' is not one");
    // Checked on the descriptor, so a path that reaches /proc through links is still caught.
    if (isKernelFileSystem(file.fd))
        throw QuilloraError("read refuses '" + shown + "': files of /proc and /sys describe running programs");
    std::error_code linkError;
    // The /proc/self/fd link gives the path the kernel holds for the open file, with every symlink
    // resolved; if it cannot be read the file counts as secret.
    const auto real =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file.fd), linkError).lexically_normal();
    bool secret = linkError || isOwnSecretFile(real, configFolder);
    const auto places = secretPlaces(environment);
    // Path test: the resolved path lies in, or is, one of the secret places.
    for (const auto& place : places)
        secret = secret || isInside(real, canonicalOrSelf(place)) || real == canonicalOrSelf(place);
    // Inode test: a hard link elsewhere to a file under a secret place is caught by walking that
    // place.
    for (const auto& place : places)
        secret = secret || holdsFile(place, opened, false);
    // In the configuration folder only files with own-secret names are compared, so other files
    // there stay readable.
    if (configFolder)
        secret = secret || holdsFile(*configFolder, opened, true);
    if (secret)
        throw QuilloraError("read refuses '" + shown + "': it holds the user's keys or passwords");

    // One byte past the limit is read, so a file of exactly 16,384 bytes is not reported as
    // truncated.
    std::string bytes(kReadLimit + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::system_error(errno, std::generic_category(), "read failed to read '" + shown + "'");
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    const bool truncated = got > kReadLimit;
    // Example: a 20,000-byte file reads 16,385 bytes, is reported truncated and keeps 16,384; a
    // 100-byte file reads 100 and stops at end of file.
    bytes.resize(truncated ? kReadLimit : got);

    std::string_view body(bytes);
    // A UTF-8 byte order mark is dropped from the text but still counted in "Bytes returned".
    if (startsWith(body, "\xEF\xBB\xBF"))
        body.remove_prefix(3);
    bool lossy = false;
    const std::string text = decodeLossy(body, lossy);
    if (lossy)
        host.warning("read tool decoded file with replacement characters due to invalid UTF-8: " + shown);
    return "File path: " + shown + "\nBytes returned: " + std::to_string(bytes.size()) +
           "\nTruncated: " + (truncated ? "true" : "false") + "\nDecoding: " + (lossy ? "utf-8-lossy" : "utf-8") +
           "\n\nContents:\n" + text;
}

namespace {
std::string toolActionTargetWhole(const ToolCall& call);
} // namespace

std::string toolActionTarget(const ToolCall& call) {
    // A log line stays a line: a model's long argument is named by its start and size.
    constexpr std::size_t kShown = 200;
    // Example: a 300-byte target keeps its first 200 bytes (fewer if a character is split), loses
    // cutToolText's note and ends "… (300 bytes)".
    std::string target = toolActionTargetWhole(call);
    if (target.size() <= kShown)
        return target;
    const auto size = target.size();
    target = cutToolText(target, kShown);
    // The note is always there, since only a target over the limit reaches this line.
    target.erase(target.rfind("\n[output cut"));
    return target + "… (" + std::to_string(size) + " bytes)";
}

namespace {

std::string toolActionTargetWhole(const ToolCall& call) {
    const auto& arguments = call.arguments;
    if (isWebTool(call.name)) {
        const auto query = optionalStringArg(arguments, "query");
        // Web queries are logged only by their length in code points.
        return "query of " + std::to_string(query ? codePointCount(*query) : 0) + " characters";
    }
    if (call.name == "open_app")
        return optionalStringArg(arguments, "app").value_or("");
    if (call.name == "open_url") {
        const auto text = optionalStringArg(arguments, "url").value_or("");
        auto url = Url::parse(text);
        if (!url)
            return "unparsable URL";
        // The query and fragment may carry tokens.
        url->setPercentEncodedQuery(std::nullopt);
        url->setFragment(std::nullopt);
        // User name and password are dropped as well.
        url->setUser(std::nullopt);
        url->setPassword(std::nullopt);
        // A stripped URL that cannot be serialized is also logged as unparsable.
        return url->toString().value_or("unparsable URL");
    }
    if (call.name == "run_shell") {
        // A script path is logged in full; an inline script only by its byte count.
        if (const auto path = optionalStringArg(arguments, "script_path"))
            return "script_path " + *path;
        const auto script = optionalStringArg(arguments, "script");
        return "script of " + std::to_string(script ? script->size() : 0) + " bytes";
    }
    if (call.name == "send_keys")
        return optionalStringArg(arguments, "keys").value_or("");
    if (call.name == "smart_paste") {
        const auto text = optionalStringArg(arguments, "text");
        return "text of " + std::to_string(text ? codePointCount(*text) : 0) + " characters";
    }
    if (call.name == "read")
        return optionalStringArg(arguments, "path").value_or("");
    // An unknown tool name logs an empty target.
    return {};
}

} // namespace

} // namespace quillora
