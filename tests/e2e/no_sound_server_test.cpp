// A first start on a desktop whose sound server does not run: the start says so, and so does the first press of
// the recording hotkey, in the words of a missing sound server rather than those of a microphone permission.
#include "e2e/quillora_desktop.h"
#include "support/eventually.h"
#include "support/file_bytes.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quillora::test {
namespace {

// The mapped windows titled "Quillora" (the program's message boxes), as xdotool finds them.
std::vector<std::uint32_t> quilloraBoxes(QuilloraDesktop& desktop) {
    const auto output = desktop.x().folder() / "xdotool-search.out";
    SpawnedProcess search({"xdotool", "search", "--onlyvisible", "--name", "^Quillora$"},
                          {"DISPLAY=" + desktop.x().display()}, output);
    search.wait(5000);
    std::vector<std::uint32_t> windows;
    std::istringstream ids(fileBytesOrEmpty(output));
    for (std::uint32_t id = 0; ids >> id;)
        windows.push_back(id);
    return windows;
}

TEST(NoSoundServerE2E, TheFirstHotkeyPressNamesTheMissingSoundServerNotAPermission) {
    QuilloraDesktop desktop;
    desktop.pulse().stop(); // the program's PULSE_SERVER now names a socket nobody listens on
    desktop.start();

    // The start's own warning. It stays open: the press's warning is a second box beside it. (Closing it first
    // would need the window manager's close or a Return, and the first-run assistant, which a missing microphone
    // opens too, may hold the focus.)
    ASSERT_TRUE(eventually([&] { return quilloraBoxes(desktop).size() == 1; }, std::chrono::seconds(20)))
        << desktop.diagnostics() << desktop.x().describe();

    desktop.pressKey("keydown", "Alt_R");
    desktop.pressKey("keyup", "Alt_R");
    ASSERT_TRUE(desktop.waitForLog("ERROR Recording hotkey blocked because no sound server (PulseAudio or PipeWire) "
                                   "answers. status=noSoundServer"))
        << desktop.diagnostics();
    ASSERT_TRUE(eventually([&] { return quilloraBoxes(desktop).size() == 2; }, std::chrono::seconds(20)))
        << desktop.diagnostics() << desktop.x().describe();
    EXPECT_EQ(desktop.countLog("ERROR Recording hotkey blocked because Microphone permission"), 0u);
    EXPECT_EQ(desktop.countLog("ERROR Microphone permission was denied"), 0u);
    EXPECT_EQ(desktop.countLog("INFO Recording state changed. current=recording"), 0u);
    desktop.saveScreenshot("hotkey-no-sound-server");
}

} // namespace
} // namespace quillora::test
