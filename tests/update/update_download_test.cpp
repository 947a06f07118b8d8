#include "update/update_download.h"

#include "support/failure_of.h"
#include "support/temp_dir.h"
#include "update/storage_peer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

namespace quillora {
namespace {

namespace fs = std::filesystem;
using test::failureOf;
using test::StoragePeer;

// Every file and folder below `root`, relative to it.
std::set<std::string> treeOf(const fs::path& root) {
    // A set makes the comparison independent of directory iteration order.
    std::set<std::string> names;
    // A missing root gives an empty set, so a test can compare the tree even when no download ever
    // created the folder.
    if (!fs::exists(root))
        return names;
    // Recursive iteration yields nested entries as relative paths such as "1.4.0/q.tar.gz", so one
    // set covers folders and files alike.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        names.insert(fs::relative(entry.path(), root).string());
    }
    return names;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Binary mode with istreambuf_iterator returns the bytes unchanged, so the stored package can
    // be compared byte for byte with what the peer sent.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SanitizedFileName, KeepsSafeCharactersOnly) {
    struct Case {
        std::string in, out;
    };
    // The rows show that each disallowed character becomes '-' without runs being merged: " ("
    // gives "--". Leading and trailing '-' are then trimmed, so "   " gives "" and three leading
    // replacements leave ".tar.gz". A multi-byte character yields one '-', not one per byte. Dots
    // survive, so ".." comes back as "..".
    const Case cases[] = {
        {"Quillora 1.4.0 (beta).dmg", "Quillora-1.4.0--beta-.dmg"},
        {"   ", ""},
        {"1.2.3+build.5", "1.2.3-build.5"},
        {"--x--", "x"},
        {"安裝包.tar.gz", ".tar.gz"},
        {"e\xCC\x81t\xC3\xA9.tgz", "e-t-.tgz"},
        {"a/b\\c", "a-b-c"},
        {"..", ".."},
        {"😀", ""},
    };
    for (const auto& c : cases) {
        // The trace labels a failing row with its input, since all rows share one EXPECT.
        SCOPED_TRACE(c.in);
        EXPECT_EQ(sanitizedFileName(c.in), c.out);
    }
}

TEST(Sha256Hex, KnownDigests) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

class UpdateDownload : public ::testing::Test {
protected:
    // Members initialise in declaration order, and `updates` is built from `home`, so `home` must
    // stay declared above it.
    StoragePeer storage;
    test::TempDir home;
    fs::path updates = home / "config" / "updates";

    // The digest is taken from the bytes the test intends to serve, so a reply carrying those
    // bytes passes verification and any other body fails it.
    AvailableUpdate updateFor(std::string_view path, std::string_view bytes, std::string version = "1.4.0") {
        AvailableUpdate update;
        update.version = std::move(version);
        update.channel = "stable";
        update.downloadURL = StoragePeer::url(path);
        update.sha256 = sha256Hex(bytes);
        return update;
    }
    // Passing the peer's client routes every HTTPS request to the fake storage host rather than
    // the network.
    fs::path download(const AvailableUpdate& update) { return downloadUpdate(update, updates, storage.client, {}); }
    std::string outcome(const AvailableUpdate& update) {
        // The message returned by failureOf is compared as exact text; a call that throws nothing
        // yields "(no failure)".
        return failureOf([&] { download(update); });
    }
};

TEST_F(UpdateDownload, StoresAVerifiedPackageOwnerOnly) {
    const std::string bytes = "package bytes \x00\x01\xFF" + std::string(300'000, 'q');
    storage.peer.replyOnce(200, bytes, {{"Content-Type", "application/gzip"}});
    // The stored name comes from the last path segment alone, so "?sig=1#frag" does not end up in
    // the file name.
    const fs::path stored = download(updateFor("/pkg/quillora-1.4.0.tar.gz?sig=1#frag", bytes));
    EXPECT_EQ(stored, updates / "1.4.0" / "quillora-1.4.0.tar.gz");
    EXPECT_EQ(readAll(stored), bytes);
    // Exactly the version folder and the package exist afterwards, so no temporary file survives a
    // successful download.
    EXPECT_EQ(treeOf(updates), (std::set<std::string>{"1.4.0", "1.4.0/quillora-1.4.0.tar.gz"}));
    // Masking with perms::all drops type and special bits, leaving 0600 for the package and 0700
    // for its version folder.
    EXPECT_EQ(fs::status(stored).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(updates / "1.4.0").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(storage.peer.requests().at(0).path, "/pkg/quillora-1.4.0.tar.gz");
}

TEST_F(UpdateDownload, AMismatchOrAFailedRequestLeavesNoPackage) {
    const std::string bytes = "the real package";
    // An older verified package of the same name stays as it was.
    fs::create_directories(updates / "1.4.0");
    { std::ofstream(updates / "1.4.0" / "q.tar.gz") << "older"; }
    // The body differs from the bytes the digest was made from, so the download must fail on the
    // hash check.
    storage.peer.replyOnce(200, "a tampered package");
    EXPECT_EQ(outcome(updateFor("/q.tar.gz", bytes)), "Update package SHA-256 mismatch: expected " + sha256Hex(bytes) +
                                                          ", got " + sha256Hex("a tampered package"));
    // The older file with the same name is still there, so a package that fails verification never
    // replaces the stored one.
    EXPECT_EQ(treeOf(updates), (std::set<std::string>{"1.4.0", "1.4.0/q.tar.gz"}));
    EXPECT_EQ(readAll(updates / "1.4.0" / "q.tar.gz"), "older");

    storage.peer.replyOnce(404, "not here");
    // A non-2xx status fails before any body is kept.
    EXPECT_EQ(outcome(updateFor("/q.tar.gz", bytes)), "update package request failed with HTTP 404.");
    // A redirect to plain HTTP is refused, and the message names the target so the user sees where
    // the address went.
    storage.peer.replyOnce(test::FakeReply(302, "", {{"Location", "http://downloads.norvalelearn.com/q.tar.gz"}}));
    EXPECT_EQ(outcome(updateFor("/q.tar.gz", bytes)),
              "update package was redirected away from HTTPS to http://downloads.norvalelearn.com/q.tar.gz.");
    // A body cut short makes the transport fail; its wording is not fixed, so only the "other: "
    // prefix is checked.
    test::FakeReply cut(200, bytes);
    cut.cutBody = true;
    storage.peer.replyOnce(cut);
    EXPECT_TRUE(outcome(updateFor("/q.tar.gz", bytes)).starts_with("other: "));
    // After all four failures the tree is as it began, with no leftover ".download" file.
    EXPECT_EQ(treeOf(updates), (std::set<std::string>{"1.4.0", "1.4.0/q.tar.gz"}));
}

TEST_F(UpdateDownload, ASecondDownloadReplacesThePackage) {
    const std::string first = "first build", second = "second build";
    // Replies are served in queue order: the first download gets "first build", the second gets
    // "second build".
    storage.peer.replyOnce(200, first).thenReply(200, second);
    download(updateFor("/q.tar.gz", first));
    // A temporary file left by an interrupted attempt goes too.
    std::ofstream(updates / "1.4.0" / "q.tar.gz.download") << "stale";
    // The second download lands on an existing package and a stale ".download" file from an
    // earlier attempt.
    const fs::path stored = download(updateFor("/q.tar.gz", second));
    EXPECT_EQ(readAll(stored), second);
    // Only the new package remains, so both the old file and the stale temporary file were
    // cleared.
    EXPECT_EQ(treeOf(updates), (std::set<std::string>{"1.4.0", "1.4.0/q.tar.gz"}));
}

TEST_F(UpdateDownload, NamesAreSanitisedAndNeverLeaveTheUpdatesFolder) {
    const std::string bytes = "pkg";
    struct Case {
        std::string path, version, outcome;
    };
    const std::string missing = "Update download URL does not include a file name.";
    // URL paths are percent-decoded before sanitising. An encoded '/' therefore becomes '-' and
    // cannot climb out of the folder, and a trailing '/' falls back to the last non-empty segment.
    // Names that end up empty, "." or ".." are refused as missing. The version is sanitised the
    // same way ("+" becomes "-"), and "" or ".." cannot name a folder.
    const Case cases[] = {
        {"/dl/Quillora%201.4.0%20(beta)%20%E5%AE%89%E8%A3%9D.tar.gz", "1.4.0", "1.4.0/Quillora-1.4.0--beta----.tar.gz"},
        {"/dl/pkg.tar.gz/", "1.4.0+build.5", "1.4.0-build.5/pkg.tar.gz"},
        {"/dl/..%2F..%2Fevil.tar.gz", "1.4.0", "1.4.0/..-..-evil.tar.gz"},
        {"/", "1.4.0", missing},
        {"", "1.4.0", missing},
        {"/dl/%2E%2E", "1.4.0", missing},
        {"/dl/%2e", "1.4.0", missing},
        {"/dl/%20%20", "1.4.0", missing},
        {"/dl/pkg.tar.gz", "..", "Update version does not make a folder name."},
        {"/dl/pkg.tar.gz", "", "Update version does not make a folder name."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.version);
        // otherwise sets a reply for every request, so each row gets the package bytes however
        // many requests it makes.
        storage.peer.otherwise(test::FakeReply(200, bytes));
        const std::string result = failureOf([&] {
            const fs::path stored = download(updateFor(c.path, bytes, c.version));
            // On success the relative stored path is thrown as a QuilloraError, so successes and
            // failures both come back as a single string to compare with the row.
            throw QuilloraError(fs::relative(stored, updates).string());
        });
        EXPECT_EQ(result, c.outcome);
    }
    // Nothing but version folders and packages, all inside updates/.
    for (const auto& name : treeOf(home.path())) {
        EXPECT_TRUE(name == "config" || name.starts_with("config/updates")) << name;
        EXPECT_FALSE(name.ends_with(".download")) << name;
    }
}

// A file URL is read from disk, yet its bytes are still checked against the digest exactly as a
// download would be.
TEST_F(UpdateDownload, AFilePackageIsVerifiedTheSameWay) {
    const std::string bytes(200'000, 'z');
    const fs::path source = home.write("local/quillora-1.4.0.tar.gz", bytes);
    AvailableUpdate update = updateFor("/unused", bytes);
    update.downloadURL = "file://" + source.string();
    EXPECT_EQ(readAll(download(update)), bytes);
    update.sha256 = sha256Hex("other");
    EXPECT_EQ(outcome(update),
              "Update package SHA-256 mismatch: expected " + sha256Hex("other") + ", got " + sha256Hex(bytes));
    // Neither file read reached the peer, so file URLs never fall back to HTTP.
    EXPECT_TRUE(storage.peer.requests().empty());

    // A digest in uppercase hex is refused for its format alone, before any bytes are compared.
    update.sha256 = std::string(64, 'A');
    EXPECT_EQ(outcome(update), "SHA-256 must be 64 lowercase hex characters.");
    // For a package, the message names file URLs as allowed alongside HTTPS, unlike the manifest
    // check run with allowFiles off.
    update.downloadURL = "ftp://downloads.norvalelearn.com/q.tar.gz";
    EXPECT_EQ(outcome(update), "update download URL must be an HTTPS URL or file URL for local update testing: "
                               "ftp://downloads.norvalelearn.com/q.tar.gz");
}

} // namespace
} // namespace quillora
