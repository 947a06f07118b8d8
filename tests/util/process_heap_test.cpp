#include "support/temp_dir.h"
#include "util/process_heap.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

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

// Read-only file data given to the release drops the whole pages inside its range, and reads afterwards see the
// same bytes again.
TEST(ProcessHeap, ReleaseDropsTheWholePagesOfReadOnlyFileDataAndKeepsItsContent) {
    const long page = sysconf(_SC_PAGESIZE);
    constexpr long kPages = 8;
    std::string content(static_cast<std::size_t>(page * kPages), '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + i / 4096);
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

} // namespace
} // namespace quillora
