#include "util/atomic_file.h"
#include "util/json_reading.h"
#include "util/json_writer.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>

namespace quillora {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Lowers the largest file this process may write, as a full disk would stop it; restored at the end.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousSignal_ = std::signal(SIGXFSZ, SIG_IGN); // the write then fails with EFBIG instead
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit lowered = previous_;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousSignal_);
    }

private:
    rlimit previous_{};
    void (*previousSignal_)(int) = nullptr;
};

// Every way an atomic write can fail leaves the old content and no temporary file behind.
TEST(AtomicFile, EveryFailureLeavesTheOldContentAndNoTemporary) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& file)> write;
    };
    const Case cases[] = {
        {"the disk fills while writing",
         [](const fs::path& file) {
             FileSizeLimit limit(4096);
             writeFileAtomically(file, std::string(64 * 1024, 'x'));
         }},
        {"the target cannot be replaced",
         [](const fs::path& file) {
             fs::remove(file);
             fs::create_directory(file);
             writeFileAtomically(file, "new");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const auto file = dir.write("appsettings.Local.json", "old");
        try {
            c.write(file);
            ADD_FAILURE() << "wrote";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.path1(), file);
        }
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"appsettings.Local.json"});
        if (fs::is_regular_file(file)) {
            EXPECT_EQ(readFile(file), "old");
        }
    }
}

// A user who keeps a file in a dotfile repository keeps the link: the new content lands in its target.
TEST(AtomicFile, WritesThroughLinksAndKeepsThem) {
    struct Case {
        const char* what;
        std::function<fs::path(const test::TempDir&)> makeLink; // returns the final target
    };
    const Case cases[] = {
        {"absolute link",
         [](const test::TempDir& dir) {
             const auto target = dir.write("dotfiles/USER.md", "old");
             fs::create_symlink(target, dir / "config/USER.md");
             return target;
         }},
        {"relative link through another link",
         [](const test::TempDir& dir) {
             const auto target = dir.write("dotfiles/USER.md", "old");
             fs::create_symlink("../dotfiles/USER.md", dir / "config/middle.md");
             fs::create_symlink("middle.md", dir / "config/USER.md");
             return target;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        fs::create_directories(dir / "config");
        const auto target = c.makeLink(dir);
        writeFileAtomically(dir / "config/USER.md", "new");
        EXPECT_TRUE(fs::is_symlink(dir / "config/USER.md"));
        EXPECT_EQ(readFile(target), "new");
        EXPECT_EQ(readFile(dir / "config/USER.md"), "new");
        // The temporary file was made beside the target and is gone.
        EXPECT_EQ(entries(dir / "dotfiles"), std::vector<std::string>{"USER.md"});
    }
}

// A write never turns what is no regular file into one, nor creates a file where a dangling link points: the
// link, the FIFO and the folder stay as they were, and nothing appears at the link's target.
TEST(AtomicFile, RefusesWhatIsNoRegularFileAndDanglingLinks) {
    struct Case {
        const char* what;
        std::function<void(const test::TempDir&, const fs::path& file)> make;
        fs::file_type leftAt; // what the file's place holds afterwards, links not followed
    };
    const auto fifo = [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); };
    const Case cases[] = {
        {"a FIFO", [&](const test::TempDir&, const fs::path& file) { fifo(file); }, fs::file_type::fifo},
        {"a folder", [](const test::TempDir&, const fs::path& file) { fs::create_directory(file); },
         fs::file_type::directory},
        {"a link to a FIFO",
         [&](const test::TempDir& dir, const fs::path& file) {
             fifo(dir / "elsewhere/pipe");
             fs::create_symlink(dir / "elsewhere/pipe", file);
         },
         fs::file_type::symlink},
        {"a chain of links ending at a FIFO",
         [&](const test::TempDir& dir, const fs::path& file) {
             fifo(dir / "elsewhere/pipe");
             fs::create_symlink("../elsewhere/pipe", dir / "config/middle");
             fs::create_symlink("middle", file);
         },
         fs::file_type::symlink},
        {"a link that points nowhere",
         [](const test::TempDir& dir, const fs::path& file) { fs::create_symlink(dir / "elsewhere/new.ini", file); },
         fs::file_type::symlink},
        {"a link to a link that points nowhere",
         [](const test::TempDir& dir, const fs::path& file) {
             fs::create_symlink("../elsewhere/new.ini", dir / "config/middle");
             fs::create_symlink("middle", file);
         },
         fs::file_type::symlink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        fs::create_directories(dir / "config");
        fs::create_directories(dir / "elsewhere");
        const auto file = dir / "config/windows.ini";
        c.make(dir, file);
        const auto elsewhereBefore = entries(dir / "elsewhere");
        try {
            writeFileAtomically(file, "[frames]\n");
            ADD_FAILURE() << "wrote";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.path1(), file);
        }
        EXPECT_EQ(fs::symlink_status(file).type(), c.leftAt);
        EXPECT_EQ(entries(dir / "elsewhere"), elsewhereBefore);
        const auto configEntries = entries(dir / "config");
        EXPECT_TRUE(std::none_of(configEntries.begin(), configEntries.end(),
                                 [](const std::string& name) { return name.find(".tmp-") != std::string::npos; }));
    }
    // A new file where nothing is stays the ordinary case.
    test::TempDir dir;
    writeFileAtomically(dir / "new.ini", "x");
    EXPECT_EQ(readFile(dir / "new.ini"), "x");
}

// Only regular files are read: a FIFO would block for ever and a device never ends.
TEST(ReadFile, RefusesWhatIsNoRegularFileWithoutBlocking) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_directory(dir / "folder");
    {
        const auto big = dir.write("big", "");
        fs::resize_file(big, kMaxReadFileBytes + 1); // sparse: costs no disk
    }
    for (const char* name : {"fifo", "zero", "folder", "big"}) {
        SCOPED_TRACE(name);
        try {
            (void)readFile(dir / name);
            ADD_FAILURE() << "read";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.path1(), dir / name);
        }
    }
    EXPECT_EQ(readFile(dir.write("small", "text"), 4), "text");
    EXPECT_THROW(readFile(dir / "small", 3), fs::filesystem_error);
}

TEST(JsonReading, RefusesDeepNestingBeforeBuildingAnything) {
    const auto nested = [](std::size_t depth, char open = '[', char close = ']') {
        return std::string(depth, open) + std::string(depth, close);
    };
    EXPECT_NO_THROW(parseJson(nested(kMaxJsonNesting)));
    EXPECT_TRUE(parseJsonIfValid(nested(kMaxJsonNesting)));
    for (const auto& text :
         {nested(kMaxJsonNesting + 1), nested(100'000), std::string("{\"a\":") + nested(kMaxJsonNesting) + "}"}) {
        SCOPED_TRACE(text.size());
        EXPECT_THROW(parseJson(text), nlohmann::json::parse_error);
        EXPECT_FALSE(parseJsonIfValid(text));
    }
    // Brackets inside strings, escaped quotes included, are text and do not count.
    const std::string inString = "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]";
    EXPECT_EQ(parseJson(inString).at(0).get<std::string>().size(), 2001u);
    EXPECT_FALSE(parseJsonIfValid("[1,"));
}

} // namespace
} // namespace quillora
