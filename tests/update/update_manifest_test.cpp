/*
 * Tests how an update manifest is decoded, validated and loaded. UpdateManifest::fromJson turns
 * JSON into fields and throws json::exception on missing or wrongly typed keys.
 * validateUpdateManifest then runs eight checks in a fixed order against the expected platform and
 * package kind, and allowFiles decides whether a file download URL may pass. loadUpdateManifest
 * fetches the document through a client and checks the status, redirects and size before decoding
 * and validating. The helpers start from a known-good document and return the first failure
 * message, or "(no failure)".
 */
#include "update/update_manifest.h"

#include "support/failure_of.h"
#include "support/temp_dir.h"
#include "update/core/update_manifest_url.h"
#include "update/storage_peer.h"

#include <gtest/gtest.h>

#include <functional>

namespace quillora {
namespace {

using nlohmann::json;
using test::failureOf;
using test::StoragePeer;

// The platform comes from the build, so the expected path and the mismatch messages follow
// whatever host runs the tests.
const std::string kPlatform(currentUpdatePlatform());
const std::string kKind(kLinuxPackageKind);
// The stable channel's manifest is served at this path on the fake storage host.
const std::string kManifestPath = "/quillora/updates/stable/" + kPlatform + "/manifest.json";

json valid() {
    return test::validManifestJson(kPlatform, kKind);
}

std::string validate(const json& document, bool allowFiles = false) {
    return failureOf([&] { validateUpdateManifest(UpdateManifest::fromJson(document), kPlatform, kKind, allowFiles); });
}

TEST(UpdateManifest, DecodesKeysExactlyIgnoringUnknownOnes) {
    // Each edit below starts from a document that passes every check.
    json document = valid();
    document["somethingNew"] = {1, 2};
    // A missing "mandatory" decodes as false, and a null or missing optional key decodes as
    // nullopt.
    document.erase("mandatory");
    document["publishedAt"] = nullptr;
    document.erase("latestDownloadUrl");
    const UpdateManifest manifest = UpdateManifest::fromJson(document);
    EXPECT_EQ(manifest.version, "1.4.0");
    EXPECT_EQ(manifest.channel, "stable");
    EXPECT_FALSE(manifest.mandatory);
    EXPECT_EQ(manifest.publishedAt, std::nullopt);
    EXPECT_EQ(manifest.latestDownloadURL, std::nullopt);
    EXPECT_EQ(manifest.releaseNotesURL, StoragePeer::url("/quillora/updates/stable/notes/1.4.0.md"));

    // An AvailableUpdate built from a full manifest carries over mandatory, publishedAt and the
    // digest.
    const AvailableUpdate update(UpdateManifest::fromJson(valid()));
    EXPECT_TRUE(update.mandatory);
    EXPECT_EQ(update.publishedAt, "2026-12-01");
    EXPECT_EQ(update.sha256, std::string(64, 'a'));
}

TEST(UpdateManifest, DecodingFailuresAreTheDecodersOwn) {
    // Breakers cover a missing required key, a null where a string is needed, wrong types, a key
    // spelled with different case and an array top level. Keys are matched exactly, so
    // "DownloadUrl" counts as missing.
    const std::function<void(json&)> breakers[] = {
        [](json& d) { d.erase("channel"); },
        [](json& d) { d["sha256"] = nullptr; },
        [](json& d) { d["version"] = 140; },
        [](json& d) { d["mandatory"] = "yes"; },
        [](json& d) { d["releaseNotesUrl"] = 5; },
        [](json& d) {
            d["DownloadUrl"] = d["downloadUrl"];
            d.erase("downloadUrl");
        },
        [](json& d) { d = json::array({d}); },
    };
    for (std::size_t i = 0; i < std::size(breakers); ++i) {
        SCOPED_TRACE(i);
        json document = valid();
        breakers[i](document);
        // Decoding errors must stay json::exception rather than the validator's messages.
        EXPECT_THROW(UpdateManifest::fromJson(document), json::exception);
    }
}

// Each row breaks its own check and every later one, so the message shows the checks run in order.
TEST(UpdateManifest, TheEightChecksFailInOrder) {
    // One breaker per check, in check order; each row's message is the one expected from the first
    // broken check.
    const std::function<void(json&)> breakers[] = {
        [](json& d) { d["version"] = "1.4.0.1"; },
        [](json& d) { d["channel"] = " \n\t"; },
        [](json& d) { d["platform"] = " " + kPlatform; },
        [](json& d) { d["packageKind"] = "LINUX-TAR-GZ"; },
        [](json& d) { d["downloadUrl"] = "http://downloads.norvalelearn.com/q.tar.gz"; },
        [](json& d) { d["latestDownloadUrl"] = "ftp://downloads.norvalelearn.com/q.tar.gz"; },
        [](json& d) { d["releaseNotesUrl"] = ""; },
        [](json& d) { d["sha256"] = std::string(64, 'A'); },
    };
    // The platform message shows two spaces after "got" because the value is quoted as sent,
    // untrimmed. The channel, by contrast, counts whitespace as empty. The package kind is
    // compared case-sensitively.
    const std::string messages[] = {
        "Version has too many numeric parts: 1.4.0.1",
        "Update manifest channel is empty.",
        "Update manifest platform mismatch: expected " + kPlatform + ", got  " + kPlatform,
        "Update manifest package kind mismatch: expected linux-tar-gz, got LINUX-TAR-GZ",
        "update download URL must be an HTTPS URL: http://downloads.norvalelearn.com/q.tar.gz",
        "latest update download URL must be an HTTPS URL: ftp://downloads.norvalelearn.com/q.tar.gz",
        "update release notes URL must be an HTTPS URL: ",
        "SHA-256 must be 64 lowercase hex characters.",
    };
    for (std::size_t check = 0; check < std::size(breakers); ++check) {
        SCOPED_TRACE(check + 1);
        json document = valid();
        // Breaking check 3 and everything after it, for example, still yields the platform
        // message, so that check must run before checks 4–8.
        for (std::size_t later = check; later < std::size(breakers); ++later)
            breakers[later](document);
        EXPECT_EQ(validate(document), messages[check]);
    }
    // The untouched document passes all eight checks.
    EXPECT_EQ(validate(valid()), "(no failure)");
}

TEST(UpdateManifest, URLAndDigestForms) {
    struct Case {
        std::string key, value;
        bool allowFiles;
        std::string message;
    };
    const std::string ok = "(no failure)";
    // The scheme matches regardless of case, and whitespace around the URL is tolerated. File URLs
    // pass only for downloadUrl and only when allowFiles is set; latestDownloadUrl refuses them
    // even then. An "https:" with no host is refused. A digest must be exactly 64 characters from
    // 0-9a-f.
    const Case cases[] = {
        {"downloadUrl", "HTTPS://downloads.norvalelearn.com/q.tar.gz", false, ok},
        {"downloadUrl", " https://downloads.norvalelearn.com/q.tar.gz\n", false, ok},
        {"downloadUrl", "file:///tmp/q.tar.gz", true, ok},
        {"downloadUrl", "file:///tmp/q.tar.gz", false,
         "update download URL must be an HTTPS URL: file:///tmp/q.tar.gz"},
        {"downloadUrl", "not a url", true,
         "update download URL must be an HTTPS URL or file URL for local update testing: not a url"},
        {"downloadUrl", "https:", false, "update download URL must be an HTTPS URL: https:"},
        {"latestDownloadUrl", "file:///tmp/q.tar.gz", true,
         "latest update download URL must be an HTTPS URL: file:///tmp/q.tar.gz"},
        {"releaseNotesUrl", "  ", false, "update release notes URL must be an HTTPS URL:   "},
        {"sha256", std::string(63, 'a'), false, "SHA-256 must be 64 lowercase hex characters."},
        {"sha256", std::string(65, 'a'), false, "SHA-256 must be 64 lowercase hex characters."},
        {"sha256", std::string(63, 'a') + "g", false, "SHA-256 must be 64 lowercase hex characters."},
        {"sha256", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", false, ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + "=" + c.value);
        json document = valid();
        document[c.key] = c.value;
        EXPECT_EQ(validate(document, c.allowFiles), c.message);
    }
}

TEST(UpdateManifest, HTTPResponseStatuses) {
    // Any status from 200 to 299 counts as success; 199 and 300 sit just outside.
    for (long status : {200L, 204L, 299L}) {
        HttpResponse response;
        response.status = status;
        EXPECT_EQ(failureOf([&] { validateHTTPResponse(response, "update manifest"); }), "(no failure)") << status;
    }
    for (long status : {199L, 300L, 404L}) {
        HttpResponse response;
        response.status = status;
        EXPECT_EQ(failureOf([&] { validateHTTPResponse(response, "update package"); }),
                  "update package request failed with HTTP " + std::to_string(status) + ".");
    }
    // A default-constructed response counts as no HTTP response at all, with its own message.
    EXPECT_EQ(failureOf([] { validateHTTPResponse(HttpResponse{}, "update manifest"); }),
              "update manifest did not return an HTTP response.");
}

class UpdateManifestLoading : public ::testing::Test {
protected:
    StoragePeer storage;

    std::string load(const std::string& url = StoragePeer::url(kManifestPath)) {
        // `loaded` is set only when loading succeeds, so a failed load keeps the value from the
        // previous call.
        return failureOf([&] { loaded = loadUpdateManifest(url, kPlatform, kKind, storage.client, {}); });
    }
    std::optional<UpdateManifest> loaded;
};

TEST_F(UpdateManifestLoading, AValidManifestLoadsFromTheStorageHostBypassingCaches) {
    storage.peer.replyOnce(200, valid().dump());
    // ASSERT stops the test here, so `loaded` is never dereferenced when loading failed.
    ASSERT_EQ(load(), "(no failure)");
    EXPECT_EQ(loaded->version, "1.4.0");
    const auto requests = storage.peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, kManifestPath);
    // Cache-Control: no-cache asks any cache on the way to fetch a fresh manifest.
    EXPECT_EQ(requests[0].headers.value("Cache-Control"), "no-cache");
    EXPECT_EQ(requests[0].headers.value("Host"), "downloads.norvalelearn.com");
}

TEST_F(UpdateManifestLoading, StatusesAndRedirects) {
    struct Case {
        std::vector<test::FakeReply> replies;
        std::string outcome;
    };
    const std::string body = valid().dump();
    auto redirect = [](std::string to) { return test::FakeReply(302, "", {{"Location", std::move(to)}}); };
    // A separate peer on plain HTTP gives a redirect a real target that must never be contacted.
    test::FakeHttpPeer plain(test::FakeHttpPeer::Transport::http);
    plain.replyOnce(200, body);
    // Six same-host redirects come before the 200, and the load ends on the 302, so the client
    // stops following redirects before reaching the sixth one.
    std::vector<test::FakeReply> tooMany(6, redirect(StoragePeer::url("/again")));
    tooMany.emplace_back(200, body);
    // A 300 fails and a 299 passes, matching validateHTTPResponse. One redirect on the storage
    // host is followed. Truncated JSON fails in the parser. A body one byte over 1 MiB is refused
    // by size.
    const Case cases[] = {
        {{test::FakeReply(300, body)}, "update manifest request failed with HTTP 300."},
        {{test::FakeReply(404, "gone")}, "update manifest request failed with HTTP 404."},
        {{test::FakeReply(299, body)}, "(no failure)"},
        {{redirect(StoragePeer::url("/moved.json")), test::FakeReply(200, body)}, "(no failure)"},
        // Plain HTTP would let anyone on the path replace the manifest and its digest together; the user is told
        // that the address left HTTPS, and the plain peer is never asked.
        {{redirect(plain.baseUrl() + "/moved.json")},
         "update manifest was redirected away from HTTPS to " + plain.baseUrl() + "/moved.json."},
        {tooMany, "update manifest request failed with HTTP 302."},
        {{test::FakeReply(200, "{\"version\": ")}, "other: "},
        {{test::FakeReply(200, std::string(1024 * 1024 + 1, ' '))}, "other: update manifest is larger than 1 MiB."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        // A fresh peer per row keeps one row's queued replies from reaching another.
        StoragePeer fresh;
        for (const auto& reply : c.replies)
            fresh.peer.thenReply(reply);
        const std::string outcome =
            failureOf([&] { loadUpdateManifest(StoragePeer::url(kManifestPath), kPlatform, kKind, fresh.client, {}); });
        // starts_with lets rows whose detail comes from the parser match on their prefix alone.
        EXPECT_TRUE(outcome.starts_with(c.outcome)) << outcome;
    }
    // Checked after every row, this proves the HTTPS-to-HTTP redirect was refused before any
    // request was sent.
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(UpdateManifestLoading, ChecksRunOnWhatTheServerSent) {
    json document = valid();
    document["platform"] = "macos-intel";
    storage.peer.replyOnce(200, document.dump());
    // The platform check runs on the manifest exactly as served.
    EXPECT_EQ(load(), "Update manifest platform mismatch: expected " + kPlatform + ", got macos-intel");

    document = valid();
    document["downloadUrl"] = "file:///tmp/quillora.tar.gz";
    storage.peer.replyOnce(200, document.dump());
    // A manifest fetched over HTTPS is validated with file URLs off, so it cannot point the
    // download at a local file.
    EXPECT_EQ(load(), "update download URL must be an HTTPS URL: file:///tmp/quillora.tar.gz");
}

TEST_F(UpdateManifestLoading, AFileManifestMayNameAFilePackage) {
    test::TempDir dir;
    json document = valid();
    document["downloadUrl"] = "file://" + (dir / "quillora.tar.gz").string();
    const auto file = dir.write("manifest.json", document.dump());
    // A manifest read from a file URL is validated with file URLs allowed, so its package may be
    // local too.
    ASSERT_EQ(load("file://" + file.string()), "(no failure)");
    EXPECT_EQ(loaded->downloadURL, document["downloadUrl"]);
    EXPECT_TRUE(storage.peer.requests().empty());

    // A missing manifest file fails with an error from the read itself, checked by prefix.
    EXPECT_TRUE(load("file://" + (dir / "missing.json").string()).starts_with("other: "));
    // Plain HTTP is refused for the manifest URL itself, before any request is made.
    EXPECT_EQ(load("http://downloads.norvalelearn.com/m.json"),
              "update manifest URL must be an HTTPS URL or file URL for local update testing: "
              "http://downloads.norvalelearn.com/m.json");
}

} // namespace
} // namespace quillora
