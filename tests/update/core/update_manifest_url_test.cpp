/*
 * Tests how a configured update manifest URL resolves for the running platform. A blank value, or
 * the stock default of any listed platform, resolves to this build's own default. Any other value
 * is kept, only trimmed of surrounding whitespace.
 */
#include "update/core/update_manifest_url.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(UpdateManifestURL, BlankOrAnotherPlatformsDefaultFollowsThisBuild) {
    const std::string_view self = currentUpdatePlatform();
    const std::string mine = defaultUpdateManifestURL(self);
    EXPECT_TRUE(mine.starts_with("https://"));
    // The default is an https URL ending in the stable channel folder named after the platform.
    EXPECT_TRUE(mine.ends_with("/quillora/updates/stable/" + std::string(self) + "/manifest.json"));

    EXPECT_EQ(resolvedUpdateManifestURL("", self), mine);
    EXPECT_EQ(resolvedUpdateManifestURL(" \n\t", self), mine);
    for (std::string_view synced : {"macos-intel", "macos-apple-silicon", "linux-x86_64", "linux-arm64"}) {
        SCOPED_TRACE(synced);
        // A default synced from another machine, even padded with whitespace, is replaced by this
        // build's own default.
        EXPECT_EQ(resolvedUpdateManifestURL("  " + defaultUpdateManifestURL(synced) + "\n", self), mine);
    }
}

TEST(UpdateManifestURL, OtherValuesAreKeptTrimmed) {
    const std::string mac = defaultUpdateManifestURL("macos-intel");
    std::string upper = mac;
    upper[8] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[8])));
    for (const std::string& kept : {upper, mac + "?beta=1", std::string("https://example.test/m.json")}) {
        SCOPED_TRACE(kept);
        EXPECT_EQ(resolvedUpdateManifestURL(" " + kept + " ", "linux-x86_64"), kept);
    }
    // The macOS build keeps resolving as it did: its own default for a synced Linux one.
    EXPECT_EQ(resolvedUpdateManifestURL(defaultUpdateManifestURL("linux-arm64"), "macos-intel"), mac);
}

} // namespace
} // namespace quillora
