/*
 * Checks how openFrameSettings handles the frames file before WindowFramePersistence uses it. For
 * each unusable case it builds the file in a fresh temporary folder and records a snapshot: the
 * link type, the size, the mode, small contents and both folder listings. It then saves, syncs and
 * restores a frame through the returned settings and compares the snapshot again, expecting
 * exactly one warning that names the path and the reason. The second test saves through a link to
 * a regular file, and also through a file that does not yet exist.
 */
#include "ui/frame_settings_file.h"

#include "support/temp_dir.h"
#include "ui/window_frames.h"
#include "util/atomic_file.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <sys/stat.h>

#include <algorithm>
#include <functional>

namespace quillora {
namespace {

namespace fs = std::filesystem;

// One 1920×1080 screen at the origin, so the saved 100,120 640×480 frame lies wholly on it and the
// restore is expected to return it unchanged.
const std::vector<QRect> kScreens{{0, 0, 1920, 1080}};

// directory_iterator gives no order, so the names are sorted to let listings taken before and
// after be compared with ==.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps only the permission bits; fs::status follows links, so for a link this is the mode of the
// file it names.
fs::perms modeOf(const fs::path& file) {
    return fs::status(file).permissions() & fs::perms::mask;
}

// A frames file that cannot be used is judged without blocking and never written: the window keeps its frame for
// the run in memory, the file, its link and whatever the link names stay as they were, and the reason is told.
TEST(FrameSettingsFile, KeepsFramesInMemoryAndLeavesAnUnusableFileAlone) {
    // One row per unusable file: a label for SCOPED_TRACE, a builder that makes the file at the
    // given path, and a substring that the single warning must contain.
    struct Case {
        const char* what;
        std::function<void(const test::TempDir&, const fs::path& file)> make;
        const char* reason;
    };
    // A named pipe is used because opening one for reading waits for a writer, so any attempt to
    // read it would hang the test.
    const auto fifo = [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); };
    const Case cases[] = {
        {"a FIFO", [&](const test::TempDir&, const fs::path& file) { fifo(file); }, "not a regular file"},
        {"a link to a FIFO",
         [&](const test::TempDir& dir, const fs::path& file) {
             // The pipe lives in a separate folder, so the later check of that listing also covers
             // what the link names.
             fifo(dir / "elsewhere/pipe");
             // The link sits at the frames path and names the pipe, so following it reaches
             // something that is not a regular file.
             fs::create_symlink(dir / "elsewhere/pipe", file);
         },
         "not a regular file"},
        {"a link that points nowhere",
         [](const test::TempDir& dir, const fs::path& file) { fs::create_symlink(dir / "elsewhere/frames.ini", file); },
         "link points to no file"},
        {"a file far larger than any frames file",
         [](const test::TempDir&, const fs::path& file) {
             // Starts as a valid tiny INI, so the only thing wrong is its size.
             writeFileAtomically(file, "[General]\n");
             // At 50 MiB the file is not below the 1024-byte limit used for the snapshot, so for
             // this case only its size and mode are compared afterwards.
             fs::resize_file(file, 50 * 1024 * 1024); // sparse: costs no disk
         },
         "larger than"},
        {"a file that is no INI file",
         [](const test::TempDir&, const fs::path& file) { writeFileAtomically(file, "[Frames\nx=1\n"); },
         "not an INI file"},
        {"a read-only file",
         [](const test::TempDir&, const fs::path& file) {
             writeFileAtomically(file, "[General]\nOther=1\n");
             // The mode is replaced by owner-read only, and the snapshot below records it so the
             // check can show it was not restored or widened.
             fs::permissions(file, fs::perms::owner_read, fs::perm_options::replace);
         },
         "read-only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        fs::create_directories(dir / "config");
        fs::create_directories(dir / "elsewhere");
        const auto file = dir / "config/windows.ini";
        c.make(dir, file);
        // symlink_status does not follow links, so a link is recorded as a link and must still be
        // one afterwards.
        const auto type = fs::symlink_status(file).type();
        // is_regular_file follows links, so the link-to-pipe and dangling-link cases skip the
        // size, mode and contents snapshot.
        const bool regular = fs::is_regular_file(file);
        const auto size = regular ? fs::file_size(file) : 0;
        const auto bytes = regular && size < 1024 ? readFile(file) : std::string();
        const auto mode = regular ? modeOf(file) : fs::perms::none;
        const auto config = entries(dir / "config");
        const auto elsewhere = entries(dir / "elsewhere");

        std::vector<std::string> warnings;
        {
            auto settings = openFrameSettings(file, [&](const std::string& m) { warnings.push_back(m); });
            WindowFramePersistence frames(*settings);
            frames.saveFrame({100, 120, 640, 480}, "HistoryWindowFrame");
            // The explicit sync forces a write attempt, so the checks below also cover a requested
            // flush.
            settings->sync();
            // Restoring in the same scope shows that the frame is kept in memory even though
            // nothing reaches the file.
            EXPECT_EQ(frames.restoreFrame("HistoryWindowFrame", std::nullopt, kScreens), QRect(100, 120, 640, 480));
        }

        // The settings object was destroyed at the closing brace, so anything written on teardown
        // would already show here.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(file.string()), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(c.reason), std::string::npos) << warnings[0];
        EXPECT_EQ(fs::symlink_status(file).type(), type);
        if (regular) {
            EXPECT_EQ(fs::file_size(file), size);
            EXPECT_EQ(modeOf(file), mode);
            if (!bytes.empty()) {
                EXPECT_EQ(readFile(file), bytes);
            }
        }
        EXPECT_EQ(entries(dir / "config"), config) << "a lock or temporary file was left beside the file";
        EXPECT_EQ(entries(dir / "elsewhere"), elsewhere);
    }
}

// A usable file is Qt's as before: a frames file kept as a link to a regular file stays linked and takes the frame.
TEST(FrameSettingsFile, SavesThroughALinkToARegularFile) {
    test::TempDir dir;
    // The real file lives in its own folder with an unrelated key, so the test can check that the
    // key survives beside the new frame.
    const auto target = dir.write("dotfiles/windows.ini", "[General]\nOther=1\n");
    fs::create_directories(dir / "config");
    const auto file = dir / "config/windows.ini";
    fs::create_symlink(target, file);
    std::vector<std::string> warnings;
    {
        // Scoped so the settings are gone before the target is reread.
        auto settings = openFrameSettings(file, [&](const std::string& m) { warnings.push_back(m); });
        WindowFramePersistence(*settings).saveFrame({10, 20, 300, 200}, "PromptEditorWindowFrame");
    }
    EXPECT_TRUE(warnings.empty());
    // The frames path must still be a link and not a regular file put in its place.
    EXPECT_TRUE(fs::is_symlink(file));
    // Reads the target directly and not through the link, so the frame must have landed in the
    // file the link names.
    QSettings reread(QString::fromStdString(target.string()), QSettings::IniFormat);
    EXPECT_EQ(reread.value("Other").toInt(), 1);
    EXPECT_EQ(WindowFramePersistence(reread).restoreFrame("PromptEditorWindowFrame", std::nullopt, kScreens),
              QRect(10, 20, 300, 200));

    // An absent file is created on the first save.
    const auto fresh = dir / "config/hud.ini";
    // The returned object is a temporary that is gone at the end of this statement, and the file
    // is expected to exist right after.
    openFrameSettings(fresh)->setValue("TopCenterX", 5);
    EXPECT_TRUE(fs::is_regular_file(fresh));
}

} // namespace
} // namespace quillora
