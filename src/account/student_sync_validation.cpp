/*
 * Checks a set of sync documents: limits on count and size, names that stay valid file names on
 * Windows, and no API keys, bearer tokens or secret-named fields. validate applies the set-wide
 * limits, then sends each document through validateDocument. That function routes JSON documents
 * to secret and credential scans, plus vocabulary compilation or settings decoding, and other
 * documents to prompt front-matter checks and parsing. Documents that passed are remembered by
 * SHA-256 digest in a process-wide bounded cache, so later runs skip rechecking them.
 * rejectKnownCredentials separately refuses documents that contain the given credential values.
 */
#include "account/student_sync_documents.h"

#include "config/app_config_json.h"
#include "conversion/output_conversion_pipeline.h"
#include "credentials/core/quillora_error.h"
#include "prompts/user_prompt_document_draft.h"
#include "util/icu_text.h"
#include "util/json_reading.h"
#include "util/text.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <set>

namespace quillora::StudentSyncDocuments {

using nlohmann::json;

namespace {

const char* const kTooLarge = "同步資料超過容量限制。";
const char* const kVocabularyDescription = "記憶體中的自訂詞彙草稿";

// Secret API keys in the OpenAI style (with the project, service-account and Anthropic markers), Groq and
// Google keys, and bearer credentials; case-insensitive, anywhere in the text.
const icu::RegexPattern& credentialPattern() {
    // Compiled once on first use; a compile failure throws to the caller instead of leaving a null
    // pattern behind.
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(toUnicode("sk-(?:proj-|svcacct-|ant-)?[a-z0-9_\\-]{16,}"
                                                 "|gsk_[a-z0-9]{24,}"
                                                 "|AIza[a-z0-9_\\-]{30,}"
                                                 "|Bearer\\s+[a-z0-9._~\\-]{20,}"),
                                       UREGEX_CASE_INSENSITIVE, parseError, status));
        if (U_FAILURE(status))
            throw std::logic_error("credential pattern does not compile");
        return compiled;
    }();
    return *pattern;
}

bool isLetterOrNumber(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool isVocabularyDocument(std::string_view name) {
    // Conflict copies of the vocabulary file are treated like the file itself, so they get the
    // same credential scan and compilation.
    return name == kVocabularyName ||
           (startsWith(name, kConflictPrefix) && endsWith(name, "-global_replacements.json"));
}

// Line ends as a text reader sees them; CR LF splits into an empty extra line, which no rule below reads.
bool isLineEnd(char32_t c) {
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string trimmedOfQuotes(std::string_view text) {
    std::string out = trimmed(text);
    std::size_t start = 0;
    std::size_t end = out.size();
    // Strips any run of single or double quotes at each end after trimming, so "'api_key'" becomes
    // api_key; the quotes need not match.
    while (start < end && (out[start] == '"' || out[start] == '\''))
        ++start;
    while (end > start && (out[end - 1] == '"' || out[end - 1] == '\''))
        --end;
    return out.substr(start, end - start);
}

bool hasControlOrFormat(std::string_view text) {
    const icu::UnicodeString unicode = toUnicode(text);
    for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
        const auto category = u_charType(unicode.char32At(i));
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR)
            return true;
    }
    return false;
}

// Matches the literal secret values in every string and every object member name, recursing into
// arrays and objects; numbers, booleans and null never match.
bool containsInJSON(const json& value, const std::vector<std::string>& secrets) {
    const auto holds = [&](std::string_view text) {
        for (const auto& secret : secrets)
            if (contains(text, secret))
                return true;
        return false;
    };
    if (value.is_string())
        return holds(value.get_ref<const std::string&>());
    if (value.is_object()) {
        for (const auto& [name, member] : value.items())
            if (holds(name) || containsInJSON(member, secrets))
                return true;
    }
    if (value.is_array()) {
        for (const auto& element : value)
            if (containsInJSON(element, secrets))
                return true;
    }
    return false;
}

// Documents that passed before, by a digest of name and text. A background run every minute checks the same
// unchanged documents five times (snapshot, the merge's three inputs and its result); each check depends on
// the name and text alone, so a remembered pass equals a fresh one.
class PassedDocuments {
public:
    using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

    // A zero byte separates name and text, so name "ab" with text "c" and name "a" with text "bc"
    // hash differently.
    static Digest digestOf(std::string_view name, std::string_view text) {
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        Digest digest{};
        if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
            EVP_DigestUpdate(context.get(), name.data(), name.size()) != 1 ||
            EVP_DigestUpdate(context.get(), "\0", 1) != 1 ||
            EVP_DigestUpdate(context.get(), text.data(), text.size()) != 1 ||
            EVP_DigestFinal_ex(context.get(), digest.data(), nullptr) != 1)
            throw std::runtime_error("SHA-256 failed");
        return digest;
    }
    bool contains(const Digest& digest) const {
        std::lock_guard lock(mutex_);
        return passed_.contains(digest);
    }
    void insert(const Digest& digest) {
        std::lock_guard lock(mutex_);
        // A digest already present is not queued again, so order_ holds each digest once; the
        // 1025th distinct pass evicts the oldest insertion.
        if (!passed_.insert(digest).second)
            return;
        order_.push_back(digest);
        if (order_.size() > kCapacity) {
            passed_.erase(order_.front());
            order_.pop_front();
        }
    }

private:
    static constexpr std::size_t kCapacity = 1024;
    // One lock guards both containers so the set and the eviction queue always change together.
    mutable std::mutex mutex_;
    std::set<Digest> passed_;
    std::deque<Digest> order_;
};

PassedDocuments& passedDocuments() {
    static PassedDocuments cache;
    return cache;
}

void validateDocument(const std::string& name, const std::string& text) {
    // Name and size are checked before parsing, so no oversized or disallowed document reaches the
    // JSON parser.
    if (!isAllowedName(name) || text.size() > kMaxDocumentBytes)
        throw QuilloraError("同步檔案名稱或大小無效：" + name);
    if (endsWith(name, ".json")) {
        const json parsed = parseJson(text);
        // Vocabulary documents are scanned only for credential-shaped text, not for secret field
        // names, and are then compiled as conversion rules. Other JSON fails on any secret-named
        // member, and settings are also decoded as AppConfig so a malformed settings file fails
        // here.
        if (isVocabularyDocument(name)) {
            if (containsCredentialInJSON(parsed))
                throw QuilloraError("同步詞彙檔案包含明文金鑰或登入憑證。");
            OutputConversionPipeline::compileDocument(text, kVocabularyDescription);
        } else if (containsSecretField(parsed)) {
            throw QuilloraError("同步檔案包含機密欄位：" + name);
        }
        if (name == kSettingsName)
            decodeAppConfig(parsed);
    } else {
        // Names that do not end in .json are prompt documents; the credential and front-matter
        // checks run before the draft parser.
        validatePromptSecrets(text);
        parseUserPromptDocumentDraft(text);
    }
}

} // namespace

bool matchesCredentialPattern(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString unicode = toUnicode(text);
    std::unique_ptr<icu::RegexMatcher> matcher(credentialPattern().matcher(unicode, status));
    if (U_FAILURE(status))
        return true; // a text that cannot be searched is not passed as clean
    const bool found = matcher->find(status);
    return found || U_FAILURE(status);
}

bool isWindowsReservedDeviceName(std::string_view text) {
    // Only the part before the first dot counts, uppercased: "com1.txt" gives COM1, which is
    // reserved, while "COM0" and "CONSOLE" are not.
    const std::string head = toUpperUnicode(text.substr(0, std::min(text.find('.'), text.size())));
    if (head == "CON" || head == "PRN" || head == "AUX" || head == "NUL")
        return true;
    if (head.size() != 4 || !(startsWith(head, "COM") || startsWith(head, "LPT")))
        return false;
    return head[3] >= '1' && head[3] <= '9';
}

bool isSafeBasename(std::string_view stem) {
    // Length is measured in UTF-16 units, and an empty stem is refused.
    const std::size_t units = utf16Length(stem);
    if (units == 0 || units > kMaxStemUnits)
        return false;
    if (startsWith(stem, ".") || endsWith(stem, ".") || endsWith(stem, " "))
        return false;
    if (isWindowsReservedDeviceName(stem))
        return false;
    const auto scalars = decodeUtf8(stem);
    if (!scalars)
        return false;
    for (const char32_t c : *scalars) {
        if (u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR)
            return false;
        // Besides control characters, a stem containing any character Windows forbids in file
        // names is refused.
        if (std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos)
            return false;
    }
    return true;
}

bool isAllowedName(std::string_view name) {
    // Any "..", even inside a stem such as "a..b", is refused, as are backslashes, colons and NUL.
    if (utf16Length(name) > kMaxNameUnits || contains(name, "..") || contains(name, "\\") || contains(name, ":") ||
        name.find('\0') != std::string_view::npos)
        return false;
    if (name == kSettingsName || name == kSystemPromptName || name == kUserPromptName || name == kVocabularyName)
        return true;
    // For "USER-notes.md" (13 bytes) the stem is substr(5, 5), "notes"; the minimum size of 8
    // keeps that substring in range.
    if (startsWith(name, "USER-") && endsWith(name, ".md") && name.size() >= 8)
        return isSafeBasename(name.substr(5, name.size() - 8));
    if (startsWith(name, kConflictPrefix)) {
        const std::string_view rest = name.substr(kConflictPrefix.size());
        const std::string_view lastComponent =
            rest.substr(rest.rfind('/') == std::string_view::npos ? 0 : rest.rfind('/') + 1);
        const std::size_t dot = lastComponent.rfind('.');
        if (dot == std::string_view::npos)
            return false;
        const std::string_view extension = lastComponent.substr(dot + 1);
        if (extension != "json" && extension != "md")
            return false;
        // Only .json and .md pass; the stem checked is everything after the prefix up to the final
        // dot.
        return isSafeBasename(rest.substr(0, rest.size() - extension.size() - 1));
    }
    return false;
}

bool isSecretFieldName(std::string_view name) {
    // Lowercases and keeps only letters and digits, so "API-Key", "api_key" and "apiKey" all fold
    // to apikey; "dbPassword" is caught by the suffix rule, while "tokenizer" is not.
    const icu::UnicodeString lower = toUnicode(toLowerUnicode(name));
    icu::UnicodeString kept;
    for (int32_t i = 0; i < lower.length(); i = lower.moveIndex32(i, 1)) {
        const UChar32 c = lower.char32At(i);
        if (isLetterOrNumber(c))
            kept.append(c);
    }
    const std::string folded = fromUnicode(kept);
    static constexpr std::array<std::string_view, 9> kSecretNames{"apikey",      "password",     "token",
                                                                  "accesstoken", "refreshtoken", "bearertoken",
                                                                  "secret",      "clientsecret", "authorization"};
    for (const auto secret : kSecretNames)
        if (folded == secret)
            return true;
    return endsWith(folded, "password") || endsWith(folded, "secret");
}

bool containsSecretField(const json& value) {
    // Any string value is scanned for credential shapes, while member names are judged by their
    // folded name instead.
    if (value.is_string())
        return matchesCredentialPattern(value.get_ref<const std::string&>());
    if (value.is_object()) {
        for (const auto& [name, member] : value.items())
            if (isSecretFieldName(name) || containsSecretField(member))
                return true;
    }
    if (value.is_array()) {
        for (const auto& element : value)
            if (containsSecretField(element))
                return true;
    }
    return false;
}

bool containsCredentialInJSON(const json& value) {
    if (value.is_string())
        return matchesCredentialPattern(value.get_ref<const std::string&>());
    if (value.is_object()) {
        // Unlike containsSecretField, member names are matched against the credential pattern
        // rather than the secret-name list.
        for (const auto& [name, member] : value.items())
            if (matchesCredentialPattern(name) || containsCredentialInJSON(member))
                return true;
    }
    if (value.is_array()) {
        for (const auto& element : value)
            if (containsCredentialInJSON(element))
                return true;
    }
    return false;
}

void validatePromptSecrets(std::string_view text) {
    if (matchesCredentialPattern(text))
        throw QuilloraError("提示詞包含明文金鑰或登入憑證，不會同步。");
    // The byte-order mark is stripped only after the whole-text scan, so a leading BOM does not
    // stop the front matter from being read.
    if (startsWith(text, "\xEF\xBB\xBF"))
        text.remove_prefix(3);
    const auto scalars = decodeUtf8(text);
    if (!scalars)
        return; // the prompt parser refuses it
    std::vector<std::string> lines;
    std::u32string current;
    for (const char32_t c : *scalars) {
        if (isLineEnd(c)) {
            // Empty lines are dropped, so the opening --- must be the first non-blank line, and
            // blank lines inside the front matter are skipped.
            if (!current.empty())
                lines.push_back(encodeUtf8(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        lines.push_back(encodeUtf8(current));

    if (lines.empty() || trimmed(lines.front()) != "---")
        return;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string line = trimmed(lines[i]);
        // The front matter ends at --- or ...; lines without a colon are skipped, and the key is
        // everything before the first colon.
        if (line == "---" || line == "...")
            return;
        const std::size_t colon = lines[i].find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = trimmedOfQuotes(std::string_view(lines[i]).substr(0, colon));
        if (isSecretFieldName(key))
            throw QuilloraError("提示詞前置設定包含機密欄位，不會同步。");
        // A key such as openai_api_key_env passes the secret-name check because it folds to
        // openaiapikeyenv. Its value must instead be a short name: at most kMaxNameUnits UTF-16
        // units, with no control or format characters.
        if (endsWith(toUpperUnicode(key), "API_KEY_ENV")) {
            const std::string value = trimmedOfQuotes(std::string_view(lines[i]).substr(colon + 1));
            if (utf16Length(value) > kMaxNameUnits || hasControlOrFormat(value))
                throw QuilloraError("提示詞金鑰名稱無效，不會同步。");
        }
    }
}

void validate(const StudentDocumentSet& documents) {
    // The count and the summed size are checked before any per-document work, so an oversized set
    // fails without hashing or parsing.
    if (documents.size() > kMaxDocuments)
        throw QuilloraError(kTooLarge);
    std::size_t total = 0;
    for (const auto& [name, text] : documents)
        total += text.size();
    if (total > kMaxTotalBytes)
        throw QuilloraError(kTooLarge);

    for (const auto& [name, text] : documents) {
        // Checked before hashing so an oversized document is never digested. A cached digest skips
        // validateDocument, and only a document that passes is inserted.
        if (text.size() > kMaxDocumentBytes)
            throw QuilloraError("同步檔案名稱或大小無效：" + name);
        const auto digest = PassedDocuments::digestOf(name, text);
        if (passedDocuments().contains(digest))
            continue;
        validateDocument(name, text);
        passedDocuments().insert(digest);
    }
}

void rejectKnownCredentials(const StudentDocumentSet& documents, const std::vector<std::string>& credentials) {
    std::vector<std::string> secrets;
    for (const auto& value : credentials)
        if (!value.empty())
            secrets.push_back(value);
    if (secrets.empty())
        return;
    const QuilloraError refusal("同步文件包含目前學員 API 金鑰，不會同步。");
    for (const auto& [name, text] : documents) {
        for (const auto& secret : secrets)
            if (contains(name, secret) || contains(text, secret))
                throw refusal;
        if (endsWith(name, ".json")) {
            // JSON documents are also parsed, so a value written with escape sequences is matched
            // after decoding; text that fails to parse was still matched as raw text above.
            if (const auto parsed = parseJsonIfValid(text); parsed && containsInJSON(*parsed, secrets))
                throw refusal;
        }
    }
}

} // namespace quillora::StudentSyncDocuments
