/*
 * Builds the texts the update flow shows in alerts and prompts, and escapes values before they go
 * into log lines. Both notes builders collect a vector of lines and join them with single line
 * feeds, adding the reference link through appendReference. updateErrorText rethrows the stored
 * exception to pick a message by its type.
 */
#include "update/update_texts.h"

#include "ai/clients/transport_failure_text.h"
#include "update/update_http.h"
#include "util/exception_description.h"
#include "util/text.h"

#include <cstdio>
#include <vector>

namespace quillora {

namespace {

// No trailing line feed: {"a", "", "b"} becomes "a\n\nb".
std::string joinLines(const std::vector<std::string>& lines) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            joined.push_back('\n');
        joined += lines[i];
    }
    return joined;
}

void appendReference(std::vector<std::string>& lines, const UpdateReleaseNotesDisplay& notes) {
    // The link appears only for notes not loaded from the server, and only when the address is not
    // blank after trimming; a blank line sets it off from the notes.
    if (notes.loadedFromRemote || !notes.sourceURL)
        return;
    const std::string address = trimmed(*notes.sourceURL);
    if (address.empty())
        return;
    lines.push_back("");
    lines.push_back("參考連結：" + address);
}

} // namespace

std::string escapedForLog(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    auto escape = [&](unsigned codePoint) {
        switch (codePoint) {
        case '\n':
            escaped += "\\n";
            return;
        case '\r':
            escaped += "\\r";
            return;
        case '\t':
            escaped += "\\t";
            return;
        default: {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", codePoint);
            escaped += buffer;
        }
        }
    };
    // Past the end it yields 0, which matches no multi-byte pattern, so a sequence cut off at the
    // end of the text is copied as it stands.
    auto byteAt = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned byte = byteAt(i);
        if (byte < 0x20 || byte == 0x7F) {
            escape(byte);
            i += 1;
        } else if (byte == 0xC2 && byteAt(i + 1) >= 0x80 && byteAt(i + 1) <= 0x9F) {
            // C1 controls (U+0085 is a line break to some readers).
            escape(byteAt(i + 1));
            i += 2;
        } else if (byte == 0xE2 && byteAt(i + 1) == 0x80 && (byteAt(i + 2) == 0xA8 || byteAt(i + 2) == 0xA9)) {
            // U+2028 and U+2029 are the line and paragraph separators; they are escaped by code
            // point, not by byte.
            escape(byteAt(i + 2) == 0xA8 ? 0x2028 : 0x2029);
            i += 3;
        } else {
            // All other bytes, including the rest of any UTF-8 sequence, are copied unchanged.
            escaped.push_back(text[i]);
            i += 1;
        }
    }
    return escaped;
}

std::string updateFailureText(std::string_view message, std::string_view errorDescription) {
    return std::string(message) + "\n\n錯誤：" + std::string(errorDescription);
}

std::string updateErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HttpTransportError& transport) {
        return transportFailureText(transport, "更新伺服器");
    } catch (const UpdateDocumentTooLargeError&) {
        return "更新資訊超過 1 MiB 上限，因此不會讀取。";
    } catch (...) {
        return exceptionDescription(error);
    }
}

std::string updatePromptNotesText(std::string_view currentVersion, const AvailableUpdate& update,
                                  const UpdateReleaseNotesDisplay& notes) {
    std::vector<std::string> lines{"• 最新版本：" + update.version, "• 目前版本：" + std::string(currentVersion)};
    // The release time appears only when publishedAt is set and not blank after trimming.
    if (update.publishedAt) {
        const std::string published = trimmed(*update.publishedAt);
        if (!published.empty())
            lines.push_back("• 發佈時間：" + published);
    }
    if (update.mandatory)
        lines.push_back("• 此版本被標記為必要更新。");
    lines.push_back("");
    lines.push_back("版本說明");
    lines.push_back(notes.text);
    appendReference(lines, notes);
    return joinLines(lines);
}

std::string noUpdatePromptNotesText(std::string_view currentVersion, const UpdateReleaseNotesDisplay& notes) {
    // The notes text follows a blank line after the heading bullets; the two last bullets describe
    // how the window's two boxes depend on each other.
    std::vector<std::string> lines{
        "• 目前版本：" + std::string(currentVersion),
        "• 目前沒有可用的更新項目。",
        "• 目前版本變更記錄：",
        "",
        notes.text,
        "• 啟用自動下載與安裝時，系統會同步啟用啟動時自動檢查更新。",
        "• 若勾選「自動下載並安裝未來的更新項目」，Quillora "
        "之後會在啟動時自動檢查更新，並在找到新版本後直接下載與安裝。",
    };
    appendReference(lines, notes);
    return joinLines(lines);
}

} // namespace quillora
