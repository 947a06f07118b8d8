/*
 * Checks the clipboard in two layers: a contract run against FakeClipboard and XcbClipboard, and
 * X11-only tests with xclip as another client, including transfers of several megabytes and
 * transfers in both directions. Both suites start one private X session without a window manager
 * in SetUpTestSuite and drop it in TearDownTestSuite. The lifetime tests create their own sessions
 * so they can kill the server under a live clipboard. They measure leaks by counting the process's
 * threads and descriptors in /proc/self before and after.
 */
#include "os/linux/xcb_clipboard.h"

#include "credentials/core/quillora_error.h"
#include "os/linux/xcb_connection.h"

#include "support/eventually.h"
#include "support/fake_clipboard.h"
#include "support/spawned_process.h"
#include "support/temp_dir.h"
#include "support/x_session.h"
#include "util/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace quillora::test {
namespace {

using namespace std::chrono_literals;

std::string pngBytes() {
    // A real 1x1 PNG followed by bytes no text codec would keep (NUL, high bytes).
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90wS\xde", 33);
    png += std::string("\0\xff\xfe\x80\x01", 5);
    return png;
}

// The contract every clipboard keeps, run against the fake and against the X11 selection.
class ClipboardContract : public ::testing::TestWithParam<bool> {
protected:
    // One static session per suite, created before any test's SetUp, so fake and X11 instances
    // alike run under the same display.
    static void SetUpTestSuite() { session_ = std::make_unique<XSession>(XSession::WindowManager::None); }
    static void TearDownTestSuite() { session_.reset(); }
    void SetUp() override {
        if (GetParam())
            clipboard_ = std::make_unique<linux::XcbClipboard>();
        else
            clipboard_ = std::make_unique<FakeClipboard>();
    }
    Clipboard& clipboard() { return *clipboard_; }

    static std::unique_ptr<XSession> session_;
    std::unique_ptr<Clipboard> clipboard_;
};
std::unique_ptr<XSession> ClipboardContract::session_;

TEST_P(ClipboardContract, WrittenTextReadsBackAndEveryWriteCounts) {
    // The change count must rise on every write, even when the text is identical, as the second
    // write checks.
    const auto before = clipboard().changeCount();
    const std::string text = "abc 這是測試 é 😀\nsecond line";
    ASSERT_TRUE(clipboard().writeText(text));
    const auto afterFirst = clipboard().changeCount();
    EXPECT_GT(afterFirst, before);
    EXPECT_EQ(clipboard().text(), text);
    // Text written with writeText is also served unchanged under the UTF8_STRING target.
    EXPECT_EQ(clipboard().data("UTF8_STRING"), text);
    ASSERT_TRUE(clipboard().writeText(text));
    EXPECT_GT(clipboard().changeCount(), afterFirst);
}

TEST_P(ClipboardContract, ASnapshotOfSeveralTypesIsServedByteForByte) {
    const ClipboardSnapshot content{{"UTF8_STRING", "caf\xc3\xa9"},
                                    {"text/plain;charset=utf-8", "caf\xc3\xa9"},
                                    {"image/png", pngBytes()},
                                    {"application/x-quillora-test", std::string("\0\x01\x02", 3)}};
    ASSERT_TRUE(clipboard().write(content));
    auto types = clipboard().types();
    // Both lists are sorted because only the set of types is compared here, not their order.
    std::sort(types.begin(), types.end());
    std::vector<std::string> expected{"UTF8_STRING", "application/x-quillora-test", "image/png",
                                      "text/plain;charset=utf-8"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(types, expected);
    for (const auto& item : content) {
        SCOPED_TRACE(item.type);
        EXPECT_EQ(clipboard().data(item.type), item.bytes);
    }
    EXPECT_EQ(clipboard().text(), "caf\xc3\xa9");
    // A type that was never offered yields nullopt, not an empty string.
    EXPECT_EQ(clipboard().data("image/tiff"), std::nullopt);
}

TEST_P(ClipboardContract, AnEmptySnapshotLeavesAnEmptyClipboard) {
    ASSERT_TRUE(clipboard().writeText("something"));
    // Writing an empty snapshot must clear the earlier text, not keep it.
    ASSERT_TRUE(clipboard().write({}));
    EXPECT_TRUE(clipboard().types().empty());
    EXPECT_EQ(clipboard().text(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(FakeAndX11, ClipboardContract, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "X11" : "Fake"; });

// The X11 selection against other real clients.
class X11Clipboard : public ::testing::Test {
protected:
    static void SetUpTestSuite() { session_ = std::make_unique<XSession>(XSession::WindowManager::None); }
    static void TearDownTestSuite() { session_.reset(); }

    // What xclip reads from the CLIPBOARD under one target.
    static std::string xclipRead(const std::string& target) {
        // The stop source is never triggered, so the read runs until xclip exits; a non-zero exit
        // status records a failure, but the output is still returned.
        std::stop_source never;
        const auto result = runChildProcess(findProgram("xclip"), {"-selection", "clipboard", "-o", "-t", target}, "",
                                            never.get_token());
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        return result.standardOutput;
    }
    static std::unique_ptr<SpawnedProcess> xclipOffer(const std::filesystem::path& file, const std::string& target) {
        // Starts xclip in the session, owning CLIPBOARD with the file's contents under one target;
        // the test holds the returned process while the offer is needed.
        return session_->startClient({"xclip", "-selection", "clipboard", "-t", target, "-i", file.string()});
    }

    static std::unique_ptr<XSession> session_;
    TempDir dir_;
};
std::unique_ptr<XSession> X11Clipboard::session_;

TEST_F(X11Clipboard, ReadsWhatAnotherClientOffersAndCountsItsOwnerChanges) {
    linux::XcbClipboard clipboard;
    const auto before = clipboard.changeCount();
    const auto text = dir_.write("text.txt", "from xclip 中文");
    auto xclip = xclipOffer(text, "UTF8_STRING");
    // Polled, because xclip takes the selection only after it has started.
    ASSERT_TRUE(eventually([&] { return clipboard.text() == "from xclip 中文"; }));
    EXPECT_GT(clipboard.changeCount(), before);
    EXPECT_FALSE(clipboard.owning());

    const auto image = dir_.write("image.png", pngBytes());
    const auto beforeImage = clipboard.changeCount();
    auto imageOwner = xclipOffer(image, "image/png");
    ASSERT_TRUE(eventually([&] { return clipboard.data("image/png") == pngBytes(); }));
    EXPECT_GT(clipboard.changeCount(), beforeImage);
    // The new owner offers only image/png, so no text from the earlier owner remains readable.
    EXPECT_EQ(clipboard.text(), std::nullopt);
}

TEST_F(X11Clipboard, AnotherOwnersSeveralTargetsAreSnapshottedOverwrittenAndPutBackByteForByte) {
    // The user's clipboard: another client offering a text and an image under several targets.
    linux::XcbClipboard otherClient;
    const ClipboardSnapshot users{{"UTF8_STRING", "user's text 中文"},
                                  {"text/plain;charset=utf-8", "user's text 中文"},
                                  {"image/png", pngBytes()},
                                  {"image/bmp", std::string("BM\0\x01\xff", 5)}};
    ASSERT_TRUE(otherClient.write(users));

    linux::XcbClipboard clipboard;
    ClipboardSnapshot snapshot;
    // Reads every advertised type; the vector comparison below also requires types() to list them
    // in the order the other owner wrote them.
    for (const auto& type : clipboard.types()) {
        const auto bytes = clipboard.data(type);
        ASSERT_TRUE(bytes.has_value()) << type;
        snapshot.push_back({type, *bytes});
    }
    EXPECT_EQ(snapshot, users);

    ASSERT_TRUE(clipboard.writeText("dictated text"));
    // Writing takes the selection away from the other client, which then stops owning it.
    EXPECT_TRUE(eventually([&] { return !otherClient.owning(); }));
    EXPECT_EQ(xclipRead("UTF8_STRING"), "dictated text");

    // Puts the saved snapshot back, and xclip must read every type exactly as the user's client
    // offered it.
    ASSERT_TRUE(clipboard.write(snapshot));
    for (const auto& item : users) {
        SCOPED_TRACE(item.type);
        EXPECT_EQ(xclipRead(item.type), item.bytes);
    }
}

TEST_F(X11Clipboard, FiveMegabytesTravelThroughIncrBothWays) {
    std::string big;
    big.reserve(5 * 1024 * 1024);
    // Appends numbered lines until the size reaches at least 5 * 1024 * 1024 = 5242880 bytes; the
    // last line may overshoot that.
    for (int i = 0; big.size() < 5 * 1024 * 1024; ++i)
        big += "line " + std::to_string(i) + " 這是測試\n";

    linux::XcbClipboard clipboard;
    ASSERT_TRUE(clipboard.writeText(big));
    EXPECT_EQ(xclipRead("UTF8_STRING"), big);

    const auto file = dir_.write("big.txt", big + "from xclip");
    auto xclip = xclipOffer(file, "UTF8_STRING");
    // Ownership passing to xclip shows its offer is in place before the read.
    ASSERT_TRUE(eventually([&] { return !clipboard.owning(); }));
    EXPECT_EQ(clipboard.text(), big + "from xclip");
}

// One entry per thread of this process.
std::size_t threadCount() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}
std::size_t openDescriptors() {
    // One entry per open descriptor; the iterator's own descriptor is counted alike in the before
    // and after figures.
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

TEST(X11ClipboardLifetime, StopsItsThreadAndClosesItsConnectionAlsoWhenTheServerIsGone) {
    const auto threads = threadCount();
    const auto descriptors = openDescriptors();
    {
        XSession session(XSession::WindowManager::None);
        linux::XcbClipboard clipboard;
        ASSERT_TRUE(clipboard.writeText("x"));
    }
    {
        auto session = std::make_unique<XSession>(XSession::WindowManager::None);
        linux::XcbClipboard clipboard;
        ASSERT_TRUE(clipboard.writeText("x"));
        session.reset(); // the server goes away under the clipboard
        // Polled, since the clipboard notices the lost server only after the fact.
        EXPECT_TRUE(eventually([&] { return clipboard.availability() != SessionAvailability::available; }));
        EXPECT_FALSE(clipboard.writeText("y"));
        EXPECT_EQ(clipboard.text(), std::nullopt);
    }
    // Both clipboards are gone, so the counts must be back to the baseline taken before either
    // session.
    EXPECT_EQ(threadCount(), threads);
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST(X11ClipboardLifetime, ReportsNoDisplayPlainly) {
    const char* display = std::getenv("DISPLAY");
    // Saved so DISPLAY can be restored; an unset or empty value leaves it unset afterwards.
    const std::string saved = display != nullptr ? display : "";
    ::unsetenv("DISPLAY");
    ::setenv("WAYLAND_DISPLAY", "wayland-test", 1);
    // WAYLAND_DISPLAY without DISPLAY is classed as Wayland without X11, and constructing a
    // clipboard then throws.
    EXPECT_EQ(linux::detectDisplaySession(), SessionAvailability::waylandWithoutX11);
    EXPECT_THROW(linux::XcbClipboard(), QuilloraError);
    ::unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(linux::detectDisplaySession(), SessionAvailability::noDisplay);
    // The EXPECT checks above do not return early, so this restore runs even when they fail.
    if (!saved.empty())
        ::setenv("DISPLAY", saved.c_str(), 1);
}

} // namespace
} // namespace quillora::test
