/*
 * Checks the release-notes path at three levels: normalizeUpdateReleaseNotesText turning Markdown
 * into plain display text, loadUpdateReleaseNotesDisplay fetching one notes URL, and
 * loadCurrentVersionReleaseNotesDisplay fetching a manifest and then the notes it names. The
 * loaders are called synchronously against a loopback HTTPS peer whose replies are scripted in
 * order. Each result is compared as a whole UpdateReleaseNotesDisplay: shown text, source URL,
 * whether the text came from the network, and failure reason. Replies held behind a gate keep the
 * peer silent until the test opens the gate after the loader has returned, so timeouts and
 * cancellations happen while the request is still open.
 */
#include "update/release_notes.h"

#include "support/temp_dir.h"
#include "update/core/update_manifest_url.h"
#include "update/storage_peer.h"
#include "util/cancellation.h"

#include <gtest/gtest.h>
#include <unicode/regex.h>

#include <thread>

namespace quillora {
namespace {

using test::StoragePeer;
using namespace std::chrono_literals;

} // namespace

// Lets gtest print a display in failure messages; empty optionals print as "(none)", so a missing
// URL or reason is visible at a glance.
void PrintTo(const UpdateReleaseNotesDisplay& display, std::ostream* out) {
    *out << "{text=" << display.text << ", source=" << display.sourceURL.value_or("(none)")
         << ", remote=" << display.loadedFromRemote << ", reason=" << display.failureReason.value_or("(none)") << "}";
}

namespace {

// Same path as the releaseNotesUrl in validManifestJson, so the current-version tests can check
// that the notes request followed the manifest.
const std::string kNotesPath = "/quillora/updates/stable/notes/1.4.0.md";

TEST(ReleaseNotesText, Normalisation) {
    struct Case {
        std::string in, out;
    };
    // These pairs pin down several rules. CR and CRLF become LF, and images and links become "text
    // (url)". Paired double marks and backticks are dropped, while single * and _ stay. Quote
    // marks, rule lines and headings of one to six # followed by a blank are removed. -, * and +
    // bullets, with or without a task box, become • only when a blank follows. Runs of blank lines
    // shrink to one, and the ends are trimmed, U+3000 included. Link text cannot hold "]" and a
    // URL cannot hold ")": "[x](a(b)c)" matches "[x](a(b)" and keeps "c)", giving "x (a(b)c)".
    const Case cases[] = {
        {"a\r\nb\rc", "a\nb\nc"},
        {"![logo](a.png) and [docs](guide.html)", "logo (a.png) and docs (guide.html)"},
        {"![](a.png)", "(a.png)"},
        {"**bold**, __bold__, ~~gone~~ and `code`; *one* _two_", "bold, bold, gone and code; *one* _two_"},
        {"> > quoted", "quoted"},
        {">quoted", "quoted"},
        {"x\n---\n- - -\n* * *\n_ _ _\ny", "x\n\ny"},
        {"***", "*"},
        {"___", "_"},
        {"--", "--"},
        {"## Title", "Title"},
        {"####### seven", "####### seven"},
        {"#hashtag", "#hashtag"},
        {"- [x] done\n* [ ] todo\n+ item\n-item", "• done\n• todo\n• item\n-item"},
        {"  \t- [X] tabbed", "• tabbed"},
        {"1. first\n2. second", "1. first\n2. second"},
        {"a\n\n\n\nb", "a\n\nb"},
        {"\n\n  \na\n\n\n", "a"},
        {"---\n```\n\n```swift\n* * *", "swift"},
        {"# ", "#"}, // trimmed before the heading pattern, which needs a blank after the marks
        {"| a | b |\n<b>x</b> [ref][1]", "| a | b |\n<b>x</b> [ref][1]"},
        {"\u3000全形空白\u3000", "全形空白"},
        {"[a[b](c)", "a[b (c)"},
        {"[]() ![]()", "[]() ![]()"},
        {"![a](b)[c](d) [e]", "a (b)c (d) [e]"},
        {"[x](a(b)c)", "x (a(b)c)"},
        {"[a\nb](c\nd)", "a\nb (c\nd)"},
        {"[x] (y) [z]](w)", "[x] (y) [z]](w)"},
    };
    for (const auto& c : cases) {
        // Names the failing input, as one EXPECT serves every row.
        SCOPED_TRACE(c.in);
        EXPECT_EQ(normalizeUpdateReleaseNotesText(c.in), c.out);
    }
}

// Only the version and the notes URL are set; an empty optional gives an update without notes.
AvailableUpdate updateWithNotes(std::optional<std::string> url) {
    AvailableUpdate update;
    update.version = "1.4.0";
    update.releaseNotesURL = std::move(url);
    return update;
}

// The links and images are matched without a regular expression; on every short text of the marks that matter
// they must give what the patterns give.
TEST(ReleaseNotesText, LinksAndImagesAsThePatternsMatchThem) {
    // Gives the reference result. The image pattern runs over the whole text first, then the link
    // pattern runs over its output, both through ICU replaceAll with "$1 ($2)". Image text may be
    // empty but link text may not, and both need at least one URL character, which is why "[]()"
    // is left alone.
    const auto byPattern = [](const std::string& text) {
        std::string result = text;
        for (const char* pattern : {"!\\[([^\\]]*)\\]\\(([^)]+)\\)", "\\[([^\\]]+)\\]\\(([^)]+)\\)"}) {
            UErrorCode status = U_ZERO_ERROR;
            const icu::UnicodeString input = icu::UnicodeString::fromUTF8(result);
            icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(pattern), input, 0, status);
            std::string replaced;
            matcher.replaceAll(icu::UnicodeString::fromUTF8("$1 ($2)"), status).toUTF8String(replaced);
            EXPECT_TRUE(U_SUCCESS(status));
            result = replaced;
        }
        return result;
    };
    const std::string alphabet = "![]()x";
    // Every text of up to six marks: enough to hold an image and a link next to or inside each other.
    std::vector<std::string> texts{""};
    // Builds the texts layer by layer: [first, last) is the previous length's layer, and each of
    // its texts is extended by every mark, giving 1 + 6 + ... + 6^6 = 55987 texts.
    for (std::size_t length = 1, first = 0; length <= 6; ++length) {
        const std::size_t last = texts.size();
        for (std::size_t i = first; i < last; ++i)
            for (char c : alphabet)
                texts.push_back(texts[i] + c);
        first = last;
    }
    for (const auto& text : texts) {
        // The marks survive only in the first pass's output; compare what both make of the same input.
        const std::string input = "w" + text + "z";
        // Every input starts with "w" and ends with "z", so none is empty and none starts or ends
        // on a mark. ASSERT stops at the first mismatch instead of reporting thousands.
        ASSERT_EQ(normalizeUpdateReleaseNotesText(input), byPattern(input)) << input;
    }
}

TEST(ReleaseNotesText, AStopRequestEndsTheNormalisation) {
    std::stop_source stop;
    // The stop is requested before the call, so the long run of "[" with no closer must end in
    // CancellationError rather than in a result.
    stop.request_stop();
    EXPECT_THROW(normalizeUpdateReleaseNotesText(std::string(100000, '['), stop.get_token()), CancellationError);
    // Without a token the same run completes: the first "[" opens the link and the other 99999
    // plus "x" are its text, so 99999 "[" remain before "x (y)".
    EXPECT_EQ(normalizeUpdateReleaseNotesText(std::string(100000, '[') + "x](y)"), std::string(99999, '[') + "x (y)");
}

// The table covers each way the loader ends. No URL, or only blanks, means no request and no
// source. An http URL is refused before any request, and the trimmed URL is kept as the source.
// Surrounding blanks are trimmed before fetching, and each invalid UTF-8 byte becomes U+FFFD. Text
// that normalises to nothing, HTTP errors, bodies over 1 MiB (1048577 bytes here) and redirects to
// http all end with the remote flag false.
TEST(ReleaseNotes, OutcomesOfTheUpdateLoader) {
    struct Case {
        std::optional<std::string> url;
        std::vector<test::FakeReply> replies;
        UpdateReleaseNotesDisplay want;
    };
    const std::string url = StoragePeer::url(kNotesPath);
    // Builds the shared failure display: the same text and source URL, with the request's reason
    // after a fixed prefix.
    auto failed = [&](std::string reason) {
        return UpdateReleaseNotesDisplay{"無法載入版本說明內容。", url, false,
                                         "Update release notes request failed: " + reason};
    };
    const Case cases[] = {
        {std::nullopt, {}, {"目前尚未提供版本說明內容。", std::nullopt, false, "Update release notes URL is missing."}},
        {" \n ", {}, {"目前尚未提供版本說明內容。", std::nullopt, false, "Update release notes URL is missing."}},
        {" http://downloads.norvalelearn.com/n.md ",
         {},
         {"版本說明連結格式無效，暫時無法顯示內容。", "http://downloads.norvalelearn.com/n.md", false,
          "Update release notes URL is invalid: update release notes URL must be an HTTPS URL: "
          "http://downloads.norvalelearn.com/n.md"}},
        {"\t" + url + "\n",
         {test::FakeReply(200, "## 1.4.0\r\n\r\n- [x] **快**\r\n")},
         {"1.4.0\n\n• 快", url, true, std::nullopt}},
        {url, {test::FakeReply(200, "ok \xFF\xFE")}, {"ok \xEF\xBF\xBD\xEF\xBF\xBD", url, true, std::nullopt}},
        {url,
         {test::FakeReply(200, "\n---\n\n```\n> \n")},
         {"版本說明內容目前是空的。", url, false, "Update release notes content is empty after normalization."}},
        {url, {test::FakeReply(500, "boom")}, failed("update release notes request failed with HTTP 500.")},
        {url,
         {test::FakeReply(200, std::string(1024 * 1024 + 1, 'x'))},
         failed("update release notes is larger than 1 MiB.")},
        {url,
         {test::FakeReply(302, "", {{"Location", "http://downloads.norvalelearn.com/n.md"}})},
         failed("update release notes was redirected away from HTTPS to http://downloads.norvalelearn.com/n.md.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.value_or("(none)"));
        // A fresh peer per row, so the request count below starts at zero.
        StoragePeer storage;
        for (const auto& reply : c.replies)
            storage.peer.thenReply(reply);
        EXPECT_EQ(loadUpdateReleaseNotesDisplay(updateWithNotes(c.url), 5s, storage.client, {}), c.want);
        // Rows with no scripted reply must not reach the network, so requests are checked only
        // where replies exist. The 302 row also shows exactly one request, because the redirect to
        // http is not followed.
        if (!c.replies.empty()) {
            const auto requests = storage.peer.requests();
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].headers.value("Accept"), "text/plain, text/markdown;q=0.9, */*;q=0.1");
        }
    }
}

TEST(ReleaseNotes, APeerHoldingItsReplyPastFiveSecondsTimesOut) {
    StoragePeer storage;
    test::FakeReply held(200, "late notes");
    // The reply waits behind the gate, so the peer stays silent past the 5 s limit and the loader
    // must return on its own timeout.
    held.gate = std::make_shared<test::Gate>();
    storage.peer.replyOnce(held);
    const auto display =
        loadUpdateReleaseNotesDisplay(updateWithNotes(StoragePeer::url(kNotesPath)), 5s, storage.client, {});
    // Opened only after the loader has returned, which releases the peer's held reply.
    held.gate->open();
    EXPECT_EQ(display, (UpdateReleaseNotesDisplay{"版本說明內容載入逾時，請稍後再試。", StoragePeer::url(kNotesPath),
                                                  false, "Update release notes request timed out."}));
}

TEST(ReleaseNotes, ACancelledRequestGivesTheCancelledOutcome) {
    StoragePeer storage;
    test::FakeReply held(200, "late notes");
    held.gate = std::make_shared<test::Gate>();
    storage.peer.replyOnce(held);
    std::stop_source stop;
    std::jthread canceller([&] {
        // Stopping only once the peer has seen the request makes the cancellation hit an open
        // request. The 60 s timeout is far enough away that only the stop can end the call.
        storage.peer.waitForRequests(1);
        stop.request_stop();
    });
    const auto display = loadUpdateReleaseNotesDisplay(updateWithNotes(StoragePeer::url(kNotesPath)), 60s,
                                                       storage.client, stop.get_token());
    held.gate->open();
    EXPECT_EQ(display, (UpdateReleaseNotesDisplay{"版本說明載入已取消。", StoragePeer::url(kNotesPath), false,
                                                  "Update release notes request was cancelled."}));
}

class CurrentVersionNotes : public ::testing::Test {
protected:
    StoragePeer storage;
    // The running build's platform, so the manifest URL, the manifest content and the loader's
    // expectations all agree.
    const std::string platform{currentUpdatePlatform()};
    const std::string manifestURL = StoragePeer::url("/quillora/updates/stable/" + platform + "/manifest.json");

    UpdateReleaseNotesDisplay load(std::stop_token stop = {}) {
        return loadCurrentVersionReleaseNotesDisplay(manifestURL, platform, kLinuxPackageKind, 5s, storage.client,
                                                     std::move(stop));
    }
};

TEST_F(CurrentVersionNotes, NotesOfTheNewestPublishedManifest) {
    // Two replies in order: the manifest, then the notes it points to. The second request's path
    // shows the notes URL was taken from the manifest.
    storage.peer.replyOnce(200, test::validManifestJson(platform, kLinuxPackageKind).dump())
        .thenReply(200, "* fixed things");
    EXPECT_EQ(load(), (UpdateReleaseNotesDisplay{"• fixed things", StoragePeer::url(kNotesPath), true, std::nullopt}));
    EXPECT_EQ(storage.peer.requests().at(1).path, kNotesPath);
}

TEST_F(CurrentVersionNotes, FailedAndCancelledManifests) {
    auto document = test::validManifestJson(platform, kLinuxPackageKind);
    // An empty channel fails manifest validation, so no notes request is made and the display has
    // no source URL.
    document["channel"] = "";
    storage.peer.replyOnce(200, document.dump());
    EXPECT_EQ(load(), (UpdateReleaseNotesDisplay{"目前版本的變更記錄目前無法載入。", std::nullopt, false,
                                                 "Failed to load current version changelog. "
                                                 "error=Update manifest channel is empty."}));

    test::FakeReply held(200, "{}");
    held.gate = std::make_shared<test::Gate>();
    storage.peer.replyOnce(held);
    std::stop_source stop;
    std::jthread canceller([&] {
        // The fixture's peer already counted the first load's manifest request, so the second
        // request counted here is the held one.
        storage.peer.waitForRequests(2);
        stop.request_stop();
    });
    const auto cancelled = load(stop.get_token());
    held.gate->open();
    EXPECT_EQ(cancelled, (UpdateReleaseNotesDisplay{"目前版本的變更記錄載入已取消。", std::nullopt, false,
                                                    "Current version changelog request was cancelled."}));
}

} // namespace
} // namespace quillora
