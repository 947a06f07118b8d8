#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// A map from a sync document name to the document's whole text: what the sync reads, merges, checks,
// uploads and writes.
using StudentDocumentSet = std::map<std::string, std::string>;

// The account service's stored set with its opaque revision; also the form of the sync baselines.
struct StudentCloudSnapshot {
    std::string revision;
    StudentDocumentSet documents;
    bool operator==(const StudentCloudSnapshot&) const = default;
};

// Both members required; a document value that is not a string fails too. Throws QuilloraError.
StudentCloudSnapshot decodeStudentCloudSnapshot(const nlohmann::json& json);
nlohmann::json encodeStudentCloudSnapshot(const StudentCloudSnapshot& snapshot);

// Names whose local file could not be judged (a symbolic link, a folder or another non-regular file at the
// name, or a "sync-conflicts" folder that is itself a link). Their absence here is no deletion: the merge
// passes the cloud's entry through and apply never writes them.
struct StudentWithheldNames {
    std::set<std::string, std::less<>> names;
    bool allConflictCopies = false; // "sync-conflicts" could not be listed safely
    bool contains(std::string_view name) const;
    bool empty() const { return names.empty() && !allConflictCopies; }
};

// This computer's document set as read now.
struct StudentLocalSnapshot {
    StudentDocumentSet documents;
    StudentWithheldNames withheld;
};

// The result of a three-way merge: the merged set with its conflict copies, and one message per conflicting
// document in ascending order of names.
struct StudentSyncMerge {
    StudentDocumentSet mergedDocuments;
    std::vector<std::string> conflictMessages;
};

// Before an account's first sync: how the local and the cloud set differ, conflict copies left aside.
struct StudentInitialSyncComparison {
    int different = 0;
    int cloudOnly = 0;
    int localOnly = 0;

    StudentInitialSyncComparison() = default;
    StudentInitialSyncComparison(const StudentDocumentSet& local, const StudentDocumentSet& remote);
    bool operator==(const StudentInitialSyncComparison&) const = default;
    // The non-zero counts, e.g. "2 份內容不同、雲端獨有 1 份"; empty when all are zero.
    std::string summary() const;
};

// Which side wins the first sync.
enum class StudentInitialSyncChoice { cloud, local };

} // namespace quillora
