#include "util/process_heap.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillora {

void keepFreedHeapResident() {
    // Blocks up to 64 MiB come from the heap rather than from a mapping of their own that is unmapped on
    // free, and the heap's top is trimmed only once 128 MiB lie unused there.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    // One heap arena in place of one per thread (up to eight per core): the program runs a score of threads
    // (watches, the sound server's loop, Qt's pools, a worker per dictation), and a second arena's free space at
    // its top stays resident, as neither the trim threshold above nor malloc_trim gives it back. The threads
    // allocate little at the same time, so sharing one lock costs nothing that shows.
    mallopt(M_ARENA_MAX, 1);
}

namespace {

struct ReadOnlyRanges {
    std::mutex mutex;
    std::vector<std::pair<std::uintptr_t, std::size_t>> pages; // page-aligned start and length
};

ReadOnlyRanges& readOnlyRanges() {
    static ReadOnlyRanges ranges;
    return ranges;
}

} // namespace

void releaseFreedHeap() {
    malloc_trim(0);
    ReadOnlyRanges& ranges = readOnlyRanges();
    std::lock_guard lock(ranges.mutex);
    // A private mapping of a file that was never written: dropping its pages loses nothing, and a reader on
    // another thread at the same time just maps them again.
    for (const auto& [start, length] : ranges.pages)
        madvise(reinterpret_cast<void*>(start), length, MADV_DONTNEED);
}

void releaseReadOnlyPagesWithHeap(const void* begin, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(begin) + size) / page * page;
    if (end <= first)
        return;
    ReadOnlyRanges& ranges = readOnlyRanges();
    std::lock_guard lock(ranges.mutex);
    const std::pair<std::uintptr_t, std::size_t> range{first, end - first};
    for (const auto& known : ranges.pages)
        if (known == range)
            return;
    ranges.pages.push_back(range);
}

namespace {

// A face's file, one of the font configuration's caches of the faces on the system ("<hash>-le64.cache-9" in a
// "fontconfig" folder), which the font lookup maps read-only as well, or a library only the text engine runs: the
// shaper, the rasterizer, the font lookup and its configuration's XML parser ("libharfbuzz.so.0.60000.0").
bool isTextEngineFile(std::string_view path) {
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    if (dot == std::string_view::npos || slash == std::string_view::npos)
        return false;
    if (path.substr(0, slash).ends_with("/fontconfig") && path.substr(dot).starts_with(".cache-"))
        return true;
    const std::string_view name = path.substr(slash + 1);
    for (const std::string_view library : {"libharfbuzz.so", "libfreetype.so", "libfontconfig.so", "libexpat.so"})
        if (name.starts_with(library))
            return true;
    std::string extension(path.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == "ttf" || extension == "otf" || extension == "ttc" || extension == "otc" || extension == "pfb";
}

// True when every page of [start, start + length) the process holds is the file's own: none is a private copy
// made by a write (a mapping once writable, then made read-only) and none is swapped out, which only such a copy
// can be. The page map's flags tell (bit 63 present, 62 swapped, 61 file page); unreadable means no.
bool holdsOnlyFilePages(int pagemap, std::uintptr_t start, std::size_t length) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    std::uint64_t entries[512];
    for (std::uintptr_t at = start; at < start + length;) {
        const std::size_t count = std::min<std::size_t>(512, (start + length - at) / page);
        if (count == 0)
            break;
        const auto wanted = static_cast<ssize_t>(count * sizeof entries[0]);
        if (pread(pagemap, entries, static_cast<std::size_t>(wanted), static_cast<off_t>(at / page * 8)) != wanted)
            return false;
        for (std::size_t i = 0; i < count; ++i) {
            const bool present = entries[i] >> 63 & 1, swapped = entries[i] >> 62 & 1, file = entries[i] >> 61 & 1;
            if (swapped || (present && !file))
                return false;
        }
        at += count * page;
    }
    return true;
}

} // namespace

void releaseTextEngineFilePages() {
    // The maps rather than smaps, which walks every mapping's pages and takes tens of milliseconds in a program
    // of a thousand mappings; only the text engine's own ranges are looked at page by page.
    std::vector<std::pair<std::uintptr_t, std::size_t>> ranges;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        unsigned long start = 0, end = 0;
        char permissions[5] = {};
        int pathAt = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx %4s %*s %*s %*s %n", &start, &end, permissions, &pathAt) >= 3 &&
            pathAt > 0 && permissions[0] == 'r' && permissions[1] != 'w' &&
            isTextEngineFile(std::string_view(line).substr(static_cast<std::size_t>(pathAt))))
            ranges.emplace_back(start, end - start);
    }
    if (ranges.empty())
        return;
    const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (pagemap < 0)
        return;
    for (const auto& [start, length] : ranges)
        if (holdsOnlyFilePages(pagemap, start, length))
            madvise(reinterpret_cast<void*>(start), length, MADV_DONTNEED);
    close(pagemap);
}

} // namespace quillora
