/*
 * Merges three document sets (base, this computer's and the cloud's) name by name with threeWay.
 * It keeps this computer's side of every conflict and stores the other side as a conflict copy. A
 * settings document changed on both sides is merged path by path in mergeSettings, which makes one
 * cloud copy for all its conflicting paths. conflictName names each copy from a label, a date, a
 * content hash and the shortened original name. conflictSummary turns the collected messages into
 * one line for the user. Each input set is validated before merging, and the merged set after.
 */
#include "account/student_sync_documents.h"

#include "credentials/core/quillora_error.h"
#include "util/icu_text.h"
#include "util/json_reading.h"
#include "util/text.h"

#include <openssl/sha.h>
#include <unicode/brkiter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

namespace quillora::StudentSyncDocuments {

using nlohmann::json;

namespace {

using Text = std::optional<std::string>;

// Absent gives none, which threeWay tells apart from an empty text.
Text textOf(const StudentDocumentSet& set, const std::string& name) {
    const auto it = set.find(name);
    return it == set.end() ? Text{} : Text{it->second};
}

template <typename Map> Text findIn(const Map& map, const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? Text{} : Text{it->second};
}

// The shared three-way table of documents and settings paths. A conflict keeps this computer's side.
enum class Outcome { nothing, local, remote, conflictDeletedHere, conflictDeletedThere, conflictBoth };

// Absent on both sides is nothing, even if base held it. With one side absent: no base means the
// other side added it; base equal to the other side means an unchanged deletion; otherwise a
// deletion met a change. With both present, base equal to one side takes the other; for example b
// "x", l "x", r "y" gives remote.
Outcome threeWay(const Text& b, const Text& l, const Text& r) {
    if (!l && !r)
        return Outcome::nothing;
    if (!l) {
        if (!b)
            return Outcome::remote;
        return *b == *r ? Outcome::nothing : Outcome::conflictDeletedHere;
    }
    if (!r) {
        if (!b)
            return Outcome::local;
        return *b == *l ? Outcome::nothing : Outcome::conflictDeletedThere;
    }
    // Equal texts need no choice; local is returned even when base differs.
    if (*l == *r)
        return Outcome::local;
    if (b && *b == *l)
        return Outcome::remote;
    if (b && *b == *r)
        return Outcome::local;
    return Outcome::conflictBoth;
}

json settingsObject(const std::string& text) {
    json parsed = parseJson(text);
    if (!parsed.is_object())
        throw QuilloraError("偏好設定必須為 JSON 物件。");
    return parsed;
}

// Gives eight hex digits from the first four bytes of SHA-256 over the name, a line feed and the
// content. The buffer holds the eight digits and the terminating zero.
std::string hashDigits(std::string_view name, std::string_view content) {
    std::string input(name);
    input += '\n';
    input += content;
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
    char out[9];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
    return out;
}

std::string formattedDate(std::chrono::system_clock::time_point date, std::string_view timeZoneId) {
    UErrorCode status = U_ZERO_ERROR;
    // The POSIX locale keeps the digits fixed whatever the user's locale. The pattern gives year,
    // month and day, then hours and minutes with no separator.
    icu::SimpleDateFormat format(toUnicode("yyyy-MM-dd HHmm"), icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status))
        return "0000-00-00 0000";
    if (!timeZoneId.empty())
        format.adoptTimeZone(icu::TimeZone::createTimeZone(toUnicode(timeZoneId)));
    // ICU's UDate counts milliseconds since the Unix epoch.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString out;
    format.format(static_cast<UDate>(millis), out);
    return fromUnicode(out);
}

// The longest start of `text` made of whole characters within `maxUnits` UTF-16 units.
std::string cutToUnits(std::string_view text, std::size_t maxUnits) {
    // Texts within the limit come back unchanged.
    const icu::UnicodeString unicode = toUnicode(text);
    if (static_cast<std::size_t>(unicode.length()) <= maxUnits)
        return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a character iterator, the text is cut at the unit limit itself.
    if (U_FAILURE(status))
        return fromUnicode(unicode.tempSubString(0, static_cast<int32_t>(maxUnits)));
    characters->setText(unicode);
    int32_t kept = 0;
    // Boundaries come in increasing order, so the last one within the limit is kept. For example
    // with 80 units, 79 units followed by a two-unit emoji keeps 79.
    for (int32_t end = characters->next(); end != icu::BreakIterator::DONE; end = characters->next()) {
        if (static_cast<std::size_t>(end) > maxUnits)
            break;
        kept = end;
    }
    return fromUnicode(unicode.tempSubString(0, kept));
}

// Settings changed on both sides: merged value by value, this computer winning each conflicting path.
void mergeSettings(const Text& b, const std::string& l, const std::string& r, std::chrono::system_clock::time_point now,
                   std::string_view timeZoneId, StudentSyncMerge& out) {
    // With no base, every path counts as added on each side.
    const FlattenedSettings base = b ? flatten(settingsObject(*b)) : FlattenedSettings{};
    const FlattenedSettings local = flatten(settingsObject(l));
    const FlattenedSettings remote = flatten(settingsObject(r));
    std::set<std::string> paths;
    for (const auto* map : {&base, &local, &remote})
        for (const auto& [path, text] : *map)
            paths.insert(path);

    FlattenedSettings merged;
    std::vector<std::string> conflicting;
    for (const auto& path : paths) {
        const Text bv = findIn(base, path), lv = findIn(local, path), rv = findIn(remote, path);
        switch (threeWay(bv, lv, rv)) {
        case Outcome::nothing:
            break;
        case Outcome::local:
            merged[path] = *lv;
            break;
        case Outcome::remote:
            merged[path] = *rv;
            break;
        // For a path deleted here and changed there, this computer's deletion wins: the path stays
        // out but is still listed as conflicting.
        case Outcome::conflictDeletedHere:
            conflicting.push_back(path);
            break;
        case Outcome::conflictDeletedThere:
        case Outcome::conflictBoth:
            merged[path] = *lv;
            conflicting.push_back(path);
            break;
        }
    }
    const std::string name(kSettingsName);
    out.mergedDocuments[name] = canonicalJSON(unflatten(merged));
    if (conflicting.empty())
        return;
    // Makes one copy of the whole cloud document, whatever the number of conflicting paths.
    const std::string copy = conflictName(name, r, kCloudLabel, now, timeZoneId);
    out.mergedDocuments[copy] = r;
    std::string list;
    for (const auto& path : conflicting) { // std::set order: ascending
        if (!list.empty())
            list += ", ";
        list += path;
    }
    out.conflictMessages.push_back(name + "：" + list + "；雲端版本保留於 " + copy);
}

} // namespace

std::string conflictName(std::string_view name, std::string_view content, std::string_view label,
                         std::chrono::system_clock::time_point date, std::string_view timeZoneId) {
    // '/' becomes '-', so a copy of a conflict copy is still one file name; the hash is still
    // taken over the original name.
    const std::string flat = replaceAll(std::string(name), "/", "-");
    const std::size_t dot = flat.rfind('.');
    // The extension is what follows the last dot, and the stem is cut to 80 UTF-16 units. For
    // example "USER.md" gives "conflicts/" + label + " " + date + " " + eight hex digits +
    // "-USER.md".
    const std::string extension = dot == std::string::npos ? std::string() : flat.substr(dot + 1);
    const std::string stem = dot == std::string::npos ? flat : flat.substr(0, dot);
    std::string out = std::string(kConflictPrefix) + std::string(label) + " " + formattedDate(date, timeZoneId) + " " +
                      hashDigits(name, content) + "-" + cutToUnits(stem, 80);
    if (!extension.empty())
        out += "." + extension;
    return out;
}

StudentSyncMerge merge(const StudentDocumentSet& base, const StudentDocumentSet& local,
                       const StudentDocumentSet& remote, std::chrono::system_clock::time_point now,
                       const StudentWithheldNames& withheld, std::string_view timeZoneId) {
    validate(base);
    validate(local);
    validate(remote);
    std::set<std::string> names;
    for (const auto* set : {&base, &local, &remote})
        for (const auto& [name, text] : *set)
            names.insert(name);

    StudentSyncMerge out;
    for (const auto& name : names) {
        const Text b = textOf(base, name), l = textOf(local, name), r = textOf(remote, name);
        // Withheld names skip threeWay; a withheld name absent from the cloud is left out of the
        // result.
        if (withheld.contains(name)) {
            // Unreadable here: whatever the cloud holds stays as it is.
            if (r)
                out.mergedDocuments[name] = *r;
            continue;
        }
        switch (threeWay(b, l, r)) {
        case Outcome::nothing:
            break;
        case Outcome::local:
            out.mergedDocuments[name] = *l;
            break;
        case Outcome::remote:
            out.mergedDocuments[name] = *r;
            break;
        case Outcome::conflictDeletedHere:
            // Deleted here but changed in the cloud: the cloud's text is restored and no copy is
            // made.
            out.mergedDocuments[name] = *r;
            out.conflictMessages.push_back(name + "：本機刪除與雲端修改衝突，已保留雲端版本");
            break;
        case Outcome::conflictDeletedThere:
            out.mergedDocuments[name] = *l;
            // The copy holds this computer's text too, under the local label.
            out.mergedDocuments[conflictName(name, *l, kLocalLabel, now, timeZoneId)] = *l;
            out.conflictMessages.push_back(name + "：雲端刪除與本機修改衝突，保留本機版本");
            break;
        case Outcome::conflictBoth:
            if (name == kSettingsName) {
                mergeSettings(b, *l, *r, now, timeZoneId, out);
            } else {
                // The copy name hashes the cloud's text, so different cloud versions within the
                // same minute get different names.
                const std::string copy = conflictName(name, *r, kCloudLabel, now, timeZoneId);
                out.mergedDocuments[name] = *l;
                out.mergedDocuments[copy] = *r;
                out.conflictMessages.push_back(name + "：原檔保留本機版本，雲端版本保留於 " + copy);
            }
            break;
        }
    }
    // The merged set, copies included, must pass the same gate as its inputs.
    validate(out.mergedDocuments);
    return out;
}

std::string conflictSummary(std::vector<std::string> messages) {
    // Taken by value and sorted, so the labels come out in the same order whatever order the
    // messages were collected in.
    std::sort(messages.begin(), messages.end());
    std::vector<std::string> labels;
    for (const auto& message : messages) {
        // The file name is what precedes the full-width colon that each message from merge uses.
        const std::size_t mark = message.find("：");
        std::string head = mark == std::string::npos ? message : message.substr(0, mark);
        // The settings and vocabulary documents are shown by their friendly labels instead of file
        // names.
        if (head == kSettingsName)
            head = "偏好設定";
        else if (head == kVocabularyName)
            head = "自訂詞彙";
        // Several messages for one file give one label.
        if (std::find(labels.begin(), labels.end(), head) == labels.end())
            labels.push_back(std::move(head));
    }
    std::string shown;
    for (std::size_t i = 0; i < labels.size() && i < 2; ++i) {
        if (i > 0)
            shown += "、";
        shown += "「" + labels[i] + "」";
    }
    // From three labels on, only the first two are named, followed by the count of all; for
    // example four files name two and count 4.
    if (labels.size() >= 3)
        shown += "等 " + std::to_string(labels.size()) + " 個檔案";
    return "同步完成。" + shown +
           "在這台電腦和雲端都改過：原檔沿用這台電腦的版本，雲端版本另存為同步副本，比對後可按「比對完成，刪除副本」。";
}

} // namespace quillora::StudentSyncDocuments
