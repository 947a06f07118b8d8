#include "support/temp_dir.h"
#include "util/process_heap.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace quillora {
namespace {

// Resident kB of the mapping that starts at `start`, from /proc/self/smaps.
long residentKilobytes(const void* start) {
    char address[32];
    std::snprintf(address, sizeof address, "%lx-", reinterpret_cast<unsigned long>(start));
    std::ifstream smaps("/proc/self/smaps");
    bool inMapping = false;
    for (std::string line; std::getline(smaps, line);) {
        if (line.rfind(address, 0) == 0)
            inMapping = true;
        else if (inMapping && line.rfind("Rss:", 0) == 0)
            return std::stol(line.substr(4));
    }
    return -1;
}

// Eight pages of bytes that differ from page to page, so a page read back from the wrong place shows.
std::string eightPagesOfData() {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::string content(page * 8, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + i / page);
    return content;
}

// Read-only file data given to the release drops the whole pages inside its range, and reads afterwards see the
// same bytes again.
TEST(ProcessHeap, ReleaseDropsTheWholePagesOfReadOnlyFileDataAndKeepsItsContent) {
    const long page = sysconf(_SC_PAGESIZE);
    constexpr long kPages = 8;
    const std::string content = eightPagesOfData();
    test::TempDir dir;
    const auto path = dir.write("tables.bin", content);
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto* mapped = static_cast<const char*>(mmap(nullptr, content.size(), PROT_READ, MAP_PRIVATE, fd, 0));
    close(fd);
    ASSERT_NE(mapped, MAP_FAILED);

    const auto readAll = [&] { return std::string(mapped, content.size()); };
    ASSERT_EQ(readAll(), content);
    ASSERT_EQ(residentKilobytes(mapped), page * kPages / 1024);

    // A range that starts and ends inside pages: only the six pages wholly inside it go.
    releaseReadOnlyPagesWithHeap(mapped + 1, content.size() - 2);
    releaseFreedHeap();
    EXPECT_EQ(residentKilobytes(mapped), 2 * page / 1024);
    EXPECT_EQ(readAll(), content);

    releaseReadOnlyPagesWithHeap(mapped, content.size());
    releaseReadOnlyPagesWithHeap(mapped, content.size()); // given twice, kept once
    releaseFreedHeap();
    EXPECT_EQ(residentKilobytes(mapped), 0);
    EXPECT_EQ(readAll(), content);
    // Left mapped: the ranges stay given for the life of the process, as the program's own tables do.
}

// Font files and the text engine's libraries mapped read-only lose their resident pages and read back the same; a
// mapping that can be or was written (a library's relocated data), or that is neither, keeps every page and every
// byte written into it.
TEST(ProcessHeap, TextEngineFilePagesAreDroppedOnlyFromMappingsThatNeverHeldWrittenPages) {
    struct Case {
        const char* name;
        const char* file;
        int flags;           // MAP_PRIVATE or MAP_SHARED
        bool writable;       // mapped read-write, and one byte written into each page
        bool protectedAfter; // then made read-only, its written pages still its own
        bool dropped;
    };
    const std::vector<Case> cases = {
        {"a face file mapped read-only", "NotoSansCJK-Bold.ttc", MAP_PRIVATE, false, false, true},
        {"an upper-case extension", "Face.OTF", MAP_PRIVATE, false, false, true},
        {"a shared read-only mapping", "face.ttf", MAP_SHARED, false, false, true},
        {"a private mapping still writable", "face.ttf", MAP_PRIVATE, true, false, false},
        {"a written mapping made read-only", "face.pfb", MAP_PRIVATE, true, true, false},
        {"a font lookup cache", "fontconfig/0123abcd-le64.cache-9", MAP_SHARED, false, false, true},
        {"a read-only file that is no font", "face.ttf.bin", MAP_PRIVATE, false, false, false},
        {"a cache outside the font lookup's folder", "other/0123abcd-le64.cache-9", MAP_PRIVATE, false, false, false},
        {"the shaper's code", "libharfbuzz.so.0.60000.0", MAP_PRIVATE, false, false, true},
        {"the rasterizer's code", "libfreetype.so.6", MAP_PRIVATE, false, false, true},
        {"the font lookup's code, unversioned", "libfontconfig.so", MAP_PRIVATE, false, false, true},
        {"a text library's relocated data", "libexpat.so.1.8.10", MAP_PRIVATE, true, true, false},
        {"another library", "libQt6Gui.so.6.4.2", MAP_PRIVATE, false, false, false},
    };
    const long page = sysconf(_SC_PAGESIZE);
    constexpr long kPages = 8;
    const std::string content = eightPagesOfData();
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.write(c.file, content);
        const int fd = open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        const int protection = c.writable ? PROT_READ | PROT_WRITE : PROT_READ;
        auto* mapped = static_cast<char*>(mmap(nullptr, content.size(), protection, c.flags, fd, 0));
        close(fd);
        ASSERT_NE(mapped, MAP_FAILED);
        std::string expected = content;
        if (c.writable) {
            for (long p = 0; p < kPages; ++p)
                mapped[p * page] = expected[static_cast<std::size_t>(p * page)] = 'W';
        }
        if (c.protectedAfter) {
            ASSERT_EQ(mprotect(mapped, content.size(), PROT_READ), 0);
        }
        ASSERT_TRUE(std::string(mapped, content.size()) == expected);
        ASSERT_EQ(residentKilobytes(mapped), page * kPages / 1024);

        releaseTextEngineFilePages();
        EXPECT_EQ(residentKilobytes(mapped), c.dropped ? 0 : page * kPages / 1024);
        EXPECT_TRUE(std::string(mapped, content.size()) == expected) << "the mapping's bytes changed";
        EXPECT_TRUE(dir.read(c.file) == content) << "a private copy reached the file";
        munmap(mapped, content.size());
    }
}

} // namespace
} // namespace quillora
