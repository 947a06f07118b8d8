/*
 * Checks the service's system actions against a fake launcher: which URLs and application targets
 * reach the launcher, and the exact messages for refusals.
 */
#include "credentials/core/quillora_error.h"
#include "output/desktop_text_input_service.h"

#include "support/fake_desktop_launcher.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(SystemActions, OpenURLKeepsToWebAndMailAndOfflineToThisMachine) {
    test::FakeDesktopLauncher launcher;
    bool offline = false;
    DesktopTextInputDependencies deps;
    deps.launcher = &launcher;
    // The lambda reads `offline` by reference, so the same service switches to offline rules
    // partway through the test.
    deps.offlineMode = [&] { return offline; };
    DesktopTextInputService service(InputMode::clipboard, deps);

    // Returns the refusal text, or an empty string when the URL was opened.
    const auto refusal = [&](const std::string& url) {
        try {
            service.openURL(url);
        } catch (const QuilloraError& error) {
            return std::string(error.what());
        }
        return std::string();
    };
    service.openURL("https://example.com/a?b=1");
    service.openURL("mailto:someone@example.com");
    EXPECT_EQ(refusal("file:///etc/passwd"), "Unable to open URL: file:///etc/passwd");
    EXPECT_EQ(refusal("https://exa mple.com"), "Tool URL is invalid: https://exa mple.com");

    offline = true;
    const std::string offlineRefusal = "QUILLORA_OFFLINE 已啟用，open_url 只能開啟 localhost 或 127.0.0.1。";
    for (const std::string url :
         {"https://example.com/", "mailto:someone@example.com", "http://127.0.0.2/", "http://localhost.example.com/"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(refusal(url), offlineRefusal);
    }
    service.openURL("http://localhost:8080/page");
    service.openURL("http://127.0.0.1/");
    service.openURL("HTTP://LocalHost/");
    // The list holds only the accepted URLs, in call order, so every refused URL stayed away from
    // the launcher. Upper-case scheme and host were accepted while offline.
    EXPECT_EQ(launcher.openedURLs(),
              (std::vector<std::string>{"https://example.com/a?b=1", "mailto:someone@example.com",
                                        "http://localhost:8080/page", "http://127.0.0.1/", "HTTP://LocalHost/"}));
}

// A catalogue target is a desktop entry of the scanned folders; a tampered one that names a script is never handed
// to xdg-open, which would run it.
TEST(SystemActions, OpenApplicationTargetStartsOnlyDesktopEntriesOfTheApplicationFolders) {
    test::TempDir dir;
    const auto listed = dir.write("data/applications/editor.desktop",
                                  "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor %U\n");
    const auto outside = dir.write("other/evil.desktop", "[Desktop Entry]\nType=Application\nName=E\nExec=evil\n");
    const auto script = dir.write("other/evil.sh", "#!/bin/sh\ntouch pwned\n");
    test::FakeDesktopLauncher launcher({dir / "data/applications"});
    DesktopTextInputDependencies deps;
    deps.launcher = &launcher;
    // XDG_DATA_HOME points at the temporary data folder, so its applications folder is the one
    // scanned.
    deps.environment = [&] { return Environment{{"XDG_DATA_HOME", (dir / "data").string()}}; };
    DesktopTextInputService service(InputMode::clipboard, deps);

    service.openApplicationTarget(listed.string());
    // A script, a desktop entry outside the scanned folder and a path that was never written must
    // all be refused.
    for (const auto& target : {script, outside, dir / "other/README"}) {
        SCOPED_TRACE(target);
        EXPECT_THROW(service.openApplicationTarget(target.string()), QuilloraError);
    }
    // Nothing was opened as a file, and the one launch started the listed entry.
    EXPECT_TRUE(launcher.openedFiles().empty());
    ASSERT_EQ(launcher.launches().size(), 1u);
    EXPECT_EQ(launcher.launches().front().entryFile, listed);
}

} // namespace
} // namespace quillora
