/*
 * Runs one fixed scenario against any DesktopLauncher and checks each effect through the
 * observation callbacks. Each observer reads and consumes the effect of the call just made, so
 * every check must follow its own launch in this order.
 */
#include "support/desktop_launcher_contract.h"

#include <gtest/gtest.h>

namespace quillora::test {

void checkDesktopLauncherContract(DesktopLauncher& launcher, const DesktopLauncherObservations& observe) {
    EXPECT_TRUE(launcher.canOpen());

    // Each target stays one argument, read by no shell.
    const std::vector<std::string> targets{"a b", "$HOME;touch pwned", "'quoted'", "中文 ü"};
    launcher.launchDesktopEntry(observe.listedEntry, targets);
    // The targets must arrive unchanged and in the same order, including the spaces, shell
    // metacharacters, quotes and non-ASCII text.
    EXPECT_EQ(observe.launchedTargets(), targets);

    EXPECT_THROW(launcher.launchDesktopEntry(observe.unlistedEntry, {}), DesktopLaunchError);
    EXPECT_THROW(launcher.launchDesktopEntry(observe.listedEntry.parent_path() / "missing.desktop", {}),
                 DesktopLaunchError);

    const std::string url = "https://example.com/search?q=a%20b&x=1#part";
    launcher.openURL(url);
    EXPECT_EQ(observe.openedURL(), url);
    // A target that begins with a dash must be refused rather than opened.
    EXPECT_THROW(launcher.openURL("--help"), DesktopLaunchError);

    launcher.openFile(observe.document);
    // The opened file must be reported as an absolute path, even when the document path given is
    // relative.
    EXPECT_EQ(observe.openedFile(), std::filesystem::absolute(observe.document).string());
    EXPECT_THROW(launcher.openFile(observe.document.parent_path() / "no-such-file.txt"), DesktopLaunchError);
}

} // namespace quillora::test
