/*
 * Builds the user-facing text and the log details for student-account failures. describe() maps an
 * HTTP status and the service's code and reason to a message, giving the service code precedence
 * over the status. sanitizedServiceMessage() makes a service-sent message fit to show: control and
 * format characters become spaces, runs of spaces collapse, anything that looks like a credential
 * is dropped, and the rest is cut to 200 graphemes. The free functions at the end turn any
 * exception_ptr into user text or a log line, each by rethrowing it and catching by type.
 */
#include "account/student_account_errors.h"

#include "account/student_sync_documents.h"
#include "ai/clients/http_client.h"
#include "ai/clients/transport_failure_text.h"
#include "util/exception_description.h"
#include "util/icu_text.h"

#include <nlohmann/json.hpp>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

namespace quillora {
namespace {

// Only the cancelled kind gets its own text; every other kind reads as invalid callback data.
const char* callbackMessage(StudentLoginCallbackError::Kind kind) {
    return kind == StudentLoginCallbackError::Kind::cancelled ? "已取消學員登入。" : "登入回傳資料無效，請重新登入。";
}

bool endsWithAny(const std::string& text, std::initializer_list<std::string_view> endings) {
    return std::any_of(endings.begin(), endings.end(), [&](std::string_view ending) {
        // Compares bytes, so multi-byte UTF-8 endings such as the full-width stop match only as
        // whole sequences.
        return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
    });
}

// Closes a detail sentence with "。" unless it already ends a sentence.
std::string closedSentence(const std::string& text) {
    // Example: "Quota exceeded" gains a full-width stop, while "Done." and a text ending in an
    // ellipsis stay as they are.
    if (text.empty() || endsWithAny(text, {"。", "！", "？", ".", "!", "?", "…"}))
        return text;
    return text + "。";
}

// The first `limit` user-perceived characters of a text, and whether it had more.
std::pair<icu::UnicodeString, bool> leadingGraphemes(const icu::UnicodeString& text, int limit) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        return {text, false};
    breaks->setText(text);
    int count = 0;
    int32_t end = breaks->first();
    for (int32_t next = breaks->next(); next != icu::BreakIterator::DONE; next = breaks->next()) {
        if (count == limit)
            return {text.tempSubString(0, end), true};
        ++count;
        end = next;
    }
    return {text, false};
}

} // namespace

StudentLoginCallbackError::StudentLoginCallbackError(Kind kind)
    : std::runtime_error(callbackMessage(kind)), kind_(kind) {}

StudentAccountHTTPError::StudentAccountHTTPError(int status, std::optional<std::string> serviceCode,
                                                 std::optional<std::string> reason,
                                                 std::optional<std::string> serviceMessage,
                                                 std::optional<std::chrono::duration<double>> retryAfter)
    : std::runtime_error(describe(status, serviceCode, reason, serviceMessage)), status_(status),
      serviceCode_(std::move(serviceCode)), reason_(std::move(reason)), serviceMessage_(std::move(serviceMessage)),
      retryAfter_(retryAfter) {}

const StudentAccountHTTPError* StudentAccountHTTPError::in(const std::exception_ptr& error) {
    if (!error)
        return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const StudentAccountHTTPError& http) {
        // The exception object lives as long as `error` holds it.
        return &http;
    } catch (...) {
        return nullptr;
    }
}

bool StudentAccountHTTPError::isDocumentValidationCode(const std::string& code) {
    // Exact, case-sensitive matches against these ten codes only.
    static constexpr std::array<std::string_view, 10> kCodes{
        "too_many_documents", "invalid_path", "invalid_document", "document_too_large", "documents_too_large",
        "invalid_json",       "secret_field", "credential_field", "literal_api_key",    "active_api_key_in_documents"};
    return std::find(kCodes.begin(), kCodes.end(), code) != kCodes.end();
}

std::string StudentAccountHTTPError::describe(int status, const std::optional<std::string>& serviceCode,
                                              const std::optional<std::string>& reason,
                                              const std::optional<std::string>& serviceMessage) {
    // Service codes are tested before the status, so an unavailable key or an invalid grant gets
    // its own message whatever the HTTP status.
    if (serviceCode == "student_api_key_unavailable") {
        if (reason == "legacy_key_not_recoverable")
            return "網站的生效中舊版金鑰沒有可供取回的加密內容，無法自動設定學員 AI "
                   "服務。請到網站的學員資料頁註銷並重新產出金鑰；原金鑰會停止使用。";
        if (reason == "key_decryption_failed")
            return "網站無法解密生效中的學員金鑰，無法自動設定學員 AI "
                   "服務。請先由網站管理員確認解密金鑰的持久儲存，再重新產出學員金鑰。";
        return "學員金鑰無法取得或建立，請到網站檢查金鑰狀態。";
    }
    if (serviceCode == "invalid_grant")
        return "登入代碼已失效或已使用，請重新登入。";
    // Validation codes count only with status 400. The service's message, closed as a sentence, is
    // preferred, and the code itself is named when there is none.
    if (status == 400 && serviceCode && isDocumentValidationCode(*serviceCode)) {
        const std::string detail =
            serviceMessage ? closedSentence(*serviceMessage) : "文件未通過網站驗證（" + *serviceCode + "）。";
        return "雲端拒絕同步文件：" + detail + "本機設定已保留，修正後按「立即同步」再試。";
    }
    switch (status) {
    case 401:
        return "學員登入已到期或被撤銷，請重新登入。";
    case 403:
        return "此帳號無法使用學員服務。";
    case 404:
        return "網站尚未啟用 Quillora 學員整合 API。";
    case 409:
        return "雲端設定已更新，正在重新合併。";
    case 429:
        return "請求過於頻繁，稍後會自動重試。";
    default:
        break;
    }
    // Example: status 502 with message "Bad gateway" gives the prefix with "HTTP 502", then "Bad
    // gateway" closed by a full-width stop, then the note that local settings were kept.
    const std::string prefix = "學員服務暫時無法使用（HTTP " + std::to_string(status) + "）";
    if (serviceMessage)
        return prefix + "：" + closedSentence(*serviceMessage) + "本機設定已保留。";
    return prefix + "。本機設定已保留。";
}

std::string StudentAccountHTTPError::logSummary() const {
    // Example: status 429 with code "rate_limited" and nothing else gives "status=429
    // code=rate_limited".
    std::string summary = "status=" + std::to_string(status_);
    if (serviceCode_)
        summary += " code=" + *serviceCode_;
    if (reason_)
        summary += " reason=" + *reason_;
    if (serviceMessage_)
        summary += " message=" + *serviceMessage_;
    return summary;
}

std::optional<std::string> StudentAccountHTTPError::sanitizedServiceMessage(const std::optional<std::string>& raw) {
    if (!raw)
        return std::nullopt;
    icu::UnicodeString text = toUnicode(*raw);
    icu::UnicodeString spaced;
    // Steps by code point; U16_LENGTH advances by two UTF-16 units for a surrogate pair.
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        const auto category = u_charType(c);
        spaced.append(category == U_CONTROL_CHAR || category == U_FORMAT_CHAR ? UChar32(' ') : c);
        i += U16_LENGTH(c);
    }
    // Split at U+0020 only: other white space stays as written.
    icu::UnicodeString joined;
    int32_t start = 0;
    // The `<=` lets the text after the last space form a segment, and empty segments from repeated
    // spaces are skipped, so " a  b " becomes "a b".
    while (start <= spaced.length()) {
        int32_t space = spaced.indexOf(UChar(' '), start);
        if (space < 0)
            space = spaced.length();
        if (space > start) {
            if (!joined.isEmpty())
                joined.append(UChar(' '));
            joined.append(spaced, start, space - start);
        }
        start = space + 1;
    }
    // A message of nothing but spaces, controls and format characters counts as absent.
    if (joined.isEmpty())
        return std::nullopt;
    const std::string cleaned = fromUnicode(joined);
    // A message that matches a credential pattern is withheld entirely rather than shortened.
    if (StudentSyncDocuments::matchesCredentialPattern(cleaned))
        return std::nullopt;
    auto [head, cut] = leadingGraphemes(joined, 200);
    // The ellipsis is added only when leadingGraphemes reports that characters were cut.
    return cut ? fromUnicode(head) + "…" : cleaned;
}

StudentAccountAnswerError::StudentAccountAnswerError(std::string detail)
    : QuilloraError("學員服務回應無效。"), detail_(std::move(detail)) {}

std::string describeAnswerFailure(const std::exception& error) {
    // The parser's own text quotes the bytes it last read: keep its position only.
    if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&error))
        return "not JSON (parse error " + std::to_string(parse->id) + " at byte " + std::to_string(parse->byte) + ")";
    return error.what();
}

// Transport failures get the transport wording for the student service plus the note that local
// settings were kept; every other exception uses its general description.
std::string studentAccountErrorMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HttpTransportError& transport) {
        return transportFailureText(transport, "學員服務") + "本機設定已保留。";
    } catch (...) {
        return exceptionDescription(error);
    }
}

// HTTP errors log their status, code, reason and message, invalid answers log their detail, and
// anything else logs its description.
std::string studentAccountErrorLogDetail(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const StudentAccountHTTPError& http) {
        return http.logSummary();
    } catch (const StudentAccountAnswerError& answer) {
        return "error=invalid answer to " + answer.detail();
    } catch (...) {
        return "error=" + exceptionDescription(error);
    }
}

} // namespace quillora
