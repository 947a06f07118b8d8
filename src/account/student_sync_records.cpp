/*
 * Converts the account service's snapshot JSON to and from StudentCloudSnapshot, says whether a
 * name is withheld from a sync, and counts how the local and cloud sets differ before a first
 * sync. Decoding is all-or-nothing: any malformed part throws the same QuilloraError, and no
 * partial snapshot is returned.
 */
#include "account/student_sync_records.h"

#include "credentials/core/quillora_error.h"
#include "util/text.h"

#include <nlohmann/json.hpp>

namespace quillora {

StudentCloudSnapshot decodeStudentCloudSnapshot(const nlohmann::json& json) {
    const auto fail = [] { return QuilloraError("雲端同步資料格式無效。"); };
    if (!json.is_object())
        throw fail();
    const auto revision = json.find("revision");
    const auto documents = json.find("documents");
    if (revision == json.end() || !revision->is_string() || documents == json.end() || !documents->is_object())
        throw fail();
    StudentCloudSnapshot snapshot;
    snapshot.revision = revision->get<std::string>();
    // Members other than revision and documents are ignored; one non-string document value rejects
    // the whole snapshot.
    for (const auto& [name, text] : documents->items()) {
        if (!text.is_string())
            throw fail();
        snapshot.documents.emplace(name, text.get<std::string>());
    }
    return snapshot;
}

nlohmann::json encodeStudentCloudSnapshot(const StudentCloudSnapshot& snapshot) {
    nlohmann::json documents = nlohmann::json::object();
    for (const auto& [name, text] : snapshot.documents)
        documents[name] = text;
    // nlohmann::json keeps object members in sorted key order, so the written order here does not
    // matter, and decoding the result gives back an equal snapshot.
    return {{"documents", std::move(documents)}, {"revision", snapshot.revision}};
}

bool StudentWithheldNames::contains(std::string_view name) const {
    // When the conflicts folder could not be listed, every name under conflicts/ counts as
    // withheld even though none is in names.
    if (allConflictCopies && startsWith(name, "conflicts/"))
        return true;
    return names.find(name) != names.end();
}

StudentInitialSyncComparison::StudentInitialSyncComparison(const StudentDocumentSet& local,
                                                           const StudentDocumentSet& remote) {
    // A name in both sets counts as different only when the texts differ; the loop over remote
    // adds only names absent locally, so no name is counted twice.
    for (const auto& [name, text] : local) {
        if (startsWith(name, "conflicts/"))
            continue;
        const auto other = remote.find(name);
        if (other == remote.end())
            ++localOnly;
        else if (other->second != text)
            ++different;
    }
    for (const auto& [name, text] : remote) {
        if (startsWith(name, "conflicts/"))
            continue;
        if (!local.contains(name))
            ++cloudOnly;
    }
}

std::string StudentInitialSyncComparison::summary() const {
    std::vector<std::string> parts;
    // Only non-zero counts add a part, always in the order different, cloud-only, local-only; with
    // all three zero the result is the empty string.
    if (different > 0)
        parts.push_back(std::to_string(different) + " 份內容不同");
    if (cloudOnly > 0)
        parts.push_back("雲端獨有 " + std::to_string(cloudOnly) + " 份");
    if (localOnly > 0)
        parts.push_back("這台電腦獨有 " + std::to_string(localOnly) + " 份");
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty())
            out += "、";
        out += part;
    }
    return out;
}

} // namespace quillora
